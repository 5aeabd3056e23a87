// Sync engine speed: one pass applying 100,000 entries from another computer against the same rows put
// in by plain multi-row inserts on the same database handle, and the cost of the change-recording
// triggers against plain inserts. Prints ratios; asserts nothing about time.
//
//   cd ui && npx vite-node ../tests/bench/sync_engine_run.ts                (full size)
//   cd ui && SYNC_BENCH_SCALE=0.01 npx vite-node ../tests/bench/sync_engine_run.ts

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setIpcBridge } from '../../ui/src/shell/ipc';
import { db } from '../../ui/src/store/db';
import { createSqlFake } from '../../ui/src/store/testing/sqlFake';
import { syncOnce } from '../../ui/src/sync/engine';
import { SYNCED_SETTING_KEYS, SYNCED_TABLES } from '../../ui/src/sync/tables';
import { syncFolderCommands } from '../../ui/src/sync/testing/nativeFake';

export interface SyncBenchResult {
  entries: number;
  passMs: number;
  peerMs: number;
  triggeredMs: number;
  plainMs: number;
  applied: number;
}

const T = '2030-01-01T00:00:00.000Z';
const CHUNK = 400;

export async function runSyncBench(scale = 1): Promise<SyncBenchResult> {
  const entries = Math.max(50, Math.round(100_000 * scale));
  const work = mkdtempSync(join(tmpdir(), 'tolv-sync-bench-'));
  const root = join(work, 'cloud');
  const fake = createSqlFake({ dir: join(work, 'db'), commands: syncFolderCommands(work) });
  mkdirSync(join(work, 'db'), { recursive: true });
  setIpcBridge(fake.bridge);
  try {
    const h = await db();
    const folder = syncFolderCommands(work);
    const client = {
      root,
      list: async (dir: string) => folder.sync_list({ root, dir }) as string[],
      read: async (path: string) => folder.sync_read({ root, path }) as string | null,
      write: async (path: string, text: string) => void folder.sync_write({ root, path, text }),
      remove: async (path: string) => void folder.sync_remove({ root, path }),
    };
    const ctx = {
      db: h,
      folder: client,
      tables: SYNCED_TABLES,
      syncedKeys: SYNCED_SETTING_KEYS,
      computerName: 'Bench',
      machineKey: 'bench',
      appVersion: '1.0.0',
      makeId: () => 'benchdevice1',
    };
    await syncOnce(ctx);
    const rows = Array.from({ length: entries }, (_, i) => ({
      id: `l${i}`,
      name: `Lead ${i}`,
      website: `https://example${i}.com`,
      status: 'new',
      created_at: T,
      updated_at: T,
    }));
    const dev = 'otherdevice1';
    mkdirSync(join(root, 'devices', dev), { recursive: true });
    writeFileSync(join(root, 'devices', dev, 'meta.json'), JSON.stringify({ id: dev, name: 'Other', seen: T, app: '1', snap: 0 }));
    writeFileSync(join(root, 'devices', dev, 'snapshot.json'), JSON.stringify({ v: 1, dev, n: 0, entries: [] }));
    writeFileSync(
      join(root, 'devices', dev, 'seg-00000001.json'),
      JSON.stringify({ v: 1, dev, n: 1, entries: rows.map((row) => ({ t: 'leads', pk: row.id, ts: T, dev, row })) }),
    );
    let t0 = performance.now();
    const result = await syncOnce(ctx);
    const passMs = performance.now() - t0;

    // The peer: the same rows into a plain copy of the table, as many rows per call.
    await h.execute('CREATE TABLE bench_leads AS SELECT * FROM leads WHERE 0');
    t0 = performance.now();
    for (let i = 0; i < rows.length; i += CHUNK) {
      await h.execute(
        "INSERT INTO bench_leads (id, name, website, status, created_at, updated_at) SELECT json_extract(value, '$.id'), json_extract(value, '$.name'), json_extract(value, '$.website'), json_extract(value, '$.status'), json_extract(value, '$.created_at'), json_extract(value, '$.updated_at') FROM json_each($1)",
        [JSON.stringify(rows.slice(i, i + CHUNK))],
      );
    }
    const peerMs = performance.now() - t0;

    // Trigger cost: local inserts into the synced table (triggers on) against the plain copy.
    const local = rows.map((r) => ({ ...r, id: `n${r.id}` }));
    const insertInto = (table: string) =>
      `INSERT INTO ${table} (id, name, website, status, created_at, updated_at) SELECT json_extract(value, '$.id'), json_extract(value, '$.name'), json_extract(value, '$.website'), json_extract(value, '$.status'), json_extract(value, '$.created_at'), json_extract(value, '$.updated_at') FROM json_each($1)`;
    t0 = performance.now();
    for (let i = 0; i < local.length; i += CHUNK) await h.execute(insertInto('leads'), [JSON.stringify(local.slice(i, i + CHUNK))]);
    const triggeredMs = performance.now() - t0;
    t0 = performance.now();
    for (let i = 0; i < local.length; i += CHUNK) await h.execute(insertInto('bench_leads'), [JSON.stringify(local.slice(i, i + CHUNK))]);
    const plainMs = performance.now() - t0;
    return { entries, passMs, peerMs, triggeredMs, plainMs, applied: result.applied };
  } finally {
    fake.dispose();
    setIpcBridge(null);
    rmSync(work, { recursive: true, force: true });
  }
}

export async function main(): Promise<void> {
  const scale = Number(process.env.SYNC_BENCH_SCALE ?? '1') || 1;
  const r = await runSyncBench(scale);
  console.log(`sync pass over ${r.entries} entries: ${r.passMs.toFixed(0)} ms, plain inserts ${r.peerMs.toFixed(0)} ms, ratio ${(r.passMs / r.peerMs).toFixed(2)}`);
  console.log(`change-recording triggers: ${r.triggeredMs.toFixed(0)} ms against ${r.plainMs.toFixed(0)} ms plain, ratio ${(r.triggeredMs / r.plainMs).toFixed(2)}`);
}
