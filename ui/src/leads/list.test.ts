// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { localDay } from './area';
import {
  PREF_KEYS,
  buildRows,
  filterLeads,
  groupRows,
  readViewPrefs,
  sortLeads,
  townOf,
  type ListRow,
  type SortKey,
} from './list';
import { rowToLead } from './store';
import type { Lead } from './types';
import type { VenueGroup } from './venues';
import { leadsFixture, type LeadsFixture } from './testing/fixture';

const day = (offset: number) => localDay(new Date(Date.now() + offset * 86_400_000));

function lead(id: string, cols: Record<string, unknown> = {}, event?: { start: string; end?: string | null; venue?: string }): Lead {
  return rowToLead({
    id,
    name: id,
    status: 'new',
    score: 0,
    ...cols,
    event: event ? JSON.stringify({ type: 'festival', venue: '', organizer: '', url: '', source: 'web', pastPhotosUrl: null, recurring: false, end: null, ...event }) : null,
  });
}

const ids = (ls: readonly Lead[]) => ls.map((l) => l.id);
const ALL = { status: '', minScore: 0, search: '', showPast: false };

describe('filtering and sorting the list', () => {
  const soon = lead('soon', { score: 40 }, { start: `${day(3)}T19:00:00` });
  const later = lead('later', { score: 60 }, { start: `${day(20)}T19:00:00` });
  const undated = lead('undated', { score: 80, distance_km: 5 });
  const past = lead('past', { score: 50, status: 'closed', distance_km: 1 }, { start: `${day(-5)}T19:00:00` });
  const leads = [soon, later, undated, past];

  it.each<[string, SortKey, 1 | -1, string[]]>([
    ['When ascending puts undated leads last', 'when', 1, ['soon', 'later', 'undated']],
    ['When descending puts undated leads first', 'when', -1, ['undated', 'later', 'soon']],
    ['Distance ascending puts unknown distances last, ties by score', 'distance', 1, ['undated', 'later', 'soon']],
    ['Score descending', 'score', -1, ['undated', 'later', 'soon']],
    ['Name in locale order', 'name', 1, ['later', 'soon', 'undated']],
  ])('%s', (_, key, dir, expected) => {
    expect(ids(sortLeads(filterLeads(leads, ALL), key, dir))).toEqual(expected);
  });

  it.each<[string, Partial<typeof ALL>, string[]]>([
    ['past events are hidden by default', {}, ['soon', 'later', 'undated']],
    ['"Show past events" shows them', { showPast: true }, ['soon', 'later', 'undated', 'past']],
    ['the "closed" filter shows past events without the box', { status: 'closed' }, ['past']],
    ['minimum score', { minScore: 60 }, ['later', 'undated']],
  ])('%s', (_, f, expected) => {
    expect(ids(filterLeads(leads, { ...ALL, ...f }))).toEqual(expected);
  });

  it('searches name, industry, address and tag values without regard to case', () => {
    const tagged = lead('a', { tags: JSON.stringify([{ group: 'signal', value: 'Grand Opening', trigger: true }]) });
    const placed = lead('b', { address: '1 Main St, Tempe, AZ' });
    const kind = lead('c', { industry: 'Bakeries' });
    const all = [tagged, placed, kind];
    expect(ids(filterLeads(all, { ...ALL, search: 'grand' }))).toEqual(['a']);
    expect(ids(filterLeads(all, { ...ALL, search: 'TEMPE' }))).toEqual(['b']);
    expect(ids(filterLeads(all, { ...ALL, search: 'baker' }))).toEqual(['c']);
  });

  // A bare date is that day here, not midnight UTC (the evening before, in US zones).
  it('reads a start without a time as that local day, in order and in its group', () => {
    const tonight = lead('tonight', {}, { start: `${day(0)}T19:00:00` });
    const allDay = lead('all-day', {}, { start: day(0) });
    const tomorrow = lead('tomorrow', {}, { start: day(1) });
    expect(ids(sortLeads([tomorrow, tonight, allDay], 'when', 1))).toEqual(['all-day', 'tonight', 'tomorrow']);
    const rows = [allDay, tomorrow].map((l) => ({ kind: 'lead', lead: l }) as ListRow);
    expect(groupRows(rows, 'when').map((g) => [g.label, g.count])).toEqual([['This week', 2]]);
  });

  it('sorts by status in pipeline order', () => {
    const a = lead('a', { status: 'sent' });
    const b = lead('b', { status: 'new' });
    const c = lead('c', { status: 'audited' });
    expect(ids(sortLeads([a, b, c], 'status', 1))).toEqual(['b', 'c', 'a']);
  });
});

describe('venue rows', () => {
  const one = lead('solo', {}, { start: `${day(5)}T20:00:00`, venue: 'Hall A' });
  const e1 = lead('e1', {}, { start: `${day(4)}T20:00:00`, venue: 'The Roxy' });
  const e2 = lead('e2', {}, { start: `${day(9)}T20:00:00`, venue: 'Roxy' });
  const plain = lead('plain');
  const groups: VenueGroup[] = [
    { key: 'hall', venue: 'Hall A', events: [one], venueLead: null },
    { key: 'roxy', venue: 'The Roxy', events: [e1, e2], venueLead: null },
  ];
  const summary = (rows: ListRow[]) => rows.map((r) => (r.kind === 'venue' ? `venue ${r.group.venue} ${r.events.length}` : `${r.sub ? 'sub ' : ''}${r.lead.id}`));

  it('one event is a plain row; two at a venue are one venue row, with their events when opened', () => {
    const shown = [plain, one, e1, e2];
    expect(summary(buildRows(shown, groups, new Set()))).toEqual(['plain', 'solo', 'venue The Roxy 2']);
    expect(summary(buildRows(shown, groups, new Set(['roxy'])))).toEqual(['plain', 'solo', 'venue The Roxy 2', 'sub e1', 'sub e2']);
  });

  it('a group keeps only its shown events, and a group with none shown leaves no row', () => {
    expect(summary(buildRows([plain, e2], groups, new Set()))).toEqual(['plain', 'venue The Roxy 1']);
    expect(summary(buildRows([plain], groups, new Set()))).toEqual(['plain']);
  });

  it('groups by date; the venue row counts its events and keeps its sub-rows', () => {
    const grouped = groupRows(buildRows([plain, one, e1, e2], groups, new Set(['roxy'])), 'when');
    expect(grouped.map((g) => [g.label, g.count, summary(g.rows)])).toEqual([
      ['This week', 3, ['solo', 'venue The Roxy 2', 'sub e1', 'sub e2']],
      ['Venues and ongoing (no date)', 1, ['plain']],
    ]);
  });

  it('groups towns by name with "No town" last', () => {
    const rows = ['1 A St, DENVER, CO 80202, USA', '', '2 B St, Boulder, CO'].map((address, i) => ({ kind: 'lead', lead: lead(`t${i}`, { address }) }) as ListRow);
    expect(groupRows(rows, 'town').map((g) => g.label)).toEqual(['Boulder', 'Denver', 'No town']);
  });
});

describe('townOf', () => {
  it.each([
    ['100 Main St, SANTA FE, NM 87501, USA', 'Santa Fe'],
    ['Larimer St, Denver, CO', 'Denver'],
    ['Tempe, AZ 85281, United States of America', 'Tempe'],
    ['80202', ''],
    ['', ''],
  ])('%s → %s', (address, town) => {
    expect(townOf(address)).toBe(town);
  });
});

describe('view preferences', () => {
  afterEach(() => localStorage.clear());

  it('a stored value outside its list counts as absent', () => {
    localStorage.setItem(PREF_KEYS.view, 'globe');
    localStorage.setItem(PREF_KEYS.group, 'town');
    localStorage.setItem(PREF_KEYS.sort, 'colour');
    localStorage.setItem(PREF_KEYS.dir, 'sideways');
    expect(readViewPrefs()).toEqual({ view: 'list', group: 'town', sort: 'score', dir: -1 });
    localStorage.setItem(PREF_KEYS.sort, 'name');
    expect(readViewPrefs().dir).toBe(1);
  });
});

describe('the list query', () => {
  let fx: LeadsFixture | null = null;
  afterEach(() => {
    fx?.fake.dispose();
    fx = null;
  });

  it('leaves the audit JSON out but keeps whether a lead was audited', async () => {
    fx = await leadsFixture();
    await fx.addLead({ id: 'a', score: 70, audit: JSON.stringify({ findings: [{ check: 'hero', severity: 'high', observation: 'x'.repeat(5000) }] }) });
    await fx.addLead({ id: 'b', score: 10 });
    const { listLeadsForList } = await import('./list');
    const leads = await listLeadsForList();
    expect(leads.map((l) => [l.id, l.audit])).toEqual([
      ['a', {}],
      ['b', null],
    ]);
  });

  it('reads only the leads of the given statuses, a lead without one counting as new, up to the limit', async () => {
    fx = await leadsFixture();
    const rows: [string, string | null, number][] = [
      ['a', 'audited', 90], ['b', 'new', 80], ['c', null, 70], ['d', 'drafted', 60], ['e', 'sent', 50], ['f', 'audited', 40],
    ];
    for (const [id, status, score] of rows) await fx.addLead({ id, status, score });
    const { listLeadsForList } = await import('./list');
    const ids = async (only: Parameters<typeof listLeadsForList>[0]) => (await listLeadsForList(only)).map((l) => l.id);
    expect(await ids({ statuses: ['audited', 'drafted'] })).toEqual(['a', 'd', 'f']);
    expect(await ids({ statuses: ['audited', 'drafted'], limit: 2 })).toEqual(['a', 'd']);
    expect(await ids({ statuses: ['new'] })).toEqual(['b', 'c']);
    expect(await ids({})).toEqual(['a', 'b', 'c', 'd', 'e', 'f']);
  });
});

describe("a venue row's dates", () => {
  // The day as the row writes it, and an event lead on that day (or without a date).
  const shown = (start: string) => new Date(`${start}T12:00:00`).toLocaleDateString('en-US', { weekday: 'short', month: 'short', day: 'numeric' });
  const at = (start: string | null) => lead(`e${start}`, {}, { start: start ?? '' });
  const [a, b, c, d] = [day(1), day(2), day(9), day(40)];
  it.each<[string, (string | null)[], string]>([
    ['none', [], ''],
    ['one', [a], shown(a)],
    ['two', [a, b], `${shown(a)} and ${shown(b)}`],
    ['three', [a, b, c], `${shown(a)}, ${shown(b)} and ${shown(c)}`],
    ['undated ones left out, the rest counted', [null, a, b, null, c, d, d], `${shown(a)}, ${shown(b)}, ${shown(c)} and 2 more`],
    ['only undated', [null, null], ''],
  ])('%s', async (_, starts, text) => {
    const { venueDatesText } = await import('./LeadRows');
    expect(venueDatesText(starts.map(at))).toBe(text);
  });
});
