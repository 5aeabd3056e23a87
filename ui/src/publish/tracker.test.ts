// The view counter and brief inbox on real PHP, the view poll on the host fake, and the setup check with
// the fake HTTP bridge handing its requests to php -S and nginx (which serve .log files) and apache2 (which doesn't).
import { execFileSync } from 'node:child_process';
import { request } from 'node:http';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RecordedRequest, ScriptedReply } from '../testing';
import { AUDIT, BASE, BASE_URL, snapshotFixture, type SnapshotFixture } from './testing/snapshotFixture';
import { startApache, startNginx, startPhpServer, type WebServer } from './testing/webServers';
import { TRACKER_FOLDER, TRACKER_VERSION, formatSeconds, scriptValue, sumViews, trackerFiles } from './tracker';

vi.setConfig({ testTimeout: 60_000 });

describe('the counter and the inbox on php -S', () => {
  const root = mkdtempSync(join(tmpdir(), 'tolv-tracker-'));
  const folder = join(root, TRACKER_FOLDER);
  const views = join(folder, 'views.log');
  const answers = join(folder, 'answers.log');
  const lines = (file: string) => (existsSync(file) ? readFileSync(file, 'latin1').split('\n').filter(Boolean) : []);
  let php: WebServer;
  beforeAll(async () => {
    mkdirSync(folder, { recursive: true });
    for (const f of trackerFiles()) writeFileSync(join(root, f.path), f.text);
    chmodSync(root, 0o755);
    php = await startPhpServer(root);
  }, 30000);
  afterAll(async () => {
    await php?.stop();
    rmSync(root, { recursive: true, force: true });
  });
  beforeEach(() => {
    rmSync(views, { force: true });
    rmSync(answers, { force: true });
    rmSync(join(folder, 'views-rate.log'), { force: true });
    rmSync(join(folder, 'rate.log'), { force: true });
  });

  it('is clean PHP', () => {
    for (const f of ['t.php', 'a.php']) expect(execFileSync('php', ['-l', join(folder, f)]).toString()).toContain('No syntax errors');
  });

  const hit = (query: string, ua = 'Mozilla/5.0 (X11; Linux)') => fetch(`${php.url}/${TRACKER_FOLDER}/t.php?${query}`, { headers: { 'user-agent': ua } });

  // One address can't fill the view log: past 60 hits a minute it still gets the pixel, and nothing is written.
  it('counts views per address: past 60 a minute one address adds nothing, another still does', async () => {
    for (let i = 0; i < 70; i++) expect((await hit(`s=abc${i}`)).headers.get('content-type')).toBe('image/gif');
    expect(lines(views)).toHaveLength(60);
    const other = await new Promise<number>((resolve, reject) => {
      const url = new URL(`${php.url}/${TRACKER_FOLDER}/t.php?s=other1`);
      request({ host: url.hostname, port: url.port, path: url.pathname + url.search, localAddress: '127.0.8.8', agent: false }, (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode ?? 0));
      }).on('error', reject).end();
    });
    expect(other).toBe(200);
    expect(lines(views)).toHaveLength(61);
    expect(readFileSync(join(folder, 'views-rate.log'), 'latin1')).not.toContain('127.0.');
  });

  it.each([
    ['an open', 's=abc123&r=x', { s: 'abc123', e: 'open', t: 0 }],
    ['a ping, clamped to an hour', 's=abc123&e=ping&t=99999', { s: 'abc123', e: 'ping', t: 3600 }],
    ['a negative ping', 's=abc123&e=ping&t=-5', { s: 'abc123', e: 'ping', t: 0 }],
    ['an unknown event as an open', 's=abc123&e=PING&t=40', { s: 'abc123', e: 'open', t: 0 }],
    ['a slug cleaned of other characters', 's=' + encodeURIComponent('ab/../c"d<é>'), { s: 'abcd', e: 'open', t: 0 }],
    ['a slug cut at 64 characters first', 's=' + 'x'.repeat(60) + encodeURIComponent('!!!!') + 'yyyy', { s: 'x'.repeat(60), e: 'open', t: 0 }],
  ])('logs %s and answers the pixel', async (_, query, expected) => {
    const res = await hit(query);
    expect(res.status).toBe(200);
    expect(res.headers.get('content-type')).toBe('image/gif');
    expect(res.headers.get('cache-control')).toBe('no-store, no-cache, must-revalidate, max-age=0');
    expect(res.headers.get('x-robots-tag')).toBe('noindex');
    expect(Buffer.from(await res.arrayBuffer()).subarray(0, 6).toString()).toBe('GIF89a');
    const [line] = lines(views);
    const rec = JSON.parse(line);
    expect(Object.keys(rec)).toEqual(['at', 's', 'e', 't', 'ua']);
    expect(rec).toMatchObject(expected);
  });

  it('answers the pixel and writes nothing without a slug or when the log is full, and keeps the agent to 200 valid characters', async () => {
    expect((await hit('s=' + encodeURIComponent('///'))).headers.get('content-type')).toBe('image/gif');
    expect(lines(views)).toEqual([]);
    const agent = Buffer.from('\u00c3' + 'é\t'.repeat(150), 'utf8').toString('latin1').replace(/^\u00c3\u0083/, '\u00c3');
    await hit('s=abcd', agent);
    const rec = JSON.parse(lines(views)[0]);
    expect([...rec.ua]).toHaveLength(200);
    expect(rec.ua.startsWith('\ufffd')).toBe(true);
    expect(rec.ua).not.toContain('\t');
    expect(lines(views)[0]).toMatch(/^[\x20-\x7e]+$/);
    truncateSync(views, 5_000_000);
    const full = await hit('s=abcd');
    expect(full.headers.get('content-type')).toBe('image/gif');
    expect(statSync(views).size).toBe(5_000_000);
  });

  const post = (body: string, headers: Record<string, string> = { 'content-type': 'text/plain;charset=UTF-8' }) =>
    fetch(`${php.url}/${TRACKER_FOLDER}/a.php`, { method: 'POST', body, headers });

  it('appends a brief as one line, by body or form field', async () => {
    const a = { kind: 'existing', name: 'Åsa', findings: [{ check: 'hero', reaction: "That's right" }] };
    const res = await post(JSON.stringify({ s: 'slug-0001', website: '', a }));
    expect(res.status).toBe(200);
    expect(await res.json()).toEqual({ ok: true });
    expect(res.headers.get('cache-control')).toBe('no-store');
    expect((await post('payload=' + encodeURIComponent(JSON.stringify({ s: 'slug-0002', a: 'text' })), { 'content-type': 'application/x-www-form-urlencoded' })).status).toBe(200);
    const [first, second] = lines(answers).map((l) => JSON.parse(l));
    expect(Object.keys(first)).toEqual(['at', 's', 'a']);
    expect(first).toMatchObject({ s: 'slug-0001', a });
    expect(second).toMatchObject({ s: 'slug-0002', a: [] });
    expect(lines(answers).every((l) => /^[\x20-\x7e]+$/.test(l))).toBe(true);
  });

  it.each([
    ['a short slug', JSON.stringify({ s: 'abc', a: {} }), 400],
    ['a slug with a line feed', JSON.stringify({ s: 'abcd\n', a: {} }), 400],
    ['a filled honeypot', JSON.stringify({ s: 'abcd', website: 'x', a: {} }), 400],
    ['a list', '[1]', 400],
    ['broken JSON', '{"s":"abcd"', 400],
  ])('refuses %s with %i and writes nothing', async (_, body, status) => {
    const res = await post(body);
    expect(res.status).toBe(status);
    expect(await res.json()).toEqual({ ok: false });
    expect(lines(answers)).toEqual([]);
  });

  it('answers 405 to other methods and 503 on a full log', async () => {
    expect((await fetch(`${php.url}/${TRACKER_FOLDER}/a.php`)).status).toBe(405);
    writeFileSync(answers, '');
    truncateSync(answers, 10_000_001);
    expect((await post(JSON.stringify({ s: 'abcd', a: {} }))).status).toBe(503);
    expect(statSync(answers).size).toBe(10_000_001);
  });
});

describe('helpers', () => {
  it('sums views per slug, skipping test hits, scanners, other records and broken lines', () => {
    const line = (s: string, e: string, t: number, at: string, ua = 'Mozilla/5.0') => JSON.stringify({ at, s, e, t, ua });
    const text = [
      line('a', 'open', 0, '2026-01-02T00:00:00+00:00'),
      line('a', 'ping', 30, '2026-01-01T00:00:00+00:00'),
      line('a', 'ping', 99999, '2026-01-03T00:00:00+00:00'),
      line('_tolvandreksa-test', 'open', 0, '2026-01-01T00:00:00+00:00'),
      line('b', 'open', 0, '2026-01-01T00:00:00+00:00', 'Mozilla/5.0 Proofpoint URL Defense'),
      line('b', 'open', 0, '2026-01-01T00:00:00+00:00', 'TOLVANDREKSA setup check'),
      '{"at":"x","e":"open"}',
      'not json',
      '',
    ].join('\n');
    expect([...sumViews(text)]).toEqual([['a', { opens: 1, seconds: 3630, first: '2026-01-01T00:00:00+00:00', last: '2026-01-03T00:00:00+00:00' }]]);
  });

  it.each([
    [0, '0s'],
    [59, '59s'],
    [60, '1m'],
    [125, '2m 5s'],
  ])('formats %i seconds as %s', (n, text) => expect(formatSeconds(n)).toBe(text));

  it('writes script data that cannot end the script element', () => {
    expect(scriptValue({ a: '</script><b>\u2028' })).toBe('{"a":"\\u003c/script>\\u003cb>\\u2028"}');
  });
});

describe('the views poll', () => {
  let f: SnapshotFixture | null = null;
  afterEach(() => {
    f?.fx.dispose();
    f = null;
  });
  const LOG = `${BASE}/_tolvandreksa/views.log`;
  const rec = (s: string, e = 'open', t = 0, at = '2026-12-01T10:00:00+00:00') => JSON.stringify({ at, s, e, t, ua: 'Mozilla/5.0' }) + '\n';
  const setLog = (text: string) => f!.host.files.set(LOG, Buffer.from(text));
  const tags = async (id: string) => (await f!.modules.leads.getLead(id))!.tags.map((t) => t.value);

  async function ready(extra: Record<string, unknown> = {}) {
    f = await snapshotFixture({ settings: { trackerVersion: 3, viewsLastCheck: '2026-11-30T00:00:00.000Z', ...extra } });
    return f;
  }

  it('names a lead at its first open, tags it once, and never again', async () => {
    await ready();
    const id = await f!.addLead({ name: 'Nord', snapshot_slug: 'slugN' });
    setLog(rec('slugN') + rec('slugN', 'ping', 40) + rec('other'));
    const { tracker } = f!.modules;
    expect(await tracker.checkSnapshotViews()).toEqual(['Nord']);
    expect(await tags(id)).toEqual(['Viewed Snapshot']);
    expect(await tracker.snapshotViewsFor('slugN')).toEqual({ opens: 1, seconds: 40, firstAt: '2026-12-01T10:00:00+00:00', lastAt: '2026-12-01T10:00:00+00:00' });
    setLog(rec('slugN') + rec('slugN', 'ping', 40) + rec('other') + rec('slugN', 'open', 0, '2026-12-02T10:00:00+00:00'));
    expect(await tracker.checkSnapshotViews()).toEqual([]);
    expect(await tags(id)).toEqual(['Viewed Snapshot']);
    expect((await tracker.snapshotViewsFor('slugN'))!.opens).toBe(2);
    expect(await f!.setting('viewsLogOffset')).toBe(f!.host.files.get(LOG)!.length);
    expect(await tracker.snapshotViewsFor('')).toBeUndefined();
  });

  it('leaves a line without its line feed for the next poll', async () => {
    await ready();
    await f!.addLead({ name: 'Nord', snapshot_slug: 'slugN' });
    const whole = rec('slugN', 'ping', 5);
    setLog(whole + rec('slugN').slice(0, -1));
    expect(await f!.modules.tracker.checkSnapshotViews()).toEqual([]);
    expect(await f!.setting('viewsLogOffset')).toBe(whole.length);
    setLog(whole + rec('slugN'));
    expect(await f!.modules.tracker.checkSnapshotViews()).toEqual(['Nord']);
  });

  it('starts again from 0 when the log was emptied on the host', async () => {
    await ready({ viewsLogOffset: 5000 });
    await f!.addLead({ name: 'Nord', snapshot_slug: 'slugN' });
    setLog(rec('slugN'));
    expect(await f!.modules.tracker.checkSnapshotViews()).toEqual(['Nord']);
    expect(await f!.setting('viewsLogOffset')).toBe(rec('slugN').length);
  });

  it('on a computer that never checked, counts what the log holds without news or tags', async () => {
    await ready({ viewsLastCheck: '' });
    const id = await f!.addLead({ name: 'Nord', snapshot_slug: 'slugN' });
    setLog(rec('slugN'));
    expect(await f!.modules.tracker.checkSnapshotViews()).toEqual([]);
    expect(await tags(id)).toEqual([]);
    expect((await f!.modules.tracker.snapshotViewsFor('slugN'))!.opens).toBe(1);
    expect(await f!.setting('viewsLastCheck')).toMatch(/^\d{4}-/);
  });

  it('reads both logs in one connection and shares a running poll', async () => {
    await ready();
    await f!.addLead({ name: 'Nord', snapshot_slug: 'slugN' });
    setLog(rec('slugN'));
    const { tracker, brief } = f!.modules;
    await tracker.prefetchTrackerLogs();
    const [a, b] = await Promise.all([tracker.checkSnapshotViews(), tracker.checkSnapshotViews()]);
    expect(a).toEqual(['Nord']);
    expect(b).toBe(a);
    expect(await brief.checkBriefAnswers()).toEqual([]);
    expect(f!.host.calls.map((c) => c.cmd)).toEqual(['sftp_read_many']);
    expect(f!.host.calls[0].args.reads).toEqual([
      { path: '_tolvandreksa/views.log', offset: 0 },
      { path: '_tolvandreksa/answers.log', offset: 0 },
    ]);
  });

  it('stops with nothing before the tracker files are up, and a read failure saves nothing', async () => {
    await ready({ trackerVersion: 0 });
    expect(await f!.modules.tracker.checkSnapshotViews()).toEqual([]);
    expect(f!.host.calls).toEqual([]);
    f!.fx.dispose();
    await ready();
    f!.host.failNext('sftp_read', "Couldn't reach host.test on port 22: timed out");
    await expect(f!.modules.tracker.checkSnapshotViews()).rejects.toThrow("Couldn't reach host.test");
    expect(await f!.setting('viewsLastCheck')).toBe('2026-11-30T00:00:00.000Z');
  });

  it('lists the recent views newest first', async () => {
    await ready();
    await f!.addLead({ id: 'old', name: 'Old', snapshot_slug: 'sO' });
    await f!.addLead({ id: 'new', name: 'New', snapshot_slug: 'sN', status: 'replied' });
    const recent = new Date(Date.now() - 3600_000).toISOString();
    setLog(rec('sO', 'open', 0, new Date(Date.now() - 30 * 86400_000).toISOString()) + rec('sN', 'open', 0, recent) + rec('sN', 'ping', 75, recent));
    await f!.modules.tracker.checkSnapshotViews();
    expect(await f!.modules.tracker.recentSnapshotViews()).toEqual([{ leadId: 'new', name: 'New', opens: 1, seconds: 75, lastAt: recent, status: 'replied' }]);
  });
});

describe('publishing the counter and the inbox', () => {
  let f: SnapshotFixture | null = null;
  afterEach(() => {
    f?.fx.dispose();
    f = null;
  });
  const publishes = () => f!.host.calls.filter((c) => c.cmd === 'sftp_publish');
  const inbox = () => {
    const files = publishes().at(-1)!.args.files as { path: string; base64: string }[];
    return Buffer.from(files.find((x) => x.path === `${TRACKER_FOLDER}/a.php`)!.base64, 'base64').toString();
  };

  // The inbox caps each visitor's address, which it reads from Cloudflare's header only on a site behind it.
  it('sends older copies once, and the inbox again when the site moves behind Cloudflare or leaves it', async () => {
    f = await snapshotFixture({ settings: { trackerVersion: TRACKER_VERSION - 1 } }, { cloudflare_api_token: 'cf-token' });
    const { tracker } = f.modules;
    await tracker.ensureTrackerFiles();
    expect(inbox()).toContain("define('TQ_CLOUDFLARE', true);");
    expect(inbox()).toContain('if (!tq_rate_ok(tq_client(), strlen($raw))) {');
    expect(await f.setting('trackerVersion')).toBe(TRACKER_VERSION);
    await tracker.ensureTrackerFiles();
    expect(publishes()).toHaveLength(1);
    await (await import('../store/secrets')).deleteSecret('cloudflare_api_token');
    await tracker.ensureTrackerFiles();
    expect(publishes()).toHaveLength(2);
    expect(inbox()).toContain("define('TQ_CLOUDFLARE', false);");
    expect(await f.setting('trackerPhpCloudflare')).toBe(false);
  });
});

describe('the setup check', () => {
  const root = mkdtempSync(join(tmpdir(), 'tolv-tracking-'));
  let f: SnapshotFixture | null = null;
  let php: WebServer;
  let apache: WebServer;
  let nginx: WebServer;
  let nginxFiles: WebServer;
  beforeAll(async () => {
    chmodSync(root, 0o755);
    mkdirSync(join(root, BASE, TRACKER_FOLDER), { recursive: true });
    // The web server's own user writes the logs.
    chmodSync(join(root, BASE, TRACKER_FOLDER), 0o777);
    for (let d = join(root, BASE); d.length > root.length; d = join(d, '..')) chmodSync(d, 0o755);
    const web = join(root, 'public_html');
    [php, apache, nginx, nginxFiles] = await Promise.all([
      startPhpServer(web),
      startApache(web),
      startNginx(web, { php: true }),
      startNginx(web, { php: false }),
    ]);
  }, 30000);
  afterAll(async () => {
    await Promise.all([php?.stop(), apache?.stop(), nginx?.stop(), nginxFiles?.stop()]);
    rmSync(root, { recursive: true, force: true });
  });
  afterEach(() => {
    f?.fx.dispose();
    f = null;
  });

  // Requests to the public address go to the real server, and its answer comes back through the bridge.
  const forwardTo = (server: WebServer) => async (req: RecordedRequest): Promise<ScriptedReply> => {
    const res = await fetch(req.url.replace('https://example.com', server.url), { method: req.method, headers: req.headers, body: req.body ?? undefined });
    return { status: res.status, headers: [...res.headers.entries()], body: new Uint8Array(await res.arrayBuffer()) };
  };

  async function check(server: WebServer) {
    f = await snapshotFixture({ root, settings: { trackerVersion: 3 } });
    for (const m of ['GET', 'POST']) f.fx.http.on(m, /^https:\/\/example\.com\//, forwardTo(server));
    return f.modules.tracker.checkViewTracking();
  }

  it('on apache2 finds counting, the inbox and private logs working, and republishes the files', async () => {
    expect(await check(apache)).toBe('View tracking and the questionnaire inbox both work, and their logs are private.');
    expect(await f!.setting('trackerVersion')).toBe(TRACKER_VERSION);
    expect(f!.host.calls.filter((c) => c.cmd === 'sftp_publish')).toHaveLength(1);
    // After the readability check that publishing the files makes.
    const [counter, inbox, log] = f!.fx.http.requests.slice(-3);
    expect(counter.url).toMatch(/^https:\/\/example\.com\/photo-review\/_tolvandreksa\/t\.php\?s=_tolvandreksa-test&e=open&r=\w+$/);
    expect(counter.headers['user-agent']).toBe('TOLVANDREKSA setup check');
    expect(inbox.json()).toEqual({ s: '_tolvandreksa-test', a: { test: true } });
    expect(inbox.headers['content-type']).toBe('text/plain;charset=UTF-8');
    expect(log.url).toBe(`${BASE_URL}/_tolvandreksa/views.log`);
  });

  // The brief page promises its answers go only to the photographer: no brief beside logs the host hands out.
  it.each([
    ['php -S, which serves the logs', () => php, true],
    ['nginx with php-fpm, which serves the logs', () => nginx, true],
    ['apache2 with the .htaccess', () => apache, false],
  ])('publishing a Snapshot on %s checks the logs first, and a brief goes up only beside private ones', async (_, server, open) => {
    f = await snapshotFixture({ root, settings: { trackerVersion: 3 } });
    for (const m of ['GET', 'POST']) f.fx.http.on(m, /^https:\/\/example\.com\//, forwardTo(server()));
    const id = await f.addLead({ name: 'Nord', audit: JSON.stringify(AUDIT) });
    await f.modules.snapshots.publishSnapshot((await f.modules.leads.getLead(id))!);
    const lead = (await f.modules.leads.getLead(id))!;
    expect(await f.setting('trackerLogPublic')).toBe(open);
    expect(f.text(`${lead.snapshotSlug}/index.html`)).toContain('Nord');
    expect(Boolean(f.text(`${lead.snapshotSlug}/brief/index.html`))).toBe(!open);
    if (open) await expect(f.modules.brief.publishLeadBrief(lead)).rejects.toThrow(f.modules.tracker.BRIEFS_HELD);
    else expect(await f.modules.brief.publishLeadBrief(lead)).toContain(lead.snapshotSlug);
  });

  it.each([
    ['php -S', () => php],
    ['nginx with php-fpm', () => nginx],
  ])('on %s, which serves the logs to anyone, fails and says so', async (_, server) => {
    await expect(check(server())).rejects.toThrow(/^Counting works, but anyone can read the logs \(names and e-mail addresses\) because your host ignores \.htaccess\./);
  });

  it('on nginx without php-fpm, which hands out the counter as a file, says PHP does not run there', async () => {
    await expect(check(nginxFiles)).rejects.toThrow('The counter URL returned a web page instead of running. Check that PHP runs in your Snapshot folder.');
  });

  it.each([
    ['a blocked counter', { status: 403, body: 'Forbidden' }, `The counter answered 403. Your host or a security plugin may be blocking ${BASE_URL}/_tolvandreksa/t.php.`],
    ['a page in place of the counter', { status: 200, headers: { 'content-type': 'text/html' }, body: '<?php' }, 'The counter URL returned a web page instead of running. Check that PHP runs in your Snapshot folder.'],
    ['a counter that writes nothing', { status: 200, headers: { 'content-type': 'image/gif' }, body: 'GIF' }, "The counter ran but couldn't write its log. The folder may not be writable."],
  ])('names the first failing step: %s', async (_, reply, sentence) => {
    f = await snapshotFixture({ settings: { trackerVersion: 3 } });
    f.fx.http.on('GET', /t\.php/, reply);
    await expect(f.modules.tracker.checkViewTracking()).rejects.toThrow(sentence);
  });

  it('a refused inbox post and unfinished settings have their own sentences', async () => {
    f = await snapshotFixture({ settings: { trackerVersion: 3 } });
    f.host.files.set(`${BASE}/_tolvandreksa/views.log`, Buffer.from('{"s":"_tolvandreksa-test"}\n'));
    f.fx.http.on('GET', /t\.php/, { status: 200, headers: { 'content-type': 'image/gif' }, body: 'GIF' });
    f.fx.http.on('POST', /a\.php/, { status: 406, body: 'Not Acceptable' });
    await expect(f.modules.tracker.checkViewTracking()).rejects.toThrow(
      `Views work, but the questionnaire inbox answered 406. A firewall or security plugin may be blocking form posts to ${BASE_URL}/_tolvandreksa/a.php.`,
    );
    f.fx.dispose();
    f = await snapshotFixture({ settings: { snapshotBaseUrl: '' } });
    await expect(f.modules.tracker.checkViewTracking()).rejects.toThrow('Finish the hosting settings first.');
  });
});

// Every log the program reads is moved aside before the endpoint's cap, as the studio log is: a log that
// reached the cap would take no more views or briefs, for good and without a word.
describe.each([
  ['views', 'views.log', 'views-moved.log', 5_000_000, 'viewsLogOffset', 'viewsMovedLogOffset'],
  ['answers', 'answers.log', 'answers-moved.log', 10_000_000, 'answersLogOffset', 'answersMovedLogOffset'],
] as const)('the %s log near its cap', (kind, file, movedFile, cap, offsetKey, movedKey) => {
  let f: SnapshotFixture | null = null;
  afterEach(() => {
    f?.fx.dispose();
    f = null;
    vi.useRealTimers();
  });
  const LOG = `${BASE}/_tolvandreksa/${file}`;
  const MOVED = `${BASE}/_tolvandreksa/${movedFile}`;
  const line = (s: string, at = '2026-12-01T10:00:00+00:00') =>
    (kind === 'views' ? JSON.stringify({ at, s, e: 'open', t: 0, ua: 'Mozilla/5.0' }) : JSON.stringify({ at, s, a: { name: `N ${s}` } })) + '\n';

  it('is moved aside once read through past half its cap; a post landing in the moved file is still read, and the new log after it', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    f = await snapshotFixture({ settings: { trackerVersion: 3, viewsLastCheck: '2026-11-30T00:00:00.000Z', answersLastCheck: '2026-11-30T00:00:00.000Z' } });
    for (const slug of ['slugA', 'slugB', 'slugC']) await f.addLead({ name: slug, snapshot_slug: slug });
    const poll = kind === 'views' ? f.modules.tracker.checkSnapshotViews : f.modules.brief.checkBriefAnswers;
    const pad = line('_pad').repeat(Math.ceil(cap / 2 / line('_pad').length) + 1);
    f.host.files.set(LOG, Buffer.from(pad + line('slugA')));
    const size = f.host.files.get(LOG)!.length;
    expect(size).toBeGreaterThan(cap / 2);
    expect(size).toBeLessThan(cap);
    expect(await poll()).toEqual(['slugA']);
    expect(f.host.files.has(LOG)).toBe(false);
    expect(await f.setting(movedKey)).toBe(size);
    expect(await f.setting(offsetKey)).toBe(0);
    // A post that opened the log just before the move, and one to the new log.
    f.host.files.set(MOVED, Buffer.concat([f.host.files.get(MOVED)!, Buffer.from(line('slugB'))]));
    f.host.files.set(LOG, Buffer.from(line('slugC')));
    vi.setSystemTime(Date.now() + f.modules.tracker.MOVED_SETTLE_MS);
    expect(await poll()).toEqual(['slugB']);
    expect(f.host.files.has(MOVED)).toBe(false);
    expect(await f.setting(movedKey)).toBe(0);
    expect(await poll()).toEqual(['slugC']);
    expect(await f.setting(offsetKey)).toBe(line('slugC').length);
  });
});
