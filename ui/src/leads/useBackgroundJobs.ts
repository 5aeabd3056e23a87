import type { BackgroundJobs } from './jobs';

// The background search and audit state; none run until lead discovery lands.
export function useBackgroundJobs(): BackgroundJobs {
  return { search: null, audit: null };
}
