// Do-not-contact import speed: "Import list" of pasted lines against a store full of leads, timed against
// a plain INSERT loop of the same entries in one transaction on the same database handle. Prints the ratio;
// asserts nothing about time.
//
//   cd ui && npx vite-node ../tests/bench/suppression_import_run.ts              (5,000 lines, 20,000 leads)
//   cd ui && SUPPRESSION_BENCH_SCALE=0.01 npx vite-node ../tests/bench/suppression_import_run.ts

import { createSqlFake } from '../../ui/src/store/testing/sqlFake';
import { setIpcBridge } from '../../ui/src/shell/ipc';
import { db, type Db } from '../../ui/src/store';
import { entryKind, entryValue, importList, splitImport } from '../../ui/src/mail/doNotContact';

export interface SuppressionBenchSizes {
  lines: number;
  leads: number;
}

export interface SuppressionBenchResult {
  importMs: number;
  peerMs: number;
  added: number;
  removed: number;
}

async function fillLeads(h: Db, count: number): Promise<void> {
  const at = new Date().toISOString();
  await h.execute('BEGIN');
  for (let i = 0; i < count; i++) {
    await h.execute(
      'INSERT INTO leads (id, place_id, name, email, domain, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $6)',
      [`lead${i}`, `p${i}`, `Venue ${i}`, `info@mail${i}.example`, `site${i}.example`, at],
    );
  }
  await h.execute('COMMIT');
}

/** Pasted lines: a third hit a lead by domain, e-mail or name, the rest miss; some share a line. */
function pasted(lines: number, leads: number): string {
  const out: string[] = [];
  for (let k = 0; k < lines; k++) {
    const i = Math.floor((k * leads) / lines);
    const hit = [`site${i}.example`, `info@mail${i}.example`, `Venue ${i}`][k % 3];
    out.push(k % 3 === 0 ? hit : k % 5 === 0 ? `nobody${k}.example, other${k}@x.example` : `nobody${k}.example`);
  }
  return out.join('\n');
}

export async function runSuppressionBench(sizes: SuppressionBenchSizes): Promise<SuppressionBenchResult> {
  const handle = await db();
  const text = pasted(sizes.lines, sizes.leads);

  const stamp = new Date().toISOString();
  let started = performance.now();
  await handle.execute('BEGIN');
  for (const piece of splitImport(text)) {
    await handle.execute('INSERT OR IGNORE INTO suppression (value, kind, reason, created_at) VALUES ($1, $2, $3, $4)', [
      entryValue(piece).toLowerCase(),
      entryKind(piece),
      'Imported',
      stamp,
    ]);
  }
  await handle.execute('COMMIT');
  const peerMs = performance.now() - started;
  await handle.execute('DELETE FROM suppression');

  await fillLeads(handle, sizes.leads);
  started = performance.now();
  const { added } = await importList(text);
  const importMs = performance.now() - started;
  const [{ n }] = await handle.select<{ n: number }>('SELECT COUNT(*) AS n FROM leads');
  return { importMs, peerMs: Math.max(peerMs, 1e-3), added, removed: sizes.leads - Number(n) };
}

export async function main(): Promise<void> {
  const scale = Number(process.env.SUPPRESSION_BENCH_SCALE ?? '1') || 1;
  const sizes = { lines: Math.max(10, Math.round(5000 * scale)), leads: Math.max(10, Math.round(20000 * scale)) };
  const fake = createSqlFake();
  setIpcBridge(fake.bridge);
  try {
    const r = await runSuppressionBench(sizes);
    const ms = (v: number) => `${v.toFixed(0)} ms`;
    console.log(
      `do-not-contact import of ${sizes.lines} lines (${r.added} entries) against ${sizes.leads} leads: ${ms(r.importMs)} (${r.removed} leads removed); plain INSERT loop of the entries in one transaction: ${ms(r.peerMs)}; ratio ${(r.importMs / r.peerMs).toFixed(2)}`,
    );
  } finally {
    fake.dispose();
  }
}
