// Lead figures speed: the facts of every lead and archived record, every breakdown over them and the
// replies per e-mail, each against one plain SELECT of the same rows; the same figures counted in SQL
// against the facts and breakdowns in script (in process here: the page's gain is what never crosses the
// bridge); and the clean-up of old leads against one plain chunked DELETE of the same leads. Prints
// ratios; asserts nothing about time.
//
//   cd ui && npx vite-node ../tests/bench/lead_analytics_run.ts            (full size)
//   cd ui && ANALYTICS_BENCH_SCALE=0.01 npx vite-node ../tests/bench/lead_analytics_run.ts

import { createSqlFake } from '../../ui/src/store/testing/sqlFake';
import { setIpcBridge } from '../../ui/src/shell/ipc';
import { db, type Db } from '../../ui/src/store';
import * as leads from '../../ui/src/leads/index';

export interface AnalyticsBenchSizes {
  leads: number;
  history: number;
  old: number;
}

export interface AnalyticsBenchResult {
  rowsMs: number;
  rowsPeerMs: number;
  breakdownsMs: number;
  figuresMs: number;
  stepsMs: number;
  stepsPeerMs: number;
  pruneMs: number;
  prunePeerMs: number;
  rows: number;
  /** Leads and records the figures in SQL counted. */
  figures: number;
  pruned: number;
}

const DAY_MS = 86400000;
const ago = (days: number) => new Date(Date.now() - days * DAY_MS).toISOString();
const SIGNALS = ['Hiring', 'New menu', 'Just opened', 'Renovation'];
const KINDS = ['interested', 'question', 'not_interested', 'bounce', 'out_of_office'];

function leadRecord(prefix: string, i: number, createdDaysAgo: number) {
  const pitched = i % 3 === 0;
  const tags = [
    ...(i % 4 === 0 ? [{ group: 'signal', value: SIGNALS[i % SIGNALS.length], trigger: true }] : []),
    { group: 'gap', value: 'Hero', severity: i % 5 === 0 ? 'high' : 'low' },
  ];
  return {
    id: `${prefix}${i}`,
    name: `Business ${i}`,
    address: `${i} Main St, Tempe, AZ 8520${i % 10}`,
    industry: ['Cafes', 'Bakeries', 'Florists'][i % 3],
    distance_km: i % 7 === 0 ? null : (i % 60) + 0.5,
    stage: ['new', 'established', null][i % 3],
    status: pitched ? (i % 9 === 0 ? 'replied' : 'sent') : 'new',
    score: i % 100,
    tags: JSON.stringify(tags),
    audit: i % 2 ? '{"findings":[]}' : null,
    snapshot_slug: `slug-${prefix}${i}`,
    created_at: ago(createdDaysAgo),
    updated_at: ago(createdDaysAgo),
    sent_at: pitched ? ago(Math.max(0, createdDaysAgo - 1)) : null,
  };
}

// Many rows in one statement: the values travel as one JSON array.
async function insertMany(h: Db, table: string, rows: Record<string, unknown>[]) {
  if (!rows.length) return;
  const cols = Object.keys(rows[0]);
  for (let i = 0; i < rows.length; i += 5000) {
    await h.execute(
      `INSERT INTO ${table} (${cols.join(', ')}) SELECT ${cols.map((c) => `json_extract(value, '$.${c}')`).join(', ')} FROM json_each($1)`,
      [JSON.stringify(rows.slice(i, i + 5000))],
    );
  }
}

async function seedLeads(h: Db, prefix: string, count: number, createdDaysAgo: (i: number) => number) {
  const rows = Array.from({ length: count }, (_, i) => leadRecord(prefix, i, createdDaysAgo(i)));
  await insertMany(h, 'leads', rows);
  const pitched = rows.filter((r) => r.sent_at);
  // A pitch and up to two follow-ups, an hour apart.
  const sends = pitched.flatMap((r, k) =>
    Array.from({ length: 1 + (k % 3) }, (_, s) => ({
      id: `send-${r.id}-${s}`,
      lead_id: r.id,
      to_email: 'a@b.example',
      subject: 's',
      sent_at: new Date(Date.parse(r.sent_at!) + s * 3600000).toISOString(),
    })),
  );
  await insertMany(h, 'sends', sends);
  const replies = pitched
    .filter((_, k) => k % 4 === 0)
    .map((r, k) => ({ id: `reply-${r.id}`, lead_id: r.id, message_id: `<${r.id}@x>`, kind: KINDS[k % KINDS.length], received_at: ago(1), created_at: ago(1) }));
  await insertMany(h, 'replies', replies);
  await insertMany(h, 'snapshot_views', pitched.filter((_, k) => k % 2 === 0).map((r, k) => ({ slug: r.snapshot_slug, opens: k % 3 })));
  await insertMany(h, 'ostrel_answers', pitched.filter((_, k) => k % 10 === 0).map((r) => ({ id: `ans-${r.id}`, lead_id: r.id, submitted_at: ago(1), data: '{}' })));
  return rows.map((r) => r.id);
}

async function timed<T>(run: () => Promise<T>): Promise<[T, number]> {
  const started = performance.now();
  const value = await run();
  return [value, performance.now() - started];
}

/** Runs every measurement on the database the store opens (the caller installs the bridge). */
export async function runAnalyticsBench(sizes: AnalyticsBenchSizes): Promise<AnalyticsBenchResult> {
  const h = await db();
  await seedLeads(h, 'lead', sizes.leads, (i) => i % 60);
  await insertMany(
    h,
    'lead_history',
    Array.from({ length: sizes.history }, (_, i) => {
      const f = leadRecord('gone', i, 120);
      return { created_at: f.created_at, data: JSON.stringify({ createdAt: f.created_at, sentAt: f.sent_at, industry: f.industry, stage: f.stage ?? 'unknown', state: 'AZ', distMi: f.distance_km, signals: ['No signal (map search)'], gaps: ['Hero'], highGap: i % 5 === 0, score: null, audited: false, sent: !!f.sent_at, viewed: false, replied: i % 9 === 0, positive: false, answered: false, call: false, client: false, bounced: false, unsubscribed: false }) };
    }),
  );

  const [, rowsPeerMs] = await timed(async () => {
    await h.select('SELECT * FROM leads');
    await h.select('SELECT * FROM lead_history');
  });
  const [rows, rowsMs] = await timed(() => leads.analyticsRows(0));
  const [, breakdownsMs] = await timed(async () => {
    for (const b of leads.BREAKDOWNS) leads.breakdown(rows, b.id);
  });
  // What the page reads instead: every figure counted in SQL.
  const [figures, figuresMs] = await timed(() => leads.leadFigures(0));
  const [, stepsPeerMs] = await timed(() => h.select('SELECT * FROM sends'));
  const [, stepsMs] = await timed(() => leads.replyByStep(0));

  // Clean-up: the same old leads, deleted once by a plain chunked DELETE and once by the clean-up.
  const oldIds = await seedLeads(h, 'old', sizes.old, () => 100);
  const [, prunePeerMs] = await timed(async () => {
    for (let i = 0; i < oldIds.length; i += 500) {
      const part = oldIds.slice(i, i + 500);
      await h.execute(`DELETE FROM leads WHERE id IN (${part.map((_, k) => `$${k + 1}`).join(', ')})`, part);
    }
  });
  for (const t of ['sends', 'replies', 'ostrel_answers']) await h.execute(`DELETE FROM ${t} WHERE lead_id LIKE 'old%'`);
  await h.execute("DELETE FROM snapshot_views WHERE slug LIKE 'slug-old%'");
  await seedLeads(h, 'old', sizes.old, () => 100);
  const [pruned, pruneMs] = await timed(() => leads.pruneOldLeads(async () => {}));

  return { rowsMs, rowsPeerMs, breakdownsMs, figuresMs, stepsMs, stepsPeerMs, pruneMs, prunePeerMs, rows: rows.length, figures: figures.found, pruned: pruned.leads };
}

const FULL: AnalyticsBenchSizes = { leads: 50000, history: 50000, old: 10000 };

/** The full-size run (scaled by ANALYTICS_BENCH_SCALE), printed. */
export async function main(): Promise<void> {
  const scale = Number(process.env.ANALYTICS_BENCH_SCALE ?? '1') || 1;
  const sizes: AnalyticsBenchSizes = {
    leads: Math.max(10, Math.round(FULL.leads * scale)),
    history: Math.max(10, Math.round(FULL.history * scale)),
    old: Math.max(10, Math.round(FULL.old * scale)),
  };
  const fake = createSqlFake();
  setIpcBridge(fake.bridge);
  let r: AnalyticsBenchResult;
  try {
    r = await runAnalyticsBench(sizes);
  } finally {
    fake.dispose();
  }
  const ms = (v: number) => `${v.toFixed(0)} ms`;
  const ratio = (a: number, b: number) => (a / Math.max(b, 0.001)).toFixed(2);
  console.log(`analytics rows of ${sizes.leads} leads and ${sizes.history} archived records: ${ms(r.rowsMs)} (${r.rows} rows); plain SELECT of both tables: ${ms(r.rowsPeerMs)}; ratio ${ratio(r.rowsMs, r.rowsPeerMs)}`);
  console.log(`all ${leads.BREAKDOWNS.length} breakdowns over those rows: ${ms(r.breakdownsMs)}; against the plain SELECT: ratio ${ratio(r.breakdownsMs, r.rowsPeerMs)}`);
  console.log(`every figure counted in SQL: ${ms(r.figuresMs)} (${r.figures} leads and records); against the rows and breakdowns in script: ratio ${ratio(r.figuresMs, r.rowsMs + r.breakdownsMs)}`);
  console.log(`replies per e-mail over every send: ${ms(r.stepsMs)}; plain SELECT of the sends: ${ms(r.stepsPeerMs)}; ratio ${ratio(r.stepsMs, r.stepsPeerMs)}`);
  console.log(`clean-up of ${sizes.old} old leads: ${ms(r.pruneMs)} (${r.pruned} removed); plain chunked DELETE of the same leads: ${ms(r.prunePeerMs)}; ratio ${ratio(r.pruneMs, r.prunePeerMs)}`);
}
