// Entry points whose work lives in a folder above leads, called from the lead store. The folder hands its
// part over when it loads (publishing takes Snapshot pages down), so callers never change.

type SnapshotRemover = (slugs: readonly string[]) => Promise<number>;
let snapshotRemover: SnapshotRemover | null = null;

/** Publishing registers how it takes Snapshot pages down when it loads. */
export function removeSnapshotsWith(remover: SnapshotRemover): void {
  snapshotRemover = remover;
}

/** Takes down the Snapshot pages of the given slugs on the user's host; the number of folders removed. */
export async function removeSnapshots(slugs: readonly string[]): Promise<number> {
  // Throwing keeps a lead whose page can't be taken down: pruning deletes nothing before its pages are gone.
  if (!snapshotRemover) throw new Error("Publishing hasn't loaded, so Snapshot pages can't be taken down.");
  return snapshotRemover(slugs);
}

// Moving an event landed with the lead page; the names stay here for their callers.
export { NO_MOVE_DATE, dayClashes, eventChangeLabel, eventChanged, moveEvent, normEventChange, rewordAuditForMove } from './eventMove';
export type { EventChange, MoveResult } from './eventMove';
