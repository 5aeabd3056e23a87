// The client inbox and the webhook on real servers: PHP's built-in server for their requests, and it,
// apache2 with mod_php and nginx with php-fpm for the caps and the visitor's address; apache2 also for the
// .htaccess files that guard the client root.
import { execFileSync } from 'node:child_process';
import { request } from 'node:http';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, truncateSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { studioFixedFiles } from './studio';
import { webhookPhp } from './studioLog';
import { trackerFiles } from './tracker';
import { startApache, startNginx, startPhpServer, type WebServer } from './testing/webServers';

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
// The same root under the PHP that hosts run: apache2's mod_php and nginx's php-fpm, as the web server's user.
let apache: WebServer;
let nginx: WebServer;
beforeAll(async () => {
  layOut();
  [php, apache, nginx] = await Promise.all([startPhpServer(root), startApache(root), startNginx(root, { php: true })]);
}, 30000);
afterAll(async () => {
  await Promise.all([php?.stop(), apache?.stop(), nginx?.stop()]);
  rmSync(root, { recursive: true, force: true });
});
beforeEach(clearLog);

const HOSTS = [
  ['php -S', () => php.url],
  ['apache2 with mod_php', () => apache.url],
  ['nginx with php-fpm', () => nginx.url],
] as const;

const post = (path: string, body: string, headers: Record<string, string> = JSON_HEADERS, base = php.url) =>
  fetch(base + path, { method: 'POST', body, headers });
/** A post from another loopback address (127.x.y.z), as from another visitor; its status and body. */
function postFrom(from: string, path: string, body: string, headers: Record<string, string> = JSON_HEADERS, base = php.url): Promise<{ status: number; text: string }> {
  const url = new URL(base + path);
  return new Promise((resolve, reject) => {
    const req = request(
      { host: url.hostname, port: url.port, path: url.pathname, method: 'POST', localAddress: from, agent: false, headers: { ...headers, 'content-length': Buffer.byteLength(body) } },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (c: string) => (text += c));
        res.on('end', () => resolve({ status: res.statusCode ?? 0, text }));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}
const loopback = (i: number) => `127.${((i + 1) >> 16) & 255}.${((i + 1) >> 8) & 255}.${(i + 1) & 255}`;
const event = (over: Record<string, unknown> = {}) => JSON.stringify({ s: 'prop-0001', k: 'view', d: { t: 'proposal' }, website: '', ...over });

it('is clean PHP', () => {
  for (const f of ['_studio/c.php', '_studio/w.php', '_tolvandreksa/a.php', 'cf/_tolvandreksa/a.php'])
    expect(execFileSync('php', ['-l', join(root, f)]).toString()).toContain('No syntax errors');
});

// Hosts run what was published before, and a client page posts alike to either: the copies in
// testing/endpoints-published (taken from the program before its endpoints changed) and the published ones
// answer the same posts with the same status, answer and line.
it('answers each post as the copies published before do', async () => {
  const old = join(root, 'old', '_studio');
  mkdirSync(old, { recursive: true });
  chmodSync(old, 0o777);
  writeFileSync(join(old, 'c.php'), readFileSync(join(import.meta.dirname, 'testing', 'endpoints-published', 'c.php'), 'utf8'));
  const posts = [event(), event({ k: 'Sign' }), event({ website: 'x' }), event({ s: 'abc' }), '[1]', event({ d: { t: 'x', n: [1, 'é'] } })];
  const answers = async (base: string, log: string) => {
    const out: unknown[] = [];
    for (const body of posts) {
      const res = await post(`${base}/_studio/c.php`, body);
      out.push([res.status, await res.text(), records(log).map(({ at: _, ...r }) => r)]);
    }
    out.push((await fetch(`${php.url}${base}/_studio/c.php`)).status);
    return out;
  };
  try {
    expect(await answers('', logPath)).toEqual(await answers('/old', join(old, 'studio.log')));
  } finally {
    rmSync(join(root, 'old'), { recursive: true, force: true });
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
    expect(rec).toMatchObject({ s: 'prop-0001', k: 'view', d: { t: 'proposal', name: 'Åsa ✓' }, ip: '127.0.0.1', ua: 'Agent with tabs' });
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
      headers: { ...JSON_HEADERS, 'user-agent': Buffer.from(ua, 'utf8').toString('latin1').replace(/^\u00c3\u0083/, '\u00c3') },
    });
    expect(res.status).toBe(200);
    const rec = records(cfLogPath)[0];
    expect([...rec.ua]).toHaveLength(300);
    expect(rec.ua.startsWith('\ufffd')).toBe(true);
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
        postFrom(loopback(i), '/_studio/c.php', event({ s: `slug-${i}`, d: { pad: 'z'.repeat(2000 + i) } })),
      ),
    );
    expect(answers.map((r) => r.status).every((s) => s === 200)).toBe(true);
    const slugs = records(logPath).map((r) => r.s);
    expect(new Set(slugs).size).toBe(200);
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

/**
 * Sets the first `n` entries of an inbox's table of addresses (all of them without `n`) back past their
 * minute, as if it had passed: the table holds each address's first post as the host's clock had it.
 */
function ageOut(dir: string, n = Infinity) {
  const path = join(dir, 'rate.log');
  const table = JSON.parse(readFileSync(path, 'utf8')) as Record<string, [number, number, number]>;
  Object.values(table).slice(0, n).forEach((used) => (used[0] -= 61));
  writeFileSync(path, JSON.stringify(table));
}

const allWeek = [0, 1, 2, 3, 4, 5, 6].map((day) => ({ day, on: true, start: '09:00', end: '17:00' }));

// The caps and the visitor's address as hosts run PHP.
describe.each(HOSTS)('on %s', (_, base) => {
  const at = (path: string, body: string, headers: Record<string, string> = JSON_HEADERS) => post(path, body, headers, base());
  const from = (address: string, path: string, body: string, headers: Record<string, string> = JSON_HEADERS) =>
    postFrom(address, path, body, headers, base());

  // Cloudflare's header is anyone's to send: it names the visitor only on a site set up behind Cloudflare.
  it.each([
    ['not behind Cloudflare, with the header', '/_studio/c.php', logPath, { 'cf-connecting-ip': '203.0.113.9' }, '127.0.0.1'],
    ['not behind Cloudflare, without it', '/_studio/c.php', logPath, {}, '127.0.0.1'],
    // Sent straight to the host, not through Cloudflare: the header is the sender's own words.
    ['behind Cloudflare, with the header from outside its ranges', '/cf/_studio/c.php', cfLogPath, { 'cf-connecting-ip': '203.0.113.9' }, '127.0.0.1'],
    ['behind Cloudflare, without it', '/cf/_studio/c.php', cfLogPath, {}, '127.0.0.1'],
  ])('records the address %s', async (_, path, log, headers, ip) => {
    const res = await at(path, event({ k: 'sign' }), { ...JSON_HEADERS, ...headers });
    expect(res.status).toBe(200);
    expect(records(log).map((r) => r.ip)).toEqual([ip]);
  });

  // One address can't fill either inbox's log: past 60 posts or 300,000 bytes within a minute of its first
  // post it gets 429 and nothing is written, until that minute has passed.
  const client = (d: Record<string, unknown>) => event({ s: 'inquiry', k: 'inquire', d });
  const brief = (a: Record<string, unknown>) => JSON.stringify({ s: 'slug-0001', website: '', a });
  it.each([
    ['the client inbox', 'posts', '_studio/c.php', logPath, 60, () => client({ name: 'x' })],
    ['the client inbox', 'bytes', '_studio/c.php', logPath, 6, () => client({ notes: 'n'.repeat(49_000) })],
    ['the brief inbox', 'posts', '_tolvandreksa/a.php', answersPath, 60, () => brief({ name: 'x' })],
    ['the brief inbox', 'bytes', '_tolvandreksa/a.php', answersPath, 6, () => brief({ notes: 'n'.repeat(49_000) })],
  ])('%s answers 429 past the limit of %s per address and minute', async (_, __, path, log, allowed, body) => {
    const statuses: number[] = [];
    for (let i = 0; i < allowed; i++) statuses.push((await at(`/${path}`, body())).status);
    expect(statuses.every((s) => s === 200)).toBe(true);
    const size = statSync(log).size;
    const over = await at(`/${path}`, body());
    expect(over.status).toBe(429);
    expect(await over.json()).toEqual({ ok: false });
    // Cloudflare's header changes no address on a site that isn't behind it.
    expect((await at(`/${path}`, body(), { ...JSON_HEADERS, 'cf-connecting-ip': '198.51.100.78' })).status).toBe(429);
    expect(statSync(log).size).toBe(size);
    expect(logLines(log)).toHaveLength(allowed);
    // The addresses are kept only as hashes.
    expect(readFileSync(join(dirname(log), 'rate.log'), 'latin1')).not.toContain('127.0.0.1');
    // Another visitor still gets through, and the first once its minute has passed.
    expect((await from('127.0.9.9', `/${path}`, body())).status).toBe(200);
    ageOut(dirname(log));
    expect((await at(`/${path}`, body())).status).toBe(200);
    expect(logLines(log)).toHaveLength(allowed + 2);
  });

  // A stranger with many addresses fills the table of addresses: a full table neither lets everyone in nor
  // shuts everyone out. The neighbourhood with the most entries gives up its least recently seen one, so a
  // client from elsewhere gets its first posts while the stranger keeps adding addresses, and the table
  // stays at its size.
  it('a full table of 2,000 addresses of one neighbourhood makes room: a new client gets its first posts while the stranger goes on', async () => {
    const small = event({ s: 'inquiry', k: 'inquire', d: { name: 'x' } });
    // 127.0.x.y: all of one /16.
    for (let i = 0; i < 2000; i += 50) {
      const batch = await Promise.all(Array.from({ length: 50 }, (_, j) => from(loopback(i + j), '/_studio/c.php', small)));
      expect(batch.map((r) => r.status).filter((st) => st !== 200)).toEqual([]);
    }
    const client = event({ s: 'prop-0001', k: 'sign', d: { name: 'Ada' } });
    const statuses: number[] = [];
    for (let round = 0; round < 6; round++) {
      // The stranger keeps the table full with new addresses between the client's posts.
      const more = await Promise.all(Array.from({ length: 20 }, (_, j) => from(loopback(2000 + round * 20 + j), '/_studio/c.php', small)));
      expect(more.map((r) => r.status).filter((st) => st !== 200)).toEqual([]);
      statuses.push((await from('127.200.0.1', '/_studio/c.php', client)).status);
    }
    expect(statuses).toEqual(Array(6).fill(200));
    expect(Object.keys(JSON.parse(readFileSync(join(root, '_studio', 'rate.log'), 'utf8')))).toHaveLength(2000);
    // The client's own count still holds it to its limit.
    const rest: number[] = [];
    for (let i = 0; i < 54; i++) rest.push((await from('127.200.0.1', '/_studio/c.php', client)).status);
    expect(rest.filter((st) => st !== 200)).toEqual([]);
    expect((await from('127.200.0.1', '/_studio/c.php', client)).status).toBe(429);
  }, 300_000);

  // Anyone can post a booking under a made-up name and address, or behind a made-up Cloudflare header: by
  // the addresses the host records, strangers' calls confirm at most 10 a day, 3 from one network.
  it.each([
    ['48 made-up addresses', 10, '/_studio/c.php', logPath, (i: number) => [loopback(300 + i), {}] as const],
    ['one address behind 48 made-up Cloudflare headers', 3, '/cf/_studio/c.php', cfLogPath, (i: number) => ['127.0.5.5', { 'cf-connecting-ip': `198.51.100.${i + 1}` }] as const],
  ])('48 bookings from %s confirm at most %i', async (_, confirmed, path, log, sender) => {
    const { servicesFixture } = await import('../testing/services');
    const fx = await servicesFixture({
      settings: {
        timezone: 'UTC',
        calendarProvider: 'none',
        availability: allWeek,
        bookingNoticeHours: 0,
        bookingDaysAhead: 45,
        slotStepMin: 30,
        businessName: 'Tolv Studio',
        fromName: 'Kari',
        fromEmail: 'kari@studio.test',
        videoZoom: 'https://zoom.us/j/1234567890',
      },
    });
    try {
      await (await import('../clients/index')).seedClientEmails();
      const schedule = await import('../schedule/index');
      const types = await import('../schedule/sessionTypes');
      const slug = (await types.getSessionType(await types.saveSessionType({ name: 'Discovery call', durationMin: 30, bufferMin: 15, public: true })))!.slug;
      const tomorrow = Math.floor(Date.now() / 86_400_000 + 1) * 86_400_000;
      for (let i = 0; i < 48; i++) {
        const [address, headers] = sender(i);
        const start = new Date(tomorrow + Math.floor(i / 7) * 86_400_000 + (9 + (i % 7)) * 3_600_000).toISOString();
        const d = { name: `Made Up ${i}`, email: `made${i}@up.example`, way: 'zoom', tz: 'UTC', start };
        expect((await from(address, path, JSON.stringify({ s: slug, k: 'book', d, website: '' }), { ...JSON_HEADERS, ...headers })).status).toBe(200);
      }
      for (const line of records(log)) await schedule.handleBookEvent(line as never);
      const statuses = (await fx.handle.select<{ status: string }>('SELECT status FROM bookings')).map((b) => b.status);
      expect(statuses).toHaveLength(48);
      expect(statuses.filter((st) => st === 'confirmed')).toHaveLength(confirmed);
    } finally {
      fx.dispose();
    }
  });
});

// The cap's and Cloudflare's rules case by case, in the endpoint's own functions.
describe('the per-address cap and the visitor header', () => {
  // The endpoint's own functions, run by PHP as the host runs them.
  const run = (code: string) => {
    const src = readFileSync(join(root, 'cf', '_studio', 'c.php'), 'utf8');
    const functions = src.slice(src.indexOf("define('TQ_CLOUDFLARE'"), src.indexOf('$slug ='));
    const body = functions.replace(/\/\/ include: post[\s\S]*$/, '').replace(/^if \(!isset\(\$_SERVER\['REQUEST_METHOD'\]\)[\s\S]*$/m, '');
    return execFileSync('php', ['-r', `define('TQ_LOG', '/dev/null'); define('TQ_LOG_MAX', 1); define('TQ_PAYLOAD_MAX', 1); ${body.replace("define('TQ_RATE', __DIR__ . '/rate.log');", `define('TQ_RATE', '${join(root, 'rate-cli.log')}');`)} ${code}`]).toString();
  };

  it.each([
    ['addresses in one /64 share a count', ['2001:db8:1:2::1', '2001:db8:1:2::ffff', '2001:db8:1:2:aaaa::9'], 60],
    ['each /64 has a count of its own', ['2001:db8:1:2::1', '2001:db8:1:3::1', '2001:db8:1:4::1'], 180],
    ['IPv4 written as IPv6 is that IPv4 address', ['::ffff:198.51.100.7', '198.51.100.7'], 60],
  ])('%s', (_, addresses, allowed) => {
    rmSync(join(root, 'rate-cli.log'), { force: true });
    const out = run(`$n = 0; for ($i = 0; $i < 100; $i++) { foreach (${JSON.stringify(addresses).replace(/^\[/, 'array(').replace(/\]$/, ')')} as $a) { if (tq_rate_ok($a, 10)) $n++; } } echo $n;`);
    expect(Number(out)).toBe(allowed);
  });

  // A full table makes room for a newcomer out of the neighbourhood with the most entries, least recently
  // seen first; a table an older copy wrote (entries of three numbers) is read as it is.
  it.each([
    ['2,000 /64s of one /48, then a client of another', `for ($i = 0; $i < 2000; $i++) tq_rate_ok(sprintf('2001:db8:1:%x::1', $i), 10);`, '2001:db8:9:1::1', '2001:db8:1:0::1'],
    ['2,000 IPv4 addresses of one /16, then one of another', `for ($i = 0; $i < 2000; $i++) tq_rate_ok('198.51.' . ($i >> 8) . '.' . ($i & 255), 10);`, '203.0.113.9', '198.51.0.0'],
    ['2,000 of different neighbourhoods: the one seen least recently goes', `for ($i = 0; $i < 2000; $i++) tq_rate_ok(sprintf('2001:db8:%x::1', $i), 10); tq_rate_ok('2001:db8:0::1', 10);`, '203.0.113.9', '2001:db8:1::1'],
  ])('a full table: %s gets its first posts', (_, fill, newcomer, evicted) => {
    rmSync(join(root, 'rate-cli.log'), { force: true });
    const out = run(
      `${fill} $n = 0; for ($i = 0; $i < 5; $i++) { if (tq_rate_ok('${newcomer}', 10)) $n++; } ` +
        `$t = json_decode(file_get_contents(TQ_RATE), true); ` +
        `echo $n, ' ', count($t), ' ', isset($t[substr(hash('sha256', 'tq-rate:' . tq_rate_net('${evicted}')), 0, 16)]) ? 'kept' : 'gone';`,
    );
    expect(out).toBe('5 2000 gone');
  });

  it('reads a table an older copy wrote, counting on from its entries', () => {
    const path = join(root, 'rate-cli.log');
    const key = execFileSync('php', ['-r', `echo substr(hash('sha256', 'tq-rate:198.51.100.7'), 0, 16);`]).toString();
    writeFileSync(path, JSON.stringify({ [key]: [Math.floor(Date.now() / 1000), 59, 100] }));
    expect(run(`echo tq_rate_ok('198.51.100.7', 10) ? 'ok' : 'no', tq_rate_ok('198.51.100.7', 10) ? 'ok' : 'no';`)).toBe('okno');
  });

  it.each([
    ['a Cloudflare address', '173.245.48.7', '203.0.113.9'],
    ['a Cloudflare IPv6 address', '2606:4700:10::6816:1', '203.0.113.9'],
    ['the edge of a range', '104.27.255.255', '203.0.113.9'],
    ['just outside a range', '104.28.0.0', '104.28.0.0'],
    ['the host itself', '127.0.0.1', '127.0.0.1'],
    ['a long header from Cloudflare', '173.245.48.7', 'x'.repeat(64), 'x'.repeat(100)],
  ])('believes the visitor header on a site behind Cloudflare only from its ranges: %s', (_, remote, recorded, header = '203.0.113.9') => {
    const out = run(`$_SERVER['REMOTE_ADDR'] = '${remote}'; $_SERVER['HTTP_CF_CONNECTING_IP'] = '${header}'; echo tq_client();`);
    expect(out).toBe(recorded);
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

// Many shared hosts let .htaccess set everything but Options: the files must work there as well.
describe.each([
  ['every directive', 'All'],
  ['all but Options', 'AuthConfig FileInfo Indexes Limit'],
])('the client root on apache2 with mod_php, .htaccess allowed %s', (_, allowOverride) => {
  let apache: WebServer;
  beforeAll(async () => {
    apache = await startApache(root, allowOverride);
  }, 30000);
  afterAll(async () => {
    await apache?.stop();
  });

  it('denies the log, lists no folder and marks pages uncacheable and unindexed', async () => {
    writeFileSync(logPath, '{"secret":1}\n');
    chmodSync(logPath, 0o666);
    expect((await fetch(apache.url + '/_studio/studio.log')).status).toBe(403);
    // A fixed folder answers its empty index, never a listing of its files.
    for (const folder of ['/_studio/', '/_tolvandreksa/']) {
      const res = await fetch(apache.url + folder);
      expect([folder, res.status]).toEqual([folder, 200]);
      expect(await res.text()).not.toMatch(/Index of|\.log|photo\.jpg/);
    }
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

// nginx reads no .htaccess and hands the log to anyone: the client-root check keeps pages off such a host
// (studio.test.ts). Here the inbox itself runs under php-fpm.
describe('the client root on nginx with php-fpm', () => {
  it('takes a signature, an inquiry and a booking into the log', async () => {
    for (const [s, k] of [['prop-0001', 'sign'], ['inquiry', 'inquire'], ['book-0001', 'book']]) {
      const res = await fetch(nginx.url + '/_studio/c.php', { method: 'POST', body: event({ s, k }), headers: JSON_HEADERS });
      expect([k, res.status, await res.text()]).toEqual([k, 200, '{"ok":true}']);
      expect(res.headers.get('access-control-allow-origin')).toBe('*');
    }
    expect(records().map((r) => [r.s, r.k, r.ip])).toEqual([
      ['prop-0001', 'sign', '127.0.0.1'],
      ['inquiry', 'inquire', '127.0.0.1'],
      ['book-0001', 'book', '127.0.0.1'],
    ]);
    const log = await fetch(nginx.url + '/_studio/studio.log');
    expect([log.status, (await log.text()).includes('"k":"sign"')]).toEqual([200, true]);
  });
});
