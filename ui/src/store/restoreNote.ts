// What a restore must not change, carried across the restart that ends it: whether this computer syncs,
// through which folder, and whether it is the main computer. The restored copy holds these as they were
// when it was made, so the note is kept beside the database, in the page's own storage, and taken by the
// first settings load after it.
import { db, now, uid } from './db';
import { deleteSettingRow, setSettingRow, settingRowsWrite } from './settingRows';

export interface RestoreNote {
  /** Stored in the database the restore replaces: finding it again means the restore didn't happen. */
  token: string;
  syncEnabled: boolean;
  syncFolder: string;
  syncMain: boolean;
}

const NOTE_KEY = 'tolvandreksa.restore';
// Settings rows outside the defaults: they never travel.
const LEFT_KEY = 'restoreLeft';
/** Left by a restore that happened, for the sync engine: the copy's rows are to go out as the newest. */
export const RESTORED_KEY = 'syncRestoredAt';

// The page's storage outlives a restart; where there is none (tests), this module's copy stands in.
let held: string | null = null;
const storage = {
  get: (): string | null => {
    try {
      return globalThis.localStorage ? globalThis.localStorage.getItem(NOTE_KEY) : held;
    } catch {
      return held;
    }
  },
  set: (v: string | null) => {
    held = v;
    try {
      if (!globalThis.localStorage) return;
      if (v === null) globalThis.localStorage.removeItem(NOTE_KEY);
      else globalThis.localStorage.setItem(NOTE_KEY, v);
    } catch {
      // The module's copy is all there is.
    }
  },
};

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
