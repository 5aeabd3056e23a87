import { afterEach, describe, expect, it } from 'vitest';
import { servicesFixture, type ServicesFixture, type ServicesOptions } from '../testing/services';
import { CLAUDE_KEY, MESSAGES, claudeJson } from './testing/claude';
import type { Lead } from './types';

const HUNTER = 'https://api.hunter.io/v2/domain-search';
const HUNTER_KEY = 'hunter-test-000000000000000fake';

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
});

async function setup(options: ServicesOptions = {}) {
  fx = await servicesFixture({ secrets: { claude_api_key: CLAUDE_KEY, ...options.secrets }, settings: options.settings });
  const finder = await import('./contactFinder');
  const { rowToLead } = await import('./store');
  return { fx, finder, http: fx.http, rowToLead };
}

const LEAD = { name: 'Harbor Grill', address: '1 Dock St, Brick, NJ', website: 'https://www.harborgrill.com', domain: 'harborgrill.com' };

describe('findContactEmail from the site', () => {
  it.each([
    ['a named address on the lead domain beats its shared mailbox', ['info@harborgrill.com', 'ann@harborgrill.com', 'bob@gmail.com'], 'ann@harborgrill.com'],
    ['only the shared mailbox: it is used', ['info@harborgrill.com'], 'info@harborgrill.com'],
    ['another domain only when none is on the lead domain', ['bob@gmail.com', 'hello@gmail.com'], 'bob@gmail.com'],
    ['the lead domain wins over a personal address elsewhere', ['bob@gmail.com', 'events@harborgrill.com'], 'events@harborgrill.com'],
  ])('%s', async (_why, emails, expected) => {
    const { finder, http } = await setup();
    expect(await finder.findContactEmail(LEAD, emails, 'Ann Lee', true)).toEqual({ email: expected, name: 'Ann Lee', source: 'Website' });
    expect(http.requests).toEqual([]);
  });

  it('makes no look-up when none may be made', async () => {
    const { finder, http } = await setup({ secrets: { hunter_api_key: HUNTER_KEY } });
    expect(await finder.findContactEmail(LEAD, [], 'Ann', true, false)).toEqual({ email: '', name: 'Ann', source: '' });
    expect(http.requests).toEqual([]);
  });
});

describe('findContactEmail looking outside', () => {
  it("takes Hunter's most confident address, named from the owner when Hunter has no name", async () => {
    const { finder, http } = await setup({ secrets: { hunter_api_key: HUNTER_KEY } });
    http.on('GET', HUNTER, {
      body: {
        data: {
          domain: 'harborgrill.com',
          emails: [
            { value: 'info@harborgrill.com', confidence: 60, first_name: null, last_name: null },
            { value: 'Ann@HarborGrill.com', confidence: 94, first_name: null, last_name: null },
            { value: 'x@harborgrill.com' },
          ],
        },
      },
    });
    expect(await finder.findContactEmail(LEAD, [], 'Ann Lee', true)).toEqual({ email: 'ann@harborgrill.com', name: 'Ann Lee', source: 'Hunter' });
    const url = new URL(http.requests[0].url);
    expect(Object.fromEntries(url.searchParams)).toEqual({ domain: 'harborgrill.com', limit: '5', api_key: HUNTER_KEY });
  });

  it('falls back to the AI search when Hunter fails, and answers empty when that fails too', async () => {
    const { finder, http } = await setup({ secrets: { hunter_api_key: HUNTER_KEY } });
    http.on('GET', HUNTER, { status: 401, body: { errors: [{ details: 'No user found for the API key supplied' }] } });
    http.on(
      'POST',
      MESSAGES,
      claudeJson({ email: 'Bookings@HarborGrill.com', name: 'Sam', source_url: 'https://harborgrill.com/about' }),
      claudeJson({ email: 'not an address', name: 'Sam', source_url: null }),
      { fail: 'The request to api.anthropic.com failed: could not connect' },
    );
    expect(await finder.findContactEmail(LEAD, [], '', true)).toEqual({
      email: 'bookings@harborgrill.com',
      name: 'Sam',
      source: 'Web: https://harborgrill.com/about',
    });
    const ask = http.requestsTo('POST', MESSAGES)[0].json<{ max_tokens: number; tools: { max_uses: number }[]; messages: { content: string }[] }>();
    expect([ask.max_tokens, ask.tools[0].max_uses, ask.messages[0].content]).toEqual([1200, 3, 'Harbor Grill, 1 Dock St, Brick, NJ, website https://www.harborgrill.com']);
    expect(await finder.findContactEmail(LEAD, [], 'Ann', false)).toEqual({ email: '', name: '', source: '' });
    expect(await finder.searchContactEmail(LEAD)).toBeNull();
  });
});

describe('findWebsite', () => {
  it('adds a scheme, keeps a shaped address and merges the profiles', async () => {
    const { finder, http, rowToLead } = await setup();
    http.on(
      'POST',
      MESSAGES,
      claudeJson({ website: 'harborgrill.com', email: 'Ann@HarborGrill.com', owner: 'Ann Lee', socials: { instagram: 'https://instagram.com/harborgrill' } }),
    );
    const lead = rowToLead({ id: 'L1', name: 'Harbor Grill', address: '1 Dock St', notes: 'Met at the fair. '.repeat(40) });
    expect(await finder.findWebsite(lead)).toEqual({
      website: 'https://harborgrill.com',
      email: 'ann@harborgrill.com',
      owner: 'Ann Lee',
      socials: { instagram: 'https://instagram.com/harborgrill' },
    });
    const content = http.requests[0].json<{ messages: { content: string }[] }>().messages[0].content;
    expect(content).toBe(`Harbor Grill, 1 Dock St\nContext: ${lead.notes.slice(0, 400)}`);
  });

  it.each([
    ['a Facebook page', { website: 'https://www.facebook.com/harborgrill', email: 'nope' }],
    ['a delivery app', { website: 'https://www.doordash.com/store/harbor-grill', email: null }],
    ['an answer that is not JSON', 'I could not find it.'],
  ])('drops %s', async (_why, answer) => {
    const { finder, http, rowToLead } = await setup();
    http.on('POST', MESSAGES, typeof answer === 'string' ? { body: { content: [{ type: 'text', text: answer }], usage: {} } } : claudeJson(answer));
    const found = await finder.findWebsite(rowToLead({ id: 'L1', name: 'Harbor Grill' }) as Lead);
    expect(found).toEqual({ website: '', email: '', owner: '', socials: {} });
  });
});

describe('findEventOrganizer', () => {
  it('keeps only an organizer site and writes an earlier-photos page onto the event', async () => {
    const { finder, http, fx, rowToLead } = await setup();
    const event = { start: '2027-05-01', end: null, type: 'festival', venue: 'Town Green', organizer: '', url: 'https://www.eventbrite.com/e/1', source: 'x', pastPhotosUrl: null, recurring: true };
    await fx.handle.execute("INSERT INTO leads (id, name, address, event, created_at, updated_at) VALUES ('E1', 'Spring Fair', 'Brick, NJ', $1, 'x', 'x')", [JSON.stringify(event)]);
    http.on(
      'POST',
      MESSAGES,
      claudeJson({ website: 'https://www.eventbrite.com/o/spring-fair', email: 'fair@springfair.org', owner: 'Brick Rotary', socials: {}, past_photos_url: 'springfair.org/2026-photos' }),
    );
    const lead = rowToLead((await fx.handle.select<Record<string, unknown>>("SELECT * FROM leads WHERE id = 'E1'"))[0]);
    expect(await finder.findWebsite(lead)).toEqual({ website: '', email: 'fair@springfair.org', owner: 'Brick Rotary', socials: {} });
    const content = http.requests[0].json<{ messages: { content: string }[] }>().messages[0].content;
    expect(content).toBe('Event: Spring Fair\nDate: 2027-05-01\nVenue: Town Green\nOrganizer (if known): unknown\nListing: https://www.eventbrite.com/e/1');
    const stored = rowToLead((await fx.handle.select<Record<string, unknown>>("SELECT * FROM leads WHERE id = 'E1'"))[0]);
    expect(stored.event?.pastPhotosUrl).toBe('https://springfair.org/2026-photos');
  });
});
