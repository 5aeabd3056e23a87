import { afterEach, describe, expect, it, vi } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import type { EventArea } from './eventIntake';
import type { FoundEvent } from './eventPages';
import { nominatimTowns } from './testing/nominatim';

const DENVER: EventArea = { areaLabel: 'Denver, CO', lat: 39.7392, lng: -104.9903, state: 'CO', radiusKm: 40, max: 25 };

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
  vi.useRealTimers();
});

async function setup() {
  vi.useFakeTimers({ toFake: ['Date'] });
  // 5 AM in Denver on Tuesday Dec 15.
  vi.setSystemTime(new Date('2026-12-15T12:00:00Z'));
  fx = await servicesFixture({ settings: { homeLat: DENVER.lat, homeLng: DENVER.lng } });
  nominatimTowns(fx.http, {
    '1399 35th St, Denver, CO': ['39.7687', '-104.9786'],
    'Red Rocks Amphitheatre, Denver, CO': ['39.6654', '-105.2057'],
    'Main St, Colorado Springs, CO': ['38.8339', '-104.8214'],
  });
  const intake = await import('./eventIntake');
  const rows = () =>
    fx!.handle.select<Record<string, unknown>>(
      'SELECT place_id, name, address, lat, lng, website, email, socials, types, maps_url, industry, distance_km, tags, notes, contact_name, contact_source, event FROM leads ORDER BY rowid',
    );
  return { fx, intake, http: fx.http, rows, window: intake.eventWindow(12) };
}

const event = (over: Partial<FoundEvent> = {}): FoundEvent => ({
  name: 'Holiday Makers Market',
  start: '2026-12-19T10:00',
  venue: 'Exdo Event Center',
  address: '1399 35th St',
  city: 'Denver',
  state: 'CO',
  url: 'https://venue.example/event/makers-market/',
  ...over,
});

describe('guessEventKind', () => {
  it.each([
    ['DJ night in the park', 'nightlife'],
    ['Friday Night Club', 'nightlife'],
    ['Djembe drum circle in the park', 'outdoor'],
    ['Winter Gala for the Food Bank', 'galas'],
    ['Product Launch Party', 'conferences'],
    ['Turkey Trot 5K', 'races'],
    ['Fun Run', 'races'],
    ['Running club meetup', 'nightlife'],
    ['Denver Comic-Con', 'conventions'],
    ['Comiccon', 'conventions'],
    ['Pop-Up Vintage Sale', 'popups'],
    ['Spring Runway Show', 'fashion'],
    ['Symphony Orchestra', 'music'],
    ['Garden Lights', 'outdoor'],
    ['Chili Cook-off', 'festivals'],
  ])('%j is %s', async (text, kind) => {
    const { guessEventKind } = await import('./eventIntake');
    expect(guessEventKind(text)).toBe(kind);
  });
});

describe('eventWindow', () => {
  it('runs from two days ahead to the chosen weeks ahead, at least one', async () => {
    const { intake } = await setup();
    expect(intake.eventWindow(12)).toEqual({ from: new Date('2026-12-17T12:00:00Z'), to: new Date('2027-03-09T12:00:00Z') });
    expect(intake.eventWindow(0).to).toEqual(new Date('2026-12-22T12:00:00Z'));
  });
});

describe('storeEvent', () => {
  it('stores an event lead with its record, place, note and tags', async () => {
    const { intake, rows, window } = await setup();
    const outcome = await intake.storeEvent(
      event({
        organizer: 'Denver Makers Guild',
        organizerEmail: 'hi@makers.example',
        organizerWebsite: 'https://makers.example',
        organizerInstagram: 'https://instagram.com/denvermakers/?hl=en',
        evidence: 'Forty local makers and   food trucks.',
        recurring: true,
      }),
      'popups',
      'calendar',
      DENVER,
      window,
    );
    expect(outcome).toBe('added');
    const [lead] = await rows();
    const { eventPlaceId } = await import('./store');
    expect(lead).toMatchObject({
      place_id: eventPlaceId('Holiday Makers Market', '2026-12-19'),
      name: 'Holiday Makers Market',
      address: 'Exdo Event Center, 1399 35th St',
      lat: 39.7687,
      lng: -104.9786,
      website: 'https://makers.example',
      email: 'hi@makers.example',
      types: '["popups"]',
      maps_url: 'https://venue.example/event/makers-market/',
      industry: 'Pop-ups, brand activations and launches',
      contact_name: 'Denver Makers Guild',
      contact_source: 'Event listing',
      notes:
        'Pop-ups, brand activations and launches on Dec 19, 2026 at Exdo Event Center, run by Denver Makers Guild. Forty local makers and food trucks. Listing: https://venue.example/event/makers-market/',
    });
    expect(JSON.parse(String(lead.socials))).toEqual({ instagram: 'https://www.instagram.com/denvermakers' });
    expect(JSON.parse(String(lead.tags))).toEqual([
      { group: 'signal', value: 'Pop-ups, brand activations and launches' },
      { group: 'signal', value: 'Runs every year or month', trigger: true },
    ]);
    expect(JSON.parse(String(lead.event))).toEqual({
      start: '2026-12-19T10:00',
      end: null,
      type: 'popups',
      venue: 'Exdo Event Center',
      organizer: 'Denver Makers Guild',
      url: 'https://venue.example/event/makers-market/',
      source: 'calendar',
      pastPhotosUrl: null,
      recurring: true,
    });
    expect(Number(lead.distance_km)).toBeCloseTo(3.43, 2);
  });

  it('keeps events from two days ahead and skips those sooner, later, unnamed, undated or too far', async () => {
    const { intake, rows, window } = await setup();
    const cases: [Partial<FoundEvent>, string][] = [
      [{ name: 'Tomorrow Show', start: '2026-12-16' }, 'skip'],
      [{ name: 'Thursday Show', start: '2026-12-17' }, 'added'],
      [{ name: 'Far Future Show', start: '2027-03-10' }, 'skip'],
      [{ name: '', start: '2026-12-20' }, 'skip'],
      [{ name: 'No Date Show', start: '' }, 'skip'],
      [{ name: 'Garbled Date Show', start: 'soon' }, 'skip'],
      // 100 km south, 2.5 × the radius.
      [{ name: 'Springs Show', start: '2026-12-20', venue: null, address: 'Main St', city: 'Colorado Springs', lat: null }, 'skip'],
      [{ name: 'Placed Show', start: '2026-12-20', lat: 39.9, lng: -105.0 }, 'added'],
      // Not found on the map: the venue and the area are tried, then the event is kept unplaced.
      [{ name: 'Unknown Place Show', start: '2026-12-20', venue: 'Somewhere Hall', address: 'Nowhere Rd' }, 'added'],
    ];
    for (const [over, outcome] of cases) {
      expect([over.name, await intake.storeEvent(event(over), 'music', 'web', DENVER, window)]).toEqual([over.name, outcome]);
    }
    const stored = await rows();
    expect(stored.map((r) => r.name)).toEqual(['Thursday Show', 'Placed Show', 'Unknown Place Show']);
    expect(stored[2]).toMatchObject({ lat: null, lng: null, distance_km: null });
  });

  it('makes one lead of the same name and day from two sources, and never stores a ticketing site as the website', async () => {
    const { intake, rows, window } = await setup();
    const a = await intake.storeEvents(
      [event({ organizerWebsite: 'https://www.eventbrite.com/o/denver-makers-123' })],
      () => 'festivals',
      'eventbrite',
      DENVER,
      window,
    );
    const b = await intake.storeEvents(
      [event({ name: 'HOLIDAY MAKERS MARKET!', start: '2026-12-19', url: 'https://makers.example/market', evidence: 'Annual market.' })],
      () => 'festivals',
      'calendar',
      DENVER,
      window,
    );
    expect([a, b]).toEqual([
      { found: 1, added: 1 },
      { found: 1, added: 0 },
    ]);
    const stored = await rows();
    expect(stored).toHaveLength(1);
    expect(stored[0].website).toBe('');
    expect(String(stored[0].notes).split('\n')).toHaveLength(2);
  });

  it('stores only the first max events, each with the kind it is given', async () => {
    const { intake, rows, window } = await setup();
    const events = ['Jazz Night', 'Charity Gala', 'Trail Run', 'Late Extra'].map((name, i) => event({ name, start: `2026-12-2${i}` }));
    expect(await intake.storeEvents(events, intake.kindFromWords, 'web', { ...DENVER, max: 3 }, window)).toEqual({ found: 3, added: 3 });
    expect((await rows()).map((r) => [r.name, r.types])).toEqual([
      ['Jazz Night', '["festivals"]'],
      ['Charity Gala', '["galas"]'],
      ['Trail Run', '["races"]'],
    ]);
  });
});
