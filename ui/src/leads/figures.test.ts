// The Analytics figures counted in SQL against the same figures counted in script over every lead's facts,
// on the SQL fake and on the real SQL bridge, over rows that stored data can hold.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createSqlFake } from '../store/testing/sqlFake';
import { freshStore } from '../store/testing/fresh';
import { createRunnerSql } from '../testing/runnerSql';
import type { SqlBackend } from '../store/testing/sqlFake';
import type { SqlValue } from '../store';
import { TALLY_COLUMNS, tallyRowsOf } from '../store/schema';

vi.setConfig({ testTimeout: 60_000 });

const DAY_MS = 86400000;
const ago = (days: number) => new Date(Date.now() - days * DAY_MS).toISOString();
const tags = (...list: unknown[]) => JSON.stringify(list);
const sig = (value: unknown, trigger: unknown = true) => ({ group: 'signal', value, trigger });
const gap = (value: unknown, severity = 'low') => ({ group: 'gap', value, severity });

// Each lead: columns beyond id, name and times. Two share score and time, so their order is the tie's.
const LEADS: Record<string, SqlValue>[] = [
  { industry: 'Cafes', stage: 'new', status: 'sent', sent_at: ago(2), score: 80, audit: '{"findings":[]}', address: '1 Main St, Tempe, AZ 85281', distance_km: 7.9, tags: tags(sig('Hiring'), sig('Hiring'), gap('Hero', 'high')), snapshot_slug: 'seen' },
  { industry: 'Bakeries', stage: 'New', status: 'replied', sent_at: ago(2), score: 50, audit: '{}', address: 'Boulder, CO, USA', distance_km: 8.05, tags: tags(sig('Viewed Snapshot'), sig('New menu', 1), gap('Menu')) },
  { industry: 'Florists', stage: 'pre-launch', status: 'client', sent_at: ago(3), score: 50, audit: '[]', address: 'Unit 5', distance_km: 24.14, tags: tags(sig('No signal (map search)'), gap('Hero')), snapshot_slug: 'unseen' },
  { industry: 'Florists', stage: '', status: 'ostrel', sent_at: ago(3), score: 50, audit: 'not json', distance_km: 48.28, tags: tags(sig('Open late', 'yes'), sig('Quiet', ''), sig('Zero', 0), sig(5), { group: 'gap' }) },
  { industry: '', stage: null, status: null, sent_at: '', score: null, audit: '{"a":1}', distance_km: null, tags: '{"group":"gap"}' },
  { industry: null, stage: 'weird', status: 'call', sent_at: ago(1), score: 10, tags: 'not json', address: null },
  { industry: 'Cafes', stage: 'rebrand', status: 'sent', sent_at: ago(1), score: 90, audit: '{}', tags: tags(null, 'Hiring', 7, [1], sig(null), sig('Hiring', false), gap('Hero'), gap('Hero', 'high')) },
  { industry: 'Cafes', stage: 'established', status: 'sent', sent_at: ago(1), score: 90, tags: tags(sig('Renovation')), address: '9 Elm, Denver, CO 80202', distance_km: '' },
  { industry: 'Cafes', status: 'new', score: '', audit: '{}' },
  { industry: 'Cafes', status: 'new', score: 'high', audit: '{}' },
  { industry: 'Old', status: 'sent', sent_at: ago(50), created_at: ago(60), tags: tags(sig('Hiring')) },
];

// Reply kinds by lead index; brief answers by lead index.
const REPLIES: [number, string][] = [[0, 'bounce'], [0, 'out_of_office'], [1, 'interested'], [5, 'not_interested'], [6, 'question'], [7, 'unsubscribe'], [8, 'interested']];
const ANSWERS = [3, 7];

const HISTORY: [number, string][] = [
  [10, JSON.stringify({ industry: 'Cafes', stage: 'new', state: 'AZ', distMi: 4, sent: true, replied: true, positive: true, signals: ['Hiring', 'Hiring', 'Archived'], gaps: ['Hero'], highGap: true, score: 75, audited: true })],
  [10, JSON.stringify({ industry: '', stage: 'pre-launch', sent: true, call: true, client: true, signals: [], gaps: 'Hero', score: '50', viewed: 'yes' })],
  [12, JSON.stringify({ industry: 'Bakeries', sent: true, signals: 'Hiring', distMi: 20, answered: true })],
  [12, JSON.stringify({ signals: [3, null, 'No signal (map search)'], gaps: [true] })],
  [5, '{not json'],
  [5, '[1, 2]'],
  [90, JSON.stringify({ industry: 'Long ago', sent: true })],
];

async function seeded(sql: SqlBackend) {
  await freshStore(sql.bridge);
  const { db } = await import('../store');
  const handle = await db();
  const at = ago(4);
  for (const [i, l] of LEADS.entries()) {
    const row: Record<string, SqlValue> = { id: `l${i}`, name: `Lead ${i}`, created_at: at, updated_at: at, ...l };
    const keys = Object.keys(row);
    await handle.execute(`INSERT INTO leads (${keys.join(', ')}) VALUES (${keys.map((_, k) => `$${k + 1}`).join(', ')})`, keys.map((k) => row[k]));
  }
  for (const [n, [i, kind]] of REPLIES.entries())
    await handle.execute('INSERT INTO replies (id, lead_id, message_id, kind, received_at, created_at) VALUES ($1, $2, $3, $4, $5, $5)', [`r${n}`, `l${i}`, `<m${n}>`, kind, ago(1)]);
  for (const i of ANSWERS)
    await handle.execute("INSERT INTO ostrel_answers (id, lead_id, submitted_at, data) VALUES ($1, $2, $3, '{}')", [`a${i}`, `l${i}`, ago(1)]);
  await handle.execute("INSERT INTO snapshot_views (slug, opens) VALUES ('seen', 2), ('unseen', 0), ('', 3)");
  for (const [days, data] of HISTORY) await handle.execute('INSERT INTO lead_history (created_at, data) VALUES ($1, $2)', [ago(days), data]);
  return { analytics: await import('./analytics'), history: await import('./history') };
}

type Handle = Awaited<ReturnType<typeof import('../store')['db']>>;

// The tally and its members as counting every lead afresh makes them.
async function expectTallied(handle: Handle, what: string) {
  await (await import('./analytics')).foldTally();
  const cols = TALLY_COLUMNS.join(', ');
  const groups = `SELECT ${cols}, n FROM lead_tally ORDER BY ${cols}`;
  const recount = `SELECT ${cols}, COUNT(*) AS n FROM ${tallyRowsOf('1')} GROUP BY ${cols} ORDER BY ${cols}`;
  expect(await handle.select(groups), `tally, ${what}`).toEqual(await handle.select(recount));
  const members = 'SELECT id, rid, score, created_at FROM lead_tally_members ORDER BY id';
  expect(await handle.select(members), `tally members, ${what}`).toEqual(await handle.select('SELECT id, rowid AS rid, score, created_at FROM leads ORDER BY id'));
}

const BACKENDS: [string, () => SqlBackend][] = [
  ['on the SQL fake', () => createSqlFake()],
  ['on the real SQL bridge through the command runner', () => createRunnerSql()],
];

let dispose = () => {};
afterEach(() => dispose());

describe.each(BACKENDS)('the lead tally in the background, %s', (_, backend) => {
  // Writes that mark leads: new ones, ones moved to another group, a key renamed (two marks, which a step
  // may split), one replaced whole and ones deleted.
  const WRITES: [string, SqlValue[]][] = [
    ["INSERT INTO leads (id, name, industry, score, created_at, updated_at) VALUES ('n1', 'N1', 'Tie', 4, $1, $1), ('n2', 'N2', 'Tie', 9, $1, $1), ('n3', 'N3', 'Cafes', 1, $1, $1)", [ago(1)]],
    ["UPDATE leads SET industry = 'Tie', status = 'call' WHERE id IN ('l0', 'l2')", []],
    ["UPDATE leads SET id = 'l9b' WHERE id = 'l9'", []],
    ["INSERT OR REPLACE INTO leads (id, name, score, tags, created_at, updated_at) VALUES ('l3', 'New', 50, $2, $1, $1)", [ago(1), tags(sig('Renovation'), gap('Hero', 'high'))]],
    ["DELETE FROM leads WHERE id IN ('l5', 'n2')", []],
  ];
  const marked = async (handle: Handle) => Number((await handle.select<{ n: number }>('SELECT count(*) AS n FROM lead_tally_dirty'))[0]?.n);

  it.each([1, 3])('counts every marked lead in, %i a step, to what counting them afresh makes', async (step) => {
    const sql = backend();
    dispose = () => sql.dispose();
    const { analytics } = await seeded(sql);
    const handle = await (await import('../store')).db();
    await analytics.foldTally();
    for (const [query, values] of WRITES) await handle.execute(query, values);
    expect(await marked(handle)).toBeGreaterThan(step);
    await analytics.foldTallyInBackground(step);
    expect(await marked(handle), 'marks left').toBe(0);
    await expectTallied(handle, `${step} a step`);
  });

  it('follows the changes announced while the program runs, with no visit of Analytics between', async () => {
    const sql = backend();
    dispose = () => sql.dispose();
    const { analytics } = await seeded(sql);
    const { db, COUNTS_EVENT } = await import('../store');
    const handle = await db();
    const events = new EventTarget();
    const stop = analytics.keepTallyFolded(events);
    try {
      // What the seed left marked is counted in at the start.
      await vi.waitFor(async () => expect(await marked(handle)).toBe(0), { timeout: 30_000, interval: 20 });
      for (const [query, values] of WRITES) await handle.execute(query, values);
      // The start-up run's timer may still fire after these writes and take them too; either way the announced
      // changes leave nothing marked and the tally right.
      events.dispatchEvent(new Event(COUNTS_EVENT));
      await vi.waitFor(async () => expect(await marked(handle)).toBe(0), { timeout: 30_000, interval: 20 });
      await expectTallied(handle, 'after the announced changes');
    } finally {
      stop();
    }
  });
});

describe.each(BACKENDS)('lead figures in SQL, %s', (_, backend) => {
  it('match the figures counted over every fact, all time and in a period', async () => {
    const sql = backend();
    dispose = () => sql.dispose();
    const { analytics, history } = await seeded(sql);
    for (const days of [0, 30]) {
      const rows = await history.analyticsRows(days);
      const figures = await analytics.leadFigures(days);
      expect(figures, `${days} days`).toEqual(analytics.figuresOf(rows));
      expect(figures.found, `${days} days`).toBe(days ? 14 : 16);
      const { found, flags, pitched, replied, positive } = figures;
      expect(await analytics.leadTotals(days), `totals of ${days} days`).toEqual({ found, flags, pitched, replied, positive });
    }
    // The page's sentences follow from the figures alike.
    const rows = await history.analyticsRows(0);
    const figures = await analytics.leadFigures(0);
    expect(analytics.bestSegmentOf(figures)).toBe(analytics.bestSegment(rows));
    expect(analytics.suggestWeightsOf(figures, {})).toEqual(analytics.suggestWeights(rows, {}));
  });

  it('count each lead by the tags it was last written with, however it was written, and by what other tables tell of it', async () => {
    const sql = backend();
    dispose = () => sql.dispose();
    const { analytics, history } = await seeded(sql);
    const { db } = await import('../store');
    const handle = await db();
    const at = ago(1);
    const cases: [string, string, SqlValue[]][] = [
      ['retagged', "UPDATE leads SET tags = $1 WHERE id = 'l1'", [tags(gap('Menu', 'high'), sig('Hiring'), sig('Open late'), gap('Hero'))]],
      ['its signals gone', "UPDATE leads SET tags = $1 WHERE id = 'l0'", [tags(gap('Hero'))]],
      ['renamed', "UPDATE leads SET name = 'Renamed', sent_at = $1 WHERE id = 'l7'", [at]],
      ['tags no longer a list', "UPDATE leads SET tags = $1 WHERE id = 'l6'", ['{"group":"gap"}']],
      ['retagged in an upsert', "INSERT INTO leads (id, name, created_at, updated_at) VALUES ('l4', 'x', $1, $1) ON CONFLICT (id) DO UPDATE SET tags = $2", [at, tags(sig('Quiet'), sig('Hiring'))]],
      ['replaced whole', "INSERT OR REPLACE INTO leads (id, name, score, tags, created_at, updated_at) VALUES ('l3', 'New', 50, $2, $1, $1)", [at, tags(sig('Renovation'), gap('Hero', 'high'))]],
      ['added', "INSERT INTO leads (id, name, score, tags, sent_at, snapshot_slug, created_at, updated_at) VALUES ('new', 'New', 95, $2, $1, 'unseen', $1, $1)", [at, tags(sig('Hiring'), sig(7), gap('Menu'), gap('Menu', 'high'))]],
      // What other tables tell of a lead, for the totals counted apart from it.
      ['its Snapshot opened, by two leads', "UPDATE snapshot_views SET opens = 1 WHERE slug = 'unseen'", []],
      ['a brief answered twice', "INSERT INTO ostrel_answers (id, lead_id, submitted_at, data) VALUES ('a9', 'l9', $1, '{}'), ('a9b', 'l9', $1, '{}')", [at]],
      ['replied to, and a reply to no lead', "INSERT INTO replies (id, lead_id, message_id, kind, created_at) VALUES ('r9', 'l2', '<m9>', 'question', $1), ('r10', 'gone', '<m10>', 'interested', $1)", [at]],
      ['replied to as well as answered and opened', "INSERT INTO replies (id, lead_id, message_id, kind, created_at) VALUES ('r11', 'l9', '<m11>', 'bounce', $1), ('r12', 'new', '<m12>', 'interested', $1)", [at]],
      // Two industries whose order the first lead of each decides once their counts are alike; each lead
      // stored before those above it in the store's order.
      ['in two industries, one of three and one of two', `INSERT INTO leads (id, name, industry, score, created_at, updated_at) VALUES
        ('ta3', 'A3', 'Tie one', 4, $1, $1), ('ta2', 'A2', 'Tie one', 5, $1, $1), ('ta1', 'A1', 'Tie one', 99, $1, $1),
        ('tb2', 'B2', 'Tie two', 3, $1, $1), ('tb1', 'B1', 'Tie two', 98, $1, $1)`, [at]],
      ['deleted, the first of its industry, which leaves a tie', "DELETE FROM leads WHERE id = 'ta1'", []],
      ['the first of a tie further down in its group', "UPDATE leads SET score = 1 WHERE id = 'tb1'", []],
      ['the first of a tie made later', "UPDATE leads SET created_at = $1 WHERE id = 'ta3'", [ago(0.5)]],
      ['moved to another group, and back', "UPDATE leads SET industry = 'Tie two', status = 'call' WHERE id = 'ta2'", []],
      ['moved back', "UPDATE leads SET industry = 'Tie one', status = 'new' WHERE id = 'ta2'", []],
      ['its key renamed', "UPDATE leads SET id = 'tb9' WHERE id = 'tb2'", []],
      ['deleted, one of a kind and one replied to', "DELETE FROM leads WHERE id IN ('l5', 'l9')", []],
      ['made before the period', "UPDATE leads SET created_at = $1 WHERE id = 'l8'", [ago(45)]],
      // Periods start within a day: of that day's leads some are in the period and some not.
      ['made on the first day of the period, just in it and just before it', "UPDATE leads SET created_at = CASE id WHEN 'l1' THEN $1 ELSE $2 END WHERE id IN ('l1', 'l2')", [ago(29.99), ago(30.01)]],
    ];
    for (const [what, query, values] of cases) {
      await handle.execute(query, values);
      await expectTallied(handle, what);
      for (const days of [0, 30]) {
        const figures = await analytics.leadFigures(days);
        expect(figures, `${what}, ${days} days`).toEqual(analytics.figuresOf(await history.analyticsRows(days)));
        const { found, flags, pitched, replied, positive } = figures;
        expect(await analytics.leadTotals(days), `totals ${what}, ${days} days`).toEqual({ found, flags, pitched, replied, positive });
      }
    }
  });
});
