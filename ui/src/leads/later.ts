// Entry points in subsystems that land later, called from the lead store. Each does nothing until its
// subsystem replaces the body here, so callers never change.

/** Takes down the Snapshot pages of the given slugs on the user's host; the number of folders removed. */
export async function removeSnapshots(slugs: readonly string[]): Promise<number> {
  const { removeSnapshots: remove } = await import('../publish/snapshots');
  return remove(slugs);
}

export interface EventChange {
  date: string;
  start: string;
  end: string;
  venue: string;
  address: string;
}

/** A cleaned event change, or null when it names nothing. */
export function normEventChange(_value: unknown): EventChange | null {
  return null;
}

/** Words for an event change. */
export function eventChangeLabel(_change: EventChange): string {
  return '';
}

/** Moves an event lead to the changed date or place. */
export async function moveEvent(_leadId: string, _change: EventChange): Promise<{ note: string; republished: boolean; clashes: string[] }> {
  throw new Error("Moving an event isn't available yet.");
}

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
