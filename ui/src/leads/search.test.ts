import { afterEach, describe, expect, it } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import type { SearchInput } from './search';

const PLACES = 'https://places.googleapis.com/v1/places:searchText';
const GOOGLE_KEY = 'AIzaFakeKey0000000000000000000000000000';
const HOME = { homeLat: 40.0583, homeLng: -74.1371, homeLabel: 'Brick, NJ', homeState: 'NJ' };
const SEVEN = ['restaurants', 'hospitality', 'venues', 'realestate', 'retail', 'products', 'wellness'];
const CTX = {
  google: false,
  keys: { ticketmaster: false, seatgeek: false, serpapi: false },
  homeState: 'NJ',
  fromEmail: '',
  signalMax: 8,
  eventMax: 25,
};

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
});

async function setup(opts: Parameters<typeof servicesFixture>[0] = {}) {
  fx = await servicesFixture({ ...opts, settings: { ...HOME, ...opts.settings } });
  const search = await import('./search');
  const leads = await import('./index');
  const runs = () => fx!.handle.select<Record<string, unknown>>('SELECT search_id, found, added FROM search_runs');
  return { fx, search, leads, http: fx.http, runs };
}

const labels = (plan: unknown) => {
  if (typeof plan === 'string') return plan;
  const p = plan as { mapSteps: { label: string }[]; steps: { label: string }[] };
  return [...p.mapSteps.map((s) => s.label), ...p.steps.map((s) => s.label)];
};

const googlePlace = (id: string, name: string, ratings = 3) => ({
  id,
  displayName: { text: name },
  formattedAddress: `${id} Main St, Brick, NJ 08723, USA`,
  location: { latitude: 40.06, longitude: -74.13 },
  userRatingCount: ratings,
  addressComponents: [{ types: ['country'], shortText: 'US' }],
});

describe('search steps', () => {
  it('cuts seven industries into OpenStreetMap runs of 3, 3 and 1, Google steps after them', async () => {
    const { search } = await setup();
    const input: SearchInput = { industries: SEVEN, mapSearch: true };
    expect(labels(search.planSearch(input, CTX))).toEqual([
      'Restaurants, cafes and bars, Hotels, inns and short-term rentals, Event and wedding venues (OpenStreetMap)',
      'Real estate and interiors, Boutiques and makers, Food, drink and product makers (OpenStreetMap)',
      'Salons, spas and studios (OpenStreetMap)',
    ]);
    const withGoogle = labels(search.planSearch(input, { ...CTX, google: true })) as string[];
    expect(withGoogle).toHaveLength(3 + 21);
    expect(withGoogle.slice(3, 7)).toEqual(['restaurant (Google)', 'cafe (Google)', 'cocktail bar (Google)', 'boutique hotel (Google)']);
    expect(search.googleCallEstimate({ ...input, customIndustries: ['tattoo parlor', ' '], perQuery: 40 })).toBe((21 + 1) * 2);
  });

  it('adds a Claude search for ticket sites without a key, unless the site is already a listing step', async () => {
    const { search } = await setup();
    const events = (platforms: string[], sources: string[]) =>
      labels(search.planSearch({ categories: ['music'], findPlaces: false, findEvents: true, events: { sources, platforms } }, CTX));
    expect(events([], ['ticketmaster', 'seatgeek'])).toEqual([
      'Ticketmaster (searched by Claude, no key)',
      'SeatGeek (searched by Claude, no key)',
    ]);
    expect(events(['ticketmaster'], ['platforms', 'ticketmaster', 'seatgeek'])).toEqual([
      'Ticketmaster listings',
      'SeatGeek (searched by Claude, no key)',
    ]);
    expect(
      labels(
        search.planSearch(
          { categories: ['music'], findPlaces: false, findEvents: true, events: { sources: ['ticketmaster', 'web', 'calendar'], calendarUrls: ['venue.example/cal', ''] } },
          { ...CTX, keys: { ticketmaster: true, seatgeek: false, serpapi: false } },
        ),
      ),
    ).toEqual(['Event listings: concerts and music festivals', 'Ticketmaster listings', 'Calendar page: https://venue.example/cal']);
  });

  it.each<[string, SearchInput, string]>([
    ['nothing on', { categories: [], findPlaces: false, findEvents: false }, 'Turn on businesses, events, or both.'],
    ['events without a place to look', { categories: ['restaurants'], findPlaces: false, findEvents: true, events: { sources: ['web'] } }, 'Pick something with events in it, and at least one place to look (or paste a calendar link).'],
    ['no kind of client', { categories: [], mapSearch: true }, 'Pick at least one kind of client.'],
    ['only a map signal with the map off', { categories: ['restaurants'], mapSearch: false, signals: ['few-reviews'] }, 'Pick at least one signal, or turn the map search back on.'],
  ])('an unusable search (%s) ends before any request and writes nothing', async (_, input, sentence) => {
    const { search, http, runs } = await setup();
    await expect(search.runLeadSearch(input)).rejects.toThrow(sentence);
    expect(http.requests).toEqual([]);
    expect(await runs()).toEqual([]);
  });

  it('needs a home or an area, and ends with the area lookup sentence', async () => {
    const { search, http, runs } = await setup({ settings: { homeLat: null, homeLng: null } });
    await expect(search.runLeadSearch({ industries: ['restaurants'] })).rejects.toThrow(search.NO_AREA);
    http.on('GET', 'https://nominatim.openstreetmap.org/search', { body: [] });
    await expect(search.runLeadSearch({ industries: ['restaurants'], area: 'Nowhere, ZZ' })).rejects.toThrow("Couldn't find that place");
    expect(await runs()).toEqual([]);
  });
});

describe('running a search', () => {
  it('skips later OpenStreetMap steps after a failure, still runs Google and records the run', async () => {
    const { search, http, runs, fx } = await setup({ secrets: { google_api_key: GOOGLE_KEY }, settings: { useGooglePlaces: true } });
    http.on('POST', /overpass|mail\.ru/, { status: 504, body: '' });
    http.on('POST', PLACES, { body: { places: [googlePlace('g1', 'Harbor Cafe'), googlePlace('g2', 'Old Mill', 40)] } });
    const seen: string[] = [];
    const result = await search.runLeadSearch(
      { industries: [], customIndustries: ['a', 'b', 'c', 'd'], onlyFewReviews: true },
      (p) => seen.push(`${p.done}/${p.total} ${p.current}`),
      { savedId: 'saved1' },
    );
    // One failing step tries every server (and the first again); the second OpenStreetMap step asks nothing.
    expect(http.requests.filter((r) => r.url !== PLACES)).toHaveLength(5);
    expect(http.requestsTo('POST', PLACES)).toHaveLength(4);
    expect(seen.slice(0, 3)).toEqual(['0/6 a, b, c (OpenStreetMap)', '1/6 d (OpenStreetMap)', '2/6 a (Google)']);
    expect(seen.at(-1)).toBe('6/6 ');
    // The 40-review place is dropped; the other is found by four steps but stored once.
    expect(result).toMatchObject({ found: 4, added: 1, mapFailed: 2, mapTotal: 6 });
    expect(result.notes[0]).toBe("2 of 6 map searches didn't finish: OpenStreetMap's search server is busy right now. Try again in a minute.");
    expect(await runs()).toEqual([{ search_id: 'saved1', found: 4, added: 1 }]);
    expect(fx.clock.waits).not.toContain(1200);
  });

  it('keeps going past a failing trademark step, and writes the run when every step failed', async () => {
    const { search, runs } = await setup({
      secrets: { uspto_api_key: 'uspto-fake-key-0000' },
      settings: { homeLat: 41.14, homeLng: -104.82, homeLabel: 'Cheyenne, WY', homeState: 'WY' },
      commands: {
        uspto_trademarks_day: () => {
          throw 'The trademark download failed: 503';
        },
      },
    });
    const result = await search.runLeadSearch({ categories: ['restaurants'], mapSearch: false, signals: ['trademark', 'registration'] });
    expect(result.notes[0]).toBe('USPTO trademark filings: The trademark download failed: 503');
    expect(result.notes[1]).toMatch(/^New business filings: no free feed covers Cheyenne, WY/);
    expect(result).toMatchObject({ found: 0, added: 0, mapFailed: 0, mapTotal: 0 });
    expect(await runs()).toEqual([{ search_id: null, found: 0, added: 0 }]);
  });

  it('says the map search was skipped when every map step failed, with the key cut from the message', async () => {
    const { search, http } = await setup({ secrets: { google_api_key: GOOGLE_KEY }, settings: { useGooglePlaces: true } });
    http.on('POST', PLACES, { status: 400, body: { error: { message: `API key not valid: key=${GOOGLE_KEY}` } } });
    const result = await search.runLeadSearch({ categories: [], customIndustries: ['x'], mapSearch: true }).catch((e) => e);
    // The custom industry makes one OpenStreetMap step (unscripted: it fails) and one Google step.
    expect(result.notes[0]).toMatch(/^The map search was skipped: API key not valid: key=••••$/);
    expect(JSON.stringify(result)).not.toContain(GOOGLE_KEY);
  });

  it('ends the run after a database failure and still closes the import bracket', async () => {
    const { search, http, leads, fx } = await setup({ secrets: { google_api_key: GOOGLE_KEY }, settings: { useGooglePlaces: true } });
    http.on('POST', /overpass|mail\.ru/, { status: 504, body: '' });
    http.on('POST', PLACES, async () => {
      await fx.handle.execute('DROP TABLE leads');
      return { body: { places: [googlePlace('g1', 'Harbor Cafe')] } };
    });
    await expect(search.runLeadSearch({ categories: [], customIndustries: ['a'] })).rejects.toThrow();
    expect(await fx.handle.select('SELECT * FROM search_runs')).toEqual([]);
    // A fresh bracket builds its duplicate index again: the failed run's bracket was closed.
    const before = fx.sql.calls.length;
    await leads.beginImport().catch(() => {});
    leads.endImport();
    expect(fx.sql.calls.slice(before).some((c) => /FROM leads/.test(String(c.args.query ?? '')))).toBe(true);
  });
});
