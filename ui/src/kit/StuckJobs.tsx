// The standing lines of stuck background jobs on a job's own page; Today shows them all (pages/JobNotices).
import { useEffect, useState } from 'preact/hooks';
import { Notice } from './components';
import { onJobOutcomes, stuckJobs, type JobName } from './jobOutcomes';

/** Re-renders when an outcome changes, and twice a minute for the jobs that stay silent. */
export function useJobOutcomes(): number {
  const [tick, setTick] = useState(0);
  useEffect(() => {
    const off = onJobOutcomes(() => setTick((t) => t + 1));
    const timer = setInterval(() => setTick((t) => t + 1), 30_000);
    return () => {
      off();
      clearInterval(timer);
    };
  }, []);
  return tick;
}

/** One line for each of these jobs that is stuck, gone once it works again. */
export function StuckJobs({ jobs }: { jobs: readonly JobName[] }) {
  useJobOutcomes();
  return (
    <>
      {stuckJobs(jobs).map((j) => (
        <Notice kind="error" key={j.name}>
          {j.line}
        </Notice>
      ))}
    </>
  );
}
