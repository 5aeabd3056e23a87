// The Leads list as data: the page's own read of the leads, its filters, sort keys, venue rows and groups,
// and the view preferences kept on this computer.

import { db } from '../store/db';
import { SEARCH_SEP } from '../store/schema';
import { compareKeys, foldText, localMs, nameKey, townOf } from '../store/sqlText';
import type { VenueGroup } from './venues';
import { localDay, DAY_MS } from './area';
import { LEAD_STATUSES, rowToLead, statusLabel } from './store';
import type { Lead } from './types';

/**
 * The leads in the store's order, without the audit JSON (the largest column by far): an audited lead
 * carries an empty audit record, which is all the list reads of it. With statuses only leads of those
 * (a lead without one is "new", as rowToLead reads it), and with a limit at most that many.
 */
const PLAIN_COLUMNS = `id, place_id, name, address, lat, lng, phone, website, domain, rating, review_count, price_level, types, maps_url,
  industry, distance_km, stage, status, score, tags, email, contact_name, contact_source, snapshot_slug, snapshot_url, notes, created_at,
  updated_at, sent_at, socials, event, shows`.split(/,\s*/);

/** The columns a list row needs, of the table named `t` when given: all but the audit, which only says whether there is one. */
export const listColumns = (t = '') =>
  [...PLAIN_COLUMNS.map((c) => t + c), `CASE WHEN ${t}audit IS NULL OR ${t}audit = '' THEN NULL ELSE '{}' END AS audit`].join(', ');

export async function listLeadsForList(only: { statuses?: readonly string[]; limit?: number } = {}): Promise<Lead[]> {
  const handle = await db();
  const where = only.statuses ? `WHERE IFNULL(status, 'new') IN (SELECT value FROM json_each($1))` : '';
  const limit = only.limit !== undefined ? 'LIMIT $2' : '';
  const rows = await handle.select<Record<string, unknown>>(
    `SELECT ${listColumns()} FROM leads ${where} ORDER BY score DESC, created_at DESC ${limit}`,
    [JSON.stringify(only.statuses ?? []), only.limit ?? -1],
  );
  return rows.map(rowToLead);
}

// ---- view preferences ----

export const VIEWS = ['list', 'map'] as const;
export const GROUPINGS = ['when', 'status', 'kind', 'town', 'none'] as const;
export const SORT_KEYS = ['score', 'name', 'when', 'distance', 'status'] as const;
export type LeadsView = (typeof VIEWS)[number];
export type Grouping = (typeof GROUPINGS)[number];
export type SortKey = (typeof SORT_KEYS)[number];
export type SortDir = 1 | -1;

export const PREF_KEYS = {
  view: 'tolvandreksa.leadsView',
  group: 'tolvandreksa.leadsGroup',
  sort: 'tolvandreksa.leadsSort',
  dir: 'tolvandreksa.leadsSortDir',
} as const;

export interface ViewPrefs {
  view: LeadsView;
  group: Grouping;
  sort: SortKey;
  dir: SortDir;
}

function stored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

const oneOf = <T extends string>(list: readonly T[], v: string | null, fallback: T): T =>
  v !== null && (list as readonly string[]).includes(v) ? (v as T) : fallback;

export const defaultDir = (sort: SortKey): SortDir => (sort === 'score' ? -1 : 1);

/** The stored preferences; a value outside its list counts as absent. */
export function readViewPrefs(): ViewPrefs {
  const sort = oneOf(SORT_KEYS, stored(PREF_KEYS.sort), 'score');
  const d = stored(PREF_KEYS.dir);
  return {
    view: oneOf(VIEWS, stored(PREF_KEYS.view), 'list'),
    group: oneOf(GROUPINGS, stored(PREF_KEYS.group), 'when'),
    sort,
    dir: d === '1' ? 1 : d === '-1' ? -1 : defaultDir(sort),
  };
}

export function writeViewPrefs(p: ViewPrefs): void {
  try {
    window.localStorage.setItem(PREF_KEYS.view, p.view);
    window.localStorage.setItem(PREF_KEYS.group, p.group);
    window.localStorage.setItem(PREF_KEYS.sort, p.sort);
    window.localStorage.setItem(PREF_KEYS.dir, String(p.dir));
  } catch {
    // A full or refused storage only loses the preference.
  }
}

// ---- filtering ----

export interface LeadFilter {
  status: string;
  minScore: number;
  search: string;
  showPast: boolean;
}

/** An event whose end date, else its start date, lies before today on this computer's calendar. */
export function isPastEvent(lead: Lead, today = localDay(new Date())): boolean {
  const e = lead.event;
  if (!e) return false;
  const day = String(e.end || e.start || '').slice(0, 10);
  return !!day && day < today;
}

/** The search as the list matches it: trimmed, without regard to case or accents. */
export const searchNeedle = (search: string) => foldText(search.trim());

/**
 * The leads the filter keeps, as the list's SQL keeps them (listQuery.ts). `kept` gives a lead's search text
 * as the database keeps it (its parts folded, each after SEARCH_SEP), when known: a search without the
 * separator looks in that, as the SQL does, instead of folding every part again.
 */
export function filterLeads(leads: readonly Lead[], f: LeadFilter, today = localDay(new Date()), kept?: (l: Lead) => string | null | undefined): Lead[] {
  const needle = searchNeedle(f.search);
  const past = f.showPast || f.status === 'closed';
  const has = (s: unknown) => foldText(String(s ?? '')).includes(needle);
  const whole = kept && !needle.includes(SEARCH_SEP) ? kept : null;
  return leads.filter((l) => {
    if (f.status && l.status !== f.status) return false;
    if (!past && isPastEvent(l, today)) return false;
    if (l.score < f.minScore) return false;
    if (!needle) return true;
    const text = whole?.(l);
    if (typeof text === 'string') return text.includes(needle);
    return has(l.name) || has(l.industry) || has(l.address) || l.tags.some((t) => has(t?.value));
  });
}

// ---- sorting ----

export const statusRank = (s: string) => {
  const i = (LEAD_STATUSES as readonly string[]).indexOf(s);
  return i < 0 ? LEAD_STATUSES.length : i;
};
// A date alone is that day on this computer's calendar, as "today" is here.
const startTime = (start: unknown): number => localMs(start) ?? NaN;
const eventTime = (l: Lead) => {
  const t = startTime(l.event?.start);
  return Number.isNaN(t) ? Infinity : t;
};
const dist = (l: Lead) => (typeof l.distanceKm === 'number' && Number.isFinite(l.distanceKm) ? l.distanceKm : Infinity);

// Missing dates and distances count as the largest value, so they come last ascending and first descending.
const order = (a: number, b: number) => (a === b ? 0 : a < b ? -1 : 1);

function compareBy(key: SortKey, a: Lead, b: Lead, names: (l: Lead) => string): number {
  switch (key) {
    case 'name':
      return compareKeys(names(a), names(b));
    case 'when':
      return order(eventTime(a), eventTime(b));
    case 'distance':
      return order(dist(a), dist(b));
    case 'status':
      return statusRank(a.status) - statusRank(b.status);
    default:
      return a.score - b.score;
  }
}

/**
 * The list's order as a comparison, ties by score; `kept` gives a lead's name key as the database keeps it,
 * when known (else it is worked out once per lead).
 */
export function listOrder(key: SortKey, dir: SortDir, kept?: (l: Lead) => string | null | undefined): (a: Lead, b: Lead) => number {
  const keys = new Map<Lead, string>();
  const names = (l: Lead) => {
    let k = keys.get(l);
    if (k === undefined) {
      const stored = kept?.(l);
      keys.set(l, (k = typeof stored === 'string' ? stored : nameKey(l.name)));
    }
    return k;
  };
  return (a, b) => compareBy(key, a, b, names) * dir || b.score - a.score;
}

/** The leads in the list's order, as its SQL orders them; ties keep the order given. */
export function sortLeads(leads: readonly Lead[], key: SortKey, dir: SortDir): Lead[] {
  return [...leads].sort(listOrder(key, dir));
}

/** Clicking the current key flips it; another key starts descending for score and ascending otherwise. */
export function nextSort(current: { sort: SortKey; dir: SortDir }, key: SortKey): { sort: SortKey; dir: SortDir } {
  if (current.sort === key) return { sort: key, dir: current.dir === 1 ? -1 : 1 };
  return { sort: key, dir: defaultDir(key) };
}

// ---- towns ----

export { townOf };

// ---- rows ----

export type ListRow =
  | { kind: 'lead'; lead: Lead; sub?: boolean }
  | { kind: 'venue'; group: VenueGroup; events: Lead[]; open: boolean };

export interface VenueEntry {
  group: VenueGroup;
  /** Its shown events. */
  events: Lead[];
}

/**
 * Where the venue rows go among the shown leads (in their order): each stands in place of the first shown
 * member of its group (an event or the venue's own lead); the other shown members are hidden under it.
 * With `order`, the shown leads may come in any order: the first member is the one that order puts first
 * (of equals, the one given first), found without sorting them all.
 */
export function venueAnchors(
  shown: readonly Lead[],
  groups: readonly VenueGroup[],
  order?: (a: Lead, b: Lead) => number,
): { anchors: Map<string, VenueEntry>; hidden: Set<string> } {
  const shownIds = new Set(shown.map((l) => l.id));
  const groupOf = new Map<string, VenueEntry>();
  for (const g of groups) {
    const events = g.events.filter((e) => shownIds.has(e.id));
    if (!events.length || (!g.venueLead && g.events.length < 2)) continue;
    const entry = { group: g, events };
    for (const e of g.events) groupOf.set(e.id, entry);
    if (g.venueLead) groupOf.set(g.venueLead.id, entry);
  }
  // Each group's first member so far, by the group's key.
  const first = new Map<string, { lead: Lead; entry: VenueEntry }>();
  const hidden = new Set<string>();
  for (const lead of shown) {
    const entry = groupOf.get(lead.id);
    if (!entry) continue;
    const now = first.get(entry.group.key);
    if (!now) first.set(entry.group.key, { lead, entry });
    else if (order && order(lead, now.lead) < 0) {
      hidden.add(now.lead.id);
      first.set(entry.group.key, { lead, entry });
    } else hidden.add(lead.id);
  }
  const anchors = new Map<string, VenueEntry>();
  for (const { lead, entry } of first.values()) anchors.set(lead.id, entry);
  return { anchors, hidden };
}

/** A venue row, with its shown events under it when it is open. */
export function venueRows(entry: VenueEntry, open: ReadonlySet<string>): ListRow[] {
  const isOpen = open.has(entry.group.key);
  const rows: ListRow[] = [{ kind: 'venue', group: entry.group, events: entry.events, open: isOpen }];
  if (isOpen) for (const e of entry.events) rows.push({ kind: 'lead', lead: e, sub: true });
  return rows;
}

/**
 * The list's rows in the order of the shown leads: a venue row in place of the first shown member of its
 * group, its shown events under it when it is open.
 */
export function buildRows(shown: readonly Lead[], groups: readonly VenueGroup[], open: ReadonlySet<string>): ListRow[] {
  const { anchors, hidden } = venueAnchors(shown, groups);
  const rows: ListRow[] = [];
  for (const lead of shown) {
    if (hidden.has(lead.id)) continue;
    const entry = anchors.get(lead.id);
    if (entry) rows.push(...venueRows(entry, open));
    else rows.push({ kind: 'lead', lead });
  }
  return rows;
}

// ---- groups ----

export interface RowGroup {
  key: string;
  label: string;
  order: number;
  rows: ListRow[];
  /** A venue row counts its events. */
  count: number;
}

/** The event-date groups by their order. */
export const WHEN_LABELS: Readonly<Record<number, string>> = {
  1: 'This week',
  2: 'Next two weeks',
  3: 'Within a month or so',
  4: 'Later',
  5: 'Venues and ongoing (no date)',
  6: 'Already happened',
};

/** Where the event-date groups begin: today's midnight here, then 7, 21 and 45 days on. */
export function whenBounds(now: Date): [number, number, number, number] {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const t = midnight.getTime();
  return [t, t + 7 * DAY_MS, t + 21 * DAY_MS, t + 45 * DAY_MS];
}

function whenGroup(lead: Lead, now: Date): { label: string; order: number } {
  const start = startTime(lead.event?.start);
  const [t0, t7, t21, t45] = whenBounds(now);
  const order = Number.isNaN(start) ? 5 : start < t0 ? 6 : start < t7 ? 1 : start < t21 ? 2 : start < t45 ? 3 : 4;
  return { label: WHEN_LABELS[order], order };
}

export const capitalised = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

/** Groups of one order by their names' keys, then by the names as written. */
export const compareGroupLabels = (a: string, b: string) => compareKeys(nameKey(a), nameKey(b)) || compareKeys(a, b);

export function groupOf(lead: Lead, grouping: Grouping, now = new Date()): { label: string; order: number } {
  switch (grouping) {
    case 'status':
      return { label: capitalised(statusLabel(lead.status)), order: statusRank(lead.status) };
    case 'kind':
      return { label: lead.industry || 'Other', order: 0 };
    case 'town': {
      const t = townOf(lead.address);
      return t ? { label: t, order: 0 } : { label: 'No town', order: 1 };
    }
    case 'when':
      return whenGroup(lead, now);
    default:
      return { label: '', order: 0 };
  }
}

export function groupRows(rows: readonly ListRow[], grouping: Grouping, now = new Date()): RowGroup[] {
  const byKey = new Map<string, RowGroup>();
  let owner: RowGroup | null = null;
  for (const row of rows) {
    // A sub-row stays under its venue row.
    if (row.kind === 'lead' && row.sub && owner) {
      owner.rows.push(row);
      continue;
    }
    const keyed = row.kind === 'venue' ? row.events[0] : row.lead;
    const g = groupOf(keyed, grouping, now);
    const key = `${g.order}|${g.label}`;
    let group = byKey.get(key);
    if (!group) {
      group = { key, label: g.label, order: g.order, rows: [], count: 0 };
      byKey.set(key, group);
    }
    group.rows.push(row);
    group.count += row.kind === 'venue' ? row.events.length : 1;
    owner = group;
  }
  return [...byKey.values()].sort((a, b) => a.order - b.order || compareGroupLabels(a.label, b.label));
}
