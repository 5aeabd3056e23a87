// Export speed: the four CSV texts of `exportFiles` over thousands of leads (with their audits, sends,
// replies and do-not-contact rows) against a plain join of the same lead cells read by one SELECT on the
// same database handle. Prints the ratio; asserts nothing about time.
//
//   cd ui && npx vite-node ../tests/bench/leads_export_run.ts              (full size: 20,000)
//   cd ui && EXPORT_BENCH_SCALE=0.01 npx vite-node ../tests/bench/leads_export_run.ts

import { createSqlFake } from '../../ui/src/store/testing/sqlFake';
import { setIpcBridge } from '../../ui/src/shell/ipc';
import { db } from '../../ui/src/store';
import { exportFiles } from '../../ui/src/leads/csv';

export interface ExportBenchResult {
  leads: number;
  exportMs: number;
  peerMs: number;
  bytes: number;
}

const PEER_SQL = `SELECT l.name, l.status, l.score, l.stage, l.industry, l.address, l.distance_km, l.phone, l.email, l.contact_name,
    l.contact_source, l.website, l.socials, l.tags, l.snapshot_url, v.opens, l.notes, l.created_at, l.sent_at
  FROM leads l LEFT JOIN snapshot_views v ON v.slug = l.snapshot_slug ORDER BY l.score DESC, l.created_at DESC`;

export async function runExportBench(leads: number, rounds = 3): Promise<ExportBenchResult> {
  const fake = createSqlFake();
  setIpcBridge(fake.bridge);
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
    const exportMs: number[] = [];
    const peerMs: number[] = [];
    let bytes = 0;
    for (let i = 0; i < rounds; i++) {
      let t0 = performance.now();
      const files = await exportFiles();
      exportMs.push(performance.now() - t0);
      bytes = files.reduce((n, f) => n + f.content.length, 0);
      t0 = performance.now();
      const rows = await h.select<Record<string, unknown>>(PEER_SQL);
      const text = rows.map((r) => Object.values(r).map((v) => (v === null ? '' : String(v))).join(',')).join('\r\n');
      peerMs.push(performance.now() - t0);
      if (!text.length) throw new Error('the plain join wrote nothing');
    }
    const median = (l: number[]) => l.slice().sort((a, b) => a - b)[Math.floor(l.length / 2)];
    return { leads, exportMs: median(exportMs), peerMs: median(peerMs), bytes };
  } finally {
    setIpcBridge(null);
    fake.dispose();
  }
}

export async function main(): Promise<void> {
  const scale = Number(process.env.EXPORT_BENCH_SCALE ?? '1') || 1;
  const r = await runExportBench(Math.max(10, Math.round(20_000 * scale)));
  console.log(
    `CSV export of ${r.leads} leads (${(r.bytes / 1e6).toFixed(1)} MB of text): ${r.exportMs.toFixed(0)} ms; plain join of the same cells ${r.peerMs.toFixed(0)} ms; ratio ${(r.exportMs / r.peerMs).toFixed(2)}x`,
  );
}
