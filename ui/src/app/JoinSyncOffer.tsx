// On the setup guide's first screen: a second computer joins the sync folder of the first in place of
// typing everything in again. The steps whose settings come over show done once the first pass is in.
import { useState } from 'preact/hooks';
import { SyncComputersPanel } from '../sync';

export const JOIN_OFFER = 'Already use TOLVANDREKSA on another computer?';
export const JOIN_BUTTON = 'Join its sync folder';

export function JoinSyncOffer({ syncOn }: { syncOn: boolean }) {
  const [open, setOpen] = useState(false);
  // A computer that syncs (joined just now, or before) isn't asked: the steps below say what came over.
  if (syncOn) return null;
  return (
    <section class="card join-sync">
      <div class="row">
        <span>{JOIN_OFFER}</span>
        {!open && (
          <button type="button" class="btn" onClick={() => setOpen(true)}>
            {JOIN_BUTTON}
          </button>
        )}
      </div>
      {open && <SyncComputersPanel />}
    </section>
  );
}
