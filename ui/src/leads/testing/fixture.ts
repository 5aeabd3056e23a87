// A lead store on a real SQLite behind the fake SQL bridge, loaded fresh for each test.

import { createSqlFake, type SqlFake } from '../../store/testing/sqlFake';
import { freshStore } from '../../store/testing/fresh';
import type { Db, SqlValue } from '../../store';

export interface LeadsFixture {
  fake: SqlFake;
  handle: Db;
  leads: typeof import('../index');
  /** Inserts a bare lead row; columns not given take plain values. */
  addLead(columns: Record<string, SqlValue>): Promise<string>;
  /** Every SQL text that went through the bridge. */
  queries(): string[];
}

let counter = 0;

export async function leadsFixture(): Promise<LeadsFixture> {
  const fake = createSqlFake();
  const { db } = await freshStore(fake.bridge);
  const handle = await db.db();
  const leads = await import('../index');
  return {
    fake,
    handle,
    leads,
    async addLead(columns) {
      counter += 1;
      const row: Record<string, SqlValue> = {
        id: `lead${counter}`,
        name: `Lead ${counter}`,
        created_at: `2025-01-01T00:00:${String(counter % 60).padStart(2, '0')}.000Z`,
        updated_at: '2025-01-01T00:00:00.000Z',
        ...columns,
      };
      const keys = Object.keys(row);
      await handle.execute(
        `INSERT INTO leads (${keys.join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`,
        keys.map((k) => row[k]),
      );
      return String(row.id);
    },
    queries: () =>
      fake.calls.filter((c) => c.cmd.startsWith('plugin:sql|')).map((c) => String(c.args.query ?? '')),
  };
}
