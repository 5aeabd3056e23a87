// Lead discovery's entry points that the shell calls; those of parts not built yet answer "nothing to do".

export const JOB_DONE_EVENT = 'tq-job-done';

export interface JobProgress {
  done: number;
  total: number;
}
export interface BackgroundJob {
  running: boolean;
  prog?: JobProgress | null;
}
export interface BackgroundJobs {
  search: BackgroundJob | null;
  audit: BackgroundJob | null;
}

export { counts, closePastEvents, closeEventsOfClosedVenues } from './store';
export type { Counts as LeadCounts } from './store';
export { sweepOptedOut } from './suppression';

export { collectBatchAudits } from './audit';

export interface DueSearchResult {
  name: string;
  added: number;
  queued?: number;
  note?: string | null;
  error?: string | null;
}
export async function runDueSearches(): Promise<DueSearchResult[]> {
  return [];
}

export { pruneOldLeads } from './history';
export type { PruneResult } from './history';
