import { afterEach, describe, expect, it, vi } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import type { SettingsPatch } from '../store/settings';
import { CommandError, KindError } from '../shell/errors';
import { createHostFake, type HostFake } from './testing/hostFake';
import type { StudioEvent } from './studioLog';

const READY: SettingsPatch = {
  sftpHost: 'host.test',
  sftpUsername: 'me',
  sftpBasePath: 'www/photo-review',
  snapshotBaseUrl: 'https://example.com/photo-review',
  studioPhpVersion: 5,
};
const LOG = 'www/clients/_studio/studio.log';
const PREVIOUS = '2025-01-01T12:00:00.000Z';
const line = (at: string, s: string, k: string, d: unknown = {}) => JSON.stringify({ at, s, k, d, ip: '1.2.3.4', ua: 'x' }) + '\n';

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function setup(patch: SettingsPatch = {}, host: HostFake = createHostFake()) {
  fx = await servicesFixture({ commands: host.commands, settings: { ...READY, studioLastCheck: PREVIOUS, ...patch } });
  const log = await import('./studioLog');
  const seen: StudioEvent[] = [];
  for (const kind of Object.keys(log.STUDIO_KINDS))
    log.registerStudioHandler(kind, async (e) => {
      seen.push(e);
      return e.k === 'book' ? `Booking from ${e.s}` : null;
    });
  const settings = () => fx!.store.settings.loadSettings();
  const write = (text: string) => host.files.set(LOG, Buffer.from(text));
  return { host, log, seen, settings, write, fx };
}

describe('pollStudioLog', () => {
  it('dispatches whole lines by kind, leaves a partial line and stores the offset after the last line feed', async () => {
    const { log, seen, settings, write } = await setup();
    const whole =
      line('2030-02-01T00:00:00+00:00', 'book-slug1', 'book', { when: 'x' }) +
      '\n   \nnot json\n[1,2]\n{"s":5,"k":"book"}\n' +
      line('2030-02-01T00:00:01+00:00', 'inquiry', 'inquire', 'text') +
      line('2030-02-01T00:00:02+00:00', 'gal1', 'fav', [1]) +
      line('2030-02-01T00:00:03+00:00', 'abcd', 'nobody') +
      line('2030-02-01T00:00:04+00:00', 'prop1', 'view', { t: 'proposal' }) +
      line('2030-02-01T00:00:05+00:00', 'prop1', 'sign', { name: 'A' }) +
      line('2030-02-01T00:00:06+00:00', 'gal1', 'view', { t: 'gallery' });
    write(whole + '{"at":"2030-02-01T00:00:07+00:00","s":"half');
    expect(await log.pollStudioLog()).toEqual(['Booking from book-slug1']);
    expect(seen.map((e) => [e.k, e.s, e.d])).toEqual([
      ['book', 'book-slug1', { when: 'x' }],
      ['inquire', 'inquiry', {}],
      ['fav', 'gal1', [1]],
      ['view', 'prop1', { t: 'proposal' }],
      ['sign', 'prop1', { name: 'A' }],
      ['view', 'gal1', { t: 'gallery' }],
    ]);
    const after = await settings();
    expect(after.studioLogOffset).toBe(Buffer.byteLength(whole));
    expect(after.studioLastCheck > PREVIOUS).toBe(true);

    // The rest of the line arrives: only it is dispatched next time.
    write(whole + '{"at":"2030-02-01T00:00:07+00:00","s":"half1","k":"book","d":{}}\n');
    expect(await log.pollStudioLog()).toEqual(['Booking from half1']);
    expect(seen).toHaveLength(7);
  });

  it('rereads an emptied log from the start', async () => {
    const { log, seen, settings, write } = await setup({ studioLogOffset: 5000 });
    const text = line('2025-01-01T11:59:59+00:00', 'old-one', 'book') + line('2025-01-01T12:00:01+00:00', 'new-one', 'book');
    write(text);
    await log.pollStudioLog();
    expect(seen.map((e) => e.s)).toEqual(['old-one', 'new-one']);
    expect((await settings()).studioLogOffset).toBe(Buffer.byteLength(text));
  });

  it('a computer that becomes main reads what the old main had not handled, and skips only what it had', async () => {
    // The old main polls twice; its handled lines reach the new main through the synced setting.
    const old = await setup();
    const early = line('2030-03-01T09:00:00+00:00', 'early', 'book');
    const late = line('2030-03-01T10:00:00+00:00', 'late-1', 'book') + line('2030-03-01T10:00:00+00:00', 'late-2', 'book');
    old.write(early);
    await old.log.pollStudioLog();
    old.write(early + late);
    await old.log.pollStudioLog();
    const handled = (await old.settings()).studioHandled;
    expect(old.seen.map((e) => e.s)).toEqual(['early', 'late-1', 'late-2']);
    // Two lines come in after its last poll: one posted then, one that waited in the log in the same second.
    const posted = line('2030-03-01T10:00:00+00:00', 'after-1', 'book') + line('2030-03-01T10:05:00+00:00', 'after-2', 'inquire');
    const text = early + late + posted;
    fx!.dispose();
    fx = null;

    const main = await setup({ studioLastCheck: '', studioLogOffset: 0, studioHandled: handled });
    main.write(text);
    expect(await main.log.pollStudioLog()).toEqual(['Booking from after-1']);
    expect(main.seen.map((e) => e.s)).toEqual(['after-1', 'after-2']);
    expect((await main.settings()).studioLogOffset).toBe(Buffer.byteLength(text));
  });

  it('keeps the offset where the read started when no line is whole yet', async () => {
    const { log, settings, write } = await setup({ studioLogOffset: 10 });
    write('x'.repeat(10) + '{"partial":');
    expect(await log.pollStudioLog()).toEqual([]);
    const after = await settings();
    expect(after.studioLogOffset).toBe(10);
    expect(after.studioLastCheck > PREVIOUS).toBe(true);
  });

  // Whatever the failure, passing or not, the line stays for the next poll and the lines after it wait.
  // A failure from the store or another native call passes, so the line waits; a failure the line's own
  // content causes would come back at every read, so that line alone is passed over, with a note.
  it.each([
    ['the database stays locked', () => new CommandError('database is locked', 'busy'), true],
    ['the disk is full', () => new CommandError('database or disk is full', 'full'), true],
    ['the database is read-only', () => new CommandError('attempt to write a readonly database'), true],
    ['a disk read fails', () => new CommandError('disk I/O error'), true],
    ['the host is down', () => new CommandError("Couldn't reach host.test on port 22: Connection refused"), true],
    ['a time limit of our own passed', () => new KindError('timeout', 'The calendar took longer than 30 seconds.'), true],
    ['the handler trips over the line', () => new TypeError("Cannot read properties of undefined (reading 'id')"), false],
    ['the line holds a time no date can take', () => new RangeError('Invalid time value'), false],
    ['the handler refuses the line', () => new Error('The booking type has no length.'), false],
  ] as const)('a handler that fails because %s: the line waits or is passed over', async (_, failure, waits) => {
    const { host, log, seen, settings, write } = await setup();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let failing = true;
    const tried: string[] = [];
    log.registerStudioHandler('inquire', async (e) => {
      tried.push(e.s);
      if (failing) throw failure();
      return `Inquiry ${e.s}`;
    });
    const first = line(PREVIOUS, 'b-first', 'book');
    write(first + line(PREVIOUS, 'inquiry', 'inquire', { name: 'Bo' }) + line(PREVIOUS, 'b-after', 'book'));
    const size = host.files.get(LOG)!.length;
    if (waits) {
      expect(await log.pollStudioLog()).toEqual(['Booking from b-first']);
      expect((await settings()).studioLogOffset).toBe(Buffer.byteLength(first));
      failing = false;
      expect(await log.pollStudioLog()).toEqual(['Inquiry inquiry', 'Booking from b-after']);
      expect(tried).toEqual(['inquiry', 'inquiry']);
    } else {
      expect(await log.pollStudioLog()).toEqual([
        'Booking from b-first',
        'Booking from b-after',
        expect.stringMatching(/^An inquiry from Bo on the client page inquiry \(sent .*\) didn't fit what the client pages send \(.+\), so it was passed over\.$/),
      ]);
      failing = false;
      expect(await log.pollStudioLog()).toEqual([]);
      expect(tried).toEqual(['inquiry']);
    }
    expect(seen.map((e) => e.s)).toEqual(['b-first', 'b-after']);
    expect((await settings()).studioLogOffset).toBe(size);
  });

  it('saves nothing when the host fails, so the next poll reads the same bytes', async () => {
    const { host, log, seen, settings, write } = await setup({ studioLogOffset: 0 });
    write(line(PREVIOUS, 'b-slug', 'book'));
    host.failNext('sftp_read', 'Authentication failed');
    await expect(log.pollStudioLog()).rejects.toThrow('Authentication failed');
    expect((await settings()).studioLogOffset).toBe(0);
    expect((await settings()).studioLastCheck).toBe(PREVIOUS);
    await log.pollStudioLog();
    expect(seen).toHaveLength(1);
  });

  it("fails after a minute without an answer, and a poll while one runs answers nothing", async () => {
    const { host, log, settings } = await setup();
    host.failNext('sftp_read', 'hang');
    await settings();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const first = log.pollStudioLog();
    const failed = expect(first).rejects.toThrow("The studio log didn't answer within a minute.");
    expect(await log.pollStudioLog()).toEqual([]);
    await vi.advanceTimersByTimeAsync(60_000);
    await failed;
    expect((await settings()).studioLogOffset).toBe(0);
  });

  it('answers nothing and reads nothing until the client root is set up', async () => {
    const { host, log } = await setup({ snapshotBaseUrl: '' });
    expect(await log.pollStudioLog()).toEqual([]);
    expect(host.calls).toEqual([]);
  });

  it('says once that the log is full, when the reading reaches its end and the host refuses to move it', async () => {
    const host = createHostFake();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const size = 20_000_050;
    const tail = line(PREVIOUS, 'b-slug', 'book');
    host.commands.sftp_read = (args) => {
      const offset = Number(args.offset);
      return { size, text: offset >= size ? '' : offset === 0 ? 'x'.repeat(100) + '\n' : tail };
    };
    const { log, settings, fx } = await setup({ studioLogOffset: size - Buffer.byteLength(tail) }, host);
    const messages = await log.pollStudioLog();
    expect(messages).toEqual(['Booking from b-slug', log.LOG_FULL]);
    expect(String(warn.mock.calls[0])).toContain("Couldn't rename _studio/studio.log to _studio/studio-moved.log on the host.");
    expect((await settings()).studioLogOffset).toBe(size);
    expect(await log.pollStudioLog()).toEqual([]);
    // After a restart the stored offset still says it was told.
    await fx.store.settings.reloadSettings();
    expect(await log.pollStudioLog()).toEqual([]);
  });

  it('moves a read-through log past half its limit aside, reads what reached it meanwhile, and then the new log from its start', async () => {
    const host = createHostFake();
    const MOVED = 'www/clients/_studio/studio-moved.log';
    const rename = host.commands.sftp_rename;
    host.commands.sftp_rename = async (args) => {
      const answer = await rename(args);
      // A post that opened the log just before the rename lands in the moved file, one just after in a new log;
      // the host then drops the connection once.
      host.files.set(MOVED, Buffer.concat([host.files.get(MOVED)!, Buffer.from(line(PREVIOUS, 'b-late', 'book'))]));
      host.files.set(LOG, Buffer.from(line(PREVIOUS, 'b-new', 'book')));
      host.failNext('sftp_read', "Couldn't reach host.test on port 22: Connection reset by peer");
      return answer;
    };
    vi.useFakeTimers({ toFake: ['Date'] });
    const { log, seen, settings, write } = await setup({}, host);
    // Two hundred large posts of a kind nobody handles, then one booking: two reads' worth.
    const pad = line(PREVIOUS, 'padding', 'nobody', { x: 'x'.repeat(50_000) });
    const full = pad.repeat(200) + line(PREVIOUS, 'b-last', 'book');
    expect(full.length).toBeGreaterThan(log.STUDIO_LOG_MOVE_AT);
    write(full);
    vi.spyOn(console, 'warn').mockImplementation(() => {});

    expect(await log.pollStudioLog()).toEqual([]);
    expect(host.calls.some((c) => c.cmd === 'sftp_rename')).toBe(false);
    expect(await log.pollStudioLog()).toEqual(['Booking from b-last']);
    expect(host.calls.filter((c) => c.cmd === 'sftp_rename').map((c) => [c.args.from, c.args.to])).toEqual([
      ['_studio/studio.log', '_studio/studio-moved.log'],
    ]);
    expect((await settings()).studioMovedLogOffset).toBe(full.length);
    // The next poll, a minute on, finishes the moved file first, then reads the new log from its start.
    vi.setSystemTime(Date.now() + log.MOVED_SETTLE_MS);
    expect(await log.pollStudioLog()).toEqual(['Booking from b-late', 'Booking from b-new']);
    expect(host.files.has(MOVED)).toBe(false);
    expect(seen.map((e) => e.s)).toEqual(['b-last', 'b-late', 'b-new']);
    const after = await settings();
    expect([after.studioMovedLogOffset, after.studioLogOffset]).toEqual([0, host.files.get(LOG)!.length]);
    expect(await log.pollStudioLog()).toEqual([]);
    expect(seen).toHaveLength(3);
  });

  it('passes over a kind no page posts; a kind the pages post whose handler is missing waits, and is told', async () => {
    const { log, seen, settings, write } = await setup();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(() => log.registerStudioHandler('nobody', async () => null)).toThrow('No client page posts "nobody".');
    // A copy of the program whose table lost the booking handler.
    log.handleStudioKindsWith({ ...Object.fromEntries(Object.keys(log.STUDIO_KINDS).map((k) => [k, async () => null])), book: undefined } as never, async () => []);
    const first = line(PREVIOUS, 'abcd', 'nobody') + line(PREVIOUS, 'gal1', 'fav', [1]);
    write(first + line(PREVIOUS, 'call-slug', 'book', { name: 'Cy Young' }) + line(PREVIOUS, 'gal2', 'fav', [2]));
    const told: string[][] = [];
    for (let poll = 0; poll < log.WAIT_POLLS; poll++) told.push(await log.pollStudioLog());
    expect(told.at(-1)).toEqual([expect.stringMatching(/^A booking from Cy Young on the client page call-slug .*\(nothing in this copy of the program handles it\)/)]);
    expect(told.slice(0, -1).flat()).toEqual([]);
    expect((await settings()).studioLogOffset).toBe(Buffer.byteLength(first));
    expect(seen).toEqual([]);
  });
});

describe('the webhook', () => {
  it('makes a token once, publishes the endpoint with it and answers its address', async () => {
    const { host, log, settings } = await setup();
    const url = await log.publishWebhook();
    const token = (await settings()).webhookToken;
    expect(token).toMatch(/^[0-9a-f]{36}$/);
    expect(url).toBe(`https://example.com/clients/_studio/w.php?t=${token}`);
    const php = host.files.get('www/clients/_studio/w.php')!.toString();
    expect(php).toContain(`define('TQ_TOKEN', '${token}');`);
    expect(await log.publishWebhook()).toBe(url);
  });

  it('replaces a stored token that is not 36 hexadecimal digits instead of writing it into the file', async () => {
    const { host, log, settings } = await setup({ webhookToken: "x'); system('id'); ('" });
    await log.publishWebhook();
    expect((await settings()).webhookToken).toMatch(/^[0-9a-f]{36}$/);
    expect(host.files.get('www/clients/_studio/w.php')!.toString()).not.toContain('system(');
  });
});

describe('utf8Length', () => {
  it('counts like an encoder, also for pairs and lone surrogates', async () => {
    const { utf8Length } = await import('./logread');
    for (const text of ['', 'abc', 'æøå', '✓ ok', '😀x', 'a\ud800b', '\udc00', 'x'.repeat(70000) + '€'])
      expect(utf8Length(text), JSON.stringify(text.slice(0, 8))).toBe(new TextEncoder().encode(text).length);
  });
});
