import { useEffect, useState } from 'preact/hooks';
import { currentJobs, onJobs, type BackgroundJobs } from './jobs';

/** The background search and audit, re-rendering on every change. */
export function useBackgroundJobs(): BackgroundJobs {
  const [jobs, setJobs] = useState(currentJobs);
  useEffect(() => {
    setJobs(currentJobs());
    return onJobs(setJobs);
  }, []);
  return jobs;
}
