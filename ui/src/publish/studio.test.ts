import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { RecordedRequest, ScriptedReply } from '../testing';
import { startApache, startNginx, startPhpServer, startStaticServer, type WebServer } from './testing/webServers';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import { DEFAULTS, type Settings, type SettingsPatch } from '../store/settings';
import { createHostFake } from './testing/hostFake';
import { studioInboxPath, studioReady, studioRoot } from './studio';

const READY: SettingsPatch = {
  sftpHost: 'host.test',
  sftpUsername: 'me',
  sftpPort: 22,
  sftpBasePath: 'domains/example.com/public_html/photo-review',
  snapshotBaseUrl: 'https://example.com/photo-review/',
};
const ROOT = 'domains/example.com/public_html/clients';
const settings = (patch: SettingsPatch = {}) => ({ ...DEFAULTS, ...patch }) as Settings;

describe('studioRoot', () => {
  it.each([
    ['beside the Snapshot folder', READY, ROOT, 'https://example.com/clients'],
    ['a folder without any slash', { ...READY, sftpBasePath: 'photo-review/' }, 'clients', 'https://example.com/clients'],
    ['its own folder and address', { ...READY, studioBasePath: ' www/c ', studioBaseUrl: 'https://c.test/x/' }, 'www/c', 'https://c.test/x'],
    ['no Snapshot address', { ...READY, snapshotBaseUrl: '' }, ROOT, ''],
    ['a Snapshot address at the site root', { ...READY, snapshotBaseUrl: 'https://example.com/' }, '', ''],
    ['the root, with both set by hand', { ...READY, snapshotBaseUrl: 'https://example.com', studioBasePath: 'cl', studioBaseUrl: 'https://example.com/cl' }, 'cl', 'https://example.com/cl'],
  ])('%s', (_, patch, basePath, baseUrl) => {
    expect(studioRoot(settings(patch))).toEqual({ basePath, baseUrl });
  });

  it('is ready only with host, user, folder and both addresses', () => {
    expect(studioReady(settings(READY))).toBe(true);
    for (const key of ['sftpHost', 'sftpUsername', 'sftpBasePath', 'snapshotBaseUrl'])
      expect(studioReady(settings({ ...READY, [key]: ' ' })), key).toBe(false);
    expect(studioReady(settings({ ...READY, snapshotBaseUrl: 'https://example.com' }))).toBe(false);
  });

  it('points pages at the inbox from their depth', () => {
    expect(studioInboxPath(0)).toBe('_studio/c.php');
    expect(studioInboxPath(2)).toBe('../../_studio/c.php');
  });
});

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
  vi.restoreAllMocks();
});

const PURGED = { body: { success: true, result: {} } };

async function setup(patch: SettingsPatch = READY, purge: object = PURGED) {
  const host = createHostFake();
  fx = await servicesFixture({ commands: host.commands, settings: { cloudflareZoneId: 'zone1', ...patch }, secrets: { cloudflare_api_token: 'cf-test-token' } });
  fx.http.on('POST', 'https://api.cloudflare.com/client/v4/zones/zone1/purge_cache', purge);
  const studio = await import('./studio');
  const purges = () => fx!.http.requests.filter((r) => r.url.endsWith('/purge_cache')).map((r) => r.json<{ prefixes: string[] }>().prefixes);
  const text = (path: string) => host.files.get(`${ROOT}/${path}`)?.toString('utf8');
  return { host, studio, purges, text, fx };
}

describe('publishStudioFiles', () => {
  it('sends the fixed files first in their own call, then the pages, and purges each folder once', async () => {
    const { host, studio, purges, text, fx } = await setup();
    const url = await studio.publishStudioFiles([
      { path: 'abc123/index.html', html: '<p>é</p>' },
      { path: 'abc123/pay/index.html', html: 'x' },
      { path: 'abc123/photo.jpg', base64: Buffer.from([1, 2, 3]).toString('base64') },
      { path: 'top.json' },
    ]);
    expect(url).toBe('https://example.com/clients');
    // Between the two, the set-up's test post is looked for in the log.
    expect(host.calls.map((c) => c.cmd)).toEqual(['sftp_publish', 'sftp_read', 'sftp_read', 'sftp_publish']);
    expect(host.calls[0].config).toEqual({ host: 'host.test', port: 22, username: 'me', basePath: ROOT, protocol: 'sftp' });
    expect((host.calls[0].args.files as { path: string }[]).map((f) => f.path)).toEqual([
      '_studio/c.php',
      '_studio/.htaccess',
      '_studio/index.html',
      'robots.txt',
      '.htaccess',
      'index.html',
    ]);
    expect(text('abc123/index.html')).toBe('<p>é</p>');
    expect([...host.files.get(`${ROOT}/abc123/photo.jpg`)!]).toEqual([1, 2, 3]);
    expect(text('top.json')).toBe('');
    expect(text('robots.txt')).toBe('User-agent: *\nDisallow: /\n');
    expect(text('_studio/c.php')).toMatch(/^<\?php/);
    expect(purges()).toEqual([
      ['example.com/clients/abc123/', 'example.com/clients/abc123/pay/', 'example.com/clients/top.json'],
    ]);
    const after = await fx.store.settings.loadSettings();
    expect(after.studioPhpVersion).toBe(studio.STUDIO_FILES_VERSION);
    expect(after.studioLastCheck).not.toBe('');

    await studio.publishStudioFiles([{ path: 'b/index.html', html: 'y' }]);
    expect(host.calls).toHaveLength(5);
  });

  it('republishes old fixed files but keeps the last-check time a computer already has', async () => {
    const { host, studio, fx } = await setup({ ...READY, studioPhpVersion: 2, studioLastCheck: '2030-01-01T00:00:00.000Z' });
    await studio.publishStudioFiles([{ path: 'a/index.html', html: '' }]);
    expect(host.calls.filter((c) => c.cmd === 'sftp_publish')).toHaveLength(2);
    expect((await fx.store.settings.loadSettings()).studioLastCheck).toBe('2030-01-01T00:00:00.000Z');
  });

  it('fails with the set-up sentence when hosting is not ready, sending nothing', async () => {
    const { host, studio } = await setup({ ...READY, snapshotBaseUrl: '' });
    await expect(studio.publishStudioFiles([{ path: 'a/index.html', html: '' }])).rejects.toThrow(
      'Set up hosting in Settings → Hosting first; client pages publish next to your Snapshot folder.',
    );
    expect(host.calls).toEqual([]);
  });

  it("propagates the host's sentence and keeps the version, so the next publish tries again", async () => {
    const { host, studio, fx } = await setup();
    host.failNext('sftp_publish', 'Permission denied');
    await expect(studio.publishStudioFiles([{ path: 'a/index.html', html: '' }])).rejects.toThrow('Permission denied');
    expect((await fx.store.settings.loadSettings()).studioPhpVersion).toBe(0);
  });

  it('never fails a publish on a purge failure', async () => {
    const { studio } = await setup(READY, { status: 403, body: { success: false, errors: [{ message: 'bad' }] } });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(studio.publishStudioFiles([{ path: 'a/index.html', html: '' }])).resolves.toBe('https://example.com/clients');
    expect(String(warn.mock.calls[0])).toContain('bad');
  });
});

describe('ensureStudioFiles', () => {
  it('does nothing at the current version unless forced', async () => {
    const { host, studio } = await setup({ ...READY, studioPhpVersion: 5, studioPhpCloudflare: true });
    expect(await studio.ensureStudioFiles()).toBe(false);
    expect(host.calls).toEqual([]);
    expect(await studio.ensureStudioFiles(undefined, { force: true })).toBe(true);
    expect(host.calls.map((c) => c.cmd)).toEqual(['sftp_publish', 'sftp_read', 'sftp_read']);
  });

  // The inbox believes Cloudflare's address header only when written for a site behind it.
  it('rewrites the inbox when the site moves behind Cloudflare or leaves it', async () => {
    const { host, studio, fx } = await setup({ ...READY, studioPhpVersion: 5, studioPhpCloudflare: false });
    const inbox = () => {
      const file = (host.calls.filter((c) => c.cmd === 'sftp_publish').at(-1)?.args.files as { path: string; base64: string }[]).find((f) => f.path === '_studio/c.php');
      return Buffer.from(file?.base64 ?? '', 'base64').toString();
    };
    expect(await studio.ensureStudioFiles()).toBe(true);
    expect(inbox()).toContain("define('TQ_CLOUDFLARE', true);");
    expect(await studio.ensureStudioFiles()).toBe(false);
    await fx.store.settings.saveSettings({ cloudflareZoneId: '' });
    await (await import('../store/secrets')).deleteSecret('cloudflare_api_token');
    expect(await studio.ensureStudioFiles()).toBe(true);
    expect(inbox()).toContain("define('TQ_CLOUDFLARE', false);");
    expect((await fx.store.settings.loadSettings()).studioPhpCloudflare).toBe(false);
  });

  it('refuses a forced set-up without hosting instead of reporting success', async () => {
    const { studio } = await setup({ ...READY, sftpHost: '' });
    expect(await studio.ensureStudioFiles()).toBe(false);
    await expect(studio.ensureStudioFiles(undefined, { force: true })).rejects.toThrow(/^Set up hosting/);
  });
});

describe('removing client pages', () => {
  it('removes files and folders, purging their folders', async () => {
    const { host, studio, purges } = await setup({ ...READY, studioPhpVersion: 5, studioPhpCloudflare: true });
    await studio.publishStudioFiles([
      { path: 'p1/index.html', html: 'a' },
      { path: 'p1/x/a.json', html: 'b' },
      { path: 'g2/index.html', html: 'c' },
      { path: 'slots.json', html: 'd' },
    ]);
    expect(await studio.removeStudioFiles(['p1/x/a.json', 'slots.json', 'p1/x/missing.json'])).toBe(2);
    expect(await studio.removeStudioFolders(['g2'])).toBe(1);
    expect(purges().slice(1)).toEqual([
      ['example.com/clients/p1/x/', 'example.com/clients/slots.json/'],
      ['example.com/clients/g2/'],
    ]);
    expect([...host.files.keys()]).toEqual([`${ROOT}/p1/index.html`]);
  });

  it('answers 0 without hosting or without paths, calling nothing', async () => {
    const { host, studio } = await setup({ ...READY, sftpUsername: '' });
    expect(await studio.removeStudioFiles(['a/b.html'])).toBe(0);
    expect(await studio.removeStudioFolders(['a'])).toBe(0);
    expect(host.calls).toEqual([]);
  });
});

// The studio log holds every client's details beside the pages: a host that hands it out gets no client
// pages. php -S and nginx serve .log files to anyone; apache2 keeps the project's .htaccess.
describe('the client-root check on real web servers', () => {
  const root = mkdtempSync(join(tmpdir(), 'tolv-client-root-'));
  const web = join(root, 'domains/example.com/public_html');
  let php: WebServer;
  let apache: WebServer;
  let files: WebServer;
  let nginx: WebServer;
  let nginxFiles: WebServer;
  beforeAll(async () => {
    // The web server's own user writes the log.
    mkdirSync(join(root, ROOT, '_studio'), { recursive: true });
    chmodSync(join(root, ROOT, '_studio'), 0o777);
    for (let d = join(root, ROOT); d.length >= root.length; d = join(d, '..')) chmodSync(d, 0o755);
    [php, apache, files, nginx, nginxFiles] = await Promise.all([
      startPhpServer(web),
      startApache(web),
      startStaticServer(web),
      startNginx(web, { php: true }),
      startNginx(web, { php: false }),
    ]);
  }, 30000);
  afterAll(async () => {
    await Promise.all([php?.stop(), apache?.stop(), files?.stop(), nginx?.stop(), nginxFiles?.stop()]);
    rmSync(root, { recursive: true, force: true });
  });

  const forwardTo = (server: WebServer) => async (req: RecordedRequest): Promise<ScriptedReply> => {
    const res = await fetch(req.url.replace('https://example.com', server.url), { method: req.method, headers: req.headers, body: req.body ?? undefined });
    return { status: res.status, headers: [...res.headers.entries()], body: new Uint8Array(await res.arrayBuffer()) };
  };

  async function onServer(server: WebServer) {
    rmSync(join(root, ROOT, 'p1'), { recursive: true, force: true });
    rmSync(join(root, ROOT, '_studio', 'studio.log'), { force: true });
    const host = createHostFake({ root });
    fx = await servicesFixture({ commands: host.commands, settings: READY });
    for (const m of ['GET', 'POST']) fx.http.on(m, /^https:\/\/example\.com\//, forwardTo(server));
    return { host, studio: await import('./studio'), settings: () => fx!.store.settings.loadSettings() };
  }

  it.each([
    ['php -S', () => php],
    ['nginx with php-fpm', () => nginx],
  ])('on %s publishes no client page and says why and what to ask the host', async (_, server) => {
    const { host, studio, settings } = await onServer(server());
    await expect(studio.publishStudioFiles([{ path: 'p1/index.html', html: '<p>hi</p>' }])).rejects.toThrow(studio.STUDIO_LOG_PUBLIC);
    expect(host.files.has(`${ROOT}/p1/index.html`)).toBe(false);
    expect(existsSync(join(root, ROOT, 'p1'))).toBe(false);
    expect((await settings()).studioLogPublic).toBe(true);
    // Later publishes are refused too, without asking the host again.
    const calls = host.calls.length;
    await expect(studio.publishStudioFiles([{ path: 'p1/index.html', html: '<p>hi</p>' }])).rejects.toThrow(studio.STUDIO_LOG_PUBLIC);
    expect(host.calls.length).toBe(calls);
  });

  // Only a test post that came back through the log shows the host takes clients' posts.
  it.each([
    ['serves PHP files as they are', () => files, 0o777, 'php', /doesn't run PHP at https:\/\/example\.com\/clients\/_studio\/c\.php/],
    ['serves PHP files as they are (nginx without php-fpm)', () => nginxFiles, 0o777, 'php', /doesn't run PHP at https:\/\/example\.com\/clients\/_studio\/c\.php/],
    ["runs PHP that can't write the log", () => apache, 0o755, 'write', /the test post never came into the client log/],
  ] as const)('on a host that %s publishes no client page and says what the host lacks', async (_, server, mode, lack, sentence) => {
    chmodSync(join(root, ROOT, '_studio'), mode);
    try {
      const { host, studio, settings } = await onServer(server());
      await expect(studio.ensureStudioFiles(undefined, { force: true })).rejects.toThrow(sentence);
      expect((await settings()).studioHostLacks).toBe(lack);
      await expect(studio.publishStudioFiles([{ path: 'p1/index.html', html: '<p>hi</p>' }])).rejects.toThrow(sentence);
      expect(host.files.has(`${ROOT}/p1/index.html`)).toBe(false);
      expect(existsSync(join(root, ROOT, 'p1'))).toBe(false);
    } finally {
      chmodSync(join(root, ROOT, '_studio'), 0o777);
    }
  });

  it('on apache2 with the .htaccess publishes the pages, and a fixed host is found on the next set-up', async () => {
    const { host, studio, settings } = await onServer(apache);
    await fx!.store.settings.saveSettings({ studioLogPublic: true, studioHostLacks: 'php' });
    await expect(studio.ensureStudioFiles(undefined, { force: true })).resolves.toBe(true);
    expect([(await settings()).studioLogPublic, (await settings()).studioHostLacks]).toEqual([false, '']);
    await expect(studio.publishStudioFiles([{ path: 'p1/index.html', html: '<p>hi</p>' }])).resolves.toBe('https://example.com/clients');
    expect(host.files.get(`${ROOT}/p1/index.html`)?.toString()).toBe('<p>hi</p>');
    // The check's line is in the log, which apache2 refuses to hand out.
    expect((await fetch(`${apache.url}/clients/_studio/studio.log`)).status).toBe(403);
  });
});
