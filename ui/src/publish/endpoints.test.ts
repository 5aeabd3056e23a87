// The client inbox and the webhook on real servers: PHP's built-in server for their requests, apache2
// with mod_php for the .htaccess files that guard the client root.
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, truncateSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { studioFixedFiles } from './studio';
import { webhookPhp } from './studioLog';
import { trackerFiles } from './tracker';
import { startApache, startPhpServer, type WebServer } from './testing/webServers';

// Real processes on a shared machine: give them time.
vi.setConfig({ testTimeout: 60_000 });

const TOKEN = '0123456789abcdef0123456789abcdef0123';
const root = mkdtempSync(join(tmpdir(), 'tolv-clients-'));
const logPath = join(root, '_studio', 'studio.log');
// A second client root whose endpoints were written for a site behind Cloudflare.
const cfLogPath = join(root, 'cf', '_studio', 'studio.log');
// The brief inbox beside the Snapshots, in both roots.
const answersPath = join(root, '_tolvandreksa', 'answers.log');
const cfAnswersPath = join(root, 'cf', '_tolvandreksa', 'answers.log');
const JSON_HEADERS = { 'content-type': 'text/plain;charset=UTF-8' };

// Every file the client root gets, as the program publishes it.
const publishedFiles = (behind: boolean) => [
  ...studioFixedFiles(behind),
  { path: '_studio/w.php', html: webhookPhp(TOKEN, behind) },
  ...trackerFiles(behind).map((f) => ({ path: f.path, html: f.text })),
];

function layOut() {
  chmodSync(root, 0o755);
  for (const behind of [false, true]) {
    const base = behind ? join(root, 'cf') : root;
    for (const f of publishedFiles(behind)) {
      mkdirSync(dirname(join(base, f.path)), { recursive: true });
      writeFileSync(join(base, f.path), f.html);
    }
    chmodSync(join(base, '_studio'), 0o777);
    chmodSync(join(base, '_tolvandreksa'), 0o777);
  }
  mkdirSync(join(root, 'p1'), { recursive: true });
  writeFileSync(join(root, 'p1', 'photo.jpg'), 'jpeg');
  chmodSync(join(root, '_studio'), 0o777);
}

const logLines = (path = logPath) => (existsSync(path) ? readFileSync(path, 'latin1').split('\n').filter(Boolean) : []);
const records = (path = logPath) => logLines(path).map((l) => JSON.parse(l) as Record<string, any>);
const clearLog = () => {
  for (const path of [logPath, cfLogPath, answersPath, cfAnswersPath]) {
    rmSync(path, { recursive: true, force: true });
    rmSync(join(dirname(path), 'rate.log'), { force: true });
  }
};

let php: WebServer;
beforeAll(async () => {
  layOut();
  php = await startPhpServer(root);
}, 30000);
afterAll(async () => {
  await php?.stop();
  rmSync(root, { recursive: true, force: true });
});
beforeEach(clearLog);

const post = (path: string, body: string, headers: Record<string, string> = JSON_HEADERS) =>
  fetch(php.url + path, { method: 'POST', body, headers });
const event = (over: Record<string, unknown> = {}) => JSON.stringify({ s: 'prop-0001', k: 'view', d: { t: 'proposal' }, website: '', ...over });

it('is clean PHP', () => {
  for (const f of ['_studio/c.php', '_studio/w.php', '_tolvandreksa/a.php', 'cf/_tolvandreksa/a.php'])
    expect(execFileSync('php', ['-l', join(root, f)]).toString()).toContain('No syntax errors');
});

// Hosts run what was published before: the endpoints assembled from their shared parts are those files, byte
// for byte (the copies in testing/endpoints-published were taken from the program before the parts existed).
it('publishes each endpoint exactly as before', () => {
  for (const behind of [false, true]) {
    const published = new Map(publishedFiles(behind).map((f) => [f.path, f.html]));
    for (const path of ['_studio/c.php', '_studio/w.php', '_tolvandreksa/a.php', '_tolvandreksa/t.php']) {
      const before = readFileSync(join(import.meta.dirname, 'testing', 'endpoints-published', path.split('/')[1]), 'utf8');
      const expected = behind ? before.replace("define('TQ_CLOUDFLARE', false);", "define('TQ_CLOUDFLARE', true);") : before;
      expect(published.get(path), `${path}${behind ? ' behind Cloudflare' : ''}`).toBe(expected);
    }
  }
});

describe('the client inbox', () => {
  it('appends one ASCII line in the fixed key order and answers ok, readable from another site', async () => {
    const res = await post('/cf/_studio/c.php', event({ d: { t: 'proposal', name: 'Åsa ✓' } }), {
      ...JSON_HEADERS,
      'user-agent': 'Agent\twith\ttabs',
      'cf-connecting-ip': '203.0.113.9',
      origin: 'https://elsewhere.test',
    });
    expect(res.status).toBe(200);
    expect(await res.json()).toEqual({ ok: true });
    expect(res.headers.get('access-control-allow-origin')).toBe('*');
    expect(res.headers.get('content-type')).toMatch(/^application\/json/);
    expect(res.headers.get('cache-control')).toBe('no-store');
    expect(res.headers.get('x-robots-tag')).toBe('noindex');
    const [line] = logLines(cfLogPath);
    expect(line).toMatch(/^[\x20-\x7e]+$/);
    const rec = JSON.parse(line);
    expect(Object.keys(rec)).toEqual(['at', 's', 'k', 'd', 'ip', 'ua']);
    expect(rec).toMatchObject({ s: 'prop-0001', k: 'view', d: { t: 'proposal', name: 'Åsa ✓' }, ip: '203.0.113.9', ua: 'Agent with tabs' });
    expect(rec.at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00$/);
  });

  it.each([
    ['a form field', 'payload=' + encodeURIComponent(event({ d: [1, 2] })), { 'content-type': 'application/x-www-form-urlencoded' }, [1, 2]],
    ['data that is text', event({ d: 'text' }), JSON_HEADERS, []],
    ['empty data', event({ d: {} }), JSON_HEADERS, []],
    ['no data', JSON.stringify({ s: 'abcd', k: 'fav' }), JSON_HEADERS, []],
  ])('takes %s', async (_, body, headers, d) => {
    const res = await post('/_studio/c.php', body, headers);
    expect(res.status).toBe(200);
    expect(records()[0].d).toEqual(d);
  });

  it.each([
    ['a capitalised kind', event({ k: 'Sign' }), 400],
    ['a slug of three characters', event({ s: 'abc' }), 400],
    ['a slug with a trailing line feed', event({ s: 'abcd\n' }), 400],
    ['a slug that is no text', event({ s: 12345 }), 400],
    ['a filled honeypot', event({ website: 'http://spam.test' }), 400],
    ['a list', '[1,2]', 400],
    ['broken JSON', '{"s":', 400],
    ['a form payload cut at 60000 bytes', 'payload=' + encodeURIComponent(event({ d: { x: 'a'.repeat(70000) } })), 400],
  ])('answers %s with %i and writes nothing', async (_, body, status) => {
    const headers = body.startsWith('payload=') ? { 'content-type': 'application/x-www-form-urlencoded' } : JSON_HEADERS;
    const res = await post('/_studio/c.php', body, headers);
    expect(res.status).toBe(status);
    expect(await res.json()).toEqual({ ok: false });
    expect(logLines()).toEqual([]);
  });

  it('answers other methods with 405', async () => {
    for (const method of ['GET', 'PUT']) {
      const res = await fetch(php.url + '/_studio/c.php', { method });
      expect(res.status).toBe(405);
      expect(await res.json()).toEqual({ ok: false });
    }
    expect(logLines()).toEqual([]);
  });

  it('writes a line for broken UTF-8 in the headers, cut by characters', async () => {
    const ua = '\u00c3' + 'é'.repeat(400); // a lone lead byte, then two-byte characters
    const res = await fetch(php.url + '/cf/_studio/c.php', {
      method: 'POST',
      body: event(),
      headers: { ...JSON_HEADERS, 'user-agent': Buffer.from(ua, 'utf8').toString('latin1').replace(/^\u00c3\u0083/, '\u00c3'), 'cf-connecting-ip': 'x'.repeat(100) },
    });
    expect(res.status).toBe(200);
    const rec = records(cfLogPath)[0];
    expect([...rec.ua]).toHaveLength(300);
    expect(rec.ua.startsWith('\ufffd')).toBe(true);
    expect(rec.ip).toBe('x'.repeat(64));
  });

  it('refuses to grow a full log and answers 500 when no line can be written', async () => {
    writeFileSync(logPath, '');
    truncateSync(logPath, 20_000_001);
    const full = await post('/_studio/c.php', event());
    expect(full.status).toBe(503);
    expect(statSync(logPath).size).toBe(20_000_001);
    clearLog();
    mkdirSync(logPath); // in the way of the log file
    const blocked = await post('/_studio/c.php', event());
    expect(blocked.status).toBe(500);
    expect(await blocked.json()).toEqual({ ok: false });
  });

  it('keeps 200 parallel posts as 200 whole lines', async () => {
    // From 200 visitors, each within the per-address limit.
    const answers = await Promise.all(
      Array.from({ length: 200 }, (_, i) =>
        post('/cf/_studio/c.php', event({ s: `slug-${i}`, d: { pad: 'z'.repeat(2000 + i) } }), {
          ...JSON_HEADERS,
          'cf-connecting-ip': `198.51.100.${i}`,
        }),
      ),
    );
    expect(answers.map((r) => r.status).every((s) => s === 200)).toBe(true);
    const slugs = records(cfLogPath).map((r) => r.s);
    expect(new Set(slugs).size).toBe(200);
  });

  // Cloudflare's header is anyone's to send: it names the visitor only on a site set up behind Cloudflare.
  it.each([
    ['not behind Cloudflare, with the header', '/_studio/c.php', logPath, { 'cf-connecting-ip': '203.0.113.9' }, '127.0.0.1'],
    ['not behind Cloudflare, without it', '/_studio/c.php', logPath, {}, '127.0.0.1'],
    ['behind Cloudflare, with the header', '/cf/_studio/c.php', cfLogPath, { 'cf-connecting-ip': '203.0.113.9' }, '203.0.113.9'],
    ['behind Cloudflare, without it', '/cf/_studio/c.php', cfLogPath, {}, '127.0.0.1'],
  ])('records the address %s', async (_, path, log, headers, ip) => {
    const res = await post(path, event({ k: 'sign' }), { ...JSON_HEADERS, ...headers });
    expect(res.status).toBe(200);
    expect(records(log).map((r) => r.ip)).toEqual([ip]);
  });

  it.each([
    ['the webhook slug', event({ s: 'elementor', k: 'inquire', d: { elementor: { fields: { email: { value: 'x@y.test' } } } } })],
    ['the webhook slug in capitals', event({ s: 'Elementor', k: 'inquire' })],
    ['the webhook form under another slug', event({ s: 'inquiry', k: 'inquire', d: { elementor: { fields: {} } } })],
  ])('refuses %s and writes nothing', async (_, body) => {
    const res = await post('/_studio/c.php', body, { ...JSON_HEADERS, 'user-agent': 'Elementor webhook' });
    expect(res.status).toBe(400);
    expect(logLines()).toEqual([]);
  });

});

// One address can't fill either inbox's log: past 60 posts or 300,000 bytes within a minute of its first post
// it gets 429 and nothing is written.
describe('the per-address cap of both inboxes', () => {
  const client = (d: Record<string, unknown>) => event({ s: 'inquiry', k: 'inquire', d });
  const brief = (a: Record<string, unknown>) => JSON.stringify({ s: 'slug-0001', website: '', a });
  it.each([
    ['the client inbox', 'posts', '_studio/c.php', logPath, 60, () => client({ name: 'x' })],
    ['the client inbox', 'bytes', '_studio/c.php', logPath, 6, () => client({ notes: 'n'.repeat(49_000) })],
    ['the brief inbox', 'posts', '_tolvandreksa/a.php', answersPath, 60, () => brief({ name: 'x' })],
    ['the brief inbox', 'bytes', '_tolvandreksa/a.php', answersPath, 6, () => brief({ notes: 'n'.repeat(49_000) })],
  ])('%s answers 429 past the limit of %s per address and minute', async (_, __, path, log, allowed, body) => {
    const statuses: number[] = [];
    for (let i = 0; i < allowed; i++) statuses.push((await post(`/${path}`, body())).status);
    expect(statuses.every((s) => s === 200)).toBe(true);
    const size = statSync(log).size;
    const over = await post(`/${path}`, body());
    expect(over.status).toBe(429);
    expect(await over.json()).toEqual({ ok: false });
    // Cloudflare's header changes no address on a site that isn't behind it.
    expect((await post(`/${path}`, body(), { ...JSON_HEADERS, 'cf-connecting-ip': '198.51.100.78' })).status).toBe(429);
    expect(statSync(log).size).toBe(size);
    expect(logLines(log)).toHaveLength(allowed);
    // The addresses are kept only as hashes.
    expect(readFileSync(join(dirname(log), 'rate.log'), 'latin1')).not.toContain('127.0.0.1');
    // Another visitor still gets through.
    const other = await post(`/cf/${path}`, body(), { ...JSON_HEADERS, 'cf-connecting-ip': '198.51.100.77' });
    expect(other.status).toBe(200);
  });
});

describe('the webhook', () => {
  const hook = (query: string, body: string, headers: Record<string, string>) =>
    fetch(`${php.url}/_studio/w.php${query}`, { method: 'POST', body, headers });
  const FORM = { 'content-type': 'application/x-www-form-urlencoded' };

  it.each([
    ['no token', ''],
    ['a wrong token', '?t=' + TOKEN.replace('0', '1')],
    ['a token as a list', `?t[]=${TOKEN}`],
  ])('refuses %s with 403', async (_, query) => {
    const res = await hook(query, 'name=A', FORM);
    expect(res.status).toBe(403);
    expect(logLines()).toEqual([]);
  });

  it('refuses other methods with 403', async () => {
    expect((await fetch(`${php.url}/_studio/w.php?t=${TOKEN}`)).status).toBe(403);
  });

  it('logs a form as an inquiry, with parts deeper than four levels emptied', async () => {
    const res = await hook(`?t=${TOKEN}`, 'fields[name][value]=Ann&a[b][c][d][e]=deep', FORM);
    expect(res.status).toBe(200);
    const rec = records()[0];
    expect(rec).toMatchObject({ s: 'elementor', k: 'inquire', ua: 'Elementor webhook' });
    expect(rec.d).toEqual({ elementor: { fields: { name: { value: 'Ann' } }, a: { b: { c: { d: [] } } } } });
  });

  it('clips a JSON body: 80 entries, keys of 80 and values of 3000 characters', async () => {
    const body: Record<string, unknown> = { ['k'.repeat(100)]: 'é'.repeat(4000), flag: true };
    for (let i = 0; i < 100; i++) body[`f${i}`] = i;
    const res = await hook(`?t=${TOKEN}`, JSON.stringify(body), { 'content-type': 'application/json' });
    expect(res.status).toBe(200);
    const clipped = records()[0].d.elementor as Record<string, string>;
    expect(Object.keys(clipped)).toHaveLength(80);
    expect(clipped['k'.repeat(80)]).toBe('é'.repeat(3000));
    expect(clipped.flag).toBe('true');
    expect(clipped.f0).toBe('0');
  });

  it('answers 503 on a full log', async () => {
    writeFileSync(logPath, '');
    truncateSync(logPath, 20_000_001);
    expect((await hook(`?t=${TOKEN}`, 'a=1', FORM)).status).toBe(503);
  });

  // What w.php wrote becomes an inquiry; the same form posted to the open inbox is refused there.
  it('turns the line it wrote into an inquiry, which the open inbox cannot forge', async () => {
    const form = 'form[name]=Contact&fields[name][title]=Name&fields[name][value]=Jamie Rivera&fields[email][title]=Email&fields[email][value]=jamie@example.org';
    expect((await hook(`?t=${TOKEN}`, form, FORM)).status).toBe(200);
    const forged = await post('/_studio/c.php', event({ s: 'inquiry', k: 'inquire', d: { elementor: records()[0].d.elementor } }));
    expect(forged.status).toBe(400);
    const [line] = records();
    const { servicesFixture } = await import('../testing/services');
    const fx = await servicesFixture({ settings: { timezone: 'America/Denver' } });
    try {
      const { handleInquiry } = await import('../clients/inquiry');
      expect(await handleInquiry({ ...line, replay: false } as never)).toMatch(/^New request from Jamie Rivera/);
      expect(await fx.handle.select('SELECT email FROM clients')).toEqual([{ email: 'jamie@example.org' }]);
    } finally {
      fx.dispose();
    }
  });
});

describe('the client root on apache2 with mod_php', () => {
  let apache: WebServer;
  beforeAll(async () => {
    apache = await startApache(root);
  }, 30000);
  afterAll(async () => {
    await apache?.stop();
  });

  it('denies the log, lists no folder and marks pages uncacheable and unindexed', async () => {
    writeFileSync(logPath, '{"secret":1}\n');
    chmodSync(logPath, 0o666);
    expect((await fetch(apache.url + '/_studio/studio.log')).status).toBe(403);
    expect((await fetch(apache.url + '/_studio/')).status).toBe(403);
    expect((await fetch(apache.url + '/p1/')).status).toBe(403);
    const index = await fetch(apache.url + '/');
    expect(index.status).toBe(200);
    expect(await index.text()).toBe('<!doctype html><meta name=robots content=noindex><title></title>');
    for (const path of ['/', '/robots.txt']) {
      const res = await fetch(apache.url + path);
      expect(res.headers.get('cache-control'), path).toBe('no-store, no-cache, must-revalidate, max-age=0');
      expect(res.headers.get('cdn-cache-control')).toBe('no-store');
      expect(res.headers.get('cloudflare-cdn-cache-control')).toBe('no-store');
      expect(res.headers.get('x-robots-tag')).toBe('noindex, nofollow');
    }
    const photo = await fetch(apache.url + '/p1/photo.jpg');
    expect(photo.headers.get('cache-control')).toBeNull();
    expect(photo.headers.get('x-robots-tag')).toBe('noindex, nofollow');
  });

  it('runs the inbox under mod_php', async () => {
    clearLog();
    const res = await fetch(apache.url + '/_studio/c.php', { method: 'POST', body: event(), headers: JSON_HEADERS });
    expect(res.status).toBe(200);
    expect(res.headers.get('access-control-allow-origin')).toBe('*');
    expect(records()).toHaveLength(1);
    expect(records()[0].ip).toBe('127.0.0.1');
  });
});
