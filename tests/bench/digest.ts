// Daily digest speed: a digest built on tens of thousands of leads, replies, sends and usage rows, timed
// against plain counts of the same rows; and the newsletter's tagging pass of joined addresses over the
// leads, timed against building its lookup maps alone. Prints the ratios; asserts nothing about time.
//
//   cd ui && npx vite-node ../tests/bench/digest_run.ts            (50,000 leads, 20,000 replies, 10,000 sends, 5,000 usage rows)
//   cd ui && DIGEST_BENCH_SCALE=0.05 npx vite-node ../tests/bench/digest_run.ts

import { setIpcBridge } from '../../ui/src/shell/ipc';
import { db, type Db } from '../../ui/src/store';
import { createSqlFake } from '../../ui/src/store/testing/sqlFake';
import { listLeads } from '../../ui/src/leads/index';
import type { Lead } from '../../ui/src/leads/types';
import { buildDigest } from '../../ui/src/mail/digest';
import { leadsJoined } from '../../ui/src/mail/newsletter';
import { mailDomain } from '../../ui/src/mail/sending';

export interface DigestBenchSizes {
  leads: number;
  replies: number;
  sends: number;
  usage: number;
  joined: number;
}

export interface DigestBenchResult extends DigestBenchSizes {
  buildMs: number;
  countMs: number;
  tagMs: number;
  mapMs: number;
  tagged: number;
  waiting: number;
}

export const FULL_SIZES: DigestBenchSizes = { leads: 50000, replies: 20000, sends: 10000, usage: 5000, joined: 20000 };

export function scaled(scale: number): DigestBenchSizes {
  const n = (v: number, min: number) => Math.max(min, Math.round(v * scale));
  return { leads: n(50000, 20), replies: n(20000, 8), sends: n(10000, 4), usage: n(5000, 2), joined: n(20000, 8) };
}

async function fill(h: Db, count: number, sql: string, row: (i: number) => unknown[]) {
  await h.execute('BEGIN');
  for (let i = 0; i < count; i++) await h.execute(sql, row(i) as never[]);
  await h.execute('COMMIT');
}

const KINDS = ['interested', 'question', 'not_now', 'unsubscribe', 'bounce', 'client'];

/** Both measurements on the database the store opens (the caller installs the bridge). */
export async function runDigestBench(sizes: DigestBenchSizes): Promise<DigestBenchResult> {
  const h = await db();
  for (const t of ['leads', 'replies', 'sends', 'usage', 'snapshot_views']) await h.execute(`DELETE FROM ${t}`);
  const dayAgo = Date.now() - 86_400_000;
  const at = (i: number, n: number) => new Date(dayAgo - 86_400_000 + (i / n) * 2 * 86_400_000).toISOString();
  await fill(
    h,
    sizes.leads,
    "INSERT INTO leads (id, place_id, name, email, domain, status, snapshot_slug, created_at, updated_at) VALUES ($1, $1, $2, $3, $4, $5, $6, $7, $7)",
    (i) => [`l${i}`, `Lead ${i}`, `owner@lead${i}.test`, `lead${i}.test`, i % 3 ? 'sent' : 'new', `s${i}`, at(i, sizes.leads)],
  );
  await fill(
    h,
    sizes.replies,
    'INSERT INTO replies (id, lead_id, message_id, kind, summary, received_at, handled, created_at) VALUES ($1, $2, $1, $3, $4, $5, $6, $5)',
    (i) => [`r${i}`, `l${i % sizes.leads}`, KINDS[i % KINDS.length], 'Asked about a shoot.', at(i, sizes.replies), i % 4 ? 1 : 0],
  );
  await fill(h, sizes.sends, "INSERT INTO sends (id, lead_id, to_email, subject, sent_at) VALUES ($1, $2, 'a@b.test', 'Photos', $3)", (i) => [
    `x${i}`,
    `l${i % sizes.leads}`,
    at(i, sizes.sends),
  ]);
  await fill(h, sizes.usage, "INSERT INTO usage (id, at, kind, cost_usd) VALUES ($1, $2, 'pitch', 0.003)", (i) => [`u${i}`, at(i, sizes.usage)]);
  await fill(h, Math.min(sizes.leads, 2000), 'INSERT INTO snapshot_views (slug, opens, seconds, first_at, last_at) VALUES ($1, 2, 90, $2, $2)', (i) => [
    `s${i}`,
    at(i, 2000),
  ]);

  const since = new Date(dayAgo).toISOString();
  let started = performance.now();
  const digest = await buildDigest(since);
  const buildMs = performance.now() - started;
  started = performance.now();
  for (const t of ['leads', 'replies', 'sends', 'usage']) await h.select(`SELECT COUNT(*) AS n FROM ${t}`);
  const countMs = Math.max(performance.now() - started, 1e-3);
  const waiting = Number(/REPLIES WAITING FOR YOU \((\d+)\)/.exec(digest.text)?.[1] ?? 0);

  // Tagging: half the joined addresses match a lead's address, half only its domain.
  const leads = await listLeads();
  const joined = Array.from({ length: sizes.joined }, (_, i) => (i % 2 ? `owner@lead${i % sizes.leads}.test` : `someone@lead${i % sizes.leads}.test`));
  started = performance.now();
  const tagged = leadsJoined(leads, joined).length;
  const tagMs = performance.now() - started;
  started = performance.now();
  const byEmail = new Map<string, Lead>();
  const byDomain = new Map<string, Lead>();
  for (const l of leads) {
    byEmail.set(String(l.email).toLowerCase(), l);
    byDomain.set(String(l.domain).toLowerCase(), l);
  }
  for (const a of joined) mailDomain(a);
  const mapMs = Math.max(performance.now() - started, 1e-3);

  for (const t of ['leads', 'replies', 'sends', 'usage', 'snapshot_views']) await h.execute(`DELETE FROM ${t}`);
  return { ...sizes, buildMs, countMs, tagMs, mapMs, tagged, waiting };
}

/** A store on a fresh SQL fake. */
export function benchBridge(): { dispose(): void } {
  const fake = createSqlFake();
  setIpcBridge(fake.bridge);
  return { dispose: () => fake.dispose() };
}

export function report(r: DigestBenchResult): string {
  const ms = (v: number) => `${v.toFixed(1)} ms`;
  return [
    `digest on ${r.leads} leads, ${r.replies} replies, ${r.sends} sends, ${r.usage} usage rows: ${ms(r.buildMs)}; plain counts of the same rows: ${ms(r.countMs)}; ratio ${(r.buildMs / r.countMs).toFixed(2)}`,
    `tagging ${r.joined} joined addresses against ${r.leads} leads: ${ms(r.tagMs)} (${r.tagged} leads); building the lookup maps alone: ${ms(r.mapMs)}; ratio ${(r.tagMs / r.mapMs).toFixed(2)}`,
  ].join('\n');
}

export async function main(): Promise<void> {
  const scale = Number(process.env.DIGEST_BENCH_SCALE ?? '1') || 1;
  const bridge = benchBridge();
  try {
    console.log(report(await runDigestBench(scale === 1 ? FULL_SIZES : scaled(scale))));
  } finally {
    bridge.dispose();
  }
}
