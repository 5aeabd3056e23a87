// A row's update from a record's fields, run alone or as one write of a transaction; values are always bound.

import { db, now, type SqlValue, type Write } from './db';

// Table and field names are the program's own; the check keeps a stray one from becoming SQL.
const TABLE_NAME = /^[a-z][a-z0-9_]*$/;
const FIELD_NAME = /^[a-z][A-Za-z0-9]*$/;

const columnOf = (field: string) => field.replace(/[A-Z]/g, (c) => '_' + c.toLowerCase());

function columnValue(v: unknown): SqlValue {
  if (typeof v === 'boolean') return v ? 1 : 0;
  if (v !== null && typeof v === 'object') return JSON.stringify(v);
  return v as SqlValue;
}

/**
 * One UPDATE of the row `id`: each present field becomes column = value (camelCase to snake_case,
 * booleans as 1 and 0, objects and lists as JSON), then updated_at when `touch`. Nothing to set runs nothing.
 */
export async function patch(table: string, id: string, fields: Readonly<Record<string, unknown>>, touch = true): Promise<void> {
  const write = patchWrite(table, id, fields, touch);
  if (write) await (await db()).execute(write.sql, write.values);
}

/** Writes the fields unless the row meets the condition (SQL on its columns); true when the row was written. */
export async function patchUnless(table: string, id: string, fields: Readonly<Record<string, unknown>>, touch: boolean, unless: string): Promise<boolean> {
  const write = patchWrite(table, id, fields, touch, unless);
  if (!write) return true;
  const { rowsAffected } = await (await db()).execute(write.sql, write.values);
  return rowsAffected > 0;
}

/** The same UPDATE as a write of a transaction (skipped where the row meets `unless`); null when there is nothing to set. */
export function patchWrite(table: string, id: string, fields: Readonly<Record<string, unknown>>, touch = true, unless = ''): Write | null {
  if (!TABLE_NAME.test(table)) throw new Error(`Not a table name: ${table}`);
  const sets: string[] = [];
  const values: SqlValue[] = [];
  for (const key of Object.keys(fields ?? {})) {
    const value = fields[key];
    if (value === undefined) continue;
    if (!FIELD_NAME.test(key)) throw new Error(`Not a field name: ${key}`);
    values.push(columnValue(value));
    sets.push(`${columnOf(key)} = $${values.length}`);
  }
  if (touch) {
    values.push(now());
    sets.push(`updated_at = $${values.length}`);
  }
  if (!sets.length) return null;
  values.push(id);
  const guard = unless ? ` AND NOT (${unless})` : '';
  return { sql: `UPDATE ${table} SET ${sets.join(', ')} WHERE id = $${values.length}${guard}`, values };
}
