import { afterEach, describe, expect, it, vi } from 'vitest';
import { servicesFixture, type ServicesFixture, type ServicesOptions } from '../testing/services';
import type { EventArea } from './eventIntake';
import { nominatimTowns } from './testing/nominatim';

const TM = 'https://app.ticketmaster.com/discovery/v2/events.json';
const SG = 'https://api.seatgeek.com/2/events';
const SERP = 'https://serpapi.com/search.json';
const RUNSIGNUP = 'https://runsignup.com/rest/races';
const NPS = 'https://developer.nps.gov/api/v1/events';
const REVERSE = 'https://nominatim.openstreetmap.org/reverse';
const TM_KEY = 'tmkey-0000-secret-1111';
const SG_ID = 'sgid-2222-secret-3333';
const SERP_KEY = 'serp-4444-secret-5555';
const DENVER: EventArea = { areaLabel: 'Denver, CO, USA', lat: 39.7392, lng: -104.9903, state: 'CO', radiusKm: 40, max: 25 };

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
  vi.useRealTimers();
});

async function setup(options: ServicesOptions = {}, now = '2026-12-15T12:00:00Z') {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(now));
  fx = await servicesFixture({ ...options, settings: { homeLat: DENVER.lat, homeLng: DENVER.lng, ...options.settings } });
  nominatimTowns(fx.http, {});
  const api = await import('./eventApis');
  const leads = () => fx!.handle.select<Record<string, unknown>>('SELECT name, types, address, lat, lng, website, email, contact_name, maps_url, notes, event FROM leads ORDER BY rowid');
  const params = (address: string) => fx!.http.requestsTo('GET', address).map((r) => Object.fromEntries(new URL(r.url).searchParams));
  return { fx, api, http: fx.http, leads, params };
}

// A Discovery API event in its documented shape.
const tmEvent = (name: string, over: Record<string, unknown> = {}) => ({
  name,
  type: 'event',
  id: `G5v${name.length}`,
  url: `https://www.ticketmaster.com/${name.toLowerCase().replace(/\W+/g, '-')}/event/1`,
  dates: { start: { localDate: '2027-01-22', localTime: '19:30:00' }, status: { code: 'onsale' } },
  classifications: [{ segment: { name: 'Music' }, genre: { name: 'Rock' }, subGenre: { name: 'Undefined' } }],
  promoter: { id: '1', name: 'Soda Jerk Presents' },
  _embedded: {
    venues: [
      {
        name: 'Summit',
        address: { line1: '1902 Blake St' },
        city: { name: 'Denver' },
        state: { name: 'Colorado', stateCode: 'CO' },
        location: { longitude: '-104.9942', latitude: '39.7539' },
      },
    ],
  },
  ...over,
});
const tmAnswer = (events: unknown[]) => ({ body: { _embedded: { events }, page: { size: 75, totalElements: events.length } } });

describe('findTicketmasterEvents', () => {
  it('searches each classified kind and festivals by keyword, skipping big promoters and repeats', async () => {
    const { api, http, leads, params } = await setup({ secrets: { ticketmaster_api_key: TM_KEY } });
    http.on('GET', TM, ({ url }) => {
      const q = new URL(url).searchParams;
      if (q.get('keyword') === 'festival') return tmAnswer([tmEvent('Winter Beer Fest', { classifications: [{ segment: { name: 'Undefined' }, genre: { name: 'Festival' } }], dates: { start: { localDate: '2027-02-06' } } })]);
      return tmAnswer([
        tmEvent('Local Heroes Live'),
        tmEvent('LOCAL HEROES LIVE!'),
        tmEvent('Arena Tour', { promoter: { name: 'LIVE NATION MUSIC' } }),
        tmEvent('Pro Night', { promoter: undefined, promoters: [{ name: 'NBA Events' }] }),
        tmEvent('Venue Night', { promoter: undefined, id: 'Z7', url: undefined }),
      ]);
    });
    expect(await api.findTicketmasterEvents(['music', 'galas', 'festivals'], DENVER, 12)).toEqual({ found: 3, added: 3 });
    const [music, fest] = params(TM);
    expect(music).toEqual({
      apikey: TM_KEY,
      latlong: '39.7392,-104.9903',
      radius: '25',
      unit: 'miles',
      startDateTime: '2026-12-17T12:00:00Z',
      endDateTime: '2027-03-09T12:00:00Z',
      countryCode: 'US',
      size: '75',
      sort: 'date,asc',
      classificationName: 'music',
    });
    expect(fest.keyword).toBe('festival');
    expect(fest.classificationName).toBeUndefined();
    const stored = await leads();
    expect(stored.map((l) => [l.name, l.types, l.contact_name, l.maps_url])).toEqual([
      ['Local Heroes Live', '["music"]', 'Soda Jerk Presents', 'https://www.ticketmaster.com/local-heroes-live/event/1'],
      ['Venue Night', '["music"]', 'Summit', 'https://www.ticketmaster.com/event/Z7'],
      ['Winter Beer Fest', '["festivals"]', 'Soda Jerk Presents', expect.stringContaining('winter-beer-fest')],
    ]);
    expect(stored[0]).toMatchObject({ address: 'Summit, 1902 Blake St', lat: 39.7539, lng: -104.9942 });
    expect(JSON.parse(String(stored[0].event))).toMatchObject({ start: '2027-01-22T19:30', source: 'ticketmaster' });
    expect(stored[0].notes).toContain('Music, Rock Listing:');
    expect(stored[2].notes).toContain('. Festival Listing:');
  });

  it('keeps big promoters when told to, and ends on a rejected key with what it found', async () => {
    const { api, http, leads } = await setup({ secrets: { ticketmaster_api_key: TM_KEY }, settings: { skipBigPromoters: false } });
    http.on('GET', TM, tmAnswer([tmEvent('Arena Tour', { promoter: { name: 'Live Nation' } })]), { status: 401, body: { fault: { faultstring: `Invalid ApiKey for given resource ${TM_KEY}` } } });
    expect(await api.findTicketmasterEvents(['music', 'nightlife', 'races'], DENVER, 12)).toEqual({
      found: 1,
      added: 1,
      note: 'Ticketmaster rejected the key. Check it in Settings → Integrations.',
    });
    expect(http.requestsTo('GET', TM)).toHaveLength(2);
    expect((await leads()).map((l) => l.name)).toEqual(['Arena Tour']);
  });

  it('notes a missing key, no kind it covers, a bad status and a failed request, never showing the key', async () => {
    const { api, http } = await setup();
    expect(await api.findTicketmasterEvents(['music'], DENVER, 12)).toEqual({ found: 0, added: 0, note: 'Ticketmaster: add a free key in Settings → Integrations.' });
    const { setSecret } = await import('../store/secrets');
    await setSecret('ticketmaster_api_key', TM_KEY);
    expect(await api.findTicketmasterEvents(['galas'], DENVER, 12)).toEqual({
      found: 0,
      added: 0,
      note: 'Ticketmaster: pick concerts, raves and club nights, races, or festivals to use it.',
    });
    http.on('GET', TM, { status: 500, body: 'oops' }, { fail: `Could not connect to app.ticketmaster.com (asked ${TM}?apikey=${TM_KEY})` });
    const out = await api.findTicketmasterEvents(['nightlife', 'races'], DENVER, 12);
    expect(out.note).toMatch(/^Ticketmaster answered 500 for raves and club nights\. Ticketmaster: .*Could not connect/);
    expect(out.note).not.toContain(TM_KEY);
  });
});

// A SeatGeek event in its documented shape.
const sgEvent = (title: string, capacity: number | null, over: Record<string, unknown> = {}) => ({
  id: title.length,
  title,
  datetime_local: '2027-01-15T20:00:00',
  url: `https://seatgeek.com/${title.toLowerCase().replace(/\W+/g, '-')}-tickets/1`,
  venue: {
    name: capacity && capacity > 6000 ? 'Ball Arena' : 'Gothic Theatre',
    address: '3263 S Broadway',
    city: 'Englewood',
    state: 'CO',
    capacity,
    location: { lat: 39.6549, lon: -104.9877 },
  },
  ...over,
});

describe('findSeatGeekEvents', () => {
  it('asks each kind once, skips arena-sized venues and repeated titles', async () => {
    const { api, http, leads, params } = await setup({ secrets: { seatgeek_client_id: SG_ID } });
    http.on('GET', SG, { body: { events: [sgEvent('Indie Night', 1100), sgEvent('Big Arena Show', 20000), sgEvent('Indie Night', null)] } }, { body: { events: [sgEvent('Techno Friday', 0)] } }, { body: { events: [] } });
    expect(await api.findSeatGeekEvents(['music', 'nightlife', 'festivals', 'galas'], DENVER, 12)).toEqual({ found: 2, added: 2 });
    const asked = params(SG);
    expect(asked.map((p) => p['taxonomies.name'])).toEqual(['concert', 'concert', 'music_festival']);
    expect(asked[0]).toEqual({
      client_id: SG_ID,
      lat: '39.7392',
      lon: '-104.9903',
      range: '25mi',
      'datetime_utc.gte': '2026-12-17T12:00:00',
      'datetime_utc.lte': '2027-03-09T12:00:00',
      'taxonomies.name': 'concert',
      per_page: '75',
      sort: 'datetime_utc.asc',
    });
    const stored = await leads();
    expect(stored.map((l) => [l.name, l.types, l.contact_name])).toEqual([
      ['Indie Night', '["music"]', 'Gothic Theatre'],
      ['Techno Friday', '["nightlife"]', 'Gothic Theatre'],
    ]);
    expect(stored[0].notes).toContain('concert on SeatGeek.');
    expect(JSON.parse(String(stored[0].event))).toMatchObject({ start: '2027-01-15T20:00', source: 'seatgeek' });
  });

  it('notes a missing or rejected client ID and kinds it does not cover', async () => {
    const { api, http } = await setup();
    expect((await api.findSeatGeekEvents(['music'], DENVER, 12)).note).toBe('SeatGeek: add a client ID in Settings → Integrations.');
    const { setSecret } = await import('../store/secrets');
    await setSecret('seatgeek_client_id', SG_ID);
    expect((await api.findSeatGeekEvents(['races'], DENVER, 12)).note).toBe(
      'SeatGeek covers concerts and music festivals; pick music, nightlife or festivals to use it.',
    );
    http.on('GET', SG, { status: 403, body: { status: 403, message: 'Forbidden' } });
    expect(await api.findSeatGeekEvents(['music', 'festivals'], DENVER, 12)).toEqual({
      found: 0,
      added: 0,
      note: 'SeatGeek rejected the client ID. Check it in Settings → Integrations.',
    });
    expect(http.requestsTo('GET', SG)).toHaveLength(1);
  });
});

describe('parseMonthDay', () => {
  it.each([
    ['Jan 2', '2028-01-02'],
    ['Jan 10', '2027-01-10'],
    ['Dec 28', '2027-12-28'],
    ['Sat, Feb. 14', '2027-02-14'],
    ['september 3', '2027-09-03'],
    ['Feb 30', ''],
    ['Tomorrow', ''],
    ['Foo 12', ''],
    ['', ''],
  ])('%j on Jan 20 → %j', async (text, out) => {
    const { api } = await setup({}, '2027-01-20T19:00:00Z');
    expect(api.parseMonthDay(text)).toBe(out);
  });
});

// A SerpApi google_events result.
const serpEvent = (title: string, over: Record<string, unknown> = {}) => ({
  title,
  date: { start_date: 'Jan 23', when: 'Sat, Jan 23, 7 – 10 PM' },
  address: ['Mission Ballroom, 4242 Wynkoop St', 'Denver, CO'],
  link: `https://events.example/${encodeURIComponent(title)}`,
  description: 'A night of music.',
  ticket_info: [{ source: 'Tickets', link: 'https://tickets.example/1' }],
  venue: { name: 'Mission Ballroom', rating: 4.7 },
  ...over,
});

describe('findGoogleEvents', () => {
  it('asks each entry in the place, reads a second page after a full first one, and stores events with an address and a date', async () => {
    const { api, http, leads, params } = await setup({ secrets: { serpapi_api_key: SERP_KEY } });
    const full = Array.from({ length: 10 }, (_, i) => serpEvent(`Show ${i + 1}`));
    http.on(
      'GET',
      SERP,
      { body: { search_metadata: { status: 'Success' }, events_results: full } },
      {
        body: {
          events_results: [
            serpEvent('Late Show', { link: undefined }),
            serpEvent('Bad Date', { date: { start_date: 'TBA' } }),
            serpEvent('No Link', { link: undefined, ticket_info: [], venue: undefined, description: undefined }),
          ],
        },
      },
      { body: { events_results: [serpEvent('Comic Swap Meet')] } },
    );
    const out = await api.findGoogleEvents(
      [
        { type: 'music', words: 'concerts and music festivals' },
        { type: 'custom', words: 'cosplay meetups' },
      ],
      DENVER,
      12,
    );
    expect(out).toEqual({ found: 12, added: 12 });
    const asked = params(SERP);
    expect(asked.map((p) => [p.q, p.start])).toEqual([
      ['concerts and music festivals in Denver, CO', '0'],
      ['concerts and music festivals in Denver, CO', '10'],
      ['cosplay meetups in Denver, CO', '0'],
    ]);
    expect(asked[0]).toEqual({ engine: 'google_events', q: 'concerts and music festivals in Denver, CO', hl: 'en', gl: 'us', api_key: SERP_KEY, start: '0' });
    const stored = await leads();
    expect(stored.map((l) => l.name)).not.toContain('Bad Date');
    expect(stored.map((l) => l.name)).not.toContain('No Link');
    expect(stored[10]).toMatchObject({ name: 'Late Show', maps_url: 'https://tickets.example/1', types: '["music"]', address: 'Mission Ballroom, 4242 Wynkoop St, Denver, CO' });
    expect(stored[11]).toMatchObject({ name: 'Comic Swap Meet', types: '["festivals"]' });
    expect(JSON.parse(String(stored[0].event))).toMatchObject({ start: '2027-01-23', source: 'google-events' });
  });

  it("ends on the service's error and notes a missing key, the key never shown", async () => {
    const { api, http } = await setup();
    expect((await api.findGoogleEvents([{ type: 'music', words: 'concerts' }], DENVER, 12)).note).toBe('Google Events: add a SerpApi key in Settings → Integrations.');
    const { setSecret } = await import('../store/secrets');
    await setSecret('serpapi_api_key', SERP_KEY);
    http.on('GET', SERP, { status: 401, body: { error: `Invalid API key. Your API key should be here: https://serpapi.com/manage-api-key?api_key=${SERP_KEY}` } });
    const out = await api.findGoogleEvents([{ type: 'music', words: 'concerts' }, { type: 'races', words: 'races' }], DENVER, 12);
    expect(out.note).toMatch(/^Google Events: Invalid API key\./);
    expect(out.note).not.toContain(SERP_KEY);
    expect(http.requestsTo('GET', SERP)).toHaveLength(1);
  });
});

const reverseAt = (postcode?: string) => ({ body: { address: { city: 'Denver', 'ISO3166-2-lvl4': 'US-CO', ...(postcode ? { postcode } : {}) } } });

describe('findRunSignupRaces', () => {
  it('asks around the area ZIP with the radius held between 5 and 250 miles, and stores the races', async () => {
    const { api, http, leads, params } = await setup();
    http.on('GET', REVERSE, reverseAt('80202-1234'));
    const race = (name: string, date: string) => ({
      race: {
        race_id: 1,
        name,
        next_date: date,
        next_end_date: date,
        address: { street: '2001 Colorado Blvd', city: 'Denver', state: 'CO', zipcode: '80205' },
        external_race_url: 'https://www.eventbrite.com/e/123',
        url: `https://runsignup.com/Race/CO/Denver/${name.replace(/\W+/g, '')}`,
      },
    });
    http.on('GET', RUNSIGNUP, { body: { races: [race('10th Annual Frosty 5K', '01/01/2027'), race('Spring Dash', '3/7/2027')] } });
    expect(await api.findRunSignupRaces({ ...DENVER, radiusKm: 3 }, 12)).toEqual({ found: 2, added: 2 });
    await api.findRunSignupRaces({ ...DENVER, radiusKm: 640 }, 12);
    const asked = params(RUNSIGNUP);
    expect(asked[0]).toEqual({
      format: 'json',
      zipcode: '80202',
      radius: '5',
      start_date: '2026-12-17',
      end_date: '2027-03-09',
      results_per_page: '75',
      sort: 'date ASC',
      events: 'F',
    });
    expect(asked[1].radius).toBe('250');
    const stored = await leads();
    expect(stored.map((l) => [l.name, l.types, l.website])).toEqual([
      ['10th Annual Frosty 5K', '["races"]', ''],
      ['Spring Dash', '["races"]', ''],
    ]);
    expect(JSON.parse(String(stored[0].event))).toMatchObject({ start: '2027-01-01', end: '2027-01-01', recurring: true, source: 'runsignup' });
    expect(JSON.parse(String(stored[1].event))).toMatchObject({ start: '2027-03-07', recurring: false });
  });

  it.each([
    ['no ZIP code', reverseAt(), null, "RunSignup: couldn't find a ZIP code for the search area."],
    ['an answer without races', reverseAt('80202'), { status: 500, body: { error: 'down' } }, 'RunSignup answered 500.'],
    ['a failed request', reverseAt('80202'), { fail: 'Could not connect' }, 'RunSignup answered nothing.'],
  ])('notes %s', async (_, reverse, reply, note) => {
    const { api, http } = await setup();
    http.on('GET', REVERSE, reverse);
    if (reply) http.on('GET', RUNSIGNUP, reply);
    expect(await api.findRunSignupRaces(DENVER, 12)).toEqual({ found: 0, added: 0, note });
  });
});

describe('findParkEvents', () => {
  const npsEvent = (title: string, over: Record<string, unknown> = {}) => ({
    id: 'E1',
    eventid: '12345',
    title,
    date: '2027-01-09',
    datestart: '2027-01-09',
    dateend: '2027-01-09',
    location: 'Visitor Center',
    parkfullname: 'Rocky Mountain National Park',
    latitude: '40.3428',
    longitude: '-105.6836',
    organizationname: '',
    contactemailaddress: 'romo_info@nps.gov',
    infourl: '',
    isrecurring: 'true',
    description: '<p>Snowshoe with a   ranger.</p>',
    ...over,
  });

  it('sends the demonstration key without a stored one, and stores each title once as outdoor events', async () => {
    const { api, http, leads, params } = await setup();
    http.on('GET', NPS, { body: { total: '3', data: [npsEvent('Ranger Snowshoe Walk'), npsEvent('RANGER SNOWSHOE WALK'), npsEvent('Night Sky Program', { location: '', infourl: 'https://www.nps.gov/romo/night.htm', isrecurring: 'false' })] } });
    const out = await api.findParkEvents({ ...DENVER, radiusKm: 120 }, 12);
    expect(out).toEqual({ found: 2, added: 2 });
    expect(params(NPS)[0]).toEqual({ stateCode: 'CO', dateStart: '2026-12-17', dateEnd: '2027-03-09', pageSize: '200', api_key: 'DEMO_KEY' });
    const stored = await leads();
    expect(stored[0]).toMatchObject({
      name: 'Ranger Snowshoe Walk',
      types: '["outdoor"]',
      email: 'romo_info@nps.gov',
      contact_name: 'Rocky Mountain National Park',
      maps_url: 'https://www.nps.gov/planyourvisit/event-details.htm?id=12345',
    });
    expect(stored[0].notes).toContain('Snowshoe with a ranger.');
    expect(JSON.parse(String(stored[0].event))).toMatchObject({ venue: 'Visitor Center', recurring: true, source: 'nps' });
    expect(stored[1]).toMatchObject({ website: 'https://www.nps.gov/romo/night.htm', maps_url: 'https://www.nps.gov/romo/night.htm' });
    expect(JSON.parse(String(stored[1].event))).toMatchObject({ venue: 'Rocky Mountain National Park', recurring: false });
  });

  it('uses a stored key, and notes the used-up demonstration key, an answer without data and a missing state', async () => {
    const { api, http, params } = await setup({ secrets: { nps_api_key: 'nps-6666-secret-7777' } });
    http.on('GET', NPS, { status: 429, body: { error: { code: 'OVER_RATE_LIMIT' } } }, { status: 502, body: 'bad gateway' });
    expect(await api.findParkEvents(DENVER, 12)).toEqual({
      found: 0,
      added: 0,
      note: 'Park events: the shared demo key is used up for now. Add a free key in Settings → Integrations.',
    });
    expect(params(NPS)[0].api_key).toBe('nps-6666-secret-7777');
    expect((await api.findParkEvents(DENVER, 12)).note).toBe('National Park Service answered 502.');
    expect((await api.findParkEvents({ ...DENVER, state: '' }, 12)).note).toBe('Park events: set a home state or type a city and state.');
    expect(http.requestsTo('GET', NPS)).toHaveLength(2);
  });
});
