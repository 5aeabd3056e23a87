// The newsletter services behind the fake HTTP bridge, answering in their documented shapes; the leads
// and the do-not-contact list on a real SQLite store.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import type { RecordedRequest } from '../testing/httpFake';
import { DEFAULTS, type Settings } from '../store/settings';

const NOW = '2026-12-15T12:00:00.000Z';
const SINCE = '2026-11-15T11:00:00Z'; // 30 days and one hour before NOW
const FORM = 'https://forms.example.test/join';

let fx: ServicesFixture;
afterEach(() => {
  vi.useRealTimers();
  fx?.dispose();
});

async function setUp(settings: Partial<Settings>, secrets: Record<string, string> = {}) {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(NOW));
  fx = await servicesFixture({ settings: { newsletterFormUrl: FORM, ...settings }, secrets });
  return import('./newsletter');
}

type Page = (q: URLSearchParams, path: string) => unknown;
/** Answers every GET under `base` with the page the handler picks from the path and query. */
function serve(base: string, page: Page) {
  fx.http.on('GET', new RegExp(`^${base.replace(/[.]/g, '\\.')}`), (req: RecordedRequest) => {
    const u = new URL(req.url);
    return { body: page(u.searchParams, u.pathname) };
  });
}
const asked = () => fx.http.requests.map((r) => r.url.replace(/^https:\/\/[^/]+/, '')).sort();
const q = (params: Record<string, string>) => new URLSearchParams(params).toString();
const b64 = (s: string) => Buffer.from(s).toString('base64');

interface ServiceCase {
  name: string;
  settings: Partial<Settings>;
  secret: [string, string];
  auth: [string, string];
  script: Page;
  base: string;
  urls: string[];
  joined: string[];
  left: { email: string; at: string }[];
}

const many = (n: number, at: number) => Array.from({ length: n }, (_, i) => ({ email_address: `m${at + i}@bulk.test`, last_changed: NOW }));

const CASES: ServiceCase[] = [
  {
    name: 'EmailOctopus',
    settings: { newsletterProvider: 'emailoctopus', newsletterListId: 'L 1' },
    secret: ['emailoctopus_api_key', 'eo-key-1234'],
    auth: ['authorization', 'Bearer eo-key-1234'],
    base: 'https://api.emailoctopus.com',
    script: (p) =>
      p.get('status') === 'unsubscribed'
        ? { data: [{ email_address: 'gone@x.test', last_updated_at: '2026-12-01T10:00:00Z' }], paging: { next: null } }
        : p.get('starting_after')
          ? { data: [{ email_address: 'bo@pine.test' }], paging: { next: null } }
          : { data: [{ email_address: 'Ana@Salt.test' }], paging: { next: { url: '/x', starting_after: 'c1' } } },
    urls: [
      `/lists/L%201/contacts?${q({ status: 'subscribed', limit: '100', 'created_at.gte': SINCE })}`,
      `/lists/L%201/contacts?${q({ status: 'subscribed', limit: '100', 'created_at.gte': SINCE, starting_after: 'c1' })}`,
      `/lists/L%201/contacts?${q({ status: 'unsubscribed', limit: '100', 'last_updated_at.gte': SINCE })}`,
    ],
    joined: ['Ana@Salt.test', 'bo@pine.test'],
    left: [{ email: 'gone@x.test', at: '2026-12-01T10:00:00Z' }],
  },
  {
    name: 'Mailchimp',
    settings: { newsletterProvider: 'mailchimp', newsletterListId: 'aud1' },
    secret: ['mailchimp_api_key', 'abc123-us21'],
    auth: ['authorization', `Basic ${b64('tolvandreksa:abc123-us21')}`],
    base: 'https://us21.api.mailchimp.com',
    script: (p) =>
      p.get('status') === 'unsubscribed'
        ? { members: [{ email_address: 'gone@x.test', last_changed: '2026-12-02T00:00:00Z' }], total_items: 1 }
        : { members: p.get('offset') === '0' ? many(1000, 0) : many(1, 1000), total_items: 1001 },
    urls: [
      `/3.0/lists/aud1/members?${q({ status: 'subscribed', count: '1000', offset: '0', fields: 'members.email_address,members.last_changed,total_items', since_timestamp_opt: SINCE })}`,
      `/3.0/lists/aud1/members?${q({ status: 'subscribed', count: '1000', offset: '1000', fields: 'members.email_address,members.last_changed,total_items', since_timestamp_opt: SINCE })}`,
      `/3.0/lists/aud1/members?${q({ status: 'unsubscribed', count: '1000', offset: '0', fields: 'members.email_address,members.last_changed,total_items', since_last_changed: SINCE })}`,
    ],
    joined: many(1001, 0).map((m) => m.email_address),
    left: [{ email: 'gone@x.test', at: '2026-12-02T00:00:00Z' }],
  },
  {
    name: 'Kit, whole list',
    settings: { newsletterProvider: 'kit', newsletterListId: '' },
    secret: ['kit_api_key', 'kit-key-1234'],
    auth: ['x-kit-api-key', 'kit-key-1234'],
    base: 'https://api.kit.com',
    script: (p) =>
      p.get('status') === 'cancelled'
        ? { subscribers: [{ email_address: 'gone@x.test', canceled_at: '2026-12-03T00:00:00Z' }], pagination: { has_next_page: false, end_cursor: 'z' } }
        : p.get('after')
          ? { subscribers: [{ email_address: 'b@x.test' }], pagination: { has_next_page: false, end_cursor: 'k2' } }
          : { subscribers: [{ email_address: 'a@x.test' }], pagination: { has_next_page: true, end_cursor: 'k1' } },
    urls: [
      `/v4/subscribers?${q({ per_page: '1000', status: 'active', created_after: SINCE })}`,
      `/v4/subscribers?${q({ per_page: '1000', status: 'active', created_after: SINCE, after: 'k1' })}`,
      `/v4/subscribers?${q({ per_page: '1000', status: 'cancelled', updated_after: SINCE, include: 'canceled_at' })}`,
    ],
    joined: ['a@x.test', 'b@x.test'],
    left: [{ email: 'gone@x.test', at: '2026-12-03T00:00:00Z' }],
  },
  {
    name: 'Kit, one form',
    settings: { newsletterProvider: 'kit', newsletterListId: 'F9' },
    secret: ['kit_api_key', 'kit-key-1234'],
    auth: ['x-kit-api-key', 'kit-key-1234'],
    base: 'https://api.kit.com',
    script: (_p, path) => ({ subscribers: path.includes('/forms/') ? [{ email_address: 'a@x.test' }] : [], pagination: { has_next_page: false } }),
    urls: [
      `/v4/forms/F9/subscribers?${q({ per_page: '1000', status: 'active', added_after: SINCE })}`,
      `/v4/subscribers?${q({ per_page: '1000', status: 'cancelled', updated_after: SINCE, include: 'canceled_at' })}`,
    ],
    joined: ['a@x.test'],
    left: [],
  },
  {
    name: 'MailerLite, one group',
    settings: { newsletterProvider: 'mailerlite', newsletterListId: 'G1' },
    secret: ['mailerlite_api_key', 'ml-key-1234'],
    auth: ['authorization', 'Bearer ml-key-1234'],
    base: 'https://connect.mailerlite.com',
    script: (p) =>
      p.get('filter[status]') === 'unsubscribed'
        ? {
            data: [
              { email: 'gone@x.test', unsubscribed_at: '2026-12-02 10:00:00' },
              { email: 'long-gone@x.test', unsubscribed_at: '2026-01-01 00:00:00' },
              { email: 'late@x.test', unsubscribed_at: null, updated_at: '2026-12-05 00:00:00' },
            ],
            meta: { next_cursor: null },
          }
        : p.get('cursor')
          ? { data: [], meta: { next_cursor: null } }
          : {
              data: [
                { email: 'a@x.test', subscribed_at: '2026-12-01 10:00:00' },
                // Zone-less times are UTC: 10:30 is before the sync's 11:00 start.
                { email: 'early@x.test', subscribed_at: '2026-11-15 10:30:00' },
              ],
              meta: { next_cursor: 'm1' },
            },
    urls: [
      `/api/groups/G1/subscribers?${q({ 'filter[status]': 'active', limit: '1000' })}`,
      `/api/groups/G1/subscribers?${q({ 'filter[status]': 'active', limit: '1000', cursor: 'm1' })}`,
      `/api/groups/G1/subscribers?${q({ 'filter[status]': 'unsubscribed', limit: '1000' })}`,
    ],
    joined: ['a@x.test'],
    left: [
      { email: 'gone@x.test', at: '2026-12-02 10:00:00' },
      { email: 'late@x.test', at: '' },
    ],
  },
  {
    name: 'Flodesk, one segment',
    settings: { newsletterProvider: 'flodesk', newsletterListId: 'seg1' },
    secret: ['flodesk_api_key', 'fd-key-1234'],
    auth: ['authorization', `Basic ${b64('fd-key-1234:')}`],
    base: 'https://api.flodesk.com',
    script: (p) =>
      p.get('status') === 'unsubscribed'
        ? { data: [{ email: 'gone@x.test', segments: [{ id: 'seg1' }] }], meta: { total_pages: 1 } }
        : p.get('page') === '1'
          ? {
              data: [
                { email: 'a@x.test', optin_timestamp: '2026-12-01T00:00:00Z', segments: [{ id: 'seg1' }] },
                { email: 'other@x.test', optin_timestamp: '2026-12-01T00:00:00Z', segments: [{ id: 'seg2' }] },
                { email: 'old@x.test', optin_timestamp: '2026-10-01T00:00:00Z', segments: [{ id: 'seg1' }] },
              ],
              meta: { total_pages: 2 },
            }
          : { data: [{ email: 'c@x.test', created_at: '2026-12-02T00:00:00Z', segments: [{ id: 'seg1' }] }], meta: { total_pages: 2 } },
    urls: [
      `/v1/subscribers?${q({ status: 'active', per_page: '100', page: '1' })}`,
      `/v1/subscribers?${q({ status: 'active', per_page: '100', page: '2' })}`,
      `/v1/subscribers?${q({ status: 'unsubscribed', per_page: '100', page: '1' })}`,
    ],
    joined: ['a@x.test', 'c@x.test'],
    left: [{ email: 'gone@x.test', at: '' }],
  },
];

describe('reading each service', () => {
  it.each(CASES)('$name: auth, paths, query values and where paging stops', async (c) => {
    const nl = await setUp(c.settings);
    serve(c.base, c.script);
    const changes = await nl.newsletterChanges(await fx.store.settings.loadSettings(), c.secret[1], SINCE);
    expect(changes.joined.sort()).toEqual([...c.joined].sort());
    expect(changes.left).toEqual(c.left);
    expect(asked()).toEqual([...c.urls].sort());
    for (const r of fx.http.requests) {
      expect(r.method).toBe('GET');
      expect(r.headers.accept).toBe('application/json');
      expect(r.headers[c.auth[0]]).toBe(c.auth[1]);
    }
  });

  it.each([
    ['emailoctopus', 'L1', 'https://api.emailoctopus.com', () => ({ data: [{ email_address: 'a@x.test' }], paging: { next: { starting_after: 'more' } } }), 40],
    ['mailchimp', 'A1', 'https://us21.api.mailchimp.com', () => ({ members: many(1000, 0) }), 40],
    ['kit', '', 'https://api.kit.com', () => ({ subscribers: [], pagination: { has_next_page: true, end_cursor: 'more' } }), 40],
    ['mailerlite', '', 'https://connect.mailerlite.com', () => ({ data: [], meta: { next_cursor: 'more' } }), 40],
    ['flodesk', '', 'https://api.flodesk.com', () => ({ data: [{ email: 'a@x.test' }], meta: { total_pages: 999 } }), 100],
  ])('%s stops at its page limit when the service never says it is done', async (provider, listId, base, page, total) => {
    const nl = await setUp({ newsletterProvider: provider, newsletterListId: listId });
    serve(base, page);
    await nl.newsletterChanges(await fx.store.settings.loadSettings(), 'k-us21', SINCE);
    expect(fx.http.requests).toHaveLength(total);
  });
});

describe('the Mailchimp key', () => {
  it.each([
    ['abc'],
    ['abc-us21.evil.test'],
    ['abc-evil.test/x'],
    ['abc-us21@evil.test'],
    ['abc-21us'],
    ['abc-'],
  ])('%s is refused before any request', async (key) => {
    const nl = await setUp({ newsletterProvider: 'mailchimp', newsletterListId: 'aud1' }, { mailchimp_api_key: key });
    await expect(nl.testNewsletter()).rejects.toThrow("That doesn't look like a Mailchimp API key. It should end in something like -us21.");
    await expect(nl.syncNewsletter()).rejects.toThrow('It should end in something like -us21.');
    expect(fx.http.requests).toEqual([]);
    expect((await fx.store.settings.loadSettings()).newsletterLastSync).toBe('');
  });

  it('the part up to a second "-" names the data centre', async () => {
    const nl = await setUp({ newsletterProvider: 'mailchimp', newsletterListId: 'aud1' }, { mailchimp_api_key: 'abc-US6-extra' });
    fx.http.on('GET', /^https:\/\/us6\.api\.mailchimp\.com\/3\.0\/lists\/aud1\?fields=name$/, { body: { name: 'Studio news' } });
    expect(await nl.testNewsletter()).toBe('Connected to Mailchimp audience "Studio news".');
  });
});

describe('the connection test', () => {
  it.each([
    ['emailoctopus', 'L1', {}, null, 'Add your EmailOctopus API key first.'],
    ['mailchimp', '', { mailchimp_api_key: 'k-us1' }, null, 'Add the Audience ID first.'],
    ['emailoctopus', 'L1', { emailoctopus_api_key: 'key-1234' }, { status: 200, body: { id: 'L1', name: 'Studio notes' } }, 'Connected to "Studio notes".'],
    ['emailoctopus', 'L1', { emailoctopus_api_key: 'key-1234' }, { status: 200, body: {} }, 'Connected to "your list".'],
    ['emailoctopus', 'L1', { emailoctopus_api_key: 'key-1234' }, { status: 401, body: { title: 'Unauthorized', detail: 'The API key is invalid.' } }, 'The API key is invalid.'],
    ['mailerlite', '', { mailerlite_api_key: 'key-1234' }, { status: 422, body: { errors: ['Bad token', 'Expired'] } }, 'Bad token, Expired'],
    ['mailerlite', 'G1', { mailerlite_api_key: 'key-1234' }, { status: 200, body: { data: [] } }, 'Connected to MailerLite, watching that group.'],
    ['flodesk', '', { flodesk_api_key: 'key-1234' }, { status: 503, body: '<html>down</html>' }, 'Flodesk answered 503. Check the API key.'],
    ['flodesk', '', { flodesk_api_key: 'key-1234' }, { status: 200, body: { data: [], meta: {} } }, 'Connected to Flodesk.'],
    ['kit', '', { kit_api_key: 'key-1234' }, { status: 500, body: { error: { message: 'Kit is down' } } }, 'Kit is down'],
  ])('%s (id "%s"): %s', async (provider, listId, secrets, answer, said) => {
    const nl = await setUp({ newsletterProvider: provider, newsletterListId: listId }, secrets as Record<string, string>);
    if (answer) fx.http.on('GET', /^https:/, answer);
    const result = nl.testNewsletter();
    if (said.startsWith('Connected')) expect(await result).toBe(said);
    else await expect(result).rejects.toThrow(said);
    if (!answer) expect(fx.http.requests).toEqual([]);
  });

  it('Kit names the account and checks the form', async () => {
    const nl = await setUp({ newsletterProvider: 'kit', newsletterListId: 'F9' }, { kit_api_key: 'key-1234' });
    fx.http.on('GET', 'https://api.kit.com/v4/account', { body: { account: { name: 'Lumen Studio' } } });
    fx.http.on('GET', /forms\/F9\/subscribers\?per_page=1$/, { body: { subscribers: [] } });
    expect(await nl.testNewsletter()).toBe('Connected to Kit (Lumen Studio), watching that form.');
  });

  it("a service's error that quotes the key shows it cut", async () => {
    const nl = await setUp({ newsletterProvider: 'emailoctopus', newsletterListId: 'L1' }, { emailoctopus_api_key: 'eo-secret-9876' });
    fx.http.on('GET', /^https:/, { status: 401, body: { message: 'Key eo-secret-9876 is not valid' } });
    await expect(nl.testNewsletter()).rejects.toThrow('Key •••• is not valid');
  });
});

describe('readiness', () => {
  it.each([
    ['emailoctopus', FORM, '', false],
    ['emailoctopus', FORM, 'L1', true],
    ['mailchimp', FORM, '', false],
    ['kit', FORM, '', true],
    ['mailerlite', FORM, '', true],
    ['flodesk', '  ', '', false],
    [undefined, FORM, '', false],
  ])('%s with form "%s" and id "%s": %s', async (provider, form, id, ready) => {
    const { newsletterReady } = await import('./newsletter');
    const s = { ...structuredClone(DEFAULTS), newsletterProvider: provider, newsletterFormUrl: form, newsletterListId: id } as unknown as Settings;
    expect(newsletterReady(s)).toBe(ready);
  });
});

describe('the sync', () => {
  const lead = (id: string, name: string, email: string, domain: string, tags: unknown[] = []) =>
    fx.handle.execute(
      "INSERT INTO leads (id, place_id, name, email, domain, tags, status, created_at, updated_at) VALUES ($1, $1, $2, $3, $4, $5, 'new', $6, $6)",
      [id, name, email, domain, JSON.stringify(tags), NOW],
    );
  const tagsOf = async (id: string) => JSON.parse(String((await fx.handle.select<{ tags: string }>('SELECT tags FROM leads WHERE id = $1', [id]))[0].tags));

  it('tags leads by address or domain, lists leavers, and the next run asks from an hour before the last', async () => {
    const nl = await setUp({ newsletterProvider: 'flodesk', newsletterListId: '' }, { flodesk_api_key: 'fd-key-1234' });
    await lead('salt', 'Salt & Ember', 'owner@saltember.test', 'saltember.test');
    await lead('pine', 'Pine Bakery', 'hello@pinebakery.test', 'pinebakery.test');
    await lead('dock', 'Dock Bar', 'dock@dock.test', 'dock.test', [{ group: 'signal', value: 'Joined newsletter', trigger: true }]);
    await lead('gone', 'Gone Cafe', 'gone@gonecafe.test', 'gonecafe.test');
    await fx.handle.execute("INSERT INTO suppression (value, kind, reason, created_at) VALUES ('old@x.test', 'email', 'Unsubscribed 2026-01-02', '2026-01-02T00:00:00Z')");
    serve('https://api.flodesk.com', (p) =>
      p.get('status') === 'unsubscribed'
        ? { data: [{ email: 'gone@gonecafe.test' }, { email: 'old@x.test' }, { email: '' }], meta: { total_pages: 1 } }
        : {
            data: [
              { email: 'OWNER@saltember.test', optin_timestamp: '2026-12-10T00:00:00Z' },
              { email: 'maria@pinebakery.test', optin_timestamp: '2026-12-10T00:00:00Z' },
              { email: 'dock@dock.test', optin_timestamp: '2026-12-10T00:00:00Z' },
              { email: '', optin_timestamp: '2026-12-10T00:00:00Z' },
            ],
            meta: { total_pages: 1 },
          },
    );
    expect((await nl.syncNewsletter()).sort()).toEqual(['Pine Bakery', 'Salt & Ember']);
    expect(await tagsOf('pine')).toEqual([{ group: 'signal', value: 'Joined newsletter', trigger: true }]);
    expect(await tagsOf('dock')).toHaveLength(1);
    const listed = await fx.handle.select<{ value: string; reason: string }>('SELECT value, reason FROM suppression ORDER BY value');
    expect(listed).toEqual([
      { value: 'gone@gonecafe.test', reason: 'Unsubscribed from Flodesk newsletter 2026-12-15' },
      { value: 'old@x.test', reason: 'Unsubscribed 2026-01-02' },
    ]);
    expect(await fx.handle.select('SELECT id FROM leads WHERE id = $1', ['gone'])).toEqual([]);
    expect((await fx.store.settings.loadSettings()).newsletterLastSync).toBe(NOW);

    // Flodesk lists every leaver each time; the entries stay as they are, and tagged leads are not tagged twice.
    vi.setSystemTime(new Date('2026-12-15T12:15:00.000Z'));
    fx.http.requests.length = 0;
    expect(await nl.syncNewsletter()).toEqual([]);
    expect(await fx.handle.select('SELECT value, reason FROM suppression ORDER BY value')).toEqual(listed);
    expect(await tagsOf('salt')).toHaveLength(1);
    expect(fx.http.requests).toHaveLength(2);
  });

  it('a first sync looks back 30 days and one hour, a later one an hour before the last', async () => {
    const nl = await setUp({ newsletterProvider: 'emailoctopus', newsletterListId: 'L1' }, { emailoctopus_api_key: 'eo-key-1234' });
    serve('https://api.emailoctopus.com', () => ({ data: [], paging: {} }));
    await nl.syncNewsletter();
    const sinceOf = () => fx.http.requests.map((r) => new URL(r.url).searchParams.get('created_at.gte') ?? new URL(r.url).searchParams.get('last_updated_at.gte'));
    expect(sinceOf()).toEqual([SINCE, SINCE]);
    fx.http.requests.length = 0;
    vi.setSystemTime(new Date('2026-12-15T12:20:00.000Z'));
    await nl.syncNewsletter();
    expect(sinceOf()).toEqual(['2026-12-15T11:00:00Z', '2026-12-15T11:00:00Z']);
  });

  it('a failed request saves nothing, so the next run asks from the same time', async () => {
    const nl = await setUp({ newsletterProvider: 'emailoctopus', newsletterListId: 'L1' }, { emailoctopus_api_key: 'eo-key-1234' });
    await lead('salt', 'Salt & Ember', 'owner@saltember.test', 'saltember.test');
    fx.http.on('GET', /status=subscribed/, { body: { data: [{ email_address: 'owner@saltember.test' }], paging: { next: { starting_after: 'c' } } } }, { status: 500, body: {} });
    fx.http.on('GET', /status=unsubscribed/, { body: { data: [{ email_address: 'x@y.test', last_updated_at: NOW }], paging: {} } });
    await expect(nl.syncNewsletter()).rejects.toThrow('EmailOctopus answered 500. Check the API key.');
    expect(await fx.handle.select('SELECT * FROM suppression')).toEqual([]);
    expect(await tagsOf('salt')).toEqual([]);
    expect((await fx.store.settings.loadSettings()).newsletterLastSync).toBe('');
  });

  it('not ready or without a key, nothing is asked', async () => {
    const nl = await setUp({ newsletterProvider: 'kit', newsletterFormUrl: '' }, { kit_api_key: 'k-1234' });
    expect(await nl.syncNewsletter()).toEqual([]);
    await fx.store.settings.saveSettings({ newsletterFormUrl: FORM, newsletterProvider: 'mailerlite' });
    expect(await nl.syncNewsletter()).toEqual([]);
    expect(fx.http.requests).toEqual([]);
  });
});
