// Entry points in subsystems that land later, called from the lead store. Each does nothing until its
// subsystem replaces the body here, so callers never change.

/** Takes down the Snapshot pages of the given slugs on the user's host; the number of folders removed. */
export async function removeSnapshots(slugs: readonly string[]): Promise<number> {
  const { removeSnapshots: remove } = await import('../publish/snapshots');
  return remove(slugs);
}
