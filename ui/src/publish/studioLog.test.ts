import { afterEach, describe, expect, it, vi } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import type { SettingsPatch } from '../store/settings';
import { createHostFake, type HostFake } from './testing/hostFake';
import type { StudioEvent } from './studioLog';

const READY: SettingsPatch = {
  sftpHost: 'host.test',
  sftpUsername: 'me',
  sftpBasePath: 'www/photo-review',
  snapshotBaseUrl: 'https://example.com/photo-review',
  studioPhpVersion: 4,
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
  for (const kind of ['book', 'inquire', 'fav', 'view'])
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
    expect(seen.map((e) => [e.k, e.s, e.d, e.replay])).toEqual([
      ['book', 'book-slug1', { when: 'x' }, false],
      ['inquire', 'inquiry', {}, false],
      ['fav', 'gal1', [1], false],
      ['view', 'gal1', { t: 'gallery' }, false],
    ]);
    const after = await settings();
    expect(after.studioLogOffset).toBe(Buffer.byteLength(whole));
    expect(after.studioLastCheck > PREVIOUS).toBe(true);

    // The rest of the line arrives: only it is dispatched next time.
    write(whole + '{"at":"2030-02-01T00:00:07+00:00","s":"half1","k":"book","d":{}}\n');
    expect(await log.pollStudioLog()).toEqual(['Booking from half1']);
    expect(seen).toHaveLength(5);
  });

  it('rereads an emptied log from the start, marking what came before the previous poll as replayed', async () => {
    const { log, seen, settings, write } = await setup({ studioLogOffset: 5000 });
    const text = line('2025-01-01T11:59:59+00:00', 'old-one', 'book') + line('2025-01-01T12:00:01+00:00', 'new-one', 'book');
    write(text);
    await log.pollStudioLog();
    expect(seen.map((e) => [e.s, e.replay])).toEqual([
      ['old-one', true],
      ['new-one', false],
    ]);
    expect((await settings()).studioLogOffset).toBe(Buffer.byteLength(text));
  });

  it('treats everything as replayed on a computer that never read the log', async () => {
    const { log, seen, write } = await setup({ studioLastCheck: '' });
    write(line('2025-06-01T00:00:00+00:00', 'later', 'book') + line('2020-01-01T00:00:00+00:00', 'earlier', 'book'));
    await log.pollStudioLog();
    expect(seen.map((e) => e.replay)).toEqual([true, true]);
  });

  it('keeps the offset where the read started when no line is whole yet', async () => {
    const { log, settings, write } = await setup({ studioLogOffset: 10 });
    write('x'.repeat(10) + '{"partial":');
    expect(await log.pollStudioLog()).toEqual([]);
    const after = await settings();
    expect(after.studioLogOffset).toBe(10);
    expect(after.studioLastCheck > PREVIOUS).toBe(true);
  });

  it('logs a failing handler and goes on', async () => {
    const { log, seen, write } = await setup();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    log.registerStudioHandler('inquire', async () => {
      throw new Error('inquiry store down');
    });
    write(line(PREVIOUS, 'inquiry', 'inquire') + line(PREVIOUS, 'b-slug', 'book'));
    expect(await log.pollStudioLog()).toEqual(['Booking from b-slug']);
    expect(seen.map((e) => e.s)).toEqual(['b-slug']);
    expect(String(error.mock.calls[0])).toContain('inquiry store down');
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

  it('says once that the log is full, when the reading reaches its end', async () => {
    const host = createHostFake();
    const size = 20_000_050;
    const tail = line(PREVIOUS, 'b-slug', 'book');
    host.commands.sftp_read = (args) => {
      const offset = Number(args.offset);
      return { size, text: offset >= size ? '' : offset === 0 ? 'x'.repeat(100) + '\n' : tail };
    };
    const { log, settings, fx } = await setup({ studioLogOffset: size - Buffer.byteLength(tail) }, host);
    const messages = await log.pollStudioLog();
    expect(messages).toEqual(['Booking from b-slug', log.LOG_FULL]);
    expect((await settings()).studioLogOffset).toBe(size);
    expect(await log.pollStudioLog()).toEqual([]);
    // After a restart the stored offset still says it was told.
    await fx.store.settings.reloadSettings();
    expect(await log.pollStudioLog()).toEqual([]);
  });

  it('keeps the built-in signature handler', async () => {
    const { log } = await setup();
    expect(() => log.registerStudioHandler('sign', async () => null)).toThrow('sign already handled');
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
