// Entry points in subsystems that land later, called from the lead store. Each does nothing until its
// subsystem replaces the body here, so callers never change.

/** Takes down the Snapshot pages of the given slugs on the user's host. */
export async function removeSnapshots(_slugs: readonly string[]): Promise<void> {}
