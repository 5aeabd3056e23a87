// Export speed: the four CSV files of the export written by the native command (in a command runner
// session started before the timing, as the running window has it) over many leads with their audits,
// sends and snapshot views, against `sqlite3 -csv` writing the same queries' cells from the same file.
// The two take turns, each going first every other round; medians and the ratio are printed with the
// goal at 1,000, 10,000 and 100,000 leads; nothing about time is asserted.
//
//   cd ui && npx vite-node ../tests/bench/leads_export_run.ts
//   cd ui && EXPORT_BENCH_SCALE=0.01 npx vite-node ../tests/bench/leads_export_run.ts   (10, 100, 1,000)

import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createSqlFake } from '../../ui/src/store/testing/sqlFake';
import { createRunnerBridge } from '../../ui/src/testing/runner';
import { setIpcBridge } from '../../ui/src/shell/ipc';
import { closeDb, db } from '../../ui/src/store';
import { EXPORT_FILES } from '../../ui/src/leads/csv';

export interface ExportBenchResult {
  leads: number;
  exportMs: number;
  peerMs: number;
  bytes: number;
  peerBytes: number;
}

const size = (folder: string) => readdirSync(folder).reduce((n, f) => n + statSync(join(folder, f)).size, 0);

export async function runExportBench(leads: number, rounds = 5): Promise<ExportBenchResult> {
  const home = mkdtempSync(join(tmpdir(), 'tolv-export-bench-'));
  const dir = join(home, 'config', 'com.brenvoldt.tolvandreksa');
  mkdirSync(dir, { recursive: true });
  const fake = createSqlFake({ dir });
  const runner = createRunnerBridge({ commands: ['save_export'], session: true, fallback: fake.bridge, env: { HOME: home, XDG_CONFIG_HOME: join(home, 'config') } });
  setIpcBridge(runner);
  try {
    const h = await db();
    const at = new Date().toISOString();
    await h.execute(
      `WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x + 1 < $1)
       INSERT INTO leads (id, name, address, industry, status, score, distance_km, phone, email, website, socials, tags, audit, notes,
                          snapshot_slug, snapshot_url, created_at, updated_at)
       SELECT 'l' || x, 'Cafe "' || x || '", Denver', x || ' Main St, Denver, CO 80202', 'Cafes', 'audited', x % 100, x % 80,
              '(303) 555-0100', 'owner' || x || '@cafe.example', 'https://cafe' || x || '.example',
              '{"instagram":"https://instagram.com/c' || x || '"}',
              '[{"group":"gap","value":"Hero","severity":"high"},{"group":"signal","value":"Just opened","trigger":true}]',
              '{"findings":[{"check":"hero","severity":"high","observation":"' || printf('%.3000c', 'x') || '"}]}',
              CASE WHEN x % 7 = 0 THEN '=note ' || x ELSE 'Called' || char(10) || 'twice' END,
              's' || x, 'https://snap.example/s' || x, $2, $2 FROM c`,
      [leads, at],
    );
    await h.execute(
      `WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x + 1 < $1)
       INSERT INTO snapshot_views (slug, opens) SELECT 's' || x, x % 5 FROM c WHERE x % 3 = 0`,
      [leads],
    );
    await h.execute(
      `WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x + 1 < $1)
       INSERT INTO sends (id, lead_id, to_email, subject, sent_at) SELECT 'm' || x, 'l' || (x * 2), 'o@x.example', 'Photos', $2 FROM c`,
      [Math.floor(leads / 2), at],
    );
    // The rows are in the database file itself, and the next size opens a database of its own.
    await closeDb();
    const file = fake.pathOf('sqlite:tolvandreksa.db');
    const exportMs: number[] = [];
    const peerMs: number[] = [];
    let bytes = 0;
    let peerBytes = 0;
    const exportOnce = async (i: number) => {
      const t0 = performance.now();
      const folder = (await runner.invoke('save_export', { folder: `Export ${i}`, files: EXPORT_FILES })) as string;
      exportMs.push(performance.now() - t0);
      bytes = size(folder);
      rmSync(folder, { recursive: true, force: true });
    };
    const peerOnce = (i: number) => {
      const out = join(home, `peer-${i}`);
      mkdirSync(out);
      const script = EXPORT_FILES.flatMap((f) => [`.output '${join(out, f.name)}'`, `${f.query.replace(/\s+/g, ' ')};`]).join('\n');
      const t0 = performance.now();
      execFileSync('sqlite3', ['-csv', '-readonly', file], { input: script });
      peerMs.push(performance.now() - t0);
      peerBytes = size(out);
      rmSync(out, { recursive: true, force: true });
    };
    // Starts the session's process, untimed.
    rmSync((await runner.invoke('save_export', { folder: 'Warm-up', files: [{ name: 'a.csv', content: '' }] })) as string, { recursive: true });
    for (let i = 0; i < rounds; i++) {
      if (i % 2 === 0) {
        await exportOnce(i);
        peerOnce(i);
      } else {
        peerOnce(i);
        await exportOnce(i);
      }
    }
    const median = (l: number[]) => l.slice().sort((a, b) => a - b)[Math.floor(l.length / 2)];
    return { leads, exportMs: median(exportMs), peerMs: median(peerMs), bytes, peerBytes };
  } finally {
    await closeDb().catch(() => {});
    setIpcBridge(null);
    runner.dispose();
    fake.dispose();
    rmSync(home, { recursive: true, force: true });
  }
}

export const GOAL = 1.5;

export async function main(): Promise<void> {
  const scale = Number(process.env.EXPORT_BENCH_SCALE ?? '1') || 1;
  for (const full of [1_000, 10_000, 100_000]) {
    const r = await runExportBench(Math.max(10, Math.round(full * scale)));
    const ratio = Number((r.exportMs / r.peerMs).toFixed(2));
    console.log(
      `CSV export of ${r.leads} leads (${(r.bytes / 1e6).toFixed(1)} MB): ${r.exportMs.toFixed(0)} ms; sqlite3 -csv of the same cells (${(r.peerBytes / 1e6).toFixed(1)} MB) ${r.peerMs.toFixed(0)} ms; ratio ${ratio.toFixed(2)}x (goal <= ${GOAL.toFixed(2)}x${ratio <= GOAL ? ', met' : ', not met'})`,
    );
  }
}
