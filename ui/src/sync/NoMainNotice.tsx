// On Today: while no computer holds the main role, nothing scheduled runs anywhere; the button ends that.
import { Notice, useBusy, useSettings } from '../kit';
import { NO_MAIN, makeMainComputer } from './sync';

export function NoMainNotice() {
  const [s] = useSettings();
  const { busy, run } = useBusy();
  if (!s?.syncEnabled || !String(s.syncError ?? '').startsWith(NO_MAIN)) return null;
  return (
    <Notice kind="error">
      No computer is the main computer, so scheduled emails, follow-ups, inbox checks and payment checks aren't running
      on any of them.{' '}
      <button type="button" class="btn sm" disabled={busy !== null} onClick={() => run('main', makeMainComputer, 'This is the main computer now.')}>
        Make this the main computer
      </button>
    </Notice>
  );
}
