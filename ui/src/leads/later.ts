// Entry points in subsystems that land later, called from the lead store. Each does nothing until its
// subsystem replaces the body here, so callers never change.

/** Takes down the Snapshot pages of the given slugs on the user's host. */
export async function removeSnapshots(_slugs: readonly string[]): Promise<void> {}

/** The kinds of a logged call or note, in the order the form offers them. */
export const NOTE_KINDS: readonly { id: string; label: string }[] = [
  { id: 'call', label: 'Phone call' },
  { id: 'text', label: 'Text' },
  { id: 'meeting', label: 'In person' },
  { id: 'note', label: 'Note' },
];

/** Saves a call or note on a lead or project; lands with the lead page. */
export async function addNote(_note: { leadId?: string; projectId?: string; kind: string; at?: string; body: string }): Promise<unknown> {
  throw new Error('Logging calls and notes is not available yet.');
}
