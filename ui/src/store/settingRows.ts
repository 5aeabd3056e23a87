// Every write to the settings table: the settings record stores its JSON values through here, and the markers
// and notes kept beside it (raw text under keys of their own) are set and taken away here too.

import { db, type Db, type SqlValue, type Write } from './db';

/** One statement for several keys, so a patch is stored whole or not at all; values are stored as given. */
export function settingRowsWrite(entries: readonly (readonly [string, string])[], onConflict: 'replace' | 'keep'): Write {
  const rows = entries.map((_, i) => `($${2 * i + 1}, $${2 * i + 2})`).join(', ');
  const values: SqlValue[] = entries.flatMap(([key, value]) => [key, value]);
  const tail = onConflict === 'replace' ? 'ON CONFLICT(key) DO UPDATE SET value = excluded.value' : 'ON CONFLICT(key) DO NOTHING';
  return { sql: `INSERT INTO settings (key, value) VALUES ${rows} ${tail}`, values };
}

/** Sets a row's raw text; with `keep`, a row already there stays as it is. */
export async function setSettingRow(key: string, value: string, onConflict: 'replace' | 'keep' = 'replace'): Promise<void> {
  const { sql, values } = settingRowsWrite([[key, value]], onConflict);
  await (await db()).execute(sql, values);
}

/** Several rows in one statement. */
export async function setSettingRows(entries: readonly (readonly [string, string])[], onConflict: 'replace' | 'keep' = 'replace'): Promise<void> {
  const { sql, values } = settingRowsWrite(entries, onConflict);
  await (await db()).execute(sql, values);
}

/** Takes a row away; `handle` when the caller works on a handle of its own. */
export async function deleteSettingRow(key: string, handle?: Db): Promise<void> {
  await (handle ?? (await db())).execute('DELETE FROM settings WHERE key = $1', [key]);
}
