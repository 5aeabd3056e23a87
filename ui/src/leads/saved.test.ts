import { afterEach, describe, expect, it, vi } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing/services';

// Times are America/Denver, the suite's zone: MDT (UTC-6) until 1 November 2026, MST (UTC-7) after.
const HOME = { homeLat: 39.74, homeLng: -104.99, homeLabel: 'Denver, CO', homeState: 'CO', scheduleHour: 7 };
const OSM = { version: 0.6, elements: [{ type: 'node', id: 1, lat: 39.75, lon: -104.98, tags: { name: 'Corner Cafe', amenity: 'cafe' } }] };

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
  vi.useRealTimers();
});

async function setup(at: string) {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(at));
  fx = await servicesFixture({ settings: HOME });
  const saved = await import('./saved');
  const row = async (id: string) =>
    (await fx!.handle.select<Record<string, unknown>>('SELECT last_run_at, next_run_at, last_note FROM searches WHERE id = $1', [id]))[0];
  return { fx, saved, http: fx.http, row };
}

describe('nextRunAt', () => {
  it.each([
    ['daily before the hour is today', 'daily', '2026-06-15T06:30:00-06:00', '2026-06-15T13:00:00.000Z'],
    ['daily at the hour is tomorrow', 'daily', '2026-06-15T07:00:00-06:00', '2026-06-16T13:00:00.000Z'],
    ['Monday on a Monday after the hour is next Monday', 'weekly-1', '2026-06-15T08:00:00-06:00', '2026-06-22T13:00:00.000Z'],
    ['daily across the fall change keeps 07:00 local', 'daily', '2026-10-31T08:00:00-06:00', '2026-11-01T14:00:00.000Z'],
    ['Sunday from a Saturday across the change', 'weekly-0', '2026-10-31T06:00:00-06:00', '2026-11-01T14:00:00.000Z'],
    ['daily across the spring change', 'daily', '2026-03-07T09:00:00-07:00', '2026-03-08T13:00:00.000Z'],
    ['off', 'off', '2026-06-15T06:30:00-06:00', null],
  ])('%s', async (_, schedule, at, next) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(at));
    const { nextRunAt } = await import('./saved');
    expect(nextRunAt(schedule, 7)).toBe(next);
  });
});

describe('saved searches', () => {
  it('saves unscheduled, schedules from the hour and lists oldest first with the last run', async () => {
    const { saved, row } = await setup('2026-06-15T06:30:00-06:00');
    const a = await saved.saveSearch('  ', { industries: ['restaurants'] });
    vi.setSystemTime(new Date('2026-06-15T06:31:00-06:00'));
    const b = await saved.saveSearch('Cafes', { industries: ['restaurants'] });
    await saved.updateSearch(b, { schedule: 'daily', autoAudit: true });
    expect((await row(b)).next_run_at).toBe('2026-06-15T13:00:00.000Z');
    await fx!.handle.execute("INSERT INTO search_runs (id, search_id, at, found, added) VALUES ('r1', $1, '2026-06-01T00:00:00.000Z', 9, 4), ('r2', $1, '2026-06-02T00:00:00.000Z', 3, 2)", [b]);
    const list = await saved.listSavedSearches();
    expect(list.map((s) => [s.id, s.name, s.schedule, s.autoAudit, s.lastAdded])).toEqual([
      [a, 'Saved search', 'off', false, null],
      [b, 'Cafes', 'daily', true, 2],
    ]);
    await fx!.store.settings.saveSettings({ scheduleHour: 9 });
    await saved.rescheduleSearches();
    expect((await row(b)).next_run_at).toBe('2026-06-15T15:00:00.000Z');
    expect((await row(a)).next_run_at).toBeNull();
  });

  it('moves the next run on before the search starts and records the run under the search', async () => {
    const { saved, http, row } = await setup('2026-06-15T07:00:05-06:00');
    const id = await saved.saveSearch('Cafes', { industries: ['restaurants'] });
    await fx!.handle.execute("UPDATE searches SET schedule = 'daily', next_run_at = '2026-06-15T13:00:00.000Z' WHERE id = $1", [id]);
    let during: unknown = null;
    http.on('POST', 'https://overpass-api.de/api/interpreter', async () => {
      during = (await row(id)).next_run_at;
      return { body: OSM };
    });
    const [first, again] = [saved.runDueSearches(), saved.runDueSearches()];
    expect(again).toBe(first);
    expect(await first).toEqual([{ name: 'Cafes', added: 1, queued: 0, note: undefined }]);
    expect(during).toBe('2026-06-16T13:00:00.000Z');
    expect(await row(id)).toEqual({ last_run_at: '2026-06-15T13:00:05.000Z', next_run_at: '2026-06-16T13:00:00.000Z', last_note: '' });
    expect(await fx!.handle.select('SELECT search_id, found, added FROM search_runs')).toEqual([{ search_id: id, found: 1, added: 1 }]);
    // Not due any more: a second round runs nothing.
    expect(await saved.runDueSearches()).toEqual([]);
  });

  it('retries an hour later when every map step failed, and a failing search never stops the round', async () => {
    const { saved, http, row } = await setup('2026-06-15T07:02:00-06:00');
    http.on('POST', /overpass|mail\.ru/, { status: 504, body: '' });
    const broken = await saved.saveSearch('Nothing', { categories: [], findPlaces: false, findEvents: false });
    const down = await saved.saveSearch('Cafes', { industries: ['restaurants'] });
    for (const id of [broken, down]) {
      await fx!.handle.execute("UPDATE searches SET schedule = 'daily', next_run_at = '2026-06-15T13:00:00.000Z' WHERE id = $1", [id]);
    }
    const results = await saved.runDueSearches();
    expect(results).toEqual([
      { name: 'Nothing', added: 0, queued: 0, error: 'Turn on businesses, events, or both.' },
      { name: 'Cafes', added: 0, queued: 0, note: expect.stringMatching(/^The map search was skipped: /) },
    ]);
    expect(await row(broken)).toMatchObject({ next_run_at: '2026-06-16T13:00:00.000Z', last_note: 'Failed: Turn on businesses, events, or both.' });
    expect(await row(down)).toMatchObject({ next_run_at: '2026-06-15T14:02:00.000Z', last_note: expect.stringMatching(/^The map search was skipped/) });
  });

  it('keeps what a search added when handing the new leads to the half-price audit fails', async () => {
    const { saved, http, row } = await setup('2026-06-15T07:00:05-06:00');
    http.on('POST', 'https://overpass-api.de/api/interpreter', { body: OSM });
    const id = await saved.saveSearch('Cafes', { industries: ['restaurants'] });
    await fx!.handle.execute("UPDATE searches SET schedule = 'daily', auto_audit = 1, next_run_at = '2026-06-15T13:00:00.000Z' WHERE id = $1", [id]);
    const [result] = await saved.runDueSearches();
    expect(result).toMatchObject({ name: 'Cafes', added: 1, queued: 0, auditNote: expect.stringMatching(new RegExp(`^${saved.AUDIT_HANDOFF_FAILED}.+`)) });
    expect(result.error).toBeUndefined();
    expect((await row(id)).last_note).toBe(result.auditNote);
    expect(await fx!.handle.select('SELECT name, status FROM leads')).toEqual([{ name: 'Corner Cafe', status: 'new' }]);
  });

  it('counts new leads per search since a time, leaving out deleted searches', async () => {
    const { saved } = await setup('2026-06-15T12:00:00Z');
    const a = await saved.saveSearch('Cafes', {});
    const b = await saved.saveSearch('Venues', {});
    await fx!.handle.execute(
      `INSERT INTO search_runs (id, search_id, at, found, added) VALUES
        ('r1', $1, '2026-06-15T01:00:00.000Z', 5, 2), ('r2', $1, '2026-06-15T02:00:00.000Z', 5, 1),
        ('r3', $1, '2026-06-13T02:00:00.000Z', 5, 7), ('r4', $2, '2026-06-15T03:00:00.000Z', 4, 3),
        ('r5', NULL, '2026-06-15T03:00:00.000Z', 4, 3)`,
      [a, b],
    );
    expect(await saved.searchesAddedSince('2026-06-14T12:00:00.000Z')).toEqual([
      { name: 'Cafes', added: 3 },
      { name: 'Venues', added: 3 },
    ]);
    await saved.deleteSearch(b);
    expect(await saved.searchesAddedSince('2026-06-14T12:00:00.000Z')).toEqual([{ name: 'Cafes', added: 3 }]);
    expect(await fx!.handle.select('SELECT COUNT(*) AS n FROM search_runs')).toEqual([{ n: 5 }]);
  });
});
