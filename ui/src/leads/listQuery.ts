// The Leads list read in SQL: its filter, order, groups and counts over the whole table, and the rows a
// window at a time, so the page holds only what it shows. filterLeads, sortLeads and groupRows (list.ts)
// say the same in script; the tests hold the two to each other.

import { db } from '../store/db';
import { SEARCH_SEP } from '../store/schema';
import { compareKeys } from '../store/sqlText';
import { localDay } from './area';
import type { VenueGroup } from './venues';
import {
  WHEN_LABELS,
  capitalised,
  compareGroupLabels,
  filterLeads,
  groupOf,
  listOrder,
  searchNeedle,
  venueAnchors,
  venueRows,
  whenBounds,
  type Grouping,
  type LeadFilter,
  type ListRow,
  type SortDir,
  type SortKey,
  type VenueEntry,
} from './list';
import { LEAD_STATUSES, rowToLead, statusLabel } from './store';
import type { Lead } from './types';

export interface ListSpec {
  filter: LeadFilter;
  sort: SortKey;
  dir: SortDir;
  group: Grouping;
}

/** A venue row's lead: it stands for its venue, in the group of the venue's first shown event. */
export interface Anchor {
  id: string;
  order: number;
  label: string;
}

export interface ListGroup {
  key: string;
  label: string;
  order: number;
  /** Rows the window reads for it (venue members other than the anchor are not rows). */
  rows: number;
}

export interface ListCounts {
  /** Every saved lead. */
  total: number;
  /** Leads whose event has passed, shown or not. */
  past: number;
  /** The filter's groups in list order. */
  groups: ListGroup[];
}

export interface WindowRow {
  lead: Lead;
  group: string;
}

export const groupKey = (order: number, label: string) => `${order}|${label}`;

/** The store's order, as the SQL's last terms give it: score down, newest first, then by id. */
export const storeOrder = (a: Lead, b: Lead) => b.score - a.score || compareKeys(b.createdAt, a.createdAt) || compareKeys(a.id, b.id);

// What a list row shows and a venue row is made of (a lead's page reads the rest).
const ROW_COLUMNS = `l.id, l.name, l.address, l.lat, l.lng, l.industry, l.distance_km, l.status, l.score, l.tags, l.created_at, l.event, l.shows,
  CASE WHEN l.audit IS NULL OR l.audit = '' THEN NULL ELSE '{}' END AS audit`;

/** What the page has read: the counts and the rows from the top. */
export interface Listed {
  counts: ListCounts;
  rows: WindowRow[];
  /** The last read came back short: nothing follows these rows. */
  ended: boolean;
}

export interface VenueLayout {
  /** Each venue row by the lead it stands in place of. */
  entries: ReadonlyMap<string, VenueEntry>;
  sql: Venues;
}

/**
 * Where the venue rows stand, worked out in script over their members (few) as the SQL orders the list:
 * in place of the first shown member, in the group of the venue's first shown event.
 */
export function venueLayout(venueLeads: readonly Lead[], groups: readonly VenueGroup[], spec: ListSpec, now = new Date()): VenueLayout {
  // The members as the SQL sees them: searched in and ordered by the texts the database keeps of them.
  const members = filterLeads(venueLeads, spec.filter, localDay(now), (l) => KEPT.get(l)?.searchText);
  const { anchors, hidden } = venueAnchors(members, groups, listOrder(spec.sort, spec.dir, (l) => KEPT.get(l)?.nameSort));
  const list: Anchor[] = [...anchors].map(([id, entry]) => ({ id, ...groupOf(entry.events[0], spec.group, now) }));
  return { entries: anchors, sql: { hidden, anchors: list } };
}

export interface ShownGroup {
  key: string;
  label: string;
  order: number;
  /** Its leads as the user counts them: a venue row counts its events. */
  count: number;
  open: boolean;
  /** Its rows read so far (none while folded). */
  rows: ListRow[];
}

/** The groups with the rows read so far, up to the first group not read to its end (`more` then). */
export function shownGroups(listed: Listed, venues: VenueLayout, openVenues: ReadonlySet<string>, folded: ReadonlySet<string>): { groups: ShownGroup[]; more: boolean } {
  const extra = new Map<string, number>();
  for (const a of venues.sql.anchors) {
    const k = groupKey(a.order, a.label);
    extra.set(k, (extra.get(k) ?? 0) + (venues.entries.get(a.id)?.events.length ?? 1) - 1);
  }
  const byGroup = new Map<string, WindowRow[]>();
  for (const r of listed.rows) {
    const list = byGroup.get(r.group);
    if (list) list.push(r);
    else byGroup.set(r.group, [r]);
  }
  const groups: ShownGroup[] = [];
  for (const g of listed.counts.groups) {
    const open = !folded.has(g.key);
    const shown: ShownGroup = { key: g.key, label: g.label, order: g.order, count: g.rows + (extra.get(g.key) ?? 0), open, rows: [] };
    groups.push(shown);
    if (!open) continue;
    const rows = byGroup.get(g.key) ?? [];
    for (const r of rows) {
      const entry = venues.entries.get(r.lead.id);
      if (entry) shown.rows.push(...venueRows(entry, openVenues));
      else shown.rows.push({ kind: 'lead', lead: r.lead });
    }
    if (rows.length < g.rows && !listed.ended) return { groups, more: true };
  }
  return { groups, more: false };
}

// ---- the expressions ----

const STATUS = `IFNULL(status, 'new')`;
const SCORE = `IFNULL(score, 0)`;
// Most leads have no event: every event term answers them first, without reading any JSON.
const EVENT = `CASE WHEN json_valid(event) THEN CASE json_type(event) WHEN 'object' THEN event END END`;
const START = `json_extract(${EVENT}, '$.start')`;
const WHEN = `(CASE WHEN event IS NOT NULL THEN local_ms(${START}) END)`;
// An event's last day: its end, else its start.
const LAST_DAY = `substr(COALESCE(NULLIF(json_extract(${EVENT}, '$.end'), ''), NULLIF(${START}, ''), ''), 1, 10)`;
const PAST = `(CASE WHEN event IS NULL THEN 0 ELSE ${LAST_DAY} <> '' AND ${LAST_DAY} < $5 END)`;
const DIST = `CASE WHEN typeof(distance_km) IN ('integer', 'real') THEN distance_km END`;
const STATUS_RANK = `CASE ${STATUS} ${LEAD_STATUSES.map((s, i) => `WHEN '${s}' THEN ${i}`).join(' ')} ELSE ${LEAD_STATUSES.length} END`;
const TAGS = `CASE WHEN json_valid(tags) THEN CASE json_type(tags) WHEN 'array' THEN tags END END`;
const TAG_VALUE = `CASE json_type(t.value, '$.value') WHEN 'true' THEN 'true' WHEN 'false' THEN 'false' ELSE json_extract(t.value, '$.value') END`;
const HAS = (col: string) => `instr(text_fold(${col}), $3) > 0`;
// The folded text the triggers keep (schema.ts) holds every part the search looks in.
const MATCH = `instr(search_text, $3) > 0`;
// A search holding the text's separator could match across two parts there: it looks in each part itself
// (reading the rows, as the index has no tags). A tag can only match when the tags' text holds the search
// (unless it spells something with an escape), so most leads skip reading their tags as JSON.
const MATCH_EACH = `(${HAS('name')} OR ${HAS(`IFNULL(industry, '')`)} OR ${HAS(`IFNULL(address, '')`)}
  OR ((instr(tags, '\\') > 0 OR ${HAS('tags')}) AND EXISTS (SELECT 1 FROM json_each(${TAGS}) t WHERE t.type = 'object' AND ${HAS(TAG_VALUE)})))`;

// $1 status, $2 minimum score, $3 folded search, $4 past events shown, $5 today; the event-date group bounds
// $6 to $9; $10 hidden venue members, $11 anchors, $12 folded groups, $13 limit, $14 offset, $15 one group.
// Only the terms the filter uses are in the text, and the reads touch no column the leads_rows index
// leaves out, so they scan that index instead of the rows.
function filterSql(f: LeadFilter): string {
  const terms = [`${SCORE} >= $2`];
  if (f.status) terms.push(`${STATUS} = $1`);
  if (!(f.showPast || f.status === 'closed')) terms.push(`NOT ${PAST}`);
  const needle = searchNeedle(f.search);
  if (needle) terms.push(needle.includes(SEARCH_SEP) ? MATCH_EACH : MATCH);
  return terms.join(' AND ');
}
const NOT_HIDDEN = `id NOT IN (SELECT value FROM json_each($10))`;

const STATUS_LABEL = `CASE ${STATUS} ${LEAD_STATUSES.filter((s) => statusLabel(s) !== s)
  .map((s) => `WHEN '${s}' THEN '${capitalised(statusLabel(s))}'`)
  .join(' ')} ELSE upper(substr(${STATUS}, 1, 1)) || substr(${STATUS}, 2) END`;
const TOWN = `town_of(IFNULL(address, ''))`;

const WHEN_ORDER = `CASE WHEN event IS NULL THEN 5 WHEN ${WHEN} IS NULL THEN 5 WHEN ${WHEN} < $6 THEN 6 WHEN ${WHEN} < $7 THEN 1 WHEN ${WHEN} < $8 THEN 2 WHEN ${WHEN} < $9 THEN 3 ELSE 4 END`;

interface GroupSql {
  order: string;
  label: string;
  /** Groups of one order go by label (else each order is one group and its label follows from it). */
  byLabel: boolean;
}

// Each grouping's order and label, as groupOf (list.ts) gives them.
function groupExprs(group: Grouping): GroupSql {
  switch (group) {
    case 'when': {
      const labels = Object.entries(WHEN_LABELS).map(([o, l]) => `WHEN ${o} THEN '${l}'`);
      return { order: WHEN_ORDER, label: `CASE ${WHEN_ORDER} ${labels.join(' ')} END`, byLabel: false };
    }
    case 'status':
      return { order: STATUS_RANK, label: STATUS_LABEL, byLabel: true };
    case 'kind':
      return { order: '0', label: `COALESCE(NULLIF(industry, ''), 'Other')`, byLabel: true };
    case 'town':
      return { order: `CASE WHEN ${TOWN} = '' THEN 1 ELSE 0 END`, label: `CASE WHEN ${TOWN} = '' THEN 'No town' ELSE ${TOWN} END`, byLabel: true };
    default:
      return { order: '0', label: `''`, byLabel: false };
  }
}

// The group of a row: an anchor's from the anchors list, any other lead's from its own columns.
function rowGroup(group: Grouping, anchored: boolean): GroupSql {
  const g = groupExprs(group);
  if (!anchored) return g;
  const anchor = (i: number, own: string) =>
    `CASE WHEN id IN (SELECT json_extract(value, '$[0]') FROM json_each($11))
       THEN (SELECT json_extract(value, '$[${i}]') FROM json_each($11) WHERE json_extract(value, '$[0]') = leads.id LIMIT 1)
       ELSE ${own} END`;
  return { order: anchor(1, g.order), label: anchor(2, g.label), byLabel: g.byLabel };
}

const keyExpr = (g: GroupSql) => `(${g.order}) || '|' || (${g.label})`;

function sortTerms(sort: SortKey, dir: SortDir): string[] {
  const d = dir === 1 ? 'ASC' : 'DESC';
  const lastly = [`${SCORE} DESC`, 'created_at DESC', 'id ASC'];
  switch (sort) {
    case 'name':
      // name_key(name), as the triggers store it (schema.ts), so the leads_names index gives the order.
      return [`name_sort ${d}`, ...lastly];
    case 'when':
      // A missing date is the largest: last going up, first going down.
      return [`${WHEN} IS NULL ${d}`, `${WHEN} ${d}`, ...lastly];
    case 'distance':
      return [`${DIST} IS NULL ${d}`, `${DIST} ${d}`, ...lastly];
    case 'status':
      return [`${STATUS_RANK} ${d}`, ...lastly];
    default:
      return [`${SCORE} ${d}`, 'created_at DESC', 'id ASC'];
  }
}

interface Extra {
  hidden?: Iterable<string>;
  anchors?: readonly Anchor[];
  folded?: Iterable<string>;
  limit?: number;
  offset?: number;
}

function params(spec: ListSpec, now: Date, more: Extra = {}) {
  const f = spec.filter;
  return [
    f.status,
    f.minScore,
    searchNeedle(f.search),
    f.showPast || f.status === 'closed' ? 1 : 0,
    localDay(now),
    ...whenBounds(now),
    JSON.stringify([...(more.hidden ?? [])]),
    JSON.stringify((more.anchors ?? []).map((a) => [a.id, a.order, a.label])),
    JSON.stringify([...(more.folded ?? [])]),
    more.limit ?? -1,
    more.offset ?? 0,
  ];
}

export interface Venues {
  /** Shown venue members that are not rows: their venue row stands for them. */
  hidden: ReadonlySet<string>;
  anchors: readonly Anchor[];
}

// ---- the reads ----

/** Every saved lead, those whose event passed, and the filter's groups in list order with their rows. */
export async function listCounts(spec: ListSpec, venues: Venues, now = new Date()): Promise<ListCounts> {
  const handle = await db();
  const g = rowGroup(spec.group, venues.anchors.length > 0);
  const kept = venues.hidden.size ? `${filterSql(spec.filter)} AND ${NOT_HIDDEN}` : filterSql(spec.filter);
  // Each lead's group once (the LIMIT keeps the inner read from being merged into the outer one).
  const each = `SELECT CASE WHEN ${kept} THEN ${g.byLabel ? keyExpr(g) : g.order} END AS g, ${PAST} AS past FROM leads LIMIT -1`;
  const values = params(spec, now, venues);
  const groups: ListGroup[] = [];
  let total = 0;
  let past = 0;
  if (g.byLabel) {
    const rows = await handle.select<{ g: string | null; n: number; past: number }>(`SELECT g, count(*) AS n, total(past) AS past FROM (${each}) GROUP BY g`, values);
    for (const r of rows) {
      total += r.n;
      past += r.past;
      if (r.g === null) continue;
      const text = String(r.g);
      const cut = text.indexOf('|');
      const order = Number(text.slice(0, cut));
      const label = text.slice(cut + 1);
      groups.push({ key: groupKey(order, label), label, order, rows: r.n });
    }
  } else {
    // A few fixed groups: counted side by side, without sorting every lead by its group.
    const orders = spec.group === 'when' ? Object.keys(WHEN_LABELS).map(Number) : [0];
    const [row] = await handle.select<Record<string, number>>(
      `SELECT count(*) AS n, total(past) AS past, ${orders.map((o) => `total(g = ${o}) AS g${o}`).join(', ')} FROM (${each})`,
      values,
    );
    total = row?.n ?? 0;
    past = row?.past ?? 0;
    for (const order of orders) {
      const label = spec.group === 'when' ? WHEN_LABELS[order] : '';
      if (row?.[`g${order}`]) groups.push({ key: groupKey(order, label), label, order, rows: row[`g${order}`] });
    }
  }
  groups.sort((a, b) => a.order - b.order || compareGroupLabels(a.label, b.label));
  return { total, past, groups };
}

/**
 * listCounts that answers its last counts again while nothing it counts by has changed: the filter, the
 * grouping, the venue rows and what is stored (a change of order alone, the commonest, counts nothing).
 */
export function countsReader(): (spec: ListSpec, venues: Venues, now?: Date) => Promise<ListCounts> {
  let last: { key: string; counts: ListCounts } | null = null;
  return async (spec, venues, now = new Date()) => {
    const handle = await db();
    // Writes on this connection (the program's) and on any other (data_version) since the last counts.
    const [stamp] = await handle.select<{ t: number; v: number }>('SELECT total_changes() AS t, data_version AS v FROM pragma_data_version');
    const key = JSON.stringify([stamp?.t, stamp?.v, localDay(now), spec.filter, spec.group, [...venues.hidden].sort(), venues.anchors]);
    if (last?.key === key) return last.counts;
    const counts = await listCounts(spec, venues, now);
    last = { key, counts };
    return counts;
  };
}

// The one group a window lies in, with where that group starts, when the counts say so.
function soleGroup(groups: readonly ListGroup[] | undefined, folded: ReadonlySet<string>, offset: number, limit: number) {
  if (!groups) return null;
  const open = groups.filter((g) => !folded.has(g.key));
  let start = 0;
  for (const [i, g] of open.entries()) {
    if (offset < start + g.rows) return offset + limit <= start + g.rows || i === open.length - 1 ? { group: g, start } : null;
    start += g.rows;
  }
  return null;
}

/**
 * Rows of the shown list from `offset` in list order, each with its group's key; folded groups' rows are
 * left out. With the counts' groups, a window inside one group reads that group alone, in the order of the
 * list index when the list is by score (the first rows of most lists), so it stops after the rows it needs.
 */
export async function listWindow(
  spec: ListSpec,
  venues: Venues,
  folded: ReadonlySet<string>,
  offset: number,
  limit: number,
  groups?: readonly ListGroup[],
  now = new Date(),
): Promise<WindowRow[]> {
  const handle = await db();
  const g = rowGroup(spec.group, venues.anchors.length > 0);
  const sole = soleGroup(groups, folded, offset, limit);
  const where = [filterSql(spec.filter)];
  if (venues.hidden.size) where.push(NOT_HIDDEN);
  if (sole) where.push(`${g.byLabel ? keyExpr(g) : g.order} = $15`);
  else if (folded.size) where.push(`${keyExpr(g)} NOT IN (SELECT value FROM json_each($12))`);
  const groupTerms = sole ? [] : [`${g.order} ASC`, ...(g.byLabel ? [`name_key(${g.label}) ASC`, `${g.label} ASC`] : [])];
  const split = [...groupTerms, ...sortTerms(spec.sort, spec.dir)].map((t) => /^(.*) (ASC|DESC)$/s.exec(t)!);
  const keys = split.map((m, i) => `${m[1]} AS k${i}`).join(', ');
  const inner = split.map((m, i) => `k${i} ${m[2]}`).join(', ');
  const outer = split.map((m, i) => `w.k${i} ${m[2]}`).join(', ');
  const values = params(spec, now, { ...venues, folded, limit, offset: sole ? offset - sole.start : offset });
  if (sole) values.push(g.byLabel ? sole.group.key : sole.group.order);
  // The filter and the order read the narrow columns of every lead; only the window's rows are read whole.
  const rows = await handle.select<Record<string, unknown>>(
    `SELECT ${ROW_COLUMNS}${sole ? '' : `, w.k0 AS g_order, ${g.byLabel ? 'w.k2' : "''"} AS g_label`}
       FROM (SELECT rowid AS r, ${keys} FROM leads WHERE ${where.join(' AND ')} ORDER BY ${inner} LIMIT $13 OFFSET $14) w
       JOIN leads l ON l.rowid = w.r
      ORDER BY ${outer}`,
    values,
  );
  return rows.map((r) => {
    if (sole) return { lead: rowToLead(r), group: sole.group.key };
    const order = Number(r.g_order);
    const label = g.byLabel ? String(r.g_label ?? '') : spec.group === 'when' ? WHEN_LABELS[order] : '';
    return { lead: rowToLead(r), group: groupKey(order, label) };
  });
}

/** The ids of every lead the filter shows (venue members too), for "select all shown". */
export async function listShownIds(spec: ListSpec, now = new Date()): Promise<string[]> {
  const handle = await db();
  const rows = await handle.select<{ id: string }>(`SELECT id FROM leads WHERE ${filterSql(spec.filter)}`, params(spec, now));
  return rows.map((r) => String(r.id));
}

/** Whether the filter shows any lead and every one it shows is among the ids. */
export async function allShownIn(spec: ListSpec, ids: ReadonlySet<string>, now = new Date()): Promise<boolean> {
  const handle = await db();
  const [row] = await handle.select<{ n: number; missing: number }>(
    `SELECT count(*) AS n, total(${NOT_HIDDEN}) AS missing FROM leads WHERE ${filterSql(spec.filter)}`,
    params(spec, now, { hidden: ids }),
  );
  return !!row && row.n > 0 && row.missing === 0;
}

export type MapLead = Pick<Lead, 'id' | 'name' | 'lat' | 'lng' | 'score' | 'audit' | 'industry' | 'tags'>;

/** The shown leads that have a location, with what their dots and pop-ups show. */
export async function listMapLeads(spec: ListSpec, now = new Date()): Promise<MapLead[]> {
  const handle = await db();
  const rows = await handle.select<Record<string, unknown>>(
    `SELECT id, name, lat, lng, score, industry, tags, created_at, CASE WHEN audit IS NULL OR audit = '' THEN NULL ELSE '{}' END AS audit
       FROM leads WHERE ${filterSql(spec.filter)} AND typeof(lat) IN ('integer', 'real') AND typeof(lng) IN ('integer', 'real')`,
    params(spec, now),
  );
  return rows
    .map(rowToLead)
    .sort(storeOrder)
    .map((l) => ({ id: l.id, name: l.name, lat: l.lat, lng: l.lng, score: l.score, audit: l.audit, industry: l.industry, tags: l.tags }));
}

// The search text and name key the database keeps of each venue row's lead, which the SQL searches and
// orders the list by: the venue rows are placed by the same texts.
const KEPT = new WeakMap<Lead, { searchText: string | null; nameSort: string | null }>();
const keptText = (v: unknown) => (typeof v === 'string' ? v : null);

/** What venue rows are made of: leads of events at a named venue and leads with shows, in store order. */
export async function listVenueLeads(): Promise<Lead[]> {
  const handle = await db();
  const rows = await handle.select<Record<string, unknown>>(
    `SELECT ${ROW_COLUMNS.replace(/\bl\./g, '')}, search_text, name_sort FROM leads
      WHERE (event IS NOT NULL OR shows NOT IN ('', '[]'))
        AND ((CASE WHEN json_valid(event) THEN json_extract(event, '$.venue') END) <> '' OR shows NOT IN ('', '[]'))`,
  );
  // Ordered here: an ORDER BY would walk the list index past every lead instead of reading these few.
  return rows
    .map((r) => {
      const lead = rowToLead(r);
      KEPT.set(lead, { searchText: keptText(r.search_text), nameSort: keptText(r.name_sort) });
      return lead;
    })
    .sort(storeOrder);
}

/** The chosen leads' names and snapshot pages, in store order. */
export async function listChosen(ids: ReadonlySet<string>): Promise<{ id: string; name: string; snapshotSlug: string }[]> {
  if (!ids.size) return [];
  const handle = await db();
  const rows = await handle.select<{ id: string; name: string; snapshot_slug: string | null }>(
    `SELECT id, name, snapshot_slug FROM leads WHERE id IN (SELECT value FROM json_each($1)) ORDER BY ${SCORE} DESC, created_at DESC, id`,
    [JSON.stringify([...ids])],
  );
  return rows.map((r) => ({ id: String(r.id), name: String(r.name ?? ''), snapshotSlug: String(r.snapshot_slug ?? '') }));
}
