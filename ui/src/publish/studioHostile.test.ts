// Anyone can post anything to the client inbox. Lines of every kind with wrong shapes in every field,
// posted to the published inbox on real servers (`php -S` and apache2 with mod_php, both writing the same
// log), then a client's real signature, inquiry and booking: the poll with the program's own handler table
// passes over or refuses each hostile line and stores the three actions, whatever the seed.
import { request } from 'node:http';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { OfficeDay, SettingsPatch } from '../store/settings';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import { fill, sha256Hex, tokens } from '../clients/contractScript.js';
import { createHostFake } from './testing/hostFake';
import { startApache, startPhpServer, type WebServer } from './testing/webServers';
import { studioFixedFiles } from './studio';

vi.setConfig({ testTimeout: 240_000, hookTimeout: 60_000 });

// The servers stamp lines with the real time, so the program runs on it too: a call two days ahead, at
// 11:00 or 12:00 in Denver, inside its office hours.
const TUE10 = (() => {
  const day = new Date(Date.now() + 2 * 86_400_000);
  day.setUTCHours(18, 0, 0, 0);
  return day.toISOString();
})();
const allWeek: OfficeDay[] = [0, 1, 2, 3, 4, 5, 6].map((day) => ({ day, on: true, start: '09:00', end: '17:00' }));
const SETTINGS: SettingsPatch = {
  sftpHost: 'host.test',
  sftpUsername: 'me',
  hostProtocol: 'sftp',
  sftpBasePath: 'public_html/photo-review',
  snapshotBaseUrl: 'https://ex.test/photo-review/',
  studioPhpVersion: 5,
  studioLogOffset: 0,
  studioLastCheck: '',
  timezone: 'America/Denver',
  calendarProvider: 'none',
  availability: allWeek,
  bookingNoticeHours: 0,
  bookingDaysAhead: 45,
  callPhone: true,
  businessName: 'Field Photo',
  fromName: 'Sam Field',
  fromEmail: 'sam@field.example',
};

const root = mkdtempSync(join(tmpdir(), 'tolv-hostile-'));
const clientRoot = join(root, 'public_html', 'clients');
const logPath = join(clientRoot, '_studio', 'studio.log');
let php: WebServer;
let apache: WebServer;

beforeAll(async () => {
  for (const f of studioFixedFiles(false)) {
    mkdirSync(dirname(join(clientRoot, f.path)), { recursive: true });
    writeFileSync(join(clientRoot, f.path), f.html);
  }
  for (let d = clientRoot; d.length >= root.length; d = dirname(d)) chmodSync(d, 0o755);
  chmodSync(join(clientRoot, '_studio'), 0o777);
  [php, apache] = await Promise.all([startPhpServer(clientRoot), startApache(clientRoot)]);
});
afterAll(async () => {
  await Promise.all([php?.stop(), apache?.stop()]);
  rmSync(root, { recursive: true, force: true });
});

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
  rmSync(logPath, { force: true });
  rmSync(join(clientRoot, '_studio', 'rate.log'), { force: true });
});

// Each post from its own loopback address, as from its own visitor, so the per-address cap stays out of it.
let visitor = 0;
function postFrom(base: string, body: string): Promise<number> {
  visitor++;
  const from = `127.${(visitor >> 16) & 255}.${(visitor >> 8) & 255}.${(visitor & 255) || 1}`;
  const url = new URL(`${base}/_studio/c.php`);
  return new Promise((resolve, reject) => {
    const req = request(
      {
        host: url.hostname,
        port: url.port,
        path: url.pathname,
        method: 'POST',
        localAddress: from,
        agent: false,
        headers: { 'content-type': 'text/plain;charset=UTF-8', 'content-length': Buffer.byteLength(body) },
      },
      (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode ?? 0));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

// A small seeded generator: the same seed gives the same lines.
function random(seed: number) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = <T,>(list: readonly T[]): T => list[Math.floor(next() * list.length)];
  return { next, pick };
}

const WRONG: readonly unknown[] = [
  { toString: 1 },
  { valueOf: 1, toString: 'x' },
  [],
  [[[]]],
  [{ toString: 1 }],
  {},
  { a: { b: { c: [1] } } },
  1e308,
  -1e308,
  -1,
  0,
  9007199254740993,
  true,
  null,
  '',
  ' ',
  'x'.repeat(20_000),
  'x'.repeat(100_000),
  '+275760-09-13T00:00:00.000Z',
  '-271821-04-20T00:00:00.000Z',
  '0000-01-01T00:00:00Z',
  '2026-02-30T25:61:00Z',
  '9999-12-31T23:59:59.999Z',
  'ada@example.org',
  '<script>alert(1)</script>',
  '\u0000\u202e',
];

const FIELDS: Record<string, readonly string[]> = {
  view: ['t'],
  sign: ['t', 'pkg', 'add', 'name', 'email', 'hash', 'consent'],
  book: ['start', 'end', 'name', 'email', 'way', 'phone', 'notes', 'p', 'l', 'r', 'k', 'tz'],
  fav: ['id', 'on'],
  inquire: ['id', 'kinds', 'name', 'email', 'phone', 'uses', 'title', 'start', 'end', 'allDay', 'where', 'budget', 'heard', 'notes'],
  brief: ['contact', 'schedule', 'people', 'musts', 'uses', 'avoid', 'extra'],
};

async function setup() {
  const host = createHostFake({ root });
  fx = await servicesFixture({ commands: host.commands, secrets: { sftp_password: 'pw' }, settings: SETTINGS });
  const clients = await import('../clients/index');
  await import('../pages/clientJobs'); // the program's table of handlers
  const galleries = await import('../galleries/index');
  const pr = await import('../clients/proposals');
  const types = await import('../schedule/sessionTypes');
  const log = await import('./studioLog');
  const client = await clients.createClient({ name: 'Ada Lovelace', email: 'ada@example.org' });
  const pkg = await clients.saveService({ kind: 'package', name: 'Half day', priceCents: 120000, hours: 4, genre: 'events' });
  const project = await clients.createProject({ clientId: client.id, title: 'Spring Gala', status: 'inquiry', genre: 'events', shootStart: new Date(Date.now() + 90 * 86_400_000).toISOString().slice(0, 10) });
  const proposalId = await pr.createProposal(project.id);
  await pr.sendProposal(proposalId);
  const proposal = (await clients.getProposal(proposalId))!;
  const text = fill(proposal.contractText, tokens(proposal.offer, { packageId: pkg, addonIds: [] }, proposal.taxRate, proposal.depositPct));
  const call = await types.saveSessionType({ name: 'Discovery call', durationMin: 30, bufferMin: 0, public: true });
  const callSlug = (await types.getSessionType(call))!.slug;
  const galleryId = await galleries.createGallery(project.id, 'Spring Gala');
  const gallerySlug = (await galleries.getGallery(galleryId))!.slug;
  const f = fx;
  const count = async (sql: string, values: unknown[] = []) => Number((await f.handle.select<{ n: number }>(sql, values as never[]))[0].n);
  const slugs: Record<string, string> = {
    view: proposal.slug,
    sign: proposal.slug,
    book: callSlug,
    fav: gallerySlug,
    inquire: 'inquiry',
    brief: project.slug,
  };
  const valid = {
    sign: { s: proposal.slug, k: 'sign', d: { t: 'proposal', pkg, add: [], name: 'Ada L. Lovelace', email: 'ada@example.org', hash: sha256Hex(text), consent: true } },
    inquire: { s: 'inquiry', k: 'inquire', d: { id: 'req0000001', kinds: ['events'], name: 'Bo', email: 'bo@example.org' } },
    book: { s: callSlug, k: 'book', d: { start: TUE10, name: 'Cy Young', email: 'cy@example.org', way: 'phone', phone: '555 0100' } },
  };
  const stored = async () => [
    await count("SELECT count(*) AS n FROM signatures WHERE proposal_id = $1 AND signer = 'client'", [proposalId]),
    await count("SELECT count(*) AS n FROM projects p JOIN clients c ON c.id = p.client_id WHERE c.email = 'bo@example.org'"),
    await count("SELECT count(*) AS n FROM bookings WHERE lower(email) = 'cy@example.org'"),
  ];
  return { log, slugs, valid, stored, settings: () => f.store.settings.loadSettings() };
}

/** One hostile post: a kind, a slug (mostly one the program knows), and data of wrong shapes. */
function hostilePost(r: ReturnType<typeof random>, slugs: Record<string, string>): unknown {
  const k = r.pick(Object.keys(FIELDS));
  const s = r.next() < 0.85 ? slugs[k] : `zz${Math.floor(r.next() * 1e9).toString(36)}`;
  let d: unknown;
  const shape = r.next();
  if (shape < 0.1) d = r.pick(WRONG);
  else {
    const o: Record<string, unknown> = {};
    for (const field of FIELDS[k]) if (r.next() < 0.8) o[field] = r.pick(WRONG);
    if (k === 'view' && r.next() < 0.5) o.t = r.pick(['proposal', 'gallery']);
    d = shape < 0.2 ? [o] : o;
  }
  return { s, k, d, website: '' };
}

describe('hostile posts to the client inbox', () => {
  it.each([1, 2, 3])('seed %i: every hostile line is refused or consumed, and the real signature, inquiry and booking are stored', async (seed) => {
    const { log, slugs, valid, stored, settings } = await setup();
    // Both servers append to the one log, each as its own user.
    writeFileSync(logPath, '');
    chmodSync(logPath, 0o666);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const r = random(seed);
    const statuses = new Map<number, number>();
    for (let i = 0; i < 120; i++) {
      const status = await postFrom(i % 2 ? apache.url : php.url, JSON.stringify(hostilePost(r, slugs)));
      statuses.set(status, (statuses.get(status) ?? 0) + 1);
    }
    // Either written to the log or refused by the inbox itself (a payload past its cut is no JSON).
    expect([...statuses.keys()].filter((s) => s !== 200 && s !== 400)).toEqual([]);
    for (const [i, body] of [valid.sign, valid.inquire, valid.book].entries())
      expect(await postFrom(i % 2 ? apache.url : php.url, JSON.stringify({ ...body, website: '' }))).toBe(200);

    const messages: string[] = [];
    for (let poll = 0; poll < 3; poll++) messages.push(...(await log.pollStudioLog()));
    expect({ stored: await stored(), messages }).toMatchObject({ stored: [1, 1, 1] });
    // Nothing waits: the read reached the end of the log.
    expect((await settings()).studioLogOffset).toBe(statSync(logPath).size);
    expect((await settings()).studioHeld).toBeNull();
    expect(messages).toContain('Ada L. Lovelace signed the contract for Spring Gala.');
    expect(messages.some((m) => /^Cy Young booked Discovery call /.test(m))).toBe(true);
    // Every line a handler tripped over is noted for the photographer.
    const passed = warn.mock.calls.filter((c) => String(c[0]).includes('passed over')).length;
    const noted = messages.filter((m) => /passed over/.test(m));
    if (passed) expect(noted.length).toBeGreaterThan(0);
    else expect(noted).toEqual([]);
    // A second read of the same lines stores nothing twice.
    await fx!.store.settings.saveSettings({ studioLogOffset: 0 });
    await log.pollStudioLog();
    expect(await stored()).toEqual([1, 1, 1]);
  });
});
