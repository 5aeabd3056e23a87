// Timed client e-mail speed: a round of `runTimedAutomations` over thousands of installments (the windows
// already queued, as in every round after the first) against the plain SELECTs of the same rows on the
// same database handle. Prints the ratio; asserts nothing about time.
//
//   cd ui && npx vite-node ../tests/bench/timed_automations_run.ts              (full size: 20,000)
//   cd ui && TIMED_BENCH_SCALE=0.01 npx vite-node ../tests/bench/timed_automations_run.ts

import { createSqlFake } from '../../ui/src/store/testing/sqlFake';
import { setIpcBridge } from '../../ui/src/shell/ipc';
import { db } from '../../ui/src/store';
import { saveSettings } from '../../ui/src/store/settings';
import { listAllInstallments } from '../../ui/src/clients/business';
import { listAutomations, runTimedAutomations } from '../../ui/src/clients/emails';

export interface TimedBenchResult {
  installments: number;
  firstQueued: number;
  /** Queued by the measured rounds: none, the first took them all. */
  laterQueued: number;
  roundMs: number;
  peerMs: number;
}

const DAY = 86_400_000;

export async function runTimedBench(installments: number, rounds = 8): Promise<TimedBenchResult> {
  const fake = createSqlFake();
  setIpcBridge(fake.bridge);
  try {
    const h = await db();
    await saveSettings({ timezone: 'America/Denver' });
    // Every e-mail waits for the photographer, so nothing is sent while measuring.
    await listAutomations();
    await h.execute("UPDATE automations SET mode = 'ask'");
    const projects = Math.max(1, Math.floor(installments / 4));
    const now = Date.now();
    await h.execute(
      `WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x + 1 < $1)
       INSERT INTO clients (id, name, email, created_at, updated_at) SELECT 'c' || x, 'Client ' || x, 'c' || x || '@example.org', $2, $2 FROM c`,
      [projects, new Date(now).toISOString()],
    );
    await h.execute(
      `WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x + 1 < $1)
       INSERT INTO projects (id, client_id, title, status, shoot_start, slug, created_at, updated_at)
       SELECT 'p' || x, 'c' || x, 'Project ' || x, 'booked', date($2 / 1000, 'unixepoch', (x % 400 - 100) || ' days'), 's' || x, $3, $3 FROM c`,
      [projects, now, new Date(now).toISOString()],
    );
    await h.execute(
      `WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x + 1 < $1)
       INSERT INTO invoices (id, project_id, number, status, slug, created_at) SELECT 'v' || x, 'p' || x, x, 'sent', 'vs' || x, $2 FROM c`,
      [projects, new Date(now - 400 * DAY).toISOString()],
    );
    await h.execute(
      `WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x + 1 < $1)
       INSERT INTO installments (id, invoice_id, label, amount_cents, due_date, status, sort)
       SELECT 'i' || x, 'v' || (x % $2), 'Part ' || x, 10000, date($3 / 1000, 'unixepoch', (x % 365 - 180) || ' days'),
              CASE WHEN x % 3 = 0 THEN 'paid' ELSE 'due' END, x FROM c`,
      [installments, projects, now],
    );
    const firstQueued = await runTimedAutomations();
    // The peer: the rows the round has to look at, read plainly.
    const peer = async () => {
      await h.select('SELECT * FROM automations');
      await h.select("SELECT id, status, shoot_start FROM projects WHERE status NOT IN ('lost', 'complete')");
      await listAllInstallments();
      await h.select("SELECT id, project_id, published_at, expires_at FROM galleries WHERE status = 'published'");
    };
    await peer();
    let laterQueued = 0;
    let roundMs = 0;
    let peerMs = 0;
    // Taken in turns, so a busy moment of the machine weighs on both alike.
    for (let i = 0; i < rounds; i++) {
      let t0 = performance.now();
      laterQueued += await runTimedAutomations();
      roundMs += performance.now() - t0;
      t0 = performance.now();
      await peer();
      peerMs += performance.now() - t0;
    }
    roundMs /= rounds;
    peerMs /= rounds;
    return { installments, firstQueued, laterQueued, roundMs, peerMs };
  } finally {
    setIpcBridge(null);
    fake.dispose();
  }
}

export async function main(): Promise<void> {
  const scale = Number(process.env.TIMED_BENCH_SCALE ?? 1) || 1;
  const r = await runTimedBench(Math.max(40, Math.round(20_000 * scale)));
  console.log(
    `timed client e-mail round over ${r.installments} installments: ${r.roundMs.toFixed(1)} ms, plain SELECTs ${r.peerMs.toFixed(1)} ms, ratio ${(r.roundMs / r.peerMs).toFixed(2)}x (first round queued ${r.firstQueued})`,
  );
}
