// Lead discovery's entry points that the shell calls; the single-flight round of due saved searches among them.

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

export { runDueSearches } from './saved';
export type { DueSearchResult } from './saved';

export { pruneOldLeads } from './history';
export type { PruneResult } from './history';
