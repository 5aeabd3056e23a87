// Lead discovery's entry points that the shell calls; each answers "nothing to do" until lead discovery lands.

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

export interface LeadCounts {
  pending: number;
  [key: string]: number;
}

export async function counts(): Promise<LeadCounts> {
  return { pending: 0 };
}

export async function collectBatchAudits(): Promise<{ finished: number }> {
  return { finished: 0 };
}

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

export async function closePastEvents(): Promise<number> {
  return 0;
}
export async function closeEventsOfClosedVenues(): Promise<number> {
  return 0;
}
export async function pruneOldLeads(): Promise<unknown> {
  return 0;
}
export async function sweepOptedOut(): Promise<number> {
  return 0;
}
