// Approval queue speed: a queue reload with thousands of pending drafts, timed against the bare select
// of those drafts; and a five-minute follow-up round with queued follow-ups over thousands of pitched
// leads (the AI answering at once), timed against the bare selects the round needs. Prints the ratios;
// asserts nothing about time.
//
//   cd ui && npx vite-node ../tests/bench/queue_run.ts            (2,000 drafts; 1,000 queued over 5,000 leads)
//   cd ui && QUEUE_BENCH_SCALE=0.05 npx vite-node ../tests/bench/queue_run.ts

import { setIpcBridge } from '../../ui/src/shell/ipc';
import { db, type Db } from '../../ui/src/store';
import { createSqlFake } from '../../ui/src/store/testing/sqlFake';
import { createHttpFake } from '../../ui/src/testing/httpFake';
import { createSecretsFake } from '../../ui/src/testing/secretsFake';
import { pendingDrafts } from '../../ui/src/leads/index';
import { draftDueFollowUps } from '../../ui/src/mail/followUps';

export interface QueueBenchSizes {
  drafts: number;
  queued: number;
  pitched: number;
}

export interface QueueBenchResult extends QueueBenchSizes {
  reloadMs: number;
  reloadPeerMs: number;
  roundMs: number;
  roundPeerMs: number;
  shown: number;
  drafted: number;
}

export const FULL_SIZES: QueueBenchSizes = { drafts: 2000, queued: 1000, pitched: 5000 };

export function scaled(scale: number): QueueBenchSizes {
  const n = (v: number, min: number) => Math.max(min, Math.round(v * scale));
  return { drafts: n(2000, 4), queued: n(1000, 2), pitched: n(5000, 6) };
}

const CLAUDE = 'https://api.anthropic.com/v1/messages';
const AUDIT = JSON.stringify({ findings: [{ check: 'hero', severity: 'high', observation: 'Dark photo.', evidence: 'x', confidence: 0.9, pitchable: true }], shotIdeas: ['The bar'] });
const BODY = 'The corner booth at dusk would make a good photo for your site. Want me to send the idea over? {{snapshot}}';

async function fill(h: Db, count: number, each: (i: number) => [string, unknown[]][]) {
  await h.execute('BEGIN');
  for (let i = 0; i < count; i++) for (const [q, v] of each(i)) await h.execute(q, v as never[]);
  await h.execute('COMMIT');
}
const LEAD = "INSERT INTO leads (id, name, address, email, status, audit, sent_at, created_at, updated_at) VALUES ($1, $2, '1 Main St', $3, $4, $5, $6, $6, $6)";
const DRAFT =
  "INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at, step) VALUES ($1, $2, 's', $3, 's', $3, 'pending', $4, $5)";
const SEND = "INSERT INTO sends (id, lead_id, to_email, subject, sent_at, message_id) VALUES ($1, $2, 'a@b.test', 'Photos', $3, $4)";

/** Both measurements on the database the store opens (the caller installs the bridge). */
export async function runQueueBench(sizes: QueueBenchSizes): Promise<QueueBenchResult> {
  const h = await db();
  const at = new Date(Date.now() - 4 * 86_400_000).toISOString();
  for (const t of ['leads', 'drafts', 'sends', 'replies']) await h.execute(`DELETE FROM ${t}`);

  // Reload: pending first pitches, one lead each.
  await fill(h, sizes.drafts, (i) => [
    [LEAD, [`q${i}`, `Lead ${i}`, `q${i}@x.test`, 'drafted', AUDIT, at]],
    [DRAFT, [`qd${i}`, `q${i}`, BODY, at, 0]],
  ]);
  let started = performance.now();
  const shown = (await pendingDrafts()).length;
  const reloadMs = performance.now() - started;
  started = performance.now();
  await h.select("SELECT * FROM drafts WHERE status = 'pending' ORDER BY created_at ASC");
  const reloadPeerMs = Math.max(performance.now() - started, 1e-3);
  for (const t of ['leads', 'drafts']) await h.execute(`DELETE FROM ${t}`);

  // Round: pitched leads with one send each, some with a follow-up already queued.
  await fill(h, sizes.pitched, (i) => [
    [LEAD, [`p${i}`, `Pitched ${i}`, `p${i}@x.test`, 'sent', AUDIT, at]],
    [SEND, [`s${i}`, `p${i}`, at, `<m${i}@x.test>`]],
    ...(i < sizes.queued ? ([[DRAFT, [`f${i}`, `p${i}`, BODY, at, 1]]] as [string, unknown[]][]) : []),
  ]);
  started = performance.now();
  const drafted = await draftDueFollowUps();
  const roundMs = performance.now() - started;
  started = performance.now();
  const queued = await h.select<{ lead_id: string }>("SELECT id, lead_id FROM drafts WHERE status = 'pending' AND step > 0");
  for (const q of queued) {
    await h.select('SELECT * FROM leads WHERE id = $1', [q.lead_id]);
    await h.select('SELECT subject, sent_at, message_id FROM sends WHERE lead_id = $1 ORDER BY sent_at', [q.lead_id]);
    await h.select("SELECT body FROM drafts WHERE lead_id = $1 AND status = 'sent'", [q.lead_id]);
    await h.select('SELECT received_at, kind FROM replies WHERE lead_id = $1', [q.lead_id]);
  }
  await h.select(
    "SELECT l.id FROM leads l WHERE l.status = 'sent' AND NOT EXISTS (SELECT 1 FROM drafts d WHERE d.lead_id = l.id AND d.status = 'pending') ORDER BY l.sent_at",
  );
  const roundPeerMs = Math.max(performance.now() - started, 1e-3);
  for (const t of ['leads', 'drafts', 'sends']) await h.execute(`DELETE FROM ${t}`);
  return { ...sizes, reloadMs, reloadPeerMs, roundMs, roundPeerMs, shown, drafted };
}

/** A store on a fresh SQL fake with Claude answering every follow-up at once. */
export function benchBridge(): { dispose(): void } {
  const http = createHttpFake();
  http.on('POST', CLAUDE, {
    body: {
      id: 'msg',
      type: 'message',
      role: 'assistant',
      model: 'claude-sonnet-5-5',
      content: [{ type: 'text', text: JSON.stringify({ body: 'The patio at noon would make a good spring photo. Want the idea?' }) }],
      stop_reason: 'end_turn',
      usage: { input_tokens: 10, output_tokens: 10 },
    },
  });
  // Made up, never a working credential.
  const secrets = createSecretsFake({ claude_api_key: 'sk-ant-bench-0000000000000000fake' });
  const fake = createSqlFake({ commands: { ...http.commands, ...secrets.commands } });
  setIpcBridge(fake.bridge);
  return { dispose: () => fake.dispose() };
}

export async function main(): Promise<void> {
  const scale = Number(process.env.QUEUE_BENCH_SCALE ?? '1') || 1;
  const bridge = benchBridge();
  let r: QueueBenchResult;
  try {
    r = await runQueueBench(scale === 1 ? FULL_SIZES : scaled(scale));
  } finally {
    bridge.dispose();
  }
  const ms = (v: number) => `${v.toFixed(0)} ms`;
  console.log(`queue reload of ${r.drafts} pending drafts: ${ms(r.reloadMs)}; bare select of the drafts: ${ms(r.reloadPeerMs)}; ratio ${(r.reloadMs / r.reloadPeerMs).toFixed(2)}`);
  console.log(
    `follow-up round, ${r.queued} queued over ${r.pitched} pitched leads: ${ms(r.roundMs)} (${r.drafted} drafted); bare selects it needs: ${ms(r.roundPeerMs)}; ratio ${(r.roundMs / r.roundPeerMs).toFixed(2)}`,
  );
}
