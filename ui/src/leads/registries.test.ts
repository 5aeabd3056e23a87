import { afterEach, describe, expect, it, vi } from 'vitest';
import { servicesFixture, type ServicesFixture, type ServicesOptions } from '../testing/services';
import type { SearchArea } from './area';
import { nominatimTowns } from './testing/nominatim';

const COLORADO = /^https:\/\/data\.colorado\.gov\/resource\/4ykn-tg5h\.json\?/;
const DENVER: SearchArea = { areaLabel: 'Denver, CO', lat: 39.7392, lng: -104.9903, state: 'CO', radiusKm: 40 };

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
  vi.useRealTimers();
});

async function setup(options: ServicesOptions = {}) {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2026-12-15T12:00:00Z'));
  fx = await servicesFixture({ settings: { homeLat: DENVER.lat, homeLng: DENVER.lng }, ...options });
  nominatimTowns(fx.http, {
    'Denver, CO': ['39.7392', '-104.9903'],
    'Boulder, CO': ['40.0150', '-105.2705'],
    'Grand Junction, CO': ['39.0639', '-108.5506'],
    'Kings County, NY': ['40.6500', '-73.9500'],
  });
  const reg = await import('./registries');
  const leads = () =>
    fx!.handle.select<Record<string, unknown>>('SELECT place_id, name, address, industry, tags, notes, contact_name, email, types, maps_url FROM leads ORDER BY created_at, rowid');
  return { fx, reg, http: fx.http, leads };
}

const where = (url: string) => new URL(url).searchParams.get('$where');

// A Colorado Secretary of State row as the portal answers it.
let n = 0;
const coRow = (name: string, city = 'DENVER', over: Record<string, unknown> = {}) => {
  n += 1;
  return {
    entityid: `2026${String(n).padStart(7, '0')}`,
    entityname: name,
    principaladdress1: '1550 LARIMER ST',
    principalcity: city,
    principalstate: 'CO',
    principalzipcode: '80202',
    entitystatus: 'Good Standing',
    entitytype: 'DLLC',
    entityformdate: `2026-12-${String(14 - (n % 10)).padStart(2, '0')}T00:00:00.000`,
    ...over,
  };
};

describe('which feeds reach an area', () => {
  it('gives an area without a feed the coverage note and asks nothing', async () => {
    const { reg, http } = await setup();
    expect(await reg.findRegistryLeads({ areaLabel: 'Columbus, OH', lat: 39.9612, lng: -82.9988, state: 'OH', radiusKm: 60 })).toEqual({
      found: 0,
      added: 0,
      note: 'New business filings: no free feed covers Columbus, OH yet. Covered now: CO, NY, CT, OR, PA statewide, plus Mesa, AZ, Chicago, Los Angeles, Seattle, New Orleans, Norfolk, VA.',
    });
    expect(http.requests).toEqual([]);
  });

  it('reads a city list only within the radius plus 25 km, and a state registry only in its state', async () => {
    const { reg } = await setup();
    // Joliet is about 54 km from the centre of Chicago.
    const joliet = { lat: 41.525, lng: -88.0817, state: 'IL' };
    expect(reg.registriesFor({ ...joliet, radiusKm: 29 }).map((r) => r.id)).toEqual([]);
    expect(reg.registriesFor({ ...joliet, radiusKm: 30 }).map((r) => r.id)).toEqual(['chicago']);
    expect(reg.registriesFor({ lat: 40.44, lng: -79.99, state: 'pa', radiusKm: 40 }).map((r) => r.id)).toEqual(['pa']);
  });
});

describe('findRegistryLeads', () => {
  it('asks each feed for its recent rows, Seattle with eight-digit dates', async () => {
    const { reg, http } = await setup();
    http.on('GET', /^https:\/\/data\.seattle\.gov\//, { body: [] });
    http.on('GET', COLORADO, { body: [] });
    await reg.findRegistryLeads({ lat: 47.61, lng: -122.33, state: 'WA', radiusKm: 20 });
    await reg.findRegistryLeads(DENVER);
    const [seattle, colorado] = http.requests;
    expect(seattle.url).toMatch(/^https:\/\/data\.seattle\.gov\/resource\/wnbq-64tb\.json\?/);
    expect(where(seattle.url)).toBe("license_start_date between '20261201' and '20261215'");
    expect(where(colorado.url)).toBe("entityformdate between '2026-12-01' and '2026-12-15T23:59:59' AND principalstate='CO'");
    const params = new URL(colorado.url).searchParams;
    expect([params.get('$order'), params.get('$limit')]).toEqual(['entityformdate DESC', '3000']);
    expect(colorado.headers.accept).toBe('application/json');
  });

  it('drops holding companies and numbered names, places towns and keeps only the newest up to the limit', async () => {
    const { reg, http, leads } = await setup({ settings: { registryMaxPerSearch: 2 } });
    const rows = [
      coRow('SUMMIT HOLDINGS LLC'),
      coRow('Larimer Properties LLC'),
      coRow('12345 MAIN LLC'),
      coRow('Series 4 Ventures'),
      coRow('MILE HIGH BAKERY LLC', 'DENVER', { entitytype: 'DLLC', principaladdress1: '' }),
      coRow('Far Away Coffee', 'GRAND JUNCTION'),
      coRow('', 'DENVER'),
      coRow('flatirons yoga', 'BOULDER'),
      coRow('Unplaceable Shop', 'ATLANTIS'),
      coRow('Third Shop', 'DENVER'),
      coRow('Fourth Shop', 'DENVER'),
      coRow('Fourth Shop', 'DENVER'),
      coRow('Fifth Shop', 'DENVER'),
      coRow('Sixth Shop', 'DENVER'),
    ];
    rows[11].entityid = rows[10].entityid;
    http.on('GET', COLORADO, { body: rows });
    const lines: string[] = [];
    // The per-feed limit never drops below five.
    expect(await reg.findRegistryLeads(DENVER, (l) => lines.push(l))).toEqual({ found: 5, added: 5 });
    expect((await leads()).map((l) => l.name)).toEqual(['Mile High Bakery LLC', 'flatirons yoga', 'Third Shop', 'Fourth Shop', 'Fifth Shop']);
    expect(lines.slice(0, 2)).toEqual(['Reading Colorado Secretary of State filings', 'Colorado Secretary of State filings: placing towns on the map (1 of 4)']);
  });

  it('builds the lead from the row', async () => {
    const { reg, http, leads } = await setup();
    const row = coRow('MILE HIGH BAKERY LLC');
    http.on('GET', COLORADO, { body: [row] });
    expect(await reg.findRegistryLeads(DENVER)).toEqual({ found: 1, added: 1 });
    const [lead] = await leads();
    expect(lead).toMatchObject({
      place_id: `reg:co:${row.entityid}`,
      name: 'Mile High Bakery LLC',
      address: '1550 Larimer St, Denver, CO 80202, USA',
      industry: 'New business filing',
      types: '["DLLC"]',
      maps_url: 'https://data.colorado.gov/d/4ykn-tg5h',
      contact_name: '',
    });
    expect(JSON.parse(String(lead.tags))).toEqual([{ group: 'signal', value: 'New filing', trigger: true }]);
    expect(lead.notes).toBe(`Registered ${row.entityformdate.slice(0, 10)} (Colorado Secretary of State filings, dllc). https://data.colorado.gov/d/4ykn-tg5h`);
  });

  it('places New York filings by county, with the feed note, and drops those without one', async () => {
    const { reg, http, leads } = await setup();
    http.on('GET', /^https:\/\/data\.ny\.gov\/resource\/n9v6-gdp6\.json\?/, {
      body: [
        { dos_id: '7000001', current_entity_name: 'BROOKLYN PRESS LLC', county: 'Kings', entity_type: 'DOMESTIC LIMITED LIABILITY COMPANY', initial_dos_filing_date: '2026-12-12T00:00:00.000' },
        { dos_id: '7000002', current_entity_name: 'NO COUNTY LLC', entity_type: 'DOMESTIC BUSINESS CORPORATION', initial_dos_filing_date: '2026-12-11T00:00:00.000' },
      ],
    });
    expect(await reg.findRegistryLeads({ areaLabel: 'Brooklyn, NY', lat: 40.68, lng: -73.94, state: 'NY', radiusKm: 20 })).toEqual({ found: 1, added: 1 });
    const [lead] = await leads();
    expect(lead).toMatchObject({ name: 'Brooklyn Press LLC', address: '' });
    expect(lead.notes).toBe(
      "Registered 2026-12-12 (New York Department of State filings, domestic limited liability company). New York lists the filing agent's address, so these are placed by county. https://data.ny.gov/d/n9v6-gdp6",
    );
  });

  it('reports a failing feed, and a feed that found nothing near the area', async () => {
    const { reg, http, leads } = await setup();
    // Near New Orleans: the city list fails; a row far from the search area finds nothing.
    http.on('GET', /^https:\/\/data\.nola\.gov\//, { status: 500, body: { message: 'boom' } }, {
      body: [
        { businesslicensenumber: '26-1', businessname: 'CRESCENT COFFEE', ownername: 'MARIE LAVEAU', latitude: '30.4', longitude: '-91.1', businessstartdate: '2026-12-10T00:00:00.000' },
        { businesslicensenumber: '26-2', businessname: 'Bayou Bikes', ownername: 'BAYOU GROUP LLC', latitude: '0', longitude: '0', businessstartdate: '2026-12-09T00:00:00.000' },
      ],
    });
    expect(await reg.findRegistryLeads({ lat: 29.95, lng: -90.07, state: 'LA', radiusKm: 16 })).toEqual({
      found: 0,
      added: 0,
      note: 'New Orleans business licenses: New Orleans business licenses answered 500',
    });
    expect(await reg.findRegistryLeads({ lat: 29.95, lng: -90.07, state: 'LA', radiusKm: 16 })).toEqual({
      found: 0,
      added: 0,
      note: 'New Orleans business licenses: nothing new within 10 miles in the last 14 days.',
    });
    expect(await leads()).toEqual([]);
  });

  it('names a person as the contact but not a company', async () => {
    const { reg, http, leads } = await setup();
    http.on('GET', /^https:\/\/data\.nola\.gov\//, {
      body: [
        { businesslicensenumber: '26-1', businessname: 'CRESCENT COFFEE', ownername: 'MARIE LAVEAU', latitude: '29.96', longitude: '-90.06', businesstype: 'COFFEE SHOP', businessstartdate: '2026-12-10T00:00:00.000' },
        { businesslicensenumber: '26-2', businessname: 'Bayou Bikes', ownername: 'BAYOU GROUP LLC', phonenumber: '504-555-0100', location: '', latitude: '29.95', longitude: '-90.07', businessstartdate: '2026-12-09T00:00:00.000' },
      ],
    });
    await reg.findRegistryLeads({ lat: 29.95, lng: -90.07, state: 'LA', radiusKm: 16 });
    expect((await leads()).map((l) => [l.name, l.contact_name, l.industry])).toEqual([
      ['Crescent Coffee', 'Marie Laveau', 'Coffee Shop'],
      ['Bayou Bikes', '', 'New business license'],
    ]);
  });
});
