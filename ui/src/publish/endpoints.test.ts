// The client inbox and the webhook on real servers: PHP's built-in server for their requests, apache2
// with mod_php for the .htaccess files that guard the client root.
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, truncateSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { studioFixedFiles } from './studio';
import { webhookPhp } from './studioLog';
import { startApache, startPhpServer, type WebServer } from './testing/webServers';

// Real processes on a shared machine: give them time.
vi.setConfig({ testTimeout: 60_000 });

const TOKEN = '0123456789abcdef0123456789abcdef0123';
const root = mkdtempSync(join(tmpdir(), 'tolv-clients-'));
const logPath = join(root, '_studio', 'studio.log');
const JSON_HEADERS = { 'content-type': 'text/plain;charset=UTF-8' };

function layOut() {
  chmodSync(root, 0o755);
  for (const f of [...studioFixedFiles(), { path: '_studio/w.php', html: webhookPhp(TOKEN) }]) {
    mkdirSync(dirname(join(root, f.path)), { recursive: true });
    writeFileSync(join(root, f.path), f.html);
  }
  mkdirSync(join(root, 'p1'), { recursive: true });
  writeFileSync(join(root, 'p1', 'photo.jpg'), 'jpeg');
  chmodSync(join(root, '_studio'), 0o777);
}

const logLines = () => (existsSync(logPath) ? readFileSync(logPath, 'latin1').split('\n').filter(Boolean) : []);
const records = () => logLines().map((l) => JSON.parse(l) as Record<string, any>);
const clearLog = () => rmSync(logPath, { recursive: true, force: true });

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
  for (const f of ['c.php', 'w.php']) expect(execFileSync('php', ['-l', join(root, '_studio', f)]).toString()).toContain('No syntax errors');
});

describe('the client inbox', () => {
  it('appends one ASCII line in the fixed key order and answers ok, readable from another site', async () => {
    const res = await post('/_studio/c.php', event({ d: { t: 'proposal', name: 'Åsa ✓' } }), {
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
    const [line] = logLines();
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
    const res = await fetch(php.url + '/_studio/c.php', {
      method: 'POST',
      body: event(),
      headers: { ...JSON_HEADERS, 'user-agent': Buffer.from(ua, 'utf8').toString('latin1').replace(/^\u00c3\u0083/, '\u00c3'), 'cf-connecting-ip': 'x'.repeat(100) },
    });
    expect(res.status).toBe(200);
    const rec = records()[0];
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
    const answers = await Promise.all(
      Array.from({ length: 200 }, (_, i) => post('/_studio/c.php', event({ s: `slug-${i}`, d: { pad: 'z'.repeat(2000 + i) } }))),
    );
    expect(answers.map((r) => r.status).every((s) => s === 200)).toBe(true);
    const slugs = records().map((r) => r.s);
    expect(new Set(slugs).size).toBe(200);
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
