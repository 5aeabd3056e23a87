// Client pages on a real host: the program's own SFTP code (through the command runner) against the
// loopback sshd, with the published inbox served by `php -S` from the same folder.
import { appendFileSync, existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { hostingRunner, realServers, restartSshd, servicesFixture, siteOn, type HostingServer, type RunnerBridge, type ServicesFixture } from '../testing';
import { startHosting, stopServer } from '../../../tests/e2e/servers.mjs';
import type { StudioEvent } from './studioLog';

const HOSTING_COMMANDS = ['sftp_publish', 'sftp_read', 'sftp_remove_files', 'sftp_rename', 'sftp_delete', 'secret_set'];

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

let fx: ServicesFixture | null = null;
let runner: RunnerBridge | null = null;
afterEach(() => {
  fx?.dispose();
  runner?.dispose();
  fx = runner = null;
});

/** The store on the SQL fake, the hosting commands on the runner, signed in to `host` under its own folder. */
async function onHost(host: HostingServer) {
  const { site, settings: onSite } = siteOn(host);
  fx = await servicesFixture({ settings: { ...onSite, studioPhpVersion: 0, studioLogOffset: 0, studioLastCheck: '' } });
  runner = await hostingRunner(fx, host, HOSTING_COMMANDS, true);
  const studio = await import('./studio');
  const log = await import('./studioLog');
  const seen: StudioEvent[] = [];
  for (const kind of ['inquire', 'fav'])
    log.registerStudioHandler(kind, async (e) => {
      seen.push(e);
      return e.k === 'inquire' ? `Inquiry from ${e.s}` : null;
    });
  const folder = join(host.www, site, 'clients');
  const baseUrl = `${host.webUrl}/${site}/clients`;
  const settings = () => fx!.store.settings.loadSettings();
  const post = (body: unknown) =>
    fetch(`${baseUrl}/_studio/c.php`, { method: 'POST', headers: { 'content-type': 'text/plain;charset=UTF-8' }, body: JSON.stringify(body) });
  return { studio, log, seen, folder, baseUrl, settings, post };
}

describe('client pages on the loopback host', () => {
  let host: HostingServer;
  beforeAll(async () => {
    host = (await realServers()).hosting;
  }, 120_000);

  it('publishes the inbox and the pages where the web server serves them, and the poll reads what clients post', async () => {
    const { studio, log, seen, folder, baseUrl, settings, post } = await onHost(host);
    const photo = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 1, 2, 3]);
    const url = await studio.publishStudioFiles([
      { path: 'abc12345/index.html', html: '<p>Grüße, Åse</p>' },
      { path: 'abc12345/photo.jpg', base64: photo.toString('base64') },
    ]);
    expect(url).toBe(baseUrl);
    expect(readFileSync(join(folder, 'abc12345/index.html'), 'utf8')).toBe('<p>Grüße, Åse</p>');
    expect(readFileSync(join(folder, 'abc12345/photo.jpg'))).toEqual(photo);
    const page = await fetch(`${baseUrl}/abc12345/`);
    expect([page.status, await page.text()]).toEqual([200, '<p>Grüße, Åse</p>']);
    // The first publish brought the fixed files and marked the inbox as new from now on.
    const after = await settings();
    expect(after.studioPhpVersion).toBe(studio.STUDIO_FILES_VERSION);
    expect(String(after.studioLastCheck)).not.toBe('');

    for (const [s, k, d] of [['inquiry', 'inquire', { name: 'Ann' }], ['gal-0001', 'fav', [3, 4]], ['gal-0001', 'nobody', {}]] as const)
      expect((await post({ s, k, d, website: '' })).status).toBe(200);
    expect((await post({ s: 'x', k: 'inquire' })).status).toBe(400);
    const logFile = join(folder, '_studio/studio.log');
    const size = statSync(logFile).size;

    expect(await log.pollStudioLog()).toEqual(['Inquiry from inquiry']);
    expect(seen.map((e) => [e.k, e.s, e.d])).toEqual([
      ['inquire', 'inquiry', { name: 'Ann' }],
      ['fav', 'gal-0001', [3, 4]],
    ]);
    expect((await settings()).studioLogOffset).toBe(size);

    // A line the host is still writing stays for the next poll; once whole it is read exactly once.
    const half = JSON.stringify({ at: new Date().toISOString(), s: 'gal-0002', k: 'fav', d: [9] });
    appendFileSync(logFile, half.slice(0, 20));
    expect(await log.pollStudioLog()).toEqual([]);
    expect((await settings()).studioLogOffset).toBe(size);
    appendFileSync(logFile, half.slice(20) + '\n');
    expect(await log.pollStudioLog()).toEqual([]);
    expect(seen.map((e) => e.s)).toEqual(['inquiry', 'gal-0001', 'gal-0002']);
    expect((await settings()).studioLogOffset).toBe(statSync(logFile).size);
    expect(await log.pollStudioLog()).toEqual([]);
    expect(seen).toHaveLength(3);

    // Removing a client's folder takes it off the site (php -S then falls back to the root's empty index).
    expect(await studio.removeStudioFolders(['abc12345'])).toBe(1);
    expect(existsSync(join(folder, 'abc12345'))).toBe(false);
    expect(await (await fetch(`${baseUrl}/abc12345/`)).text()).not.toContain('Grüße');
  });

  // The new log may already be longer than the old one was when the next poll comes: a stranger posting
  // fast, or a slow poll; its lines are read from its start all the same.
  it.each([
    ['short', 0],
    ['longer than the old offset', 1],
  ])('moves a read-through log past half its limit aside on the host; a post after it starts a new log that is read (%s)', async (_, grown) => {
    const { studio, log, seen, folder, settings, post } = await onHost(host);
    await studio.publishStudioFiles([{ path: 'abc12345/index.html', html: 'page' }]);
    expect((await post({ s: 'inquiry', k: 'inquire', d: { name: 'Ann' } })).status).toBe(200);
    // A log grown past half the limit (lines nobody handles), then read through.
    const logFile = join(folder, '_studio/studio.log');
    const pad = JSON.stringify({ at: new Date().toISOString(), s: 'padding', k: 'nobody', d: { x: 'x'.repeat(50_000) } }) + '\n';
    appendFileSync(logFile, pad.repeat(Math.ceil(log.STUDIO_LOG_MOVE_AT / pad.length)));
    // Two reads' worth: the second reaches the end and moves the log.
    for (let poll = 0; poll < 3 && existsSync(logFile); poll++) await log.pollStudioLog();
    expect(seen.map((e) => e.s)).toEqual(['inquiry']);
    expect(existsSync(logFile)).toBe(false);
    // The moved file stays for one more read at a later poll, for a post that opened it just before the move.
    expect(existsSync(join(folder, '_studio/studio-moved.log'))).toBe(true);

    expect((await post({ s: 'gal-0001', k: 'fav', d: [1] })).status).toBe(200);
    if (grown) appendFileSync(logFile, pad.repeat(Math.ceil(log.STUDIO_LOG_MOVE_AT / pad.length) + 2));
    const clock = Date.now;
    vi.spyOn(Date, 'now').mockImplementation(() => clock() + log.MOVED_SETTLE_MS);
    expect(await log.pollStudioLog()).toEqual([]);
    vi.restoreAllMocks();
    expect(existsSync(join(folder, '_studio/studio-moved.log'))).toBe(false);
    expect((await settings()).studioMovedLogOffset).toBe(0);
    expect(seen.map((e) => e.s)).toEqual(['inquiry', 'gal-0001']);
    if (!grown) expect((await settings()).studioLogOffset).toBe(statSync(logFile).size);
  }, 120_000);

  describe('after the server comes back with another host key', () => {
    // A host of its own: its sshd is restarted with a new key.
    let moved: HostingServer | undefined;
    beforeAll(async () => {
      moved = await startHosting();
    }, 120_000);
    afterAll(() => stopServer(moved));

    it('sends nothing, reads nothing and keeps the offset, with the changed-key sentence', async () => {
      const { studio, log, folder, settings, post } = await onHost(moved!);
      await studio.publishStudioFiles([{ path: 'abc12345/index.html', html: 'first' }]);
      expect((await post({ s: 'inquiry', k: 'inquire', d: {} })).status).toBe(200);
      await restartSshd(moved!);

      const sentence = new RegExp(`^The server at 127\\.0\\.0\\.1 on port ${moved!.sshPort} now shows a different host key`);
      const publish = await studio.publishStudioFiles([{ path: 'abc12345/index.html', html: 'second' }]).catch((e: unknown) => e);
      expect(messageOf(publish)).toMatch(sentence);
      expect(readFileSync(join(folder, 'abc12345/index.html'), 'utf8')).toBe('first');

      const poll = await log.pollStudioLog().catch((e: unknown) => e);
      expect(messageOf(poll)).toMatch(sentence);
      expect((await settings()).studioLogOffset).toBe(0);
    });
  });
});
