// Signatures, inquiries and bookings that come back through the studio log are stored once, whether a
// line is read twice, posted twice, read by a computer that just became main, or waits in a log that is
// moved aside. The real handlers on a real SQLite; the host is the in-memory fake.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { OfficeDay, SettingsPatch } from '../store/settings';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import { diskFullFor } from '../store/testing/fullDisk';
import { fill, sha256Hex, tokens } from '../clients/contractScript.js';
import { createHostFake, type HostFake } from './testing/hostFake';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });

// Monday 2026-03-16, 06:00 in Denver; Tuesday 10:00 there is open for calls.
const NOW = '2026-03-16T12:00:00.000Z';
const TUE10 = '2026-03-17T16:00:00.000Z';
const LOG = 'public_html/clients/_studio/studio.log';
const allWeek: OfficeDay[] = [0, 1, 2, 3, 4, 5, 6].map((day) => ({ day, on: true, start: '09:00', end: '17:00' }));
const SETTINGS: SettingsPatch = {
  sftpHost: 'host.test',
  sftpUsername: 'me',
  hostProtocol: 'sftp',
  sftpBasePath: 'public_html/photo-review',
  snapshotBaseUrl: 'https://ex.test/photo-review/',
  studioPhpVersion: 5,
  studioLogOffset: 0,
  studioLastCheck: '2026-03-16T11:00:00.000Z',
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

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const line = (at: string, s: string, k: string, d: unknown) => JSON.stringify({ at, s, k, d, ip: '203.0.113.9', ua: 'Mozilla/5.0' }) + '\n';

async function setup() {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(NOW));
  const host: HostFake = createHostFake();
  fx = await servicesFixture({ commands: host.commands, secrets: { sftp_password: 'pw' }, settings: SETTINGS });
  const clients = await import('../clients/index');
  await import('../pages/clientJobs');
  const galleries = await import('../galleries/index');
  const pr = await import('../clients/proposals');
  const types = await import('../schedule/sessionTypes');
  const log = await import('./studioLog');
  const client = await clients.createClient({ name: 'Ada Lovelace', email: 'ada@example.org' });
  const pkg = await clients.saveService({ kind: 'package', name: 'Half day', priceCents: 120000, hours: 4, genre: 'events' });
  const project = await clients.createProject({ clientId: client.id, title: 'Spring Gala', status: 'inquiry', genre: 'events', shootStart: '2026-06-13' });
  const proposalId = await pr.createProposal(project.id);
  await pr.sendProposal(proposalId);
  const proposal = (await clients.getProposal(proposalId))!;
  const text = fill(proposal.contractText, tokens(proposal.offer, { packageId: pkg, addonIds: [] }, proposal.taxRate, proposal.depositPct));
  const sign = { t: 'proposal', pkg, add: [], name: 'Ada L. Lovelace', email: 'ada@example.org', hash: sha256Hex(text), consent: true };
  const call = await types.saveSessionType({ name: 'Discovery call', durationMin: 30, bufferMin: 0, public: true });
  const callSlug = (await types.getSessionType(call))!.slug;
  const galleryId = await galleries.createGallery(project.id, 'Spring Gala');
  const gallerySlug = (await galleries.getGallery(galleryId))!.slug;
  await fx.handle.execute("INSERT INTO gallery_photos (id, gallery_id, file_name, local_path) VALUES ('ph1', $1, 'a.jpg', '/x/a.jpg')", [galleryId]);
  const f = fx;
  const count = async (sql: string, values: unknown[] = []) =>
    Number((await f.handle.select<{ n: number }>(sql, values as never[]))[0].n);
  const kinds = {
    sign: {
      line: (at: string) => line(at, proposal.slug, 'sign', sign),
      stored: () => count("SELECT count(*) AS n FROM signatures WHERE proposal_id = $1 AND signer = 'client'", [proposalId]),
    },
    inquire: {
      line: (at: string, id = 'req0000001', email = 'bo@example.org') =>
        line(at, 'inquiry', 'inquire', { id, kinds: ['events'], name: email.split('@')[0], email }),
      stored: (email = 'bo@example.org') =>
        count('SELECT count(*) AS n FROM projects p JOIN clients c ON c.id = p.client_id WHERE c.email = $1', [email]),
    },
    book: {
      line: (at: string) => line(at, callSlug, 'book', { start: TUE10, name: 'Cy Young', email: 'cy@example.org', way: 'phone', phone: '555 0100' }),
      stored: () => count('SELECT count(*) AS n FROM bookings WHERE session_type_id = $1', [call]),
    },
    // A heart has no record of its own but the count: only the line's key keeps it from counting twice.
    fav: {
      line: (at: string) => line(at, gallerySlug, 'fav', { id: 'ph1', on: true }),
      stored: () => count("SELECT favorites AS n FROM gallery_photos WHERE id = 'ph1'"),
    },
  };
  const write = (text: string) => host.files.set(LOG, Buffer.from(text));
  const append = (text: string) => write((host.files.get(LOG)?.toString() ?? '') + text);
  const settings = () => f.store.settings.loadSettings();
  return { host, log, kinds, write, append, settings, fx: f };
}

describe('each event is stored once', () => {
  it.each([
    ['sign', true],
    ['inquire', true],
    ['book', true],
    ['fav', false],
  ] as const)('%s: a line read twice is stored once; the same post logged twice too, but for a heart', async (kind, samePost) => {
    const { log, kinds, append, fx } = await setup();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const k = kinds[kind];
    append(k.line('2026-03-16T11:30:00+00:00'));
    expect(await log.pollStudioLog()).toHaveLength(kind === 'fav' ? 0 : 1);
    expect(await k.stored()).toBe(1);
    // This computer loses its place in the log and reads it all again.
    await fx.store.settings.saveSettings({ studioLogOffset: 0, inquirySeen: [] });
    await log.pollStudioLog();
    expect(await k.stored()).toBe(1);
    // The same post logged once more, a minute later (a double click, a retrying webhook); a second
    // heart is a second heart.
    append(k.line('2026-03-16T11:31:00+00:00'));
    await log.pollStudioLog();
    expect(await k.stored()).toBe(samePost ? 1 : 2);
  });

  it('a line whose store failed for a passing reason is stored at the next poll', async () => {
    const { log, kinds, write, fx } = await setup();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    write(kinds.inquire.line('2026-03-16T11:30:00+00:00') + kinds.book.line('2026-03-16T11:31:00+00:00'));
    // The disk is full for new projects, as SQLite reports it.
    const undo = await diskFullFor(fx.handle, 'projects');
    expect(await log.pollStudioLog()).toEqual([]);
    expect(String(warn.mock.calls[0])).toContain('database or disk is full');
    await undo();
    expect([await kinds.inquire.stored(), await kinds.book.stored()]).toEqual([0, 0]);
    expect(await log.pollStudioLog()).toHaveLength(2);
    expect([await kinds.inquire.stored(), await kinds.book.stored()]).toEqual([1, 1]);
  });

  // Failures that don't pass on their own as well: the line stays until the store takes it, and the
  // photographer learns whose action waits.
  it.each([
    ['sign', 'disk I/O error', /^UPDATE proposals/, 'Ada L. Lovelace'],
    ['sign', 'attempt to write a readonly database', /^UPDATE proposals/, 'Ada L. Lovelace'],
    ['sign', 'database disk image is malformed', /^UPDATE proposals/, 'Ada L. Lovelace'],
    ['sign', 'UNIQUE constraint failed: signatures.id', /^UPDATE proposals/, 'Ada L. Lovelace'],
    ['inquire', 'disk I/O error', /^INSERT INTO clients/, 'bo'],
    ['book', 'FOREIGN KEY constraint failed', /^INSERT INTO/, 'Cy Young'],
  ] as const)('%s whose store fails with "%s" is read again at every poll, told after a few, and stored once the store works', async (kind, failure, firstWrite, who) => {
    const { log, kinds, write, fx } = await setup();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    write(kinds[kind].line('2026-03-16T11:30:00+00:00') + kinds.fav.line('2026-03-16T11:31:00+00:00'));
    const told: string[][] = [];
    for (let poll = 1; poll <= log.WAIT_POLLS + 1; poll++) {
      const begun = fx.sql.transactions.length;
      fx.sql.failWrite(1, { message: failure });
      told.push(await log.pollStudioLog());
      // The failed write was the handler's own store, and the heart after the line waits behind it.
      expect(fx.sql.transactions[begun]?.[0]).toMatch(firstWrite);
      expect([await kinds[kind].stored(), await kinds.fav.stored()]).toEqual([0, 0]);
    }
    const notice = expect.stringMatching(new RegExp(`^An? \\w+( \\w+)? from ${who} on the client page .* \\(${failure}\\)\\. It is tried again`));
    expect(told).toEqual([[], ...Array(log.WAIT_POLLS - 2).fill([]), [notice], []]);
    expect(await log.pollStudioLog()).toHaveLength(1);
    expect([await kinds[kind].stored(), await kinds.fav.stored()]).toEqual([1, 1]);
    expect(await log.pollStudioLog()).toEqual([]);
    expect([await kinds[kind].stored(), await kinds.fav.stored()]).toEqual([1, 1]);
  });

  it('a computer that becomes main picks up what was posted after the old main last read the log', async () => {
    const { log, kinds, append, settings, fx } = await setup();
    append(kinds.inquire.line('2026-03-16T11:30:00+00:00', 'req0000001', 'bo@example.org') + kinds.sign.line('2026-03-16T11:30:00+00:00'));
    await log.pollStudioLog();
    expect(await kinds.inquire.stored('bo@example.org')).toBe(1);
    // Posted after the old main's last poll.
    append(kinds.inquire.line('2026-03-16T11:50:00+00:00', 'req0000002', 'di@example.org') + kinds.book.line('2026-03-16T11:51:00+00:00'));
    vi.setSystemTime(new Date('2026-03-16T12:10:00.000Z'));

    // The new main shares the synced records and settings; its own are fresh.
    const handled = (await settings()).studioHandled;
    expect(handled.keys.length).toBeGreaterThan(0);
    await fx.store.settings.saveSettings({ studioLogOffset: 0, studioLastCheck: '', inquirySeen: [] });
    const messages = await log.pollStudioLog();
    expect(messages).toEqual([expect.stringMatching(/^New request from di: /), expect.stringMatching(/^Cy Young booked Discovery call /)]);
    expect([await kinds.inquire.stored('bo@example.org'), await kinds.inquire.stored('di@example.org'), await kinds.book.stored(), await kinds.sign.stored()]).toEqual([1, 1, 1, 1]);
  });

  it('a read-through log past half its limit is moved aside and a signature posted after it is read', async () => {
    const { host, log, kinds, write } = await setup();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const pad = line('2026-03-16T11:00:00+00:00', 'padding', 'nobody', { x: 'x'.repeat(50_000) });
    write(pad.repeat(Math.ceil(log.STUDIO_LOG_MOVE_AT / pad.length)));
    for (let poll = 0; poll < 3 && host.files.has(LOG); poll++) await log.pollStudioLog();
    expect(host.files.has(LOG)).toBe(false);
    // A post that opened the log just before the move lands in the moved file after the move's last read.
    const MOVED = LOG.replace('studio.log', 'studio-moved.log');
    expect(host.files.has(MOVED)).toBe(true);
    host.files.set(MOVED, Buffer.concat([host.files.get(MOVED)!, Buffer.from(kinds.inquire.line('2026-03-16T11:39:00+00:00'))]));
    vi.setSystemTime(new Date(Date.now() + log.MOVED_SETTLE_MS));
    expect(await log.pollStudioLog()).toEqual([expect.stringMatching(/^New request from bo: /)]);
    expect(await kinds.inquire.stored()).toBe(1);
    expect([...host.files.keys()].filter((p) => p.endsWith('.log'))).toEqual([]);

    write(kinds.sign.line('2026-03-16T11:40:00+00:00'));
    expect(await log.pollStudioLog()).toEqual(['Ada L. Lovelace signed the contract for Spring Gala.']);
    expect(await kinds.sign.stored()).toBe(1);
  });
});

// A row reaches the main computer a sync pass after its page went live elsewhere: the line naming it waits
// on this computer, the read goes on past it, and the photographer hears of it once, whichever way it ends.
describe('a line naming a page this computer has no row for', () => {
  // The booking type as another computer made it: gone here until sync brings it back.
  async function withoutType(f: ServicesFixture) {
    const [row] = await f.handle.select<Record<string, unknown>>('SELECT * FROM session_types');
    await f.handle.execute('DELETE FROM session_types');
    const cols = Object.keys(row);
    return () =>
      f.handle.execute(
        `INSERT INTO session_types (${cols.join(', ')}) VALUES (${cols.map((_, i) => `$${i + 1}`).join(', ')})`,
        cols.map((c) => row[c]) as never[],
      );
  }

  it.each([
    ['arrives by sync a pass later: stored then, told once', true, true],
    ['never arrives, sync on: told after a day, kept', true, false],
    ['with sync off: told at once, kept', false, false],
  ] as const)('%s', async (_, syncOn, arrives) => {
    const { log, kinds, write, settings, fx } = await setup();
    await fx.store.settings.saveSettings({ syncEnabled: syncOn });
    const bringBack = await withoutType(fx);
    write(kinds.book.line('2026-03-16T11:40:00+00:00') + kinds.inquire.line('2026-03-16T11:41:00+00:00'));
    const first = await log.pollStudioLog();
    // The inquiry behind it doesn't wait.
    expect(await kinds.inquire.stored()).toBe(1);
    expect((await settings()).studioLogOffset).toBe(Buffer.byteLength(kinds.book.line('2026-03-16T11:40:00+00:00') + kinds.inquire.line('2026-03-16T11:41:00+00:00')));
    const unknown = /^A booking from Cy Young on the client page \S+ \(sent .*\) names a booking type this computer doesn't have, so it wasn't stored\. It is kept on this computer\.$/;
    const told: string[] = first.filter((m) => unknown.test(m));
    expect(told).toHaveLength(syncOn ? 0 : 1);
    if (arrives) {
      await bringBack();
      expect(await log.pollStudioLog()).toEqual([expect.stringMatching(/^Cy Young booked Discovery call /)]);
      expect(await kinds.book.stored()).toBe(1);
      expect((await settings()).studioSetAside).toEqual([]);
      expect(await log.pollStudioLog()).toEqual([]);
      expect(await kinds.book.stored()).toBe(1);
      return;
    }
    for (const at of ['2026-03-16T18:00:00.000Z', '2026-03-17T12:00:00.000Z', '2026-03-17T13:00:00.000Z']) {
      vi.setSystemTime(new Date(at));
      told.push(...(await log.pollStudioLog()).filter((m) => unknown.test(m)));
    }
    expect(told).toHaveLength(1);
    expect(await kinds.book.stored()).toBe(0);
    expect((await settings()).studioSetAside).toMatchObject([{ what: 'booking type', told: true, line: kinds.book.line('2026-03-16T11:40:00+00:00').trim() }]);
  });
});

describe('a line the store holds back', () => {
  it('is shown with its notice, and once skipped the read goes on past it', async () => {
    const { log, kinds, write, settings, fx } = await setup();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    write(kinds.inquire.line('2026-03-16T11:30:00+00:00') + kinds.book.line('2026-03-16T11:31:00+00:00'));
    for (let poll = 1; poll <= log.WAIT_POLLS; poll++) {
      fx.sql.failWrite(1, { message: 'disk I/O error' });
      await log.pollStudioLog();
    }
    const held = (await settings()).studioHeld!;
    expect(held.notice).toMatch(/^An inquiry from bo on the client page inquiry .*\(disk I\/O error\)/);
    expect(JSON.parse(held.line)).toMatchObject({ k: 'inquire', d: { email: 'bo@example.org' } });
    expect(await log.heldStudioLine()).toEqual(held);
    await log.skipHeldLine();
    expect(await log.pollStudioLog()).toEqual([expect.stringMatching(/^Cy Young booked/)]);
    expect([await kinds.inquire.stored(), await kinds.book.stored()]).toEqual([0, 1]);
    expect((await settings()).studioHeld).toBeNull();
  });
});

describe('two proposals of one project', () => {
  it('once one is signed, a signature on the other is refused as withdrawn', async () => {
    const { log, kinds, write, fx } = await setup();
    const clients = await import('../clients/index');
    const pr = await import('../clients/proposals');
    const [{ project_id: projectId }] = await fx.handle.select<{ project_id: string }>('SELECT project_id FROM proposals');
    const secondId = await pr.createProposal(projectId);
    await pr.sendProposal(secondId);
    const second = (await clients.getProposal(secondId))!;
    const [pkg] = second.offer.packages;
    const text = fill(second.contractText, tokens(second.offer, { packageId: pkg.id, addonIds: [] }, second.taxRate, second.depositPct));
    const sign2 = line('2026-03-16T11:35:00+00:00', second.slug, 'sign', { t: 'proposal', pkg: pkg.id, add: [], name: 'Ada', email: 'ada@example.org', hash: sha256Hex(text), consent: true });
    write(kinds.sign.line('2026-03-16T11:30:00+00:00') + sign2);
    expect(await log.pollStudioLog()).toEqual([
      'Ada L. Lovelace signed the contract for Spring Gala.',
      "Spring Gala: a signature arrived on a withdrawn proposal and wasn't recorded.",
    ]);
    const rows = await fx.handle.select<{ status: string }>('SELECT status FROM proposals ORDER BY status');
    expect(rows.map((r) => r.status)).toEqual(['accepted', 'sent']);
    expect(await fx.handle.select("SELECT 1 FROM signatures WHERE signer = 'client'")).toHaveLength(1);
  });
});
