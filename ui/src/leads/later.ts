// Entry points in subsystems that land later, called from the lead store. Each does nothing until its
// subsystem replaces the body here, so callers never change.

/** Takes down the Snapshot pages of the given slugs on the user's host; the number of folders removed. */
export async function removeSnapshots(slugs: readonly string[]): Promise<number> {
  const { removeSnapshots: remove } = await import('../publish/snapshots');
  return remove(slugs);
}

// Moving an event and logging calls landed with the lead page; the names stay here for their callers.
export { NO_MOVE_DATE, dayClashes, eventChangeLabel, eventChanged, moveEvent, normEventChange, rewordAuditForMove } from './eventMove';
export type { EventChange, MoveResult } from './eventMove';
export { NOTE_KINDS, NOTE_STATUS_CHOICES, addNote, applyNote, deleteNote, listNotes, proposeNoteActions, readNote, rowToNote } from './notes';
export type { Note, NoteActions, NoteReading } from './notes';
