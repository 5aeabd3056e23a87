// Background jobs that have stopped working, one line each, where the user looks: Today shows them all,
// a job's own page shows its own. Each line goes once the job succeeds again. Beside them, the client
// action the studio log read stops at, to see and let go.

import { useEffect, useState } from 'preact/hooks';
import { Notice, useBusy } from '../kit';
import { stuckJobs, type JobName } from '../kit/jobOutcomes';
import { useJobOutcomes } from '../kit/StuckJobs';
import { heldStudioLine, skipHeldLine, type HeldLine } from '../publish/studioLog';
import type { Go, PageId } from '../shell/nav';

// Sync shows its own state on its page and notices.
const TODAY_JOBS: readonly JobName[] = [
  'mainGate', 'clientPoll', 'payments', 'clientChecks', 'inbox', 'newsletter', 'tracker', 'audits', 'searches',
  'followUps', 'closing', 'digest', 'backup', 'update',
];
export const CLIENT_JOBS: readonly JobName[] = ['mainGate', 'clientPoll', 'payments', 'clientChecks'];

const PAGE_OF: Partial<Record<JobName, { page: PageId; label: string }>> = {
  clientPoll: { page: 'clients', label: 'Open Clients' },
  clientChecks: { page: 'clients', label: 'Open Clients' },
  payments: { page: 'money', label: 'Open Money' },
  inbox: { page: 'replies', label: 'Open Replies' },
  mainGate: { page: 'settings', label: 'Open settings' },
  backup: { page: 'settings', label: 'Open settings' },
  digest: { page: 'settings', label: 'Open settings' },
  newsletter: { page: 'settings', label: 'Open settings' },
};

function HeldLineNotice({ tick }: { tick: number }) {
  const [held, setHeld] = useState<HeldLine | null>(null);
  const { busy, run } = useBusy();
  useEffect(() => {
    let live = true;
    heldStudioLine().then((h) => live && setHeld(h), () => live && setHeld(null));
    return () => {
      live = false;
    };
  }, [tick]);
  if (!held) return null;
  const skip = async () => {
    await run('Skipping…', skipHeldLine, 'Skipped. The next check reads on past it.');
    setHeld(await heldStudioLine().catch(() => null));
  };
  return (
    <Notice kind="error">
      <p>{held.notice}</p>
      <details>
        <summary>See what the client sent</summary>
        <pre class="small">{held.line}</pre>
      </details>
      <button type="button" class="btn sm" disabled={busy !== null} onClick={skip}>
        {busy ?? 'Skip it'}
      </button>
    </Notice>
  );
}

/** The stuck jobs among `jobs` (all of Today's by default), and the held client line when `held` is set. */
export function JobNotices({ go, jobs = TODAY_JOBS, held = true }: { go?: Go; jobs?: readonly JobName[]; held?: boolean }) {
  const tick = useJobOutcomes();
  const here = jobs === TODAY_JOBS;
  const stuck = stuckJobs(jobs);
  return (
    <>
      {stuck.map((j) => {
        const to = here ? PAGE_OF[j.name] : undefined;
        return (
          <Notice kind="error" key={j.name}>
            {j.line}
            {to && go && (
              <>
                {' '}
                <button type="button" class="btn sm" onClick={() => go({ page: to.page })}>
                  {to.label}
                </button>
              </>
            )}
          </Notice>
        );
      })}
      {held && <HeldLineNotice tick={tick} />}
    </>
  );
}
