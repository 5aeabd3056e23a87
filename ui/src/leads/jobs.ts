// Lead discovery's entry points that the shell calls, and the two background jobs (a lead search and a
// bulk audit) that keep running while the user moves between pages.

import { errorText } from '../kit/text';
import { runBulk, type BulkProgress, type BulkResult } from './bulk';
import { runLeadSearch, type SearchInput, type SearchProgress, type SearchRunResult } from './search';

export const JOB_DONE_EVENT = 'tq-job-done';

export interface JobProgress {
  done: number;
  total: number;
}
export interface SearchJob {
  input: SearchInput;
  prog: SearchProgress | null;
  result: SearchRunResult | null;
  error: string | null;
  running: boolean;
}
export interface AuditJob {
  prog: BulkProgress | null;
  result: (BulkResult & { error?: string }) | null;
  running: boolean;
}
export interface BackgroundJob {
  running: boolean;
  prog?: JobProgress | null;
}
export interface BackgroundJobs {
  search: SearchJob | null;
  audit: AuditJob | null;
}

let jobs: BackgroundJobs = { search: null, audit: null };
const listeners = new Set<(j: BackgroundJobs) => void>();

function set(patch: Partial<BackgroundJobs>): void {
  jobs = { ...jobs, ...patch };
  for (const l of listeners) l(jobs);
}

export function currentJobs(): BackgroundJobs {
  return jobs;
}

export function onJobs(listener: (j: BackgroundJobs) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function announce(message: string, tone?: 'error'): void {
  window.dispatchEvent(new CustomEvent(JOB_DONE_EVENT, { detail: tone ? { message, tone } : { message } }));
}

const count = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function searchDoneMessage(r: Pick<SearchRunResult, 'added' | 'found'>): string {
  if (r.added > 0) return `Search finished: ${count(r.added, 'new lead')} (${r.found} found).`;
  return `Search finished. ${r.found > 0 ? `All ${r.found} were already on your list.` : 'Nothing new turned up.'}`;
}

export function auditDoneMessage(r: BulkResult): { message: string; tone?: 'error' } {
  const message = `Audits finished: ${count(r.ok, 'lead')} audited${r.failed ? `, ${r.failed} failed` : ''}.`;
  return r.failed > 0 && r.ok === 0 ? { message, tone: 'error' } : { message };
}

/** Starts the background search; false while one runs. */
export function startSearchJob(input: SearchInput): boolean {
  if (jobs.search?.running) return false;
  const update = (patch: Partial<SearchJob>) => set({ search: { ...jobs.search!, ...patch } });
  set({ search: { input, prog: null, result: null, error: null, running: true } });
  runLeadSearch(input, (prog) => update({ prog })).then(
    (result) => {
      update({ result, running: false });
      announce(searchDoneMessage(result));
    },
    (e) => {
      const error = errorText(e);
      update({ error, running: false });
      announce(`The search stopped: ${error}`, 'error');
    },
  );
  return true;
}

/** Starts the background audit of the given leads; false while one runs or for no leads. */
export function startAuditJob(leads: readonly { id: string; name: string }[]): boolean {
  if (jobs.audit?.running || !leads.length) return false;
  const update = (patch: Partial<AuditJob>) => set({ audit: { ...jobs.audit!, ...patch } });
  set({ audit: { prog: { done: 0, total: leads.length, failed: 0, current: '' }, result: null, running: true } });
  runBulk(leads, 'audit', (prog) => update({ prog })).then(
    (result) => {
      update({ result, running: false });
      const done = auditDoneMessage(result);
      announce(done.message, done.tone);
    },
    (e) => {
      const error = errorText(e);
      update({ result: { ok: 0, failed: leads.length, errors: [error], error }, running: false });
      announce(`Audits stopped: ${error}`, 'error');
    },
  );
  return true;
}

export function clearFinishedJobs(): void {
  set({ search: jobs.search?.running ? jobs.search : null, audit: jobs.audit?.running ? jobs.audit : null });
}

export { counts, closePastEvents, closeEventsOfClosedVenues, pendingDraftCount } from './store';
export type { Counts as LeadCounts } from './store';
export { sweepOptedOut } from './suppression';

export { collectBatchAudits } from './audit';

export { runDueSearches } from './saved';
export type { DueSearchResult } from './saved';

export { pruneOldLeads } from './history';
export type { PruneResult } from './history';

export { keepTallyFolded } from './analytics';
