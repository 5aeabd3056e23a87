import { afterEach, describe, expect, it } from 'vitest';
import { CommandError } from '../shell/errors';
import { servicesFixture, type ServicesFixture, type ServicesOptions } from '../testing/services';

const PLACES = 'https://places.googleapis.com/v1/places:searchText';
const GOOGLE_KEY = 'AIzaTest000000000000fakeplaceskey';
const HOME = { lat: 40.0583, lng: -74.1371 };

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
});

async function setup(options: ServicesOptions = {}) {
  fx = await servicesFixture(options);
  const places = await import('./places');
  return { fx, places, http: fx.http, clock: fx.clock };
}

const decoded = (body: string | null) => decodeURIComponent(String(body).replace(/^data=/, ''));

// Overpass's JSON answer shape.
const osm = (elements: unknown[], extra: Record<string, unknown> = {}) => ({
  version: 0.6,
  generator: 'Overpass API',
  osm3s: { timestamp_osm_base: '2026-12-15T10:00:00Z' },
  elements,
  ...extra,
});

describe('Overpass query', () => {
  it('asks one group within 60 km with the wider timeouts', async () => {
    const { places, http } = await setup();
    http.on('POST', places.OVERPASS_SERVERS[0], { body: osm([]) });
    await places.searchOverpass([{ industry: 'Restaurants', industryId: 'restaurants' }], { ...HOME, radiusKm: 60, maxResults: 20 });
    const [req] = http.requests;
    expect(decoded(req.body)).toBe(
      [
        '[out:json][timeout:120];',
        '(',
        'nwr["amenity"~"^(restaurant|bar|cafe|pub|biergarten|ice_cream)$"]["name"](around:60000,40.0583,-74.1371);',
        ')->.g0;',
        '.g0 out center tags 60;',
      ].join('\n'),
    );
    expect(req.headers['content-type']).toBe('application/x-www-form-urlencoded');
    expect(req.headers['user-agent']).toBe('TOLVANDREKSA/1.0 (photography lead finder)');
    expect(req.connectTimeout).toBe(20000);
    expect(places.overpassPlan([{ industry: 'R', industryId: 'restaurants' }], { ...HOME, radiusKm: 60, maxResults: 20 })?.timeoutMs).toBe(105000);
    expect(places.overpassPlan([{ industry: 'R', industryId: 'restaurants' }], { ...HOME, radiusKm: 40, maxResults: 20 })?.timeoutMs).toBe(45000);
  });

  it('asks three groups in one query, caps 300 km at 150 miles and searches a typed industry in the singular', async () => {
    const { places, http } = await setup();
    http.on('POST', places.OVERPASS_SERVERS[0], { body: osm([]) });
    const groups = [
      { industry: 'Restaurants', industryId: 'restaurants' },
      { industry: 'Venues', industryId: 'venues' },
      { industry: 'FLORISTS', keyword: 'FLORISTS' },
      { industry: 'Nothing', keyword: '.*' },
    ];
    const opts = { ...HOME, radiusKm: 300, maxResults: 30, contact: 'me@studio.example' };
    await places.searchOverpass(groups, opts);
    const around = '["name"](around:241402,40.0583,-74.1371);';
    expect(decoded(http.requests[0].body)).toBe(
      [
        '[out:json][timeout:150];',
        '(',
        `nwr["amenity"~"^(restaurant|bar|cafe|pub|biergarten|ice_cream)$"]${around}`,
        ')->.g0;',
        '.g0 out center tags 90;',
        '(',
        `nwr["amenity"="events_venue"]${around}`,
        `nwr["craft"="winery"]${around}`,
        `nwr["tourism"="wine_cellar"]${around}`,
        ')->.g1;',
        '.g1 out center tags 90;',
        '(',
        `nwr["name"~"florist",i]${around}`,
        `nwr["cuisine"~"florist",i]${around}`,
        `nwr["shop"~"florist",i]${around}`,
        `nwr["craft"~"florist",i]${around}`,
        `nwr["amenity"~"florist",i]${around}`,
        ')->.g2;',
        '.g2 out center tags 90;',
      ].join('\n'),
    );
    expect(http.requests[0].headers['user-agent']).toBe('TOLVANDREKSA/1.0 (photography lead finder; me@studio.example)');
    expect(places.overpassPlan(groups, opts)?.timeoutMs).toBe(135000);
    // No group with filters: nothing is asked.
    expect(await places.searchOverpass([{ industry: 'x', keyword: '  ' }], opts)).toEqual([]);
    expect(http.requests).toHaveLength(1);
  });
});

describe('Overpass results', () => {
  it('turns elements into finds: first matching group, once, named, open, websites first', async () => {
    const { places, http } = await setup();
    const cafe = {
      type: 'node',
      id: 11,
      lat: 40.1,
      lon: -74.2,
      tags: {
        name: 'Harbor Cafe',
        amenity: 'cafe',
        craft: 'winery',
        cuisine: 'coffee_shop',
        'addr:housenumber': '12',
        'addr:street': 'Main Street',
        'addr:city': 'Brick',
        'addr:postcode': '08723',
        'contact:email': 'Hello@HarborCafe.example',
        'contact:instagram': 'harborcafe',
        twitter: 'harbor',
        opening_date: '2026-09',
      },
    };
    const winery = { type: 'way', id: 22, center: { lat: 40.2, lon: -74.3 }, tags: { name: 'Vine Hill', craft: 'winery', url: 'vinehill.example' } };
    const noSite = { type: 'node', id: 33, lat: 40.3, lon: -74.1, tags: { name: 'Quiet Hall', amenity: 'events_venue' } };
    http.on('POST', places.OVERPASS_SERVERS[0], {
      body: osm([
        noSite,
        cafe,
        { ...cafe }, // the same element twice
        { type: 'node', id: 12, lat: 40.1, lon: -74.2, tags: { ...cafe.tags } }, // same name and address
        winery,
        { type: 'node', id: 44, lat: 1, lon: 1, tags: { name: 'Gone Bar', amenity: 'bar', 'disused:amenity': 'bar' } },
        { type: 'node', id: 45, lat: 1, lon: 1, tags: { name: 'Shut Pub', amenity: 'pub', opening_hours: 'closed' } },
        { type: 'node', id: 46, lat: 1, lon: 1, tags: { amenity: 'cafe' } },
        { type: 'node', id: 47, lat: 1, lon: 1, tags: { name: 'Bike Shop', shop: 'bicycle' } },
      ]),
    });
    const out = await places.searchOverpass(
      [
        { industry: 'Restaurants', industryId: 'restaurants' },
        { industry: 'Venues', industryId: 'venues' },
      ],
      { ...HOME, radiusKm: 20, maxResults: 5, state: 'NJ' },
    );
    expect(out.map((g) => [g.industry, g.places.map((p) => p.id)])).toEqual([
      ['Restaurants', ['osm:node/11']],
      ['Venues', ['osm:way/22', 'osm:node/33']],
    ]);
    expect(out[0].places[0]).toMatchObject({
      source: 'osm',
      displayName: { text: 'Harbor Cafe' },
      formattedAddress: '12 Main Street, Brick, NJ 08723, USA',
      location: { latitude: 40.1, longitude: -74.2 },
      types: ['cafe', 'coffee_shop'],
      email: 'hello@harborcafe.example',
      startDate: '2026-09',
      socials: { instagram: 'harborcafe', x: 'harbor' },
      googleMapsUri: 'https://www.openstreetmap.org/node/11',
    });
    expect(out[1].places[0]).toMatchObject({ websiteUri: 'https://vinehill.example', location: { latitude: 40.2, longitude: -74.3 }, formattedAddress: '' });
  });

  it('reads case-insensitive filters and never matches an unreadable one', async () => {
    const { places } = await setup();
    expect(places.filterMatcher('["name"~"florist",i]')({ name: 'Rose FLORIST' })).toBe(true);
    expect(places.filterMatcher('["name"~"florist"]')({ name: 'Rose FLORIST' })).toBe(false);
    expect(places.filterMatcher('["shop"="bakery"]')({ shop: 'bakery' })).toBe(true);
    expect(places.filterMatcher('["name"~"(unclosed"]')({ name: '(unclosed' })).toBe(false);
    expect(places.filterMatcher('amenity=cafe')({ amenity: 'cafe' })).toBe(false);
  });
});

describe('Overpass servers', () => {
  it('tries five times with growing waits and reports the last failure', async () => {
    const { places, http, clock } = await setup();
    const [a, b, c, d] = places.OVERPASS_SERVERS;
    http.on('POST', a, { status: 504, body: '<html>Gateway Timeout</html>' }, { status: 500, body: 'oops' });
    http.on('POST', b, { body: osm([], { remark: 'runtime error: Query timed out in "query" at line 3' }) });
    http.on('POST', c, { status: 429, body: 'rate_limited' });
    http.on('POST', d, { body: '<?xml version="1.0"?><osm/>' });
    const err = await places.runOverpass('[out:json];', 1000).catch((e) => e);
    expect(http.requests.map((r) => r.url)).toEqual([a, b, c, d, a]);
    expect(clock.waits).toEqual([1500, 3000, 4500, 4500]);
    expect(err.message).toBe('OpenStreetMap search failed (500).');
  });

  it('gives the busy and timed-out sentences, and a first good answer ends the run', async () => {
    const { places, http, clock } = await setup();
    const [a, b, c] = places.OVERPASS_SERVERS;
    http.on('POST', a, { body: osm([], { remark: 'runtime error: out of memory' }) });
    http.on('POST', b, { status: 200, body: 'The server is probably too busy to handle your request.' });
    http.on('POST', c, { body: osm([{ type: 'node', id: 1, tags: { name: 'X' } }], { remark: 'runtime error: Query timed out' }) });
    expect(await places.runOverpass('q', 1000)).toHaveLength(1);
    expect(clock.waits).toEqual([1500, 3000]);

    const { places: p2, http: h2 } = await setup();
    for (const s of p2.OVERPASS_SERVERS) h2.on('POST', s, { status: 504, body: '' });
    await expect(p2.runOverpass('q', 1000)).rejects.toThrow("OpenStreetMap's search server is busy right now. Try again in a minute.");
    const { places: p3, http: h3 } = await setup();
    for (const s of p3.OVERPASS_SERVERS) h3.on('POST', s, { body: osm([], { remark: 'runtime error: Query timed out' }) });
    await expect(p3.runOverpass('q', 1000)).rejects.toThrow('OpenStreetMap timed out on that search. Try a smaller radius.');
  });

  it('puts a server that did not answer in time last for the next searches', async () => {
    const { places, http } = await setup();
    const [a, b] = places.OVERPASS_SERVERS;
    http.on('POST', a, { fail: 'Connection timed out after 20001 milliseconds' });
    http.on('POST', b, { body: osm([]) });
    await places.runOverpass('q', 1000);
    http.requests.length = 0;
    await places.runOverpass('q', 1000);
    expect(http.requests.map((r) => r.url)).toEqual([b]);

    // Every server fails: the order starts with the ones not cooling down, and the time-out wording wins last.
    const { places: p2, http: h2 } = await setup();
    const [a2, b3, c2, d2] = p2.OVERPASS_SERVERS;
    h2.on('POST', a2, { fail: new CommandError('Request cancelled', 'cancelled') });
    for (const s of [b3, c2, d2]) h2.on('POST', s, { fail: 'Could not resolve host' });
    await expect(p2.runOverpass('q', 1000)).rejects.toThrow(/^OpenStreetMap's servers didn't answer in time/);
    h2.requests.length = 0;
    await expect(p2.runOverpass('q', 1000)).rejects.toThrow('Could not resolve host');
    expect(h2.requests.map((r) => r.url)).toEqual([b3, c2, d2, a2, b3]);
  });
});

describe('Google Places', () => {
  const place = (id: string, country = 'US', status = 'OPERATIONAL') => ({
    id,
    displayName: { text: `Place ${id}`, languageCode: 'en' },
    formattedAddress: `${id} Main St, Town, NJ 08723, USA`,
    location: { latitude: 40, longitude: -74 },
    businessStatus: status,
    userRatingCount: 3,
    addressComponents: [
      { longText: 'New Jersey', shortText: 'NJ', types: ['administrative_area_level_1', 'political'], languageCode: 'en' },
      { longText: country === 'US' ? 'United States' : 'Canada', shortText: country, types: ['country', 'political'], languageCode: 'en' },
    ],
  });

  it('pages while short of the maximum and drops places outside the US or closed for good', async () => {
    const { places, http } = await setup({ secrets: { google_api_key: GOOGLE_KEY } });
    const page1 = [...Array.from({ length: 18 }, (_, i) => place(`a${i}`)), place('ca', 'CA'), place('gone', 'US', 'CLOSED_PERMANENTLY')];
    const page2 = Array.from({ length: 20 }, (_, i) => place(`b${i}`));
    http.on('POST', PLACES, { body: { places: page1, nextPageToken: 'tok-2' } }, { body: { places: page2, nextPageToken: 'tok-3' } });
    const out = await places.searchGooglePlaces({ query: 'bakery', lat: 40, lng: -74, radiusKm: 80, maxResults: 25 });
    expect(out).toHaveLength(25);
    expect(out.every((p) => p.source === 'google')).toBe(true);
    expect(out.map((p) => p.id)).not.toContain('ca');
    expect(out.map((p) => p.id)).not.toContain('gone');
    expect(http.requests).toHaveLength(2);
    const [first, second] = http.requests;
    expect(first.headers['x-goog-api-key']).toBe(GOOGLE_KEY);
    expect(first.headers['x-goog-fieldmask']).toBe(places.PLACES_FIELDS);
    expect(first.json()).toEqual({
      textQuery: 'bakery',
      pageSize: 20,
      regionCode: 'US',
      locationBias: { circle: { center: { latitude: 40, longitude: -74 }, radius: 50000 } },
    });
    expect(second.json()).toMatchObject({ pageToken: 'tok-2' });
  });

  it('stops without a next page, asks for a key and passes the API error on', async () => {
    const { places, http } = await setup({ secrets: { google_api_key: GOOGLE_KEY } });
    http.on('POST', PLACES, { body: { places: [place('x')] } });
    expect(await places.searchGooglePlaces({ query: 'q', lat: 1, lng: 1, radiusKm: 10, maxResults: 50 })).toHaveLength(1);
    expect(http.requests[0].json()).toMatchObject({ locationBias: { circle: { radius: 10000 } } });

    const { places: p2, http: h2 } = await setup({ secrets: { google_api_key: GOOGLE_KEY } });
    h2.on('POST', PLACES, { status: 403, body: { error: { code: 403, message: 'Places API (New) has not been used in project 1 before.', status: 'PERMISSION_DENIED' } } });
    await expect(p2.searchGooglePlaces({ query: 'q', lat: 1, lng: 1, radiusKm: 10, maxResults: 5 })).rejects.toThrow(
      'Places API (New) has not been used in project 1 before.',
    );
    const { places: p3, http: h3 } = await setup({ secrets: { google_api_key: GOOGLE_KEY } });
    h3.on('POST', PLACES, { status: 502, body: '<html>' });
    await expect(p3.testGooglePlaces()).rejects.toThrow('Google Places error 502');

    const { places: p4, http: h4 } = await setup();
    await expect(p4.testGooglePlaces()).rejects.toThrow('Add a Google API key (Places API enabled) in Settings → Integrations.');
    expect(h4.requests).toHaveLength(0);
  });

  it('tests the key with one small request', async () => {
    const { places, http } = await setup({ secrets: { google_api_key: GOOGLE_KEY } });
    http.on('POST', PLACES, { body: { places: [{ displayName: { text: 'Cafe' } }] } }, { body: {} });
    expect(await places.testGooglePlaces()).toBe('Places API is working.');
    expect(await places.testGooglePlaces()).toBe('Connected, but no results came back.');
    expect(http.requests[0].headers['x-goog-fieldmask']).toBe('places.displayName');
    expect(http.requests[0].json()).toEqual({ textQuery: 'coffee in Philadelphia, PA', pageSize: 1 });
  });
});

describe('haversineKm', () => {
  it('measures great-circle distances', async () => {
    const { places } = await setup();
    expect(places.haversineKm(40.7128, -74.006, 34.0522, -118.2437)).toBeCloseTo(3936, 0);
    expect(places.haversineKm(1, 2, 1, 2)).toBe(0);
  });
});
