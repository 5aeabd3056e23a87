// @vitest-environment happy-dom
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { venueGroups } from './venues';
import { localDay } from './area';
import { buildRows, filterLeads, groupRows, sortLeads, GROUPINGS, SORT_KEYS, type LeadFilter, type ListRow } from './list';
import type { ListSpec } from './listQuery';
import { rowToLead } from './store';
import { leadsFixture, type LeadsFixture } from './testing/fixture';
import type { Lead } from './types';

const day = (offset: number) => localDay(new Date(Date.now() + offset * 86_400_000));
const event = (start: string, venue = '', end: string | null = null) =>
  JSON.stringify({ start, end, type: 'festival', venue, organizer: '', url: '', source: 'web', pastPhotosUrl: null, recurring: false });
const tags = (...values: unknown[]) => JSON.stringify(values.map((value) => ({ group: 'custom', value })));

// Names, towns, statuses, dates and tags that a plain text comparison or a UTC date would get wrong.
const LEADS: Record<string, string | number | null>[] = [
  { id: 's10', name: 'Studio 10', score: 50, address: '1 Main St, SANTA FE, NM 87501, USA', industry: 'Photo', distance_km: 3 },
  { id: 's2', name: 'Studio 2', score: 50, address: '2 Main St, Santa Fe, NM', industry: 'photo', distance_km: 3.5 },
  { id: 'emile', name: 'Émile Café', score: 70, address: "5 Elm St, O'FALLON, MO 63366", industry: 'Cafés', tags: tags('Grand Opening') },
  { id: 'emile2', name: 'emile cafe', score: 70, status: null, address: 'Denver, CO', industry: 'cafes', tags: tags(true, 5) },
  { id: 'blank', name: '', score: null, address: '', industry: null, status: 'weird' },
  { id: 'emoji', name: '😀 Smiles', score: 10, address: '80202', status: 'closed', tags: 'not json' },
  { id: 'straße', name: 'Straße Bar', score: 90, address: 'Berlin', status: 'ostrel', distance_km: 40, tags: '["plain"]' },
  { id: 'today', name: 'Tonight Show', score: 30, status: 'call', event: event(day(0)) },
  { id: 'offset', name: 'Zoned Gala', score: 30, event: event(`${day(3)}T23:30:00-04:00`) },
  { id: 'past', name: 'Summer Fest', score: 60, status: 'audited', event: event(`${day(-10)}T18:00:00`) },
  { id: 'ended', name: 'Long Fair', score: 60, event: event(`${day(-3)}T10:00:00`, '', day(2)) },
  { id: 'roxy1', name: 'Roxy Jazz Night', score: 20, event: event(`${day(4)}T20:00:00`, 'The Roxy'), distance_km: 2 },
  { id: 'roxy2', name: 'Roxy Soul Night', score: 80, event: event(`${day(30)}T20:00:00`, 'Roxy'), distance_km: 2 },
  { id: 'hall', name: 'Hall A Show', score: 40, event: event(`${day(9)}T20:00:00`, 'Hall A') },
  { id: 'hall2', name: 'Hall A Late', score: 40, event: event(`${day(60)}T20:00:00`, 'Hall A'), status: 'closed' },
  { id: 'venue', name: 'Hall A', score: 45, shows: JSON.stringify([{ leadId: 'hall', name: 'Hall A Show', start: day(9), url: '' }]) },
  { id: 'bad', name: 'Broken Event', score: 50, event: '{not json', address: 'ΑΘΗΝΑ' },
  { id: 'nostart', name: 'Undated Expo', score: 50, event: JSON.stringify({ venue: '', type: 'expo' }) },
  { id: 'escaped', name: 'Quoted Tags', score: 15, tags: '[{"group":"custom","value":"Sp\\u00e9cial \\"deal\\""}]' },
];

let fx: LeadsFixture;
let all: Lead[];
beforeAll(async () => {
  fx = await leadsFixture();
  for (const [i, l] of LEADS.entries()) await fx.addLead({ status: 'new', created_at: `2025-01-0${1 + (i % 3)}T00:00:00.000Z`, ...l });
  const rows = await fx.handle.select<Record<string, unknown>>('SELECT * FROM leads ORDER BY IFNULL(score, 0) DESC, created_at DESC, id');
  all = rows.map(rowToLead);
});
afterAll(() => fx.fake.dispose());

const ALL: LeadFilter = { status: '', minScore: 0, search: '', showPast: false };
const summary = (r: ListRow) => (r.kind === 'venue' ? `venue:${r.group.venue}:${r.events.map((e) => e.id).join('+')}` : `${r.sub ? 'sub:' : ''}${r.lead.id}`);

// The whole list as script reads it from every lead.
function inScript(spec: ListSpec, open: ReadonlySet<string>) {
  const shown = sortLeads(filterLeads(all, spec.filter), spec.sort, spec.dir);
  return groupRows(buildRows(shown, venueGroups(all), open), spec.group).map((g) => ({ key: g.key, count: g.count, rows: g.rows.map(summary) }));
}

// The list as the page reads it: counts, then windows of rows in SQL, venue rows placed over their members.
async function inSql(spec: ListSpec, open: ReadonlySet<string>, page = 1000, byGroup = true) {
  const { listCounts, listVenueLeads, listWindow, shownGroups, venueLayout } = await import('./listQuery');
  const venueLeads = await listVenueLeads();
  const venues = venueLayout(venueLeads, venueGroups(venueLeads), spec);
  const counts = await listCounts(spec, venues.sql);
  const rows = [];
  for (;;) {
    const next = await listWindow(spec, venues.sql, new Set(), rows.length, page, byGroup ? counts.groups : undefined);
    rows.push(...next);
    if (next.length < page) break;
  }
  const shown = shownGroups({ counts, rows, ended: true }, venues, open, new Set());
  return { counts, groups: shown.groups.map((g) => ({ key: g.key, count: g.count, rows: g.rows.map(summary) })) };
}

describe('the list in SQL against the list in script', () => {
  for (const group of GROUPINGS) {
    it(`every order, grouped by ${group}`, async () => {
      for (const sort of SORT_KEYS) {
        for (const dir of [1, -1] as const) {
          const spec: ListSpec = { filter: ALL, sort, dir, group };
          const open = new Set(venueGroups(all).map((g) => g.key));
          expect((await inSql(spec, open)).groups, `${sort} ${dir}`).toEqual(inScript(spec, open));
        }
      }
    });
  }

  it.each<[string, Partial<LeadFilter>]>([
    ['accents and case in the search', { search: '  CAFE ' }],
    ['a search with accents', { search: 'émile' }],
    ['a tag value', { search: 'grand' }],
    ['a tag that is true', { search: 'true' }],
    ['a number in a tag', { search: '5' }],
    ['a tag stored with escapes', { search: 'special "deal' }],
    ['the sharp s', { search: 'strasse' }],
    ['a town in capitals', { search: 'santa fe' }],
    ['nothing matches', { search: 'zzz' }],
    ['one status', { status: 'closed' }],
    ['no status stored is new', { status: 'new' }],
    ['a minimum score', { minScore: 50 }],
    ['past events shown', { showPast: true }],
  ])('%s', async (_, f) => {
    for (const group of ['when', 'town'] as const) {
      const spec: ListSpec = { filter: { ...ALL, ...f }, sort: 'name', dir: 1, group };
      expect((await inSql(spec, new Set())).groups).toEqual(inScript(spec, new Set()));
    }
  });

  it('finds a lead by what it was last written with, however it was written', async () => {
    const cases: [string, string, string][] = [
      ['renamed', "UPDATE leads SET name = 'Nordlys Öl' WHERE id = 's2'", 'nordlys ol'],
      ['given a tag', `UPDATE leads SET tags = '${tags('Late Brunch', false)}' WHERE id = 'blank'`, 'late brunch'],
      ['moved', "UPDATE leads SET address = 'Ørsted, DK' WHERE id = 's10'", 'orsted'],
      ['given an industry in an upsert', "INSERT INTO leads (id, name, created_at, updated_at) VALUES ('emoji', 'x', 'x', 'x') ON CONFLICT (id) DO UPDATE SET industry = 'Kaffebar'", 'kaffebar'],
      ['replaced whole', "INSERT OR REPLACE INTO leads (id, name, score, created_at, updated_at) VALUES ('fresh', 'Vågen Bistro', 5, 'x', 'x')", 'vagen'],
      ['its old name', "SELECT 1", 'studio 2'],
    ];
    try {
      for (const [what, sql, search] of cases) {
        await fx.handle.execute(sql);
        const rows = await fx.handle.select<Record<string, unknown>>('SELECT * FROM leads ORDER BY IFNULL(score, 0) DESC, created_at DESC, id');
        const now = rows.map(rowToLead);
        const spec: ListSpec = { filter: { ...ALL, search, showPast: true }, sort: 'name', dir: 1, group: 'none' };
        const script = sortLeads(filterLeads(now, spec.filter), spec.sort, spec.dir).map((l) => l.id);
        const sqlRows = (await inSql(spec, new Set())).counts.groups.reduce((n, g) => n + g.rows, 0);
        expect(sqlRows, what).toBe(script.length);
        expect(script.length, what).toBe(what === 'its old name' ? 0 : 1);
      }
    } finally {
      await fx.handle.execute("DELETE FROM leads WHERE id = 'fresh'");
      for (const l of LEADS.filter((x) => ['s2', 's10', 'blank', 'emoji'].includes(String(x.id)))) {
        const cols = Object.keys(l).filter((k) => k !== 'id');
        await fx.handle.execute(`UPDATE leads SET ${cols.map((c, i) => `${c} = $${i + 2}`).join(', ')}, tags = $${cols.length + 2}, industry = $${cols.length + 3} WHERE id = $1`, [
          l.id, ...cols.map((c) => l[c]), l.tags ?? '[]', l.industry ?? '',
        ]);
      }
    }
  });

  it('looks in each part alone for a search that holds the separator of the stored text', async () => {
    await fx.handle.execute("UPDATE leads SET name = 'Split\x1fName' WHERE id = 'venue'");
    try {
      for (const search of ['split\x1fname', 'fe\x1fphoto', 'split\x1f']) {
        const spec: ListSpec = { filter: { ...ALL, search }, sort: 'name', dir: 1, group: 'none' };
        const rows = await fx.handle.select<Record<string, unknown>>('SELECT * FROM leads');
        const script = sortLeads(filterLeads(rows.map(rowToLead), spec.filter), spec.sort, spec.dir);
        const open = new Set<string>();
        const groups = (await inSql(spec, open)).groups;
        expect(groups.reduce((n, g) => n + g.count, 0), search).toBe(script.length);
      }
    } finally {
      await fx.handle.execute("UPDATE leads SET name = 'Hall A' WHERE id = 'venue'");
    }
  });

  it('reads the same rows a few at a time as all at once, and counts every lead and every past one', async () => {
    const spec: ListSpec = { filter: ALL, sort: 'when', dir: -1, group: 'status' };
    const once = await inSql(spec, new Set());
    expect((await inSql(spec, new Set(), 3)).groups).toEqual(once.groups);
    expect((await inSql(spec, new Set(), 3, false)).groups).toEqual(once.groups);
    expect((await inSql({ ...spec, group: 'none', sort: 'score' }, new Set(), 4)).groups).toEqual(inScript({ ...spec, group: 'none', sort: 'score' }, new Set()));
    expect(once.counts.total).toBe(LEADS.length);
    expect(once.counts.past).toBe(1);
  });
});

describe('the reads around the list', () => {
  it('skips folded groups, answers the shown ids, the map and whether all are selected', async () => {
    const { allShownIn, listMapLeads, listShownIds, listWindow } = await import('./listQuery');
    const spec: ListSpec = { filter: { ...ALL, minScore: 50 }, sort: 'score', dir: -1, group: 'kind' };
    const none = { hidden: new Set<string>(), anchors: [] };
    const rows = await listWindow(spec, none, new Set(['0|Photo']), 0, 100);
    expect(rows.map((r) => r.group)).not.toContain('0|Photo');
    expect(rows.map((r) => r.group)).toContain('0|photo');
    const shown = filterLeads(all, spec.filter).map((l) => l.id).sort();
    expect((await listShownIds(spec)).sort()).toEqual(shown);
    expect(await allShownIn(spec, new Set(shown))).toBe(true);
    expect(await allShownIn(spec, new Set(shown.slice(1)))).toBe(false);
    expect(await allShownIn({ ...spec, filter: { ...ALL, search: 'zzz' } }, new Set(shown))).toBe(false);
    await fx.handle.execute("UPDATE leads SET lat = 39.7, lng = -105 WHERE id IN ('s10', 'straße', 'blank')");
    expect((await listMapLeads(spec)).map((l) => l.id)).toEqual(['straße', 's10']);
    await fx.handle.execute('UPDATE leads SET lat = NULL, lng = NULL');
  });
});

describe('the counts again', () => {
  it('counts again for a new filter, grouping or venue rows, or after any write, and not for a new order', async () => {
    const { countsReader, listCounts } = await import('./listQuery');
    const count = countsReader();
    const none = { hidden: new Set<string>(), anchors: [] };
    const hall = { hidden: new Set(['hall']), anchors: [] };
    const base: ListSpec = { filter: ALL, sort: 'score', dir: -1, group: 'when' };
    const byStatus: ListSpec = { ...base, group: 'status' };
    const cases: [string, ListSpec, typeof none, boolean, string?][] = [
      ['the first counts', base, none, true],
      ['the same list', base, none, false],
      ['by name', { ...base, sort: 'name', dir: 1 }, none, false],
      ['a search', { ...base, filter: { ...ALL, search: 'cafe' } }, none, true],
      ['the search gone', base, none, true],
      ['by status', byStatus, none, true],
      ['a venue row', byStatus, hall, true],
      ['a write', byStatus, hall, true, "UPDATE leads SET score = 51 WHERE id = 's2'"],
      ['nothing new', { ...byStatus, sort: 'when' }, hall, false],
    ];
    try {
      for (const [what, spec, venues, reads, write] of cases) {
        if (write) await fx.handle.execute(write);
        const from = fx.fake.calls.length;
        const counts = await count(spec, venues);
        // The look at what changed is one read; the counts are another.
        expect(fx.fake.calls.slice(from).filter((c) => c.cmd === 'plugin:sql|select').length > 1, what).toBe(reads);
        expect(counts, what).toEqual(await listCounts(spec, venues));
      }
    } finally {
      await fx.handle.execute("UPDATE leads SET score = 50 WHERE id = 's2'");
    }
  });
});

describe('the cost of the reads', () => {
  // The list's reads scan the narrow index, never the rows with their audits.
  it('scans the list index, not the table, for every grouping and order, searching or not', async () => {
    const { listCounts, listWindow } = await import('./listQuery');
    const none = { hidden: new Set<string>(), anchors: [] };
    for (const group of GROUPINGS) {
      for (const sort of SORT_KEYS) {
        const search = sort === 'name' || sort === 'status' ? 'cafe' : '';
        const spec: ListSpec = { filter: { ...ALL, status: 'new', minScore: 10, search }, sort, dir: 1, group };
        const from = fx.fake.calls.length;
        await listCounts(spec, none);
        await listWindow(spec, none, new Set(['0|x']), 0, 50);
        for (const call of fx.fake.calls.slice(from).filter((c) => c.cmd === 'plugin:sql|select')) {
          const plan = (await fx.handle.select<{ detail: string }>(`EXPLAIN QUERY PLAN ${call.args.query}`, call.args.values as never[])).map((r) => r.detail);
          const scans = plan.filter((d) => /^(SCAN|SEARCH) leads\b/.test(d));
          expect(scans.length, `${group} ${sort}: ${plan.join('; ')}`).toBeGreaterThan(0);
          for (const d of scans) expect(d, `${group} ${sort}`).toMatch(/COVERING INDEX leads_(rows|names)\b/);
        }
      }
    }
  });

  it('reads the first rows by score or by name in index order, without sorting every lead', async () => {
    const { listCounts, listWindow } = await import('./listQuery');
    const none = { hidden: new Set<string>(), anchors: [] };
    for (const [group, sort, dir] of [['none', 'score', -1], ['when', 'score', -1], ['none', 'name', 1], ['when', 'name', 1]] as const) {
      const spec: ListSpec = { filter: ALL, sort, dir, group };
      const counts = await listCounts(spec, none);
      const from = fx.fake.calls.length;
      await listWindow(spec, none, new Set(), 0, 2, counts.groups);
      const [call] = fx.fake.calls.slice(from).filter((c) => c.cmd === 'plugin:sql|select');
      const plan = await fx.handle.select<{ id: number; parent: number; detail: string }>(`EXPLAIN QUERY PLAN ${call.args.query}`, call.args.values as never[]);
      const inner = plan.find((r) => r.detail.startsWith('CO-ROUTINE w'))!;
      const steps = plan.filter((r) => r.parent === inner.id).map((r) => r.detail);
      expect(steps.join("; "), `${group} ${sort}`).not.toMatch(/TEMP B-TREE/);
    }
  });

  it('reads the venue rows\' leads through their own index', async () => {
    const { listVenueLeads } = await import('./listQuery');
    const from = fx.fake.calls.length;
    await listVenueLeads();
    const [call] = fx.fake.calls.slice(from).filter((c) => c.cmd === 'plugin:sql|select');
    const plan = (await fx.handle.select<{ detail: string }>(`EXPLAIN QUERY PLAN ${call.args.query}`)).map((r) => r.detail);
    expect(plan.join('; ')).toMatch(/SCAN leads USING INDEX leads_venue_rows/);
  });
});
