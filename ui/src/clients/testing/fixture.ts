// The client records on a real SQLite behind the fake SQL bridge, loaded fresh for each test.

import { vi } from 'vitest';
import { leadsFixture, type LeadsFixture } from '../../leads/testing/fixture';
import type { SqlValue } from '../../store';

// The first fixture of a file loads the whole client module graph, which a busy machine takes a while over.
vi.setConfig({ hookTimeout: 30_000, testTimeout: 30_000 });

export interface ClientsFixture extends LeadsFixture {
  clients: typeof import('../index');
  /** Inserts one row of any table; the columns are the test's own. */
  put(table: string, columns: Record<string, SqlValue>): Promise<void>;
  /** The ids of a table's rows, sorted. */
  ids(table: string, key?: string): Promise<string[]>;
}

export async function clientsFixture(): Promise<ClientsFixture> {
  const fx = await leadsFixture();
  const clients = await import('../index');
  return {
    ...fx,
    clients,
    async put(table, columns) {
      const keys = Object.keys(columns);
      await fx.handle.execute(
        `INSERT INTO ${table} (${keys.map((k) => `"${k}"`).join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`,
        keys.map((k) => columns[k]),
      );
    },
    async ids(table, key = 'id') {
      const rows = await fx.handle.select<{ k: string }>(`SELECT "${key}" AS k FROM ${table} ORDER BY 1`);
      return rows.map((r) => String(r.k));
    },
  };
}
