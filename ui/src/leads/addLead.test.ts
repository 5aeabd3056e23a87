import { afterEach, describe, expect, it } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import { CLAUDE_KEY, MESSAGES, claudeJson } from './testing/claude';
import { emptyLeadForm, type LeadForm } from './addLead';

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
});

const CATS = ['Restaurants, cafes and bars', 'Festivals and fairs'];
const html = (head: string, body = '') => ({ body: `<html><head>${head}</head><body>${body}</body></html>`, headers: { 'content-type': 'text/html' } });
const ld = (value: unknown) => `<script type="application/ld+json">${JSON.stringify(value)}</script>`;

async function setup(ai = false) {
  fx = await servicesFixture({ secrets: ai ? { claude_api_key: CLAUDE_KEY } : {} });
  const add = await import('./addLead');
  const read = (link: string, kind?: 'business' | 'event') => add.readLeadLink(link, { categories: CATS, useClaude: ai, wantEvents: true, kind });
  return { fx, add, http: fx.http, read };
}

const form = (patch: Partial<LeadForm> = {}): LeadForm => ({ ...emptyLeadForm(), ...patch });

describe('readLeadLink', () => {
  it.each([
    ['', 'Paste a link first.'],
    ['   ', 'Paste a link first.'],
    ['not a link', "That doesn't look like a link."],
  ])('refuses %j', async (link, sentence) => {
    const { read, http } = await setup();
    await expect(read(link)).rejects.toThrow(sentence);
    expect(http.requests).toEqual([]);
  });

  it('keeps an Instagram profile without fetching it, and asks nothing of the AI when it is off', async () => {
    const { read, http } = await setup();
    const r = await read('instagram.com/harborcafe/');
    expect(r.socials).toEqual({ instagram: 'https://instagram.com/harborcafe' });
    expect(r.website).toBe('');
    expect(http.requests).toEqual([]);
  });

  it('reads an Eventbrite event from its structured data and never takes the listing as the website', async () => {
    const { read, http } = await setup();
    const link = 'https://www.eventbrite.com/e/harvest-fair-tickets-123';
    http.on('GET', link, html(ld({
      '@context': 'https://schema.org',
      '@type': 'Festival', // not an Event type name: the page's second object is
      '@graph': [
        {
          '@type': 'MusicEvent',
          name: 'Harvest Fair &amp; Market',
          startDate: '2026-10-03T10:00:00-06:00',
          endDate: '2026-10-04T18:00:00-06:00',
          location: { name: 'Civic Park', address: { streetAddress: '101 W 14th Ave', addressLocality: 'Denver', addressRegion: 'CO', postalCode: '802' } },
          organizer: { name: 'Mile High Fairs', url: 'https://www.eventbrite.com/o/mile-high-fairs-1' },
        },
      ],
    }) + '<meta property="og:title" content="Harvest Fair Tickets, Sat Oct 3">'));
    const r = await read(link);
    expect(r).toMatchObject({
      kind: 'event',
      name: 'Harvest Fair & Market',
      website: '',
      address: '101 W 14th Ave, Denver, CO 00802',
      event: { start: '2026-10-03', end: '2026-10-04', venue: 'Civic Park', organizer: 'Mile High Fairs', url: link, recurring: false },
      how: ["the page's event details", 'the listing'],
    });
  });

  it('finds a mailto on the contact page when the page has only a no-reply address', async () => {
    const { read, http } = await setup();
    http.on('GET', 'https://harbor.example/menu', html('<title>Harbor Cafe | Denver</title>', '<a href="mailto:noreply@harbor.example">x</a><a href="tel:303-555-0100">call</a>'));
    http.on('GET', 'https://harbor.example/contact', html('', '<a href="mailto:Hello%40Harbor.example">Write</a>'));
    const r = await read('https://harbor.example/menu');
    expect(r).toMatchObject({ kind: null, name: 'Harbor Cafe', email: 'hello@harbor.example', phone: '303-555-0100', website: 'https://harbor.example/' });
    expect(http.requests.map((q) => q.url)).toEqual(['https://harbor.example/menu', 'https://harbor.example/contact']);
  });

  it('asks the AI for what the page left out and takes only answers that fit', async () => {
    const { read, http } = await setup(true);
    http.on('GET', 'https://harbor.example/', html('<meta property="og:site_name" content="Harbor Cafe">'));
    http.on('GET', /harbor\.example\/(contact|contact-us|about)$/, { status: 404, body: '' });
    http.on('POST', MESSAGES, claudeJson({
      kind: 'business', name: 'Other', category: 'Bakeries', website: 'https://www.yelp.com/biz/harbor', email: 'info@harbor.example',
      phone: '', address: 'Denver, CO', contact_name: 'Ana Ruiz', instagram: '@harborcafe', description: 'A cafe.', event: null,
    }));
    const r = await read('https://harbor.example/');
    const body = http.requestsTo('POST', MESSAGES)[0].json<{ messages: { content: string }[]; max_tokens: number }>();
    expect(body.max_tokens).toBe(1200);
    expect(body.messages[0].content).toContain('Still missing: whether it\'s a business or an event, a contact email, category');
    expect(r).toMatchObject({
      kind: 'business', name: 'Harbor Cafe', category: '', website: 'https://harbor.example/', email: 'info@harbor.example',
      contactName: 'Ana Ruiz', socials: { instagram: 'https://www.instagram.com/harborcafe/' }, how: ['the page itself', 'Claude'],
    });
    expect(r.costUsd).toBeGreaterThan(0);
  });
});

describe('addLeadByHand', () => {
  it.each([
    [{ name: ' ' }, 'Give the lead a name.'],
    [{ name: 'Fair', kind: 'event' as const }, "Add the event's date."],
  ])('refuses %j', async (patch, sentence) => {
    const { add } = await setup();
    await expect(add.addLeadByHand(form(patch))).rejects.toThrow(sentence);
  });

  it('stores a new lead, then fills only the empty fields of the same lead', async () => {
    const { add } = await setup();
    const first = await add.addLeadByHand(form({ name: 'Harbor Cafe', website: 'harbor.example', notes: ' Met at the market ', instagram: '@harborcafe' }));
    expect(first.isNew).toBe(true);
    expect(first.lead).toMatchObject({ name: 'Harbor Cafe', website: 'https://harbor.example', contactSource: '', socials: { instagram: 'https://www.instagram.com/harborcafe' } });
    expect(first.lead.id).toMatch(/^[a-z0-9]{16}$/);
    const again = await add.addLeadByHand(form({ name: 'Harbor Cafe', website: 'https://other.example', email: 'hi@harbor.example', phone: '303-555-0100' }));
    expect(again.isNew).toBe(false);
    expect(again.lead).toMatchObject({ id: first.lead.id, website: 'https://harbor.example', email: 'hi@harbor.example', phone: '303-555-0100' });
  });

  it('refuses a lead on the do-not-contact list', async () => {
    const { add } = await setup();
    const leads = await import('./index');
    await leads.suppress('harbor.example', 'domain', 'asked');
    await expect(add.addLeadByHand(form({ name: 'Harbor Cafe', website: 'https://harbor.example' }))).rejects.toThrow(
      /^Not added: .* is on your do-not-contact list\. Remove it there first if that's a mistake\.$/,
    );
  });
});
