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
