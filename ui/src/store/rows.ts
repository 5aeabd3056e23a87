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

/** The same INSERT as a write of a transaction. */
export function insertWrite(table: string, row: Readonly<Record<string, SqlValue>>): Write {
  const keys = Object.keys(row);
  return {
    sql: `INSERT INTO ${table} (${keys.join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`,
    values: keys.map((k) => row[k]),
  };
}
