// A row written straight into a table of the test database; objects are stored as JSON text.
import type { Db, SqlValue } from '../store/db';

export async function insertRow(handle: Db, table: string, row: Record<string, unknown>): Promise<void> {
  const keys = Object.keys(row);
  await handle.execute(
    `INSERT INTO ${table} (${keys.join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`,
    keys.map((k) => (row[k] !== null && typeof row[k] === 'object' ? JSON.stringify(row[k]) : (row[k] as SqlValue))),
  );
}
