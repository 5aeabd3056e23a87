// The numbers behind the Analytics page: the funnel and breakdowns over lead facts, AI spend, how the sending
// fares, which e-mail of a thread got the answer, and score weights learned from who replied.

import { db, now, saveSettings, type Settings } from '../store';
import { COUNTS_EVENT, holdingRolledBack } from '../store/db';
import { DISTANCE_BAND, MASK, SCORE_BAND, TALLY_FOLD, tallyFoldOf, tallyRowsOf } from '../store/schema';
import { formatDollars } from '../kit/text';
import { MILES_PER_KM, NO_SIGNAL, periodStart, type LeadFacts } from './history';
import { scorePatch } from './score';
import { AUDITED_SQL, listLeads, updateLead } from './store';
import type { Tag } from './types';

// ---- Funnel and breakdowns ----

type Flag = 'audited' | 'sent' | 'viewed' | 'replied' | 'positive' | 'answered' | 'call' | 'client';

export const FUNNEL_STEPS: readonly { label: string; flag: Flag }[] = [
  { label: 'Audited', flag: 'audited' },
  { label: 'Pitched', flag: 'sent' },
  { label: 'Opened Snapshot', flag: 'viewed' },
  { label: 'Replied', flag: 'replied' },
  { label: 'Interested', flag: 'positive' },
  { label: 'Sent shoot brief', flag: 'answered' },
  { label: 'Call booked', flag: 'call' },
  { label: 'Became a client', flag: 'client' },
];

export interface FunnelStep {
  label: string;
  n: number;
}

export function funnel(rows: readonly LeadFacts[]): FunnelStep[] {
  return funnelOf(figuresOf(rows));
}

export function funnelOf(f: Pick<LeadFigures, 'found' | 'flags'>): FunnelStep[] {
  return [{ label: 'Found', n: f.found }, ...FUNNEL_STEPS.map((s) => ({ label: s.label, n: f.flags[s.flag] }))];
}

const STAGE_NAMES: Readonly<Record<string, string>> = {
  'pre-launch': 'Pre-launch',
  new: 'New',
  rebrand: 'Rebrand',
  established: 'Established',
  unknown: 'Unknown',
};

function scoreBand(score: number | null): string {
  if (score === null) return 'Not audited';
  if (score >= 70) return '70 and up';
  if (score >= 45) return '45 to 69';
  return 'Under 45';
}

function distanceBand(mi: number | null): string {
  if (mi === null) return 'Unknown';
  if (mi < 5) return 'Under 5 mi';
  if (mi < 15) return '5 to 15 mi';
  if (mi < 30) return '15 to 30 mi';
  return '30 mi or more';
}

export type BreakdownId = 'signal' | 'gap' | 'score' | 'stage' | 'industry' | 'state' | 'distance';

export interface Breakdown {
  id: BreakdownId;
  label: string;
  values: (row: LeadFacts) => readonly string[];
}

export const BREAKDOWNS: readonly Breakdown[] = [
  { id: 'signal', label: 'Signal', values: (r) => r.signals },
  { id: 'gap', label: 'Gap', values: (r) => (r.gaps.length ? r.gaps : ['No gaps found']) },
  { id: 'score', label: 'Score', values: (r) => [scoreBand(r.score)] },
  { id: 'stage', label: 'Stage', values: (r) => [STAGE_NAMES[r.stage] ?? r.stage] },
  { id: 'industry', label: 'Industry', values: (r) => [r.industry] },
  { id: 'state', label: 'State', values: (r) => [r.state || 'Unknown'] },
  { id: 'distance', label: 'Distance', values: (r) => [distanceBand(r.distMi)] },
];

export interface BreakdownRow {
  name: string;
  found: number;
  sent: number;
  viewed: number;
  replied: number;
  positive: number;
  call: number;
}

export function breakdown(rows: readonly LeadFacts[], breakdownId: BreakdownId | string): BreakdownRow[] {
  const b = BREAKDOWNS.find((x) => x.id === breakdownId);
  return b ? breakdownBy(rows, b) : [];
}

function breakdownBy(rows: readonly LeadFacts[], b: Breakdown): BreakdownRow[] {
  const by = new Map<string, BreakdownRow>();
  for (const r of rows) {
    for (const name of new Set(b.values(r))) {
      let row = by.get(name);
      if (!row) by.set(name, (row = { name, found: 0, sent: 0, viewed: 0, replied: 0, positive: 0, call: 0 }));
      row.found += 1;
      if (!r.sent) continue;
      row.sent += 1;
      if (r.viewed) row.viewed += 1;
      if (r.replied) row.replied += 1;
      if (r.positive) row.positive += 1;
      if (r.call) row.call += 1;
    }
  }
  return [...by.values()].sort((a, b) => b.sent - a.sent || b.found - a.found);
}

// ---- All figures at once ----

/** What the page shows of the lead facts, counted: in script over facts, or in SQL over the tables. */
export interface LeadFigures {
  found: number;
  /** Leads with each flag, pitched or not. */
  flags: Record<Flag, number>;
  pitched: number;
  /** Pitched leads that replied, and that were interested. */
  replied: number;
  positive: number;
  /** Pitched leads in each factor's group, and how many of them replied. */
  factors: Record<WeightKey, { size: number; replied: number }>;
  breakdowns: Record<BreakdownId, BreakdownRow[]>;
}

const FLAGS: readonly Flag[] = ['audited', 'sent', 'viewed', 'replied', 'positive', 'answered', 'call', 'client'];

export function figuresOf(rows: readonly LeadFacts[]): LeadFigures {
  const pitched = rows.filter((r) => r.sent);
  const count = (list: readonly LeadFacts[], has: (r: LeadFacts) => boolean) => list.reduce((n, r) => n + (has(r) ? 1 : 0), 0);
  return {
    found: rows.length,
    flags: Object.fromEntries(FLAGS.map((f) => [f, count(rows, (r) => r[f])])) as Record<Flag, number>,
    pitched: pitched.length,
    replied: count(pitched, (r) => r.replied),
    positive: count(pitched, (r) => r.positive),
    factors: Object.fromEntries(
      FACTORS.map((f) => [f.key, { size: count(pitched, f.has), replied: count(pitched, (r) => f.has(r) && r.replied) }]),
    ) as LeadFigures['factors'],
    breakdowns: Object.fromEntries(BREAKDOWNS.map((b) => [b.id, breakdownBy(rows, b)])) as LeadFigures['breakdowns'],
  };
}

// The figures in one statement, so a large lead list never crosses the bridge: the facts of each current
// lead (as factsOf makes them) and each archived record (as rowToHistory reads it), then every breakdown
// and total over them. A row's place (current leads in the store's order, then records by id) and a
// value's place among its tags keep ties in the order the script's counting finds them.

// String(x) of an element json_each walks.
const elementString = (e: string) => `CASE ${e}.type WHEN 'text' THEN ${e}.atom WHEN 'integer' THEN CAST(${e}.atom AS TEXT)
    WHEN 'real' THEN CAST(${e}.atom AS TEXT) WHEN 'object' THEN '[object Object]' WHEN 'array' THEN ${e}.value ELSE ${e}.type END`;
const isTrue = (path: string) => `IFNULL(json_type(h.data, '${path}') = 'true', 0)`;
const sqlText = (v: string) => `'${v.replace(/'/g, "''")}'`;

const STAGE_NAME = (stage: string) =>
  `CASE ${stage} ${Object.entries(STAGE_NAMES).map(([k, v]) => `WHEN ${sqlText(k)} THEN ${sqlText(v)}`).join(' ')} ELSE ${stage} END`;
const [SENT, VIEWED, REPLIED, POSITIVE, CALL] = [1, 3, 5, 9, 17].map((bits) => `((m & ${bits}) = ${bits})`);
// Places: a value's index among a row's tags below SUB; archived records after every current lead.
const SUB = 100000;
const HISTORY_PLACE = 1000000000;

// Whether a lead has an audit; an index holds it, so a scan never reads the audits.
export { AUDITED_SQL };

// The counts over every fact (f), each standing for n alike, and how many pitched leads replied and were interested.
const TOTALS_JSON = (n: string) => `'found', TOTAL(${n}), 'audited', TOTAL(${n} * audited), 'sent', TOTAL(${n} * ${SENT}),
    'viewed', TOTAL(${n} * ((m >> 1) & 1)), 'replied', TOTAL(${n} * ((m >> 2) & 1)), 'positive', TOTAL(${n} * ((m >> 3) & 1)),
    'answered', TOTAL(${n} * answered), 'call', TOTAL(${n} * ((m >> 4) & 1)), 'client', TOTAL(${n} * client),
    'pitchedReplied', TOTAL(${n} * ${REPLIED}), 'pitchedPositive', TOTAL(${n} * ${POSITIVE})`;

// Each archived record's facts as rowToHistory reads them.
const HIST_CTE = `hist AS MATERIALIZED (
    SELECT ${HISTORY_PLACE} + h.id AS pos, h.data,
      ${MASK(isTrue('$.sent'), isTrue('$.viewed'), isTrue('$.replied'), isTrue('$.positive'), isTrue('$.call'))} AS m,
      ${isTrue('$.audited')} AS audited, ${isTrue('$.answered')} AS answered, ${isTrue('$.client')} AS client,
      CASE WHEN json_type(h.data, '$.industry') = 'text' AND json_extract(h.data, '$.industry') <> '' THEN json_extract(h.data, '$.industry') ELSE 'Unknown' END AS industry,
      CASE WHEN json_type(h.data, '$.stage') = 'text' AND json_extract(h.data, '$.stage') <> '' THEN json_extract(h.data, '$.stage') ELSE 'unknown' END AS stage,
      CASE WHEN json_type(h.data, '$.state') = 'text' THEN json_extract(h.data, '$.state') ELSE '' END AS state,
      CASE WHEN json_type(h.data, '$.distMi') IN ('integer', 'real') THEN json_extract(h.data, '$.distMi') END AS mi,
      ${SCORE_BAND("CASE WHEN json_type(h.data, '$.score') IN ('integer', 'real') THEN json_extract(h.data, '$.score') END")} AS score_band,
      json_type(h.data, '$.signals') = 'array' AS signal_list, json_type(h.data, '$.gaps') = 'array' AS gap_list,
      ${isTrue('$.highGap')} AS high_gap
    FROM lead_history h
    WHERE h.created_at >= $1 AND json_valid(h.data) AND json_type(h.data) = 'object')`;

// Reply kinds per lead.
const KINDS_CTE = `kinds AS (
    SELECT lead_id, MAX(IFNULL(kind, '') NOT IN ('bounce', 'out_of_office')) AS replied, MAX(IFNULL(kind IN ('interested', 'question'), 0)) AS positive
    FROM replies WHERE lead_id IS NOT NULL GROUP BY lead_id)`;

// Each current lead's columns as the facts read them. Without the other tables, as if the lead had no
// reply, no brief answer and no opened Snapshot: the index alone holds those columns.
const leadRows = (name: string, others: boolean, where = '') => `${name} AS (
    SELECT l.rowid AS rid, l.score, l.created_at, IFNULL(l.status, 'new') AS status, l.sent_at IS NOT NULL AND l.sent_at <> '' AS sent,
      CASE WHEN l.industry IS NULL OR l.industry = '' THEN 'Unknown' ELSE l.industry END AS industry,
      CASE WHEN l.stage IS NULL OR l.stage = '' THEN 'unknown' ELSE l.stage END AS stage,
      IFNULL(state_of(IFNULL(l.address, '')), '') AS state,
      CASE WHEN typeof(l.distance_km) IN ('integer', 'real') AND abs(l.distance_km) < 9e999 THEN l.distance_km * ${MILES_PER_KM} END AS mi,
      l.tag_facts,
      ${AUDITED_SQL.replace(/audit/g, 'l.audit')} AS audited,
      ${others ? "IFNULL(l.snapshot_slug <> '' AND l.snapshot_slug IN (SELECT slug FROM snapshot_views WHERE opens > 0), 0)" : '0'} AS viewed,
      ${others ? 'IFNULL(k.replied, 0)' : '0'} AS reply_kind, ${others ? 'IFNULL(k.positive, 0)' : '0'} AS positive_kind,
      ${others ? 'l.id IN (SELECT lead_id FROM ostrel_answers)' : '0'} AS answered
    FROM leads l ${others ? 'LEFT JOIN kinds k ON k.lead_id = l.id' : ''}
    WHERE l.created_at >= $1 ${where})`;

// The leads another table tells more of (a reply, a brief answer, an opened Snapshot), usually few; found
// from those tables' side, so the leads are never walked for them.
const TOUCHED_CTE = `touched AS (
    SELECT l.rowid AS rid FROM replies r CROSS JOIN leads l ON l.id = r.lead_id
    UNION SELECT l.rowid FROM ostrel_answers a CROSS JOIN leads l ON l.id = a.lead_id
    UNION SELECT l.rowid FROM snapshot_views v CROSS JOIN leads l ON l.snapshot_slug = v.slug WHERE v.opens > 0 AND v.slug <> '')`;

// sent, viewed, replied, positive and call of a current lead, as factsOf sets them.
const LEAD_MASK = MASK('sent', 'viewed', "reply_kind OR status IN ('replied', 'ostrel', 'call', 'client')", "positive_kind OR answered OR status IN ('ostrel', 'call', 'client')", "status IN ('call', 'client')");

// What leads alike share, of current leads (cur) or an archived record (hist).
const alikeOf = (distance: string, near: string) => `score_band, ${STAGE_NAME('stage')} AS stage_name, industry, CASE WHEN state = '' THEN 'Unknown' ELSE state END AS state_name,
      ${distance} AS distance, m, stage IN ('new', 'pre-launch') AS early, ${near} AS near, audited, answered, client`;
const ALIKE = alikeOf('distance', 'near');
const ALIKE_HIST = alikeOf(DISTANCE_BAND('mi'), 'mi < 15');

// The period's current leads as units of n alike, each at the place of its first lead: the tally's groups of
// the days after the period's first, that first day's leads one by one, and each lead another table tells
// more of (see TOUCHED_CTE) taken out as the tally counted it and counted again with all it has. With
// firsts, each unit's first lead in the store's order (score, created_at, rid), for ties.
const CUR_SCORE_BAND = SCORE_BAND("CASE WHEN NOT audited THEN NULL WHEN typeof(score) IN ('integer', 'real') THEN score WHEN score IS NULL OR score = '' THEN 0 ELSE CAST(score AS REAL) END");
const UNIT_COLUMNS = 'score_band, stage, industry, state, distance, near, m, audited, 0 AS answered, client, tag_facts';
const unitCtes = (firsts: boolean) => `${KINDS_CTE},
  ${TOUCHED_CTE},
  ${leadRows('told', true, 'AND l.rowid IN (SELECT rid FROM touched)')},
  unit AS (
    SELECT t.n, ${firsts ? 'f.score, f.created_at, f.rid' : 'NULL AS score, NULL AS created_at, NULL AS rid'}, ${UNIT_COLUMNS.replace(/\b(score_band|stage|industry|state|distance|near|m|audited|client|tag_facts)\b/g, 't.$1')}
    FROM lead_tally t${firsts ? ', lead_tally_members f' : ''}
    WHERE t.day > substr($1, 1, 10)${firsts ? `
      AND f.rowid = (SELECT rowid FROM lead_tally_members WHERE grp = t.id ORDER BY score DESC, created_at DESC, rid LIMIT 1)` : ''}
    UNION ALL SELECT 1, score, created_at, rid, ${UNIT_COLUMNS}
    FROM ${tallyRowsOf("l.created_at >= $1 AND l.created_at <= CASE WHEN length($1) < 10 THEN $1 ELSE substr($1, 1, 10) || char(1114111) END AND substr(l.created_at, 1, 10) = substr($1, 1, 10)")}
    UNION ALL SELECT -1, score, created_at, rid, ${UNIT_COLUMNS} FROM ${tallyRowsOf('l.created_at >= $1 AND l.rowid IN (SELECT rid FROM touched)')}
    UNION ALL SELECT 1, score, created_at, rid, ${CUR_SCORE_BAND}, stage, industry, state, ${DISTANCE_BAND('mi')}, mi < 15,
      ${LEAD_MASK}, audited, answered, status = 'client', tag_facts FROM told)`;

// Each current lead's signals and gaps come from its kept tag facts (see tagFactsOf), read once per list
// alike; each archived record's from its own data.
const FIGURES_SQL = `WITH
  ${unitCtes(true)},
  cur AS (SELECT dense_rank() OVER (ORDER BY score DESC, created_at DESC, rid) AS pos, * FROM unit),
  ${HIST_CTE},
  hsig AS MATERIALIZED (
    SELECT h.pos, h.m, ${elementString('s')} AS name, MIN(s.key) AS sub FROM hist h, json_each(h.data, '$.signals') s
    WHERE h.signal_list GROUP BY h.pos, name),
  hgap AS MATERIALIZED (
    SELECT h.pos, h.m, ${elementString('g')} AS name, MIN(g.key) AS sub FROM hist h, json_each(h.data, '$.gaps') g
    WHERE h.gap_list GROUP BY h.pos, name),
  -- Leads alike in everything the figures count by are counted together first, so the breakdowns and totals
  -- read a few rows each. An archived record is its own; current leads alike share their tag facts, which
  -- records have none of.
  alike AS MATERIALIZED (
    SELECT ${ALIKE}, tag_facts, NULL AS real_signal, NULL AS high_gap, SUM(n) AS n, MIN(pos) AS first
    FROM cur GROUP BY 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12
    UNION ALL
    SELECT ${ALIKE_HIST}, NULL, real_signal, high_gap, COUNT(*), MIN(pos) FROM (
      SELECT *, pos IN (SELECT pos FROM hsig WHERE name <> ${sqlText(NO_SIGNAL)}) AS real_signal FROM hist)
    GROUP BY 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14),
  g AS (
    SELECT *,
      CASE WHEN tag_facts IS NULL THEN real_signal
        ELSE EXISTS (SELECT 1 FROM json_each(tag_facts, '$.signals') WHERE value <> ${sqlText(NO_SIGNAL)}) END AS signal,
      CASE WHEN tag_facts IS NULL THEN high_gap ELSE json_extract(tag_facts, '$.highGap') END AS high
    FROM alike),
  v AS (
    SELECT 'signal' AS b, s.value AS name, a.first * ${SUB} + s.key AS ord, a.m, a.n FROM alike a, json_each(a.tag_facts, '$.signals') s
    UNION ALL SELECT 'signal', ${sqlText(NO_SIGNAL)}, first * ${SUB}, m, n FROM alike WHERE json_array_length(tag_facts, '$.signals') = 0
    UNION ALL SELECT 'signal', name, pos * ${SUB} + sub, m, 1 FROM hsig
    UNION ALL SELECT 'signal', ${sqlText(NO_SIGNAL)}, pos * ${SUB}, m, 1 FROM hist WHERE pos NOT IN (SELECT pos FROM hsig)
    UNION ALL SELECT 'gap', s.value, a.first * ${SUB} + s.key, a.m, a.n FROM alike a, json_each(a.tag_facts, '$.gaps') s
    UNION ALL SELECT 'gap', 'No gaps found', first * ${SUB}, m, n FROM alike WHERE json_array_length(tag_facts, '$.gaps') = 0
    UNION ALL SELECT 'gap', name, pos * ${SUB} + sub, m, 1 FROM hgap
    UNION ALL SELECT 'gap', 'No gaps found', pos * ${SUB}, m, 1 FROM hist WHERE pos NOT IN (SELECT pos FROM hgap)
    UNION ALL SELECT 'score', score_band, first * ${SUB}, m, n FROM alike
    UNION ALL SELECT 'stage', stage_name, first * ${SUB}, m, n FROM alike
    UNION ALL SELECT 'industry', industry, first * ${SUB}, m, n FROM alike
    UNION ALL SELECT 'state', state_name, first * ${SUB}, m, n FROM alike
    UNION ALL SELECT 'distance', distance, first * ${SUB}, m, n FROM alike)
SELECT b, name, SUM(n) AS found, SUM(n * ${SENT}) AS sent, SUM(n * ${VIEWED}) AS viewed, SUM(n * ${REPLIED}) AS replied,
  SUM(n * ${POSITIVE}) AS positive, SUM(n * ${CALL}) AS call, MIN(ord) AS ord
FROM v GROUP BY b, name
UNION ALL
SELECT 'total', json_object(${TOTALS_JSON('n')},
    'weightGap', TOTAL(n * (${SENT} AND high)), 'weightGapReplied', TOTAL(n * (${REPLIED} AND high)),
    'weightStage', TOTAL(n * (${SENT} AND (early OR signal))), 'weightStageReplied', TOTAL(n * (${REPLIED} AND (early OR signal))),
    'weightDistance', TOTAL(n * (${SENT} AND near)), 'weightDistanceReplied', TOTAL(n * (${REPLIED} AND near))),
  0, 0, 0, 0, 0, 0, 0
FROM g`;

// The totals alone, without the tags: the page's first figures and its funnel, from the same units.
const TOTALS_SQL = `WITH
  ${unitCtes(false)},
  ${HIST_CTE},
  f AS (
    SELECT n AS w, m, audited, answered, client FROM unit
    UNION ALL SELECT 1, m, audited, answered, client FROM hist)
SELECT json_object(${TOTALS_JSON('w')}) AS totals FROM f`;

/** The figures' totals, counted without the tags; read first, as the breakdowns take longer. */
export type LeadTotals = Pick<LeadFigures, 'found' | 'flags' | 'pitched' | 'replied' | 'positive'>;

function totalsFrom(json: unknown): LeadTotals {
  const t = JSON.parse(String(json ?? '{}')) as Record<string, unknown>;
  const n = (k: string) => Number(t[k] ?? 0);
  return {
    found: n('found'),
    flags: Object.fromEntries(FLAGS.map((f) => [f, n(f)])) as Record<Flag, number>,
    pitched: n('sent'),
    replied: n('pitchedReplied'),
    positive: n('pitchedPositive'),
  };
}

async function anyMarked(): Promise<boolean> {
  const handle = await db();
  const [marked] = await handle.select<{ any: number }>('SELECT EXISTS (SELECT 1 FROM lead_tally_dirty) AS any');
  return !!marked?.any;
}

/** Counts the leads written since the tally was last read into it; nothing to do when none were. */
export async function foldTally(): Promise<void> {
  if (!(await anyMarked())) return;
  await holdingRolledBack(await db(), (own) => own.execute(`BEGIN IMMEDIATE;\n${TALLY_FOLD};\nCOMMIT`));
}

// Marked leads counted in per step of the background fold: a step holds the database some tens of
// milliseconds, so the page's own reads and writes get in between.
const FOLD_STEP = 1000;
// How long the leads stay unwritten before the background fold starts: a search or a sync writes in bursts.
const FOLD_AFTER_MS = 1000;
let folding: Promise<void> | null = null;
let foldAgain = false;

/**
 * Counts the marked leads in a step at a time, letting go of the database between steps, so the tally
 * follows a large import and the next visit of Analytics finds nothing left to count. One run at a time: a
 * call meanwhile joins it, and the run looks for marks once more before it ends.
 */
export function foldTallyInBackground(step = FOLD_STEP): Promise<void> {
  if (folding) {
    foldAgain = true;
    return folding;
  }
  const run = async () => {
    try {
      for (;;) {
        foldAgain = false;
        if (!(await anyMarked())) {
          if (foldAgain) continue;
          return;
        }
        await holdingRolledBack(await db(), (own) => own.execute(`BEGIN IMMEDIATE;\n${tallyFoldOf(step)};\nCOMMIT`));
        await new Promise<void>((resolve) => setTimeout(resolve, 0));
      }
    } finally {
      folding = null;
    }
  };
  folding = run();
  return folding;
}

/**
 * Keeps the tally following the leads while the program runs: the background fold once at the start (for
 * what an earlier run, a restore or another program left marked) and again after each burst of changes the
 * store or a sync announces on `events`. A failed fold is left to the next one, or to the next visit's.
 */
export function keepTallyFolded(events: EventTarget | null = typeof window === 'undefined' ? null : window): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const fold = () => {
    timer = null;
    // Nothing is lost on a failed run: the marks stay, and the next change or Analytics' own visit folds them.
    foldTallyInBackground().catch(() => {});
  };
  const changed = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(fold, FOLD_AFTER_MS);
  };
  events?.addEventListener(COUNTS_EVENT, changed);
  changed();
  return () => {
    if (timer) clearTimeout(timer);
    events?.removeEventListener(COUNTS_EVENT, changed);
  };
}

export async function leadTotals(days: number): Promise<LeadTotals> {
  await foldTally();
  const handle = await db();
  const [row] = await handle.select<{ totals: string }>(TOTALS_SQL, [periodStart(days) ?? '']);
  return totalsFrom(row?.totals);
}

type FigureRow = { b: string; name: unknown; found: number; sent: number; viewed: number; replied: number; positive: number; call: number; ord: number };

/** The figures of current leads and archived records, those created in the period for days above 0. */
export async function leadFigures(days: number): Promise<LeadFigures> {
  await foldTally();
  const handle = await db();
  const rows = await handle.select<FigureRow>(FIGURES_SQL, [periodStart(days) ?? '']);
  const total = rows.find((r) => r.b === 'total')?.name;
  const t = JSON.parse(String(total ?? '{}')) as Record<string, unknown>;
  const n = (k: string) => Number(t[k] ?? 0);
  const groups = new Map<string, (BreakdownRow & { ord: number })[]>();
  const count = (v: unknown) => Number(v ?? 0);
  for (const r of rows) {
    if (r.b === 'total') continue;
    let list = groups.get(r.b);
    if (!list) groups.set(r.b, (list = []));
    list.push({
      name: String(r.name),
      found: count(r.found),
      sent: count(r.sent),
      viewed: count(r.viewed),
      replied: count(r.replied),
      positive: count(r.positive),
      call: count(r.call),
      ord: count(r.ord),
    });
  }
  // As breakdown() orders them: most pitched, most found, then first found.
  const ordered = (id: BreakdownId): BreakdownRow[] =>
    (groups.get(id) ?? []).sort((a, b) => b.sent - a.sent || b.found - a.found || a.ord - b.ord).map(({ ord: _, ...row }) => row);
  return {
    ...totalsFrom(total),
    factors: Object.fromEntries(FACTORS.map((f) => [f.key, { size: n(f.key), replied: n(`${f.key}Replied`) }])) as LeadFigures['factors'],
    breakdowns: Object.fromEntries(BREAKDOWNS.map((b) => [b.id, ordered(b.id)])) as LeadFigures['breakdowns'],
  };
}

// ---- Spend ----

export const USAGE_LABELS: Readonly<Record<string, string>> = {
  audit: 'Audits',
  draft: 'Pitch drafts',
  website: 'Finding websites',
  contact: 'Finding contacts',
  signal: 'Web signals',
  reply: 'Sorting replies',
  'reply-draft': 'Reply drafts',
  'ostrel-read': 'Reading shoot briefs',
  'ostrel-followup': 'Call invites',
  voice: 'Voice profile',
  test: 'Tests',
};

export function usageLabel(kind: string): string {
  if (Object.prototype.hasOwnProperty.call(USAGE_LABELS, kind)) return USAGE_LABELS[kind];
  return kind.startsWith('signal:') ? USAGE_LABELS.signal : kind;
}

export interface Spend {
  total: number;
  byKind: { kind: string; usd: number }[];
}

export async function spendByKind(days: number): Promise<Spend> {
  const since = periodStart(days);
  const handle = await db();
  const rows = await handle.select<{ kind: string; usd: number | null }>(
    since
      ? 'SELECT kind, SUM(cost_usd) AS usd FROM usage WHERE at >= $1 GROUP BY kind'
      : 'SELECT kind, SUM(cost_usd) AS usd FROM usage GROUP BY kind',
    since ? [since] : [],
  );
  const by = new Map<string, number>();
  for (const r of rows) {
    const label = usageLabel(String(r.kind ?? ''));
    by.set(label, (by.get(label) ?? 0) + Number(r.usd ?? 0));
  }
  const byKind = [...by].map(([kind, usd]) => ({ kind, usd })).sort((a, b) => b.usd - a.usd);
  return { total: byKind.reduce((sum, k) => sum + k.usd, 0), byKind };
}

// ---- Deliverability ----

export interface Deliverability {
  sends: number;
  bounces: number;
  unsubs: number;
  bounceRate: number;
  unsubRate: number;
}

// A reply without a received time (written by hand) counts at the time it was stored.
const REPLY_AT = 'COALESCE(received_at, created_at)';

export async function deliverability(days: number): Promise<Deliverability> {
  const since = periodStart(days) ?? '';
  const handle = await db();
  const [row] = await handle.select<{ sends: number; bounces: number; unsubs: number }>(
    `SELECT
       (SELECT COUNT(*) FROM sends WHERE sent_at >= $1) AS sends,
       (SELECT COUNT(*) FROM replies WHERE kind = 'bounce' AND ${REPLY_AT} >= $1) AS bounces,
       (SELECT COUNT(*) FROM replies WHERE kind = 'unsubscribe' AND ${REPLY_AT} >= $1) AS unsubs`,
    [since],
  );
  const sends = Number(row?.sends ?? 0);
  const bounces = Number(row?.bounces ?? 0);
  const unsubs = Number(row?.unsubs ?? 0);
  return {
    sends,
    bounces,
    unsubs,
    bounceRate: sends ? bounces / sends : 0,
    unsubRate: sends ? unsubs / sends : 0,
  };
}

// ---- Replies per e-mail of a thread ----

export interface ReplyByStep {
  leads: number;
  repliedLeads: number;
  steps: { step: number; sent: number; replied: number }[];
}

export async function replyByStep(days: number): Promise<ReplyByStep> {
  const since = periodStart(days) ?? '';
  const handle = await db();
  const inPeriod = 'SELECT lead_id FROM sends GROUP BY lead_id HAVING MIN(sent_at) >= $1';
  const [sends, replies] = await Promise.all([
    handle.select<{ lead_id: string; sent_at: string }>(
      `SELECT lead_id, sent_at FROM sends WHERE lead_id IN (${inPeriod}) ORDER BY lead_id, sent_at`,
      [since],
    ),
    handle.select<{ lead_id: string; at: string }>(
      `SELECT lead_id, MIN(${REPLY_AT}) AS at FROM replies
       WHERE kind NOT IN ('out_of_office', 'bounce', 'unsubscribe') AND lead_id IN (${inPeriod})
       GROUP BY lead_id`,
      [since],
    ),
  ]);
  const firstReply = new Map(replies.filter((r) => r.at).map((r) => [String(r.lead_id), String(r.at)]));
  const byLead = new Map<string, string[]>();
  for (const s of sends) {
    const id = String(s.lead_id);
    let list = byLead.get(id);
    if (!list) byLead.set(id, (list = []));
    list.push(String(s.sent_at));
  }
  const steps = [0, 1, 2].map((step) => ({ step, sent: 0, replied: 0 }));
  let repliedLeads = 0;
  for (const [id, times] of byLead) {
    const reply = firstReply.get(id);
    if (reply !== undefined && reply >= times[0]) repliedLeads += 1;
    for (let i = 0; i < Math.min(3, times.length); i++) {
      steps[i].sent += 1;
      const next = times[i + 1];
      if (reply !== undefined && reply >= times[i] && (next === undefined || reply < next)) steps[i].replied += 1;
    }
  }
  return { leads: byLead.size, repliedLeads, steps };
}

// ---- Score weights ----

export const TUNE_MIN_PITCHES = 20;
export const TUNE_MIN_REPLIES = 5;

export type WeightKey = 'weightGap' | 'weightStage' | 'weightDistance';

const FACTORS: readonly { key: WeightKey; label: string; sentence: string; has: (r: LeadFacts) => boolean }[] = [
  { key: 'weightGap', label: 'Gap size', sentence: 'Leads with a priority-level gap', has: (r) => r.highGap },
  {
    key: 'weightStage',
    label: 'Stage and signals',
    sentence: 'New or pre-launch, or found by a signal',
    has: (r) => r.stage === 'new' || r.stage === 'pre-launch' || r.signals.some((s) => s !== NO_SIGNAL),
  },
  {
    key: 'weightDistance',
    label: 'Distance',
    sentence: 'Within 15 miles of home',
    has: (r) => r.distMi !== null && r.distMi < 15,
  },
];

export interface WeightSuggestion {
  key: WeightKey;
  label: string;
  current: number;
  suggested: number;
  why: string;
}

export interface Suggestions {
  ready: boolean;
  need: string;
  suggestions: WeightSuggestion[];
}

/** Reply rate with one imagined reply and one imagined silence, so tiny groups stay near the middle. */
const replyRate = (replied: number, size: number) => (replied + 1) / (size + 2);
const roundedPct = (part: number, whole: number) => (whole ? Math.round((part / whole) * 100) : 0);

/** How much more often the group replied than the rest. */
export function lift(group: { replied: number; size: number }, rest: { replied: number; size: number }): number {
  return replyRate(group.replied, group.size) / replyRate(rest.replied, rest.size);
}

export function suggestedWeight(current: number, liftValue: number): number {
  const moved = Math.round(current * Math.sqrt(liftValue) * 4) / 4;
  return Math.min(3, Math.max(0.25, moved));
}

const weightOf = (v: unknown) => {
  const n = Number(v);
  return v === undefined || v === null || v === '' || !Number.isFinite(n) ? 1 : n;
};

export function suggestWeights(rows: readonly LeadFacts[], settings: Partial<Pick<Settings, WeightKey>>): Suggestions {
  return suggestWeightsOf(figuresOf(rows), settings);
}

export function suggestWeightsOf(fig: LeadFigures, settings: Partial<Pick<Settings, WeightKey>>): Suggestions {
  const { pitched, replied } = fig;
  if (pitched < TUNE_MIN_PITCHES || replied < TUNE_MIN_REPLIES) {
    const missing: string[] = [];
    if (pitched < TUNE_MIN_PITCHES) missing.push(`${TUNE_MIN_PITCHES - pitched} more pitches`);
    if (replied < TUNE_MIN_REPLIES) missing.push(`${TUNE_MIN_REPLIES - replied} more replies`);
    return { ready: false, need: missing.join(' and '), suggestions: [] };
  }
  const suggestions = FACTORS.map((f) => {
    const group = fig.factors[f.key];
    const rest = { size: pitched - group.size, replied: replied - group.replied };
    const current = weightOf(settings[f.key]);
    const part = (s: { replied: number; size: number }) => `${s.replied} of ${s.size} (${roundedPct(s.replied, s.size)}%)`;
    return {
      key: f.key,
      label: f.label,
      current,
      suggested: suggestedWeight(current, lift(group, rest)),
      why: `${f.sentence}: ${part(group)} replied vs ${part(rest)} for the rest.`,
    };
  });
  return { ready: true, need: '', suggestions };
}

const sameScoring = (a: readonly Tag[], b: readonly Tag[]) => JSON.stringify(a) === JSON.stringify(b);

/** Saves the weights and re-scores every audited lead with them; answers how many scores changed. */
export async function applyWeights(weights: Partial<Record<WeightKey, number>>): Promise<number> {
  const settings = await saveSettings(weights);
  let changed = 0;
  for (const lead of await listLeads()) {
    if (!lead.audit) continue;
    const patch = scorePatch(lead, settings);
    const values = new Set(patch.tags.map((t) => t.value));
    const tags = [...patch.tags, ...lead.tags.filter((t) => t.trigger && !values.has(t.value))];
    if (patch.score !== lead.score) changed += 1;
    // Only rows that change are written, so a re-score does not touch (or sync) every lead.
    if (patch.score !== lead.score || !sameScoring(tags, lead.tags)) await updateLead(lead.id, { score: patch.score, tags });
  }
  await saveSettings({ weightsTunedAt: now() });
  return changed;
}

// ---- What the page shows ----

export const FEW_PITCHES = 5;

/** round(a / b × 100) and "%", or "–" when b is 0. */
export function percentText(a: number, b: number): string {
  return b ? `${Math.round((a / b) * 100)}%` : '–';
}

/** Whole dollars from $10 up, cents below. */
export function moneyText(usd: number): string {
  return usd >= 10 ? `$${Math.round(usd)}` : formatDollars(usd);
}

export interface RateStatus {
  text: 'Healthy' | 'Watch this' | 'Serious';
  tone: 'ok' | 'warn' | 'bad';
}

export const BOUNCE_LIMITS = [0.02, 0.05] as const;
export const UNSUB_LIMITS = [0.01, 0.03] as const;

export function rateStatus(rate: number, [watch, serious]: readonly [number, number]): RateStatus {
  if (rate >= serious) return { text: 'Serious', tone: 'bad' };
  if (rate >= watch) return { text: 'Watch this', tone: 'warn' };
  return { text: 'Healthy', tone: 'ok' };
}

/** The segment replying best against the average, as a sentence; null until there is enough to say. */
export function bestSegment(rows: readonly LeadFacts[]): string | null {
  return bestSegmentOf(figuresOf(rows));
}

export function bestSegmentOf(fig: LeadFigures): string | null {
  if (fig.pitched < 10) return null;
  const overall = fig.replied / fig.pitched;
  if (!overall) return null;
  let best: { text: string; lift: number } | null = null;
  for (const b of BREAKDOWNS) {
    for (const v of fig.breakdowns[b.id]) {
      if (v.sent < FEW_PITCHES || v.replied < 2 || v.sent >= fig.pitched) continue;
      const l = v.replied / v.sent / overall;
      if (l > 1.3 && (!best || l > best.lift)) {
        best = { lift: l, text: `${b.label} "${v.name}" replies at ${l.toFixed(1)}× your average (${v.replied} of ${v.sent} pitched).` };
      }
    }
  }
  return best?.text ?? null;
}
