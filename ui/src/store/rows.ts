// Small read and insert helpers of the modules that keep records; values are always bound.

import { db, type SqlValue, type Write } from './db';

export type Row = Record<string, unknown>;

export async function all<T>(query: string, values: readonly SqlValue[], map: (r: Row) => T): Promise<T[]> {
  const handle = await db();
  return (await handle.select<Row>(query, values)).map(map);
}

export async function one<T>(query: string, values: readonly SqlValue[], map: (r: Row) => T): Promise<T | null> {
  return (await all(query, values, map))[0] ?? null;
}

/** One INSERT of the given columns; names are the program's own, values bound. */
export async function insert(table: string, row: Readonly<Record<string, SqlValue>>): Promise<void> {
  const { sql, values } = insertWrite(table, row);
  await (await db()).execute(sql, values);
}

/** The same INSERT as a write of a transaction; with `ignore`, a row whose key is taken is passed over. */
export function insertWrite(table: string, row: Readonly<Record<string, SqlValue>>, onConflict: 'fail' | 'ignore' = 'fail'): Write {
  const keys = Object.keys(row);
  const columns = `(${keys.join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`;
  return {
    sql: onConflict === 'ignore' ? `INSERT OR IGNORE INTO ${table} ${columns}` : `INSERT INTO ${table} ${columns}`,
    values: keys.map((k) => row[k]),
  };
}
