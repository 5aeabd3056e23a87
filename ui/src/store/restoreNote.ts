// What a restore must not change, carried across the restart that ends it: whether this computer syncs,
// through which folder, and whether it is the main computer. The restored copy holds these as they were
// when it was made, so the note is kept beside the database, in the page's own storage, and taken by the
// first settings load after it.
import { db, now, uid } from './db';
import { deleteSettingRow, setSettingRow, settingRowsWrite } from './settingRows';
import { LEFT_KEY, noteStorage as storage } from './restoreStorage';

export interface RestoreNote {
  /** Stored in the database the restore replaces: finding it again means the restore didn't happen. */
  token: string;
  syncEnabled: boolean;
  syncFolder: string;
  syncMain: boolean;
}

/** Left by a restore that happened, for the sync engine: the copy's rows are to go out as the newest. */
export const RESTORED_KEY = 'syncRestoredAt';

/** Notes what the restore must keep and marks the database it replaces. */
export async function writeRestoreNote(s: { syncEnabled?: unknown; syncFolder?: unknown; syncMain?: unknown }): Promise<void> {
  const note: RestoreNote = {
    token: uid(16),
    syncEnabled: Boolean(s.syncEnabled),
    syncFolder: String(s.syncFolder ?? ''),
    syncMain: s.syncMain !== false,
  };
  await setSettingRow(LEFT_KEY, JSON.stringify(note.token));
  storage.set(JSON.stringify(note));
}

export function clearRestoreNote(): void {
  storage.set(null);
}

/**
 * When the open database is not the one the note was written in (the restore happened), puts this
 * computer's sync settings back as they were before it and leaves RESTORED_KEY; the note is taken once.
 */
export async function takeRestoreNote(): Promise<RestoreNote | null> {
  const text = storage.get();
  if (text === null) return null;
  let note: RestoreNote | null = null;
  try {
    const v = JSON.parse(text);
    if (v && typeof v.token === 'string') note = v as RestoreNote;
  } catch {
    note = null;
  }
  const handle = await db();
  const [left] = await handle.select<{ value: string }>('SELECT value FROM settings WHERE key = $1', [LEFT_KEY]);
  await deleteSettingRow(LEFT_KEY, handle);
  storage.set(null);
  if (!note || (left && left.value === JSON.stringify(note.token))) return null;
  const put: [string, unknown][] = [
    ['syncEnabled', note.syncEnabled],
    ['syncFolder', note.syncFolder],
    ['syncMain', note.syncMain],
    ['syncError', ''],
    [RESTORED_KEY, now()],
  ];
  const { sql, values } = settingRowsWrite(put.map(([k, v]) => [k, JSON.stringify(v)] as const), 'replace');
  await handle.execute(sql, values);
  return note;
}
