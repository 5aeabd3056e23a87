import { afterEach, describe, expect, it, vi } from 'vitest';
import { servicesFixture, type ServicesFixture, type ServicesOptions } from '../testing/services';
import type { TrademarkRecord } from './trademarks';
import type { SearchArea } from './area';
import { nominatimTowns } from './testing/nominatim';

const USPTO_KEY = 'uspto-test-0000000000000000fake';
const BRICK = { lat: 40.0583, lng: -74.1371 };
const AREA: SearchArea = { areaLabel: 'Brick, NJ', ...BRICK, state: 'NJ', radiusKm: 40, industries: ['restaurants'] };

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
  vi.useRealTimers();
});

type DayAnswer = TrademarkRecord[] | null | Error;

/** The command scripted per day ("YYMMDD"); days not given answer an empty list. */
async function setup(days: Record<string, DayAnswer> = {}, options: ServicesOptions = {}) {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2026-12-15T12:00:00Z'));
  const calls: Record<string, unknown>[] = [];
  fx = await servicesFixture({
    secrets: { uspto_api_key: USPTO_KEY },
    settings: { homeLat: BRICK.lat, homeLng: BRICK.lng },
    ...options,
    commands: {
      uspto_trademarks_day: (args) => {
        calls.push(args);
        const answer = days[String(args.day)];
        if (answer instanceof Error) throw answer.message;
        return answer === undefined ? [] : answer;
      },
    },
  });
  // Towns near Brick, and Camden far away.
  nominatimTowns(fx.http, { 'Brick, NJ': ['40.0583', '-74.1371'], 'Toms River, NJ': ['39.9537', '-74.1979'], 'Camden, NJ': ['39.9259', '-75.1196'] });
  const tm = await import('./trademarks');
  const leads = () =>
    fx!.handle.select<Record<string, unknown>>(
      'SELECT place_id, name, address, industry, stage, tags, notes, contact_name, types, maps_url, distance_km FROM leads ORDER BY place_id',
    );
  const dayRows = () => fx!.handle.select<{ key: string; found: number }>('SELECT key, found FROM uspto_days ORDER BY key DESC');
  return { fx, tm, calls, leads, dayRows };
}

let serial = 97000000;
function filing(over: Partial<TrademarkRecord> = {}): TrademarkRecord {
  serial += 1;
  return {
    serial: String(serial),
    filingDate: '20261210',
    mark: 'HARBOR BREAD',
    drawingCode: '4000',
    owner: 'HARBOR BAKERY LLC',
    entityType: '16',
    address: '12 MAIN ST',
    city: 'BRICK',
    state: 'NJ',
    postcode: '08723',
    goods: 'Bread; pastries',
    classes: ['030'],
    ...over,
  };
}

describe('titleCase', () => {
  it.each([
    ['HARBOR BAKERY LLC', 'Harbor Bakery LLC'],
    ["o'brien & co ltd", "O'Brien & CO LTD"],
    ['acme inc.', 'Acme INC.'],
    ['coastal coffee company', 'Coastal Coffee Company'],
    ['café élan', 'Café Élan'],
  ])('%s → %s', async (input, output) => {
    const tm = await import('./trademarks');
    expect(tm.titleCase(input)).toBe(output);
  });
});

describe('findTrademarkLeads', () => {
  it('asks for a key or a state before calling anything', async () => {
    const { tm, calls } = await setup({}, { secrets: {} });
    expect(await tm.findTrademarkLeads(AREA)).toEqual({ found: 0, added: 0, note: 'Trademarks: add your USPTO API key in Settings → Integrations.' });
    const { tm: t2, calls: c2 } = await setup();
    expect(await t2.findTrademarkLeads({ ...AREA, state: '' })).toEqual({
      found: 0,
      added: 0,
      note: "Trademarks: couldn't tell which state to search. Set your home location.",
    });
    expect([...calls, ...c2]).toEqual([]);
  });

  it('reads each day once, keeps the newest filing per owner in the chosen classes, and stores the nearby ones', async () => {
    const newest = filing({ serial: '98111111', filingDate: '20261211', mark: 'HARBOR BREAD' });
    const older = filing({ filingDate: '20261209', owner: 'Harbor Bakery LLC', mark: 'HARBOR ROLLS' });
    const shirts = filing({ owner: 'SHIRT CO', classes: ['025'] });
    const logo = filing({ serial: '98222222', mark: '', drawingCode: '3000', owner: 'JANE DOE', entityType: '01', city: 'TOMS RIVER', address: '', postcode: '', goods: '', classes: ['043', '030'] });
    const far = filing({ owner: 'FAR FOODS', city: 'CAMDEN' });
    const noCity = filing({ owner: 'NOWHERE FOODS', city: '' });
    const { tm, calls, leads, dayRows } = await setup({
      '261214': null,
      '261213': null,
      '261212': null,
      '261211': null,
      '261210': [newest, shirts, far],
      '261209': [older, logo, noCity],
    });
    const lines: string[] = [];
    const result = await tm.findTrademarkLeads(AREA, (l) => lines.push(l));
    expect(result).toEqual({ found: 2, added: 2 });
    expect(calls[0]).toEqual({ day: '261214', state: 'NJ', since: '20261208' });
    expect(calls.map((c) => c.day)).toEqual(['261214', '261213', '261212', '261211', '261210', '261209', '261208']);
    expect(lines.slice(0, 2)).toEqual(['USPTO filings for Dec 14', 'USPTO filings for Dec 13']);
    expect(lines).toContain('Placing trademark owners on the map (1 of 4)');
    // The newest three days are asked again next time; a missing older file is not.
    expect(await dayRows()).toEqual([
      { key: 'NJ:261211', found: 0 },
      { key: 'NJ:261210', found: 3 },
      { key: 'NJ:261209', found: 3 },
      { key: 'NJ:261208', found: 0 },
    ]);

    const [bread, jane] = await leads();
    expect(bread).toMatchObject({
      place_id: 'uspto:98111111',
      name: 'Harbor Bread',
      address: '12 Main St, Brick, NJ 08723, USA',
      industry: 'Restaurants, cafes and bars',
      stage: 'new',
      contact_name: '',
      types: '["class 030"]',
      maps_url: 'https://tsdr.uspto.gov/#caseNumber=98111111&caseType=SERIAL_NO&searchType=statusSearch',
      distance_km: 0,
    });
    expect(JSON.parse(String(bread.tags)).map((t: { value: string }) => t.value)).toEqual(['Trademark', 'No logo filed']);
    expect(bread.notes).toBe(
      'Trademark filed 2026-12-11: "HARBOR BREAD", words only (no logo filed), serial 98111111, by Harbor Bakery LLC. Classes 030. Covers: Bread; pastries https://tsdr.uspto.gov/#caseNumber=98111111&caseType=SERIAL_NO&searchType=statusSearch',
    );
    expect(jane).toMatchObject({ name: 'Jane Doe', address: 'Toms River, NJ, USA', contact_name: 'Jane Doe' });
    expect(JSON.parse(String(jane.tags)).map((t: { value: string }) => t.value)).toEqual(['Trademark']);
    expect(jane.notes).toMatch(/^Trademark filed 2026-12-10: "\(design only\)" with a design\/logo, serial 98222222, by Jane Doe\. Classes 043, 030\. https:/);

    // A second search asks only the three newest days again.
    calls.length = 0;
    expect(await tm.findTrademarkLeads(AREA)).toEqual({
      found: 0,
      added: 0,
      note: 'Trademarks: no new filings in your state for the days checked (days already checked are skipped).',
    });
    expect(calls.map((c) => c.day)).toEqual(['261214', '261213', '261212']);
  });

  it('keeps every class for custom industries and names a filing outside the chosen ones', async () => {
    const { tm, leads } = await setup({ '261214': [filing({ owner: 'SHIRT CO', mark: 'SHIRTY', classes: ['025'] })] });
    expect(await tm.findTrademarkLeads({ ...AREA, customIndustries: ['screen printers'] })).toEqual({ found: 1, added: 1 });
    expect((await leads())[0]).toMatchObject({ name: 'Shirty', industry: 'Trademark filing' });
  });

  it('places at most 150 owners per search', async () => {
    const many = Array.from({ length: 160 }, (_, i) => filing({ owner: `OWNER ${i}`, mark: `MARK ${i}` }));
    const { tm, leads } = await setup({ '261214': many });
    const lines: string[] = [];
    expect(await tm.findTrademarkLeads(AREA, (l) => lines.push(l))).toEqual({ found: 150, added: 150 });
    expect(await leads()).toHaveLength(150);
    expect(lines.filter((l) => l.startsWith('Placing'))).toHaveLength(15);
    expect(lines).toContain('Placing trademark owners on the map (141 of 150)');
  });

  it('stores and records the days read before a failing day, then reports the failure', async () => {
    const rateLimited = 'The USPTO is rate-limiting requests. Try again in a few minutes.';
    const { tm, leads, dayRows, calls } = await setup({
      '261214': [filing({ owner: 'ONE', mark: 'ONE' })],
      '261213': [filing({ owner: 'TWO', mark: 'TWO' })],
      '261212': [],
      '261211': [filing({ owner: 'FOUR', mark: 'FOUR' })],
      '261210': new Error(rateLimited),
    });
    await expect(tm.findTrademarkLeads(AREA)).rejects.toThrow(rateLimited);
    expect((await leads()).map((l) => l.name).sort()).toEqual(['Four', 'One', 'Two']);
    expect(await dayRows()).toEqual([
      { key: 'NJ:261214', found: 1 },
      { key: 'NJ:261213', found: 1 },
      { key: 'NJ:261212', found: 0 },
      { key: 'NJ:261211', found: 1 },
    ]);
    // The next search starts at the day that failed.
    calls.length = 0;
    await expect(tm.findTrademarkLeads(AREA)).rejects.toThrow(rateLimited);
    expect(calls.map((c) => c.day)).toEqual(['261210']);
  });
});
