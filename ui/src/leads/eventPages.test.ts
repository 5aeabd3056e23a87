import { afterEach, describe, expect, it, vi } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing/services';

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
  vi.useRealTimers();
});

async function setup() {
  fx = await servicesFixture();
  const pages = await import('./eventPages');
  return { fx, pages, http: fx.http };
}

describe('fetchPage', () => {
  it('asks as a browser, and hands back the text, the status and the address after redirects', async () => {
    const { pages, http } = await setup();
    http.on('GET', 'https://club.example/events', { body: '<h1>Events</h1>', url: 'https://www.club.example/events/' });
    http.on('GET', 'https://club.example/gone', { status: 404, body: 'Not here' });
    expect(await pages.fetchPage('https://club.example/events')).toEqual({
      text: '<h1>Events</h1>',
      status: 200,
      finalUrl: 'https://www.club.example/events/',
    });
    expect(await pages.fetchPage('https://club.example/gone')).toEqual({ text: 'Not here', status: 404, finalUrl: 'https://club.example/gone' });
    const [req] = http.requests;
    expect(req.method).toBe('GET');
    expect(req.headers['user-agent']).toBe(
      'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_6) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.6 Safari/605.1.15',
    );
    expect(req.headers.accept).toBe('text/html,application/json,text/calendar,*/*');
    expect(req.connectTimeout).toBe(12_000);
  });

  it('answers null for a failed request and for one past its time limit, which it cancels', async () => {
    const { pages, http } = await setup();
    http.on('GET', 'https://down.example/', { fail: 'Could not connect to down.example' });
    http.on('GET', 'https://slow.example/', { body: 'late', until: new Promise(() => {}) });
    expect(await pages.fetchPage('https://down.example/')).toBeNull();
    expect(await pages.fetchPage('https://slow.example/', 30)).toBeNull();
    expect(http.requestsTo('GET', 'https://slow.example/')[0].cancelled).toBe(true);
  });
});

describe('pageText', () => {
  it.each([
    ['<p>Rock &amp; Roll</p><br/>Night', 'Rock & Roll Night'],
    ['Kate&#8217;s &rsquo;22 gala', "Kate's '22 gala"],
    ['May 1 &#8211; 3 &ndash; Park', 'May 1 - 3 - Park'],
    ['  Say&nbsp;&quot;cheese&quot;\n\n\t now ', 'Say "cheese" now'],
    ['', ''],
  ])('%j → %j', async (html, text) => {
    const { pageText } = await import('./eventPages');
    expect(pageText(html)).toBe(text);
  });
});

describe('organizerSite', () => {
  it.each([
    ['https://www.blockpartyfest.org/about', 'https://www.blockpartyfest.org/about'],
    ['blockpartyfest.org', 'blockpartyfest.org'],
    ['https://www.eventbrite.com/o/block-party-123', ''],
    ['https://www.eventbrite.co.uk/e/x', ''],
    ['https://m.facebook.com/blockparty', ''],
    ['https://fb.me/blockparty', ''],
    ['https://posh.vip/e/night', ''],
    ['https://x.com/blockparty', ''],
    ['https://netflix.com/', 'https://netflix.com/'],
    ['https://linktr.ee/blockparty', ''],
    ['https://goo.gl/maps/abc', ''],
    ['https://seetickets.us/event/1', ''],
    ['https://ra.co/events/1', ''],
    ['https://eventbriteclone.org/', 'https://eventbriteclone.org/'],
    ['javascript:alert(1)', ''],
    ['http://', ''],
    ['', ''],
  ])('%j → %j', async (url, site) => {
    const { organizerSite } = await import('./eventPages');
    expect(organizerSite(url)).toBe(site);
  });
});

// The suite runs in America/Denver: 03:00 UTC on Dec 21 is 8 PM on Dec 20 there.
describe('normEventDate', () => {
  it.each([
    [null, ''],
    ['', ''],
    ['20261220', '2026-12-20'],
    ['20261220T1930', '2026-12-20T19:30'],
    ['20261220T193000', '2026-12-20T19:30'],
    ['20261221T030000Z', '2026-12-20T20:00'],
    ['2026-12-20', '2026-12-20'],
    ['2026-12-20 19:30:00', '2026-12-20T19:30'],
    ['2026-12-20T19:30:00-05:00', '2026-12-20T19:30'],
    ['2026-12-21T03:00:00Z', '2026-12-20T20:00'],
    ['2026-12-21T03:00:00.000Z', '2026-12-20T20:00'],
    ['Sat, 20 Dec   2026 20:00:00 GMT', '2026-12-20T13:00'],
    ['December 20, 2026', '2026-12-20T00:00'],
    ['1734567890', ''],
    ['next Friday', ''],
  ])('%j → %j', async (value, out) => {
    const { normEventDate } = await import('./eventPages');
    expect(normEventDate(value)).toBe(out);
  });
});

const ICS = [
  'BEGIN:VCALENDAR',
  'VERSION:2.0',
  'BEGIN:VEVENT',
  'UID:1@hall.example',
  'SUMMARY:Winter Solstice Lantern Walk\\, Dance',
  '  and Bonfire',
  'DTSTART:20261222T013000Z',
  'DTEND:20261222T040000Z',
  'LOCATION:Cheesman Park Pavilion\\, 1599 E 8th Ave\\, Denver\\, CO',
  'ORGANIZER;CN="Friends of Cheesman, Inc.":mailto:hello@cheesman.example',
  'DESCRIPTION:Lanterns\\nmusic and cocoa\\; bring a mug \\\\ a scarf.',
  'END:VEVENT',
  'BEGIN:VEVENT',
  'SUMMARY:Floating Market',
  'DTSTART;TZID=America/Denver:20261227T100000',
  'URL:https://hall.example/market',
  'ORGANIZER;CN=Market Guild:MAILTO:guild@hall.example',
  'END:VEVENT',
  'BEGIN:VEVENT',
  'SUMMARY:No start given',
  'END:VEVENT',
  'BEGIN:VEVENT',
  'SUMMARY:Cut off',
  'DTSTART:2026',
].join('\r\n');

describe('readIcs', () => {
  it('joins folded lines, unescapes values, reads UTC times as local ones and floating ones as written', async () => {
    const { readIcs } = await import('./eventPages');
    expect(readIcs(ICS, 'https://hall.example/cal.ics')).toEqual([
      {
        name: 'Winter Solstice Lantern Walk, Dance and Bonfire',
        start: '2026-12-21T18:30',
        end: '2026-12-21T21:00',
        venue: 'Cheesman Park Pavilion',
        address: 'Cheesman Park Pavilion, 1599 E 8th Ave, Denver, CO',
        organizer: 'Friends of Cheesman, Inc.',
        organizerEmail: 'hello@cheesman.example',
        url: 'https://hall.example/cal.ics',
        evidence: 'Lanterns music and cocoa; bring a mug \\ a scarf.',
      },
      {
        name: 'Floating Market',
        start: '2026-12-27T10:00',
        end: null,
        venue: null,
        address: null,
        organizer: 'Market Guild',
        organizerEmail: 'guild@hall.example',
        url: 'https://hall.example/market',
        evidence: null,
      },
    ]);
    expect(readIcs('not a calendar at all', 'x')).toEqual([]);
  });
});

const ldPage = (...blocks: unknown[]) =>
  `<html><head>${blocks
    .map((b) => `<script type="application/ld+json">${typeof b === 'string' ? b : JSON.stringify(b)}</script>`)
    .join('')}</head><body>Events</body></html>`;

const GALA = {
  '@context': 'https://schema.org',
  '@type': ['Thing', 'SocialEvent'],
  name: 'Snow Ball &amp; Auction',
  startDate: '2027-01-16T18:00:00-07:00',
  endDate: '2027-01-16T23:00:00-07:00',
  url: 'https://gala.example/snowball',
  description: '<p>Black&nbsp;tie benefit for the <b>food bank</b>.</p>',
  location: [
    {
      '@type': 'Place',
      name: 'The Cable Center',
      address: { '@type': 'PostalAddress', streetAddress: '2000 Buchtel Blvd', addressLocality: 'Denver', addressRegion: 'CO' },
      geo: { latitude: '39.6780', longitude: -104.9626 },
    },
  ],
  organizer: [{ '@type': 'Organization', name: 'Mile High Food Bank', url: 'https://foodbank.example', email: 'events@foodbank.example' }],
};

describe('readJsonLd', () => {
  it('walks graphs, item lists and sub-events, and keeps only events with a name and a start', async () => {
    const { readJsonLd } = await import('./eventPages');
    const html = ldPage(
      '{ broken json',
      { '@graph': [{ '@type': 'Organization', name: 'Site' }, GALA] },
      {
        '@type': 'ItemList',
        itemListElement: [
          { '@type': 'ListItem', position: 1, item: { '@type': 'MusicEvent', name: 'Jazz Brunch', startDate: '2027-01-10', location: { name: 'Dazzle', address: '1512 Curtis St, Denver' } } },
          { '@type': 'Event', name: 'Nameless time', startDate: '' },
          {
            '@type': 'Festival',
            name: 'Not an event type',
            subEvent: [{ '@type': 'SportsEvent', name: 'Polar Plunge 5K', startDate: '2027-01-02T09:00' }],
          },
        ],
      },
    );
    const events = readJsonLd(html, 'https://page.example/list');
    expect(events.map((e) => [e.name, e.start, e.url])).toEqual([
      ['Snow Ball & Auction', '2027-01-16T18:00', 'https://gala.example/snowball'],
      ['Jazz Brunch', '2027-01-10', 'https://page.example/list'],
      ['Polar Plunge 5K', '2027-01-02T09:00', 'https://page.example/list'],
    ]);
    expect(events[0]).toEqual({
      name: 'Snow Ball & Auction',
      start: '2027-01-16T18:00',
      end: '2027-01-16T23:00',
      venue: 'The Cable Center',
      address: '2000 Buchtel Blvd, Denver, CO',
      city: 'Denver',
      state: 'CO',
      lat: 39.678,
      lng: -104.9626,
      organizer: 'Mile High Food Bank',
      organizerWebsite: 'https://foodbank.example',
      organizerEmail: 'events@foodbank.example',
      url: 'https://gala.example/snowball',
      evidence: 'Black tie benefit for the food bank .',
    });
    expect(events[1]).toMatchObject({ venue: 'Dazzle', address: '1512 Curtis St, Denver', city: null });
  });
});

// Answers in the two calendar systems' documented shapes.
const TRIBE = {
  events: [
    {
      id: 11,
      title: 'Holiday Makers&#8217; Market',
      description: '<p>Forty local makers &amp; food trucks.</p>',
      url: 'https://venue.example/event/makers-market/',
      start_date: '2026-12-19 10:00:00',
      end_date: '2026-12-19 16:00:00',
      venue: { venue: 'Exdo Event Center', address: '1399 35th St', city: 'Denver', stateprovince: 'CO', geo_lat: 39.7687, geo_lng: -104.9786 },
      organizer: [{ organizer: 'Denver Makers Guild', email: 'hi&#64;makers.example', website: 'https://makers.example' }],
    },
    { id: 12, title: '', start_date: '2026-12-20 10:00:00', venue: [], organizer: [] },
  ],
  total: 2,
};
const LOCALIST = {
  events: [
    {
      event: {
        title: 'Campus Winter Concert',
        url: 'https://music.univ.example',
        localist_url: 'https://calendar.univ.example/event/winter_concert',
        location_name: 'Newman Center',
        address: '2344 E Iliff Ave, Denver, CO 80208',
        geo: { latitude: '39.6766', longitude: '-104.9619', city: 'Denver', state: 'CO' },
        departments: [{ name: 'Lamont School of Music' }],
        description_text: 'Orchestra and choir.',
        first_date: '2026-12-18',
        event_instances: [{ event_instance: { start: '2026-12-18T19:30:00-07:00', end: '2026-12-18T21:00:00-07:00' } }],
      },
    },
  ],
  page: { current: 1, size: 100, total: 1 },
};

describe('the calendar systems', () => {
  it('read the WordPress events calendar and Localist, asking the documented addresses', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-12-15T12:00:00Z'));
    const { pages, http } = await setup();
    http.on('GET', 'https://venue.example/wp-json/tribe/events/v1/events', { body: TRIBE });
    http.on('GET', 'https://calendar.univ.example/api/2/events', { body: LOCALIST });
    const wp = await pages.readWordPressEvents('https://venue.example', '2026-12-17', '2027-03-09');
    expect(http.requests[0].url).toBe(
      'https://venue.example/wp-json/tribe/events/v1/events?start_date=2026-12-17&end_date=2027-03-09&per_page=50',
    );
    expect(wp).toEqual([
      {
        name: "Holiday Makers' Market",
        start: '2026-12-19T10:00',
        end: '2026-12-19T16:00',
        venue: 'Exdo Event Center',
        address: '1399 35th St',
        city: 'Denver',
        state: 'CO',
        lat: 39.7687,
        lng: -104.9786,
        organizer: 'Denver Makers Guild',
        organizerEmail: 'hi@makers.example',
        organizerWebsite: 'https://makers.example',
        url: 'https://venue.example/event/makers-market/',
        evidence: 'Forty local makers & food trucks.',
      },
    ]);
    const lo = await pages.readLocalistEvents('https://calendar.univ.example', 400.2);
    expect(http.requests[1].url).toBe('https://calendar.univ.example/api/2/events?days=370&pp=100');
    expect(lo).toEqual([
      {
        name: 'Campus Winter Concert',
        start: '2026-12-18T19:30',
        end: '2026-12-18T21:00',
        venue: 'Newman Center',
        address: '2344 E Iliff Ave, Denver, CO 80208',
        city: 'Denver',
        state: 'CO',
        lat: 39.6766,
        lng: -104.9619,
        organizer: 'Lamont School of Music',
        organizerWebsite: 'https://music.univ.example',
        url: 'https://calendar.univ.example/event/winter_concert',
        evidence: 'Orchestra and choir.',
      },
    ]);
    await pages.readLocalistEvents('https://calendar.univ.example', 83.4);
    expect(http.requests[2].url).toBe('https://calendar.univ.example/api/2/events?days=84&pp=100');
  });

  it.each([
    ['a non-200 answer', { status: 500, body: TRIBE }],
    ['a text that is not JSON', { body: '<html>Page not found</html>' }],
    ['broken JSON', { body: '{"events": [' }],
    ['a failed request', { fail: 'Could not connect' }],
  ])('give no events for %s', async (_, reply) => {
    const { pages, http } = await setup();
    http.on('GET', 'https://venue.example/wp-json/tribe/events/v1/events', reply);
    http.on('GET', 'https://venue.example/api/2/events', reply);
    expect(await pages.readWordPressEvents('https://venue.example', '2026-12-17', '2027-03-09')).toEqual([]);
    expect(await pages.readLocalistEvents('https://venue.example', 30)).toEqual([]);
  });
});

describe('readEventPage', () => {
  const from = new Date('2026-12-17T12:00:00Z');
  const to = new Date('2027-03-09T12:00:00Z');
  const FEED = 'BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Feed Night\r\nDTSTART:20261230T200000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n';

  it('reads a feed address directly, a webcal one over https, and a Google Calendar iCal address', async () => {
    const { pages, http } = await setup();
    http.on('GET', 'https://hall.example/events.ics', { body: FEED });
    http.on('GET', 'https://calendar.google.com/calendar/ical/abc%40group.calendar.google.com/public/basic.ics', { body: FEED });
    expect(await pages.readEventPage('webcal://hall.example/events.ics?x=1', from, to)).toEqual({
      events: [{ name: 'Feed Night', start: '2026-12-30T20:00', end: null, venue: null, address: null, organizer: null, organizerEmail: null, url: 'https://hall.example/events.ics?x=1', evidence: null }],
      how: 'calendar feed',
      html: '',
    });
    const google = await pages.readEventPage('https://calendar.google.com/calendar/ical/abc%40group.calendar.google.com/public/basic.ics', from, to);
    expect(google?.how).toBe('calendar feed');
    expect(http.requests).toHaveLength(2);
  });

  it('tries the calendar systems, then the page data, then a linked feed, each page read once', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-12-15T12:00:00Z'));
    const { pages, http } = await setup();
    // A WordPress site whose calendar plugin answers nothing, but whose page has Localist and JSON-LD.
    http.on('GET', 'https://wp.example/events/', { body: `<link href="/wp-content/x.css">localist ${ldPage(GALA)}`, url: 'https://www.wp.example/events/' });
    http.on('GET', 'https://www.wp.example/wp-json/tribe/events/v1/events', { body: { events: [] } });
    http.on('GET', 'https://www.wp.example/api/2/events', { status: 404, body: 'no' });
    const read = await pages.readEventPage('https://wp.example/events/', from, to);
    expect(read?.how).toBe('event data on the page');
    expect(read?.events.map((e) => e.name)).toEqual(['Snow Ball & Auction']);
    expect(read?.html).toContain('wp-content');
    expect(http.requests.map((r) => r.url)).toEqual([
      'https://wp.example/events/',
      'https://www.wp.example/wp-json/tribe/events/v1/events?start_date=2026-12-17&end_date=2027-03-09&per_page=50',
      'https://www.wp.example/api/2/events?days=84&pp=100',
    ]);

    http.on('GET', 'https://tribe.example/', { body: '<div class="tribe-events">' });
    http.on('GET', 'https://tribe.example/wp-json/tribe/events/v1/events', { body: TRIBE });
    expect((await pages.readEventPage('https://tribe.example/', from, to))?.how).toBe('WordPress events calendar');

    http.on('GET', 'https://uni.example/', { body: '<script src="https://cdn.localist.com/x.js"></script>' });
    http.on('GET', 'https://uni.example/api/2/events', { body: LOCALIST });
    expect((await pages.readEventPage('https://uni.example/', from, to))?.how).toBe('Localist calendar');

    http.on('GET', 'https://club.example/shows', {
      body: '<a href="/tickets">Tickets</a><a href="webcal://club.example/feed/calendar.ics?ical=1&amp;x=2">Subscribe</a>',
    });
    http.on('GET', 'https://club.example/feed/calendar.ics?ical=1&x=2', { body: FEED });
    const linked = await pages.readEventPage('https://club.example/shows', from, to);
    expect(linked).toMatchObject({ how: 'calendar feed', events: [{ name: 'Feed Night', url: 'https://club.example/shows' }] });
    expect(linked?.html).toContain('Subscribe');
  });

  it('answers no events with the HTML for a page without any, and null for a bad address or an unread page', async () => {
    const { pages, http } = await setup();
    http.on('GET', 'https://plain.example/', { body: '<p>Call us to book.</p>' });
    http.on('GET', 'https://gone.example/', { status: 404, body: 'gone' });
    http.on('GET', 'https://down.example/cal.ics', { fail: 'Could not connect' });
    expect(await pages.readEventPage('https://plain.example/', from, to)).toEqual({ events: [], how: '', html: '<p>Call us to book.</p>' });
    expect(await pages.readEventPage('https://gone.example/', from, to)).toBeNull();
    expect(await pages.readEventPage('https://down.example/cal.ics', from, to)).toBeNull();
    expect(await pages.readEventPage('not a url', from, to)).toBeNull();
    expect(http.requestsTo('GET', 'https://down.example/cal.ics')).toHaveLength(1);
  });
});
