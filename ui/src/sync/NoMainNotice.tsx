// On Today: what about sync needs the user's hand here. While no computer holds the main role (none is, or
// the one that is stays away), nothing timed runs anywhere, and the button ends that; a computer that
// appeared in the sync folder is named, with a way to remove it here.
import { useEffect } from 'preact/hooks';
import { Notice, useBusy, useRead, useSettings } from '../kit';
import { MAIN_QUIET, NO_MAIN, SYNCED_EVENT, answerNewComputer, makeMainComputer, newComputers } from './sync';

function joinedOn(iso: string): string {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' });
}

export function NoMainNotice() {
  const [s] = useSettings();
  const { busy, run } = useBusy();
  const on = Boolean(s?.syncEnabled);
  const last = s ? String(s.syncLast ?? '') : '';
  const fresh = useRead(async () => (on ? newComputers() : []), [on, last]);
  const reload = fresh.reload;
  useEffect(() => {
    const again = () => void reload();
    window.addEventListener(SYNCED_EVENT, again);
    return () => window.removeEventListener(SYNCED_EVENT, again);
  }, [reload]);
  if (!on) return null;
  const error = String(s?.syncError ?? '');
  const makeMain = (
    <button type="button" class="btn sm" disabled={busy !== null} onClick={() => run('main', makeMainComputer, 'This is the main computer now.')}>
      Make this the main computer
    </button>
  );
  return (
    <>
      {error.startsWith(NO_MAIN) && (
        <Notice kind="error">
          No computer is the main computer, so scheduled emails, follow-ups, inbox checks and payment checks aren't running
          on any of them. {makeMain}
        </Notice>
      )}
      {error.includes(MAIN_QUIET) && (
        <Notice kind="error">
          {error} {makeMain}
        </Notice>
      )}
      {(fresh.data ?? []).map((c) => (
        <Notice key={c.id}>
          A computer named {c.name || 'A computer'} joined sync on {joinedOn(c.joined)}.{' '}
          <button type="button" class="btn sm" disabled={busy !== null} onClick={() => run('keep', () => answerNewComputer(c.id, true)).then(reload)}>
            That's mine
          </button>{' '}
          <button
            type="button"
            class="btn sm ghost danger"
            disabled={busy !== null}
            onClick={() => run('remove', () => answerNewComputer(c.id, false), 'Its files are ignored on this computer now.').then(reload)}
          >
            Remove it here
          </button>
        </Notice>
      ))}
    </>
  );
}
