import { afterEach, describe, expect, it, vi } from 'vitest';
import { servicesFixture, type ServicesFixture, type ServicesOptions } from '../testing/services';

const SEARCH = 'https://nominatim.openstreetmap.org/search';
const REVERSE = 'https://nominatim.openstreetmap.org/reverse';
const NOT_FOUND = "Couldn't find that place in the US. Try a city and state, or a ZIP.";

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
  vi.useRealTimers();
});

async function setup(options: ServicesOptions = {}) {
  fx = await servicesFixture(options);
  const geo = await import('./geocode');
  const rows = () => fx!.handle.select<{ q: string; lat: number | null; lng: number | null }>('SELECT q, lat, lng FROM geocache ORDER BY q');
  return { fx, geo, http: fx.http, clock: fx.clock, rows };
}

// Nominatim's jsonv2 search answer with address details.
const hit = (town: string, lat: string, lon: string, code = 'US-NJ') => [
  {
    place_id: 1,
    licence: 'Data © OpenStreetMap contributors, ODbL 1.0. https://osm.org/copyright',
    osm_type: 'relation',
    osm_id: 2,
    lat,
    lon,
    category: 'boundary',
    type: 'administrative',
    place_rank: 16,
    addresstype: 'town',
    name: town,
    display_name: `${town}, Ocean County, New Jersey, 08723, United States`,
    address: { town, county: 'Ocean County', state: 'New Jersey', 'ISO3166-2-lvl4': code, postcode: '08723', country: 'United States', country_code: 'us' },
  },
];
const q = (url: string) => new URL(url).searchParams.get('q');

describe('geocodePlace', () => {
  it('drops leading parts one at a time, 1.1 s apart, until the place is found', async () => {
    const { geo, http, clock } = await setup({ settings: { fromEmail: 'me@studio.example' } });
    http.on('GET', SEARCH, { body: [] }, { body: [] }, { body: hit('Brick', '40.0583', '-74.1371') });
    const found = await geo.geocodePlace('The Barn, 12 Old Mill Rd, Brick, NJ');
    expect(found).toEqual({ label: 'Brick, Ocean County, New Jersey', lat: 40.0583, lng: -74.1371, state: 'NJ' });
    expect(http.requests.map((r) => q(r.url))).toEqual(['The Barn, 12 Old Mill Rd, Brick, NJ', '12 Old Mill Rd, Brick, NJ', 'Brick, NJ']);
    expect(clock.waits).toEqual([1100, 1100]);
    const [req] = http.requests;
    expect(req.url).toBe(`${SEARCH}?format=jsonv2&addressdetails=1&limit=1&countrycodes=us&q=The%20Barn%2C%2012%20Old%20Mill%20Rd%2C%20Brick%2C%20NJ`);
    expect(req.headers['user-agent']).toBe('TOLVANDREKSA/1.0 (photography lead finder; me@studio.example)');
    expect(req.headers['accept-language']).toBe('en');
  });

  it('fails with the not-found sentence after the last attempt, and at once on a server error', async () => {
    const { geo, http, clock } = await setup();
    http.on('GET', SEARCH, { body: [] });
    await expect(geo.geocodePlace('Nowhere')).rejects.toThrow(NOT_FOUND);
    expect(http.requests).toHaveLength(1);
    await expect(geo.geocodePlace('Atlantis, ZZ')).rejects.toThrow(NOT_FOUND);
    expect(http.requests).toHaveLength(2);

    const { geo: g2, http: h2 } = await setup();
    h2.on('GET', SEARCH, { status: 503, body: 'busy' });
    await expect(g2.geocodePlace('A, B, C')).rejects.toThrow('OpenStreetMap address search failed (503).');
    expect(h2.requests).toHaveLength(1);
    expect(clock.waits).toEqual([]);
  });

  it('takes the state name when no subdivision code is given', async () => {
    const { geo, http } = await setup();
    const [h] = hit('Brick', '40', '-74');
    const { 'ISO3166-2-lvl4': _code, ...address } = h.address;
    http.on('GET', SEARCH, { body: [{ ...h, address }] });
    expect((await geo.geocodePlace('Brick')).state).toBe('New Jersey');
  });
});

describe('geocodeCached', () => {
  it('asks a text once, remembers a place that does not exist, and spaces lookups 1.1 s apart', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-12-15T12:00:00Z'));
    const { geo, http, clock, rows } = await setup();
    http.on('GET', SEARCH, ({ url }) => (q(url) === 'Brick, NJ' ? { body: hit('Brick', '40.05', '-74.13') } : { body: [] }));
    expect(await geo.geocodeCached('  Brick, NJ ')).toEqual({ lat: 40.05, lng: -74.13 });
    expect(await geo.geocodeCached('brick, nj')).toEqual({ lat: 40.05, lng: -74.13 });
    expect(await geo.geocodeCached('Atlantis')).toBeNull();
    expect(await geo.geocodeCached('ATLANTIS')).toBeNull();
    expect(await geo.geocodeCached('   ')).toBeNull();
    expect(http.requests.map((r) => q(r.url))).toEqual(['Brick, NJ', 'Atlantis']);
    expect(clock.waits).toEqual([1100]);
    expect(await rows()).toEqual([
      { q: 'atlantis', lat: null, lng: null },
      { q: 'brick, nj', lat: 40.05, lng: -74.13 },
    ]);
  });

  it.each([
    ['a time-out', { fail: 'Operation timed out after 20000 milliseconds' }],
    ['a refusal', { status: 429, body: 'Too many requests' }],
    ['no network', { fail: 'Could not resolve host: nominatim.openstreetmap.org' }],
  ])('answers null for %s, stores nothing and asks again later', async (_what, failure) => {
    const { geo, http, rows } = await setup();
    http.on('GET', SEARCH, failure, { body: hit('Toms River', '39.95', '-74.2') });
    expect(await geo.geocodeCached('Toms River, NJ')).toBeNull();
    expect(await rows()).toEqual([]);
    expect(await geo.geocodeCached('Toms River, NJ')).toEqual({ lat: 39.95, lng: -74.2 });
    expect(http.requests).toHaveLength(2);
  });
});

describe('reversePlace', () => {
  it('reads ZIP, town and state once per rounded position; a failure answers unknowns and is kept', async () => {
    const { geo, http } = await setup({ settings: { fromEmail: 'me@studio.example' } });
    http.on('GET', REVERSE, {
      body: { lat: '40.05', lon: '-74.13', display_name: 'x', address: { village: 'Herbertsville', state: 'New Jersey', 'ISO3166-2-lvl4': 'US-NJ', postcode: '08724-1234' } },
    });
    expect(await geo.reversePlace(40.05012, -74.13004)).toEqual({ zip: '08724', city: 'Herbertsville', state: 'NJ' });
    expect(await geo.reversePlace(40.0501, -74.1302)).toEqual({ zip: '08724', city: 'Herbertsville', state: 'NJ' });
    expect(http.requests).toHaveLength(1);
    expect(http.requests[0].url).toBe(`${REVERSE}?format=jsonv2&zoom=12&lat=40.05012&lon=-74.13004`);
    expect(http.requests[0].headers['user-agent']).toBe('TOLVANDREKSA/1.1 (event finder; me@studio.example)');
    expect(http.requests[0].connectTimeout).toBe(15000);

    const { geo: g2, http: h2 } = await setup();
    h2.on('GET', REVERSE, { fail: 'Could not resolve host' });
    expect(await g2.reversePlace(45.5, -73.6)).toEqual({ zip: null, city: null, state: null });
    expect(await g2.reversePlace(45.5, -73.6)).toEqual({ zip: null, city: null, state: null });
    expect(h2.requests).toHaveLength(1);
  });
});
