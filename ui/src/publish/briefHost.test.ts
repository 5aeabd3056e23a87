// Briefs and the folders the program makes, on a real host: the program's own SFTP code (through the command
// runner) against the loopback sshd, and the user's web folder served by the host's own php -S (which keeps
// .log files private as .htaccess asks), a static file server, nginx with and without php-fpm, and apache2
// listing every folder that has no index.
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { hostingRunner, realServers, servicesFixture, siteOn, type HostingServer, type RunnerBridge, type ServicesFixture } from '../testing';
import type { SettingsPatch } from '../store/settings';
import { AUDIT } from './testing/snapshotFixture';
import { startApache, startNginx, startStaticServer, type WebServer } from './testing/webServers';

vi.setConfig({ testTimeout: 120_000 });

const HOSTING_COMMANDS = ['sftp_test', 'sftp_publish', 'sftp_upload', 'sftp_read', 'sftp_read_many', 'sftp_delete', 'secret_set'];

let fx: ServicesFixture | null = null;
let runner: RunnerBridge | null = null;
afterEach(() => {
  fx?.dispose();
  runner?.dispose();
  fx = runner = null;
});

let host: HostingServer;
let files: WebServer;
let nginx: WebServer;
let nginxFiles: WebServer;
let apache: WebServer;
const local = mkdtempSync(join(tmpdir(), 'tolv-brief-host-'));
beforeAll(async () => {
  host = (await realServers()).hosting;
  // Other servers on the same web folder: each reads what the program wrote over SFTP.
  [files, nginx, nginxFiles, apache] = await Promise.all([
    startStaticServer(host.www),
    startNginx(host.www, { php: true }),
    startNginx(host.www, { php: false }),
    startApache(host.www),
  ]);
}, 120_000);
afterAll(async () => {
  await Promise.all([files?.stop(), nginx?.stop(), nginxFiles?.stop(), apache?.stop()]);
  rmSync(local, { recursive: true, force: true });
});

let leads = 0;

/** The store on the SQL fake, the hosting commands on the runner, a site of its own served at `web`. */
async function onHost(web: string, settings: SettingsPatch = {}) {
  const { site, settings: onSite } = siteOn(host, web);
  fx = await servicesFixture({ settings: { ...onSite, fromName: 'Ann Lindqvist', ...settings } });
  runner = await hostingRunner(fx, host, HOSTING_COMMANDS, true);
  const id = `brief-lead-${++leads}`;
  const now = '2026-11-01T00:00:00.000Z';
  await fx.handle.execute('INSERT INTO leads (id, name, status, audit, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $5)', [
    id,
    'Nord',
    'sent',
    JSON.stringify(AUDIT),
    now,
  ]);
  const modules = {
    snapshots: await import('./snapshots'),
    brief: await import('./brief'),
    tracker: await import('./tracker'),
    studio: await import('./studio'),
    hosting: await import('./hosting'),
    leads: await import('../leads'),
  };
  const lead = async () => (await modules.leads.getLead(id))!;
  const settingsNow = () => fx!.store.settings.loadSettings();
  return { site, folder: join(host.www, site, 'photo-review'), lead, settings: settingsNow, ...modules };
}

// A brief's answers reach the user only through the answers log: a host where the test post doesn't come
// back gets no brief, and the publishing step says what the host lacks. The Snapshot itself still goes up.
describe('briefs on a host that takes no answers', () => {
  const PHP = /^Briefs aren't published: your host doesn't run PHP at http:\/\/127\.0\.0\.1:\d+\/site-\w+\/photo-review\/_tolvandreksa\/a\.php, so leads' answers .* Ask your host to run PHP files in the _tolvandreksa folder of your Snapshot folder/;
  const WRITE = /^Briefs aren't published: http:\/\/127\.0\.0\.1:\d+\/site-\w+\/photo-review\/_tolvandreksa\/a\.php runs, but the test post never came into the answers log beside it.* Ask your host to let PHP write files in the _tolvandreksa folder/;
  it.each([
    ['a static file server', () => files, 'php', PHP],
    ['nginx without php-fpm', () => nginxFiles, 'php', PHP],
    // The folder the SFTP login made is its own; php-fpm runs as the web server's user.
    ["nginx with php-fpm that can't write the folder", () => nginx, 'write', WRITE],
  ] as const)('on %s publishes the Snapshot without its brief and says what the host lacks', async (_, server, lack, sentence) => {
    const on = await onHost(server().url);
    const url = await on.snapshots.publishSnapshot(await on.lead());
    const slug = (await on.lead()).snapshotSlug;
    expect(url).toBe(`${server().url}/${on.site}/photo-review/${slug}/`);
    expect(readFileSync(join(on.folder, slug, 'index.html'), 'utf8')).toContain('Nord');
    expect(existsSync(join(on.folder, slug, 'brief'))).toBe(false);
    const s = await on.settings();
    expect(s.trackerHostLacks).toBe(lack);
    expect(on.tracker.briefsHeld(s)).toMatch(sentence);
    await expect(on.brief.publishLeadBrief(await on.lead())).rejects.toThrow(sentence);
    expect(existsSync(join(on.folder, slug, 'brief'))).toBe(false);
  });

  // nginx hands every log to anyone. Here the counter can't write its log, so only the answers log shows it.
  it('on nginx with php-fpm that serves the answers log publishes no brief', async () => {
    const on = await onHost(nginx.url);
    const tracker = join(on.folder, '_tolvandreksa');
    mkdirSync(tracker, { recursive: true });
    for (let d = tracker; d !== host.www; d = join(d, '..')) chownSync(d, host.uid, host.gid);
    chmodSync(tracker, 0o777);
    writeFileSync(join(tracker, 'views.log'), '');
    chmodSync(join(tracker, 'views.log'), 0o444);
    await on.snapshots.publishSnapshot(await on.lead());
    const slug = (await on.lead()).snapshotSlug;
    expect(readFileSync(join(tracker, 'answers.log'), 'utf8')).toContain('_tolvandreksa-test');
    expect((await fetch(`${nginx.url}/${on.site}/photo-review/_tolvandreksa/answers.log`)).status).toBe(200);
    const s = await on.settings();
    expect([s.trackerHostLacks, s.trackerLogPublic]).toEqual(['', true]);
    expect(existsSync(join(on.folder, slug, 'brief'))).toBe(false);
    await expect(on.brief.publishLeadBrief(await on.lead())).rejects.toThrow(on.tracker.BRIEFS_HELD);
  });

  it('on a host that runs PHP, writes the answers log and keeps it private, publishes the brief', async () => {
    const on = await onHost(host.webUrl);
    await on.snapshots.publishSnapshot(await on.lead());
    const slug = (await on.lead()).snapshotSlug;
    const s = await on.settings();
    expect([s.trackerHostLacks, s.trackerLogPublic]).toEqual(['', false]);
    expect(readFileSync(join(on.folder, slug, 'brief', 'index.html'), 'utf8')).toContain('A shoot brief for Nord');
    // The test post came back through the log, which the host refuses to hand out.
    expect(readFileSync(join(on.folder, '_tolvandreksa', 'answers.log'), 'utf8')).toContain('"s":"_tolvandreksa-test"');
    expect((await fetch(`${host.webUrl}/${on.site}/photo-review/_tolvandreksa/answers.log`)).status).toBe(403);
    await expect(on.brief.publishLeadBrief(await on.lead())).resolves.toBe(`${host.webUrl}/${on.site}/photo-review/${slug}/brief/`);
  });
});

// A host that lists folders shows anyone a folder's files, every Snapshot's address among them: no folder the
// program makes is listed, and a Snapshot folder of the user's own keeps its own start page.
describe('folders on apache2, which lists every folder without an index', () => {
  const listed = async (path: string) => {
    const res = await fetch(`${apache.url}/${path}`);
    return [path, res.status, /Index of/.test(await res.text())];
  };

  it('lists none of the folders that Snapshots, briefs and client pages go in', async () => {
    const on = await onHost(host.webUrl);
    expect(await on.snapshots.testSftp(await on.settings())).toMatch(/^Logged in/);
    await on.snapshots.publishSnapshot(await on.lead());
    const slug = (await on.lead()).snapshotSlug;
    // Client pages: a booking page, a project that has only an invoice so far, and a gallery's photos sent
    // before its page.
    await on.studio.publishStudioFiles([
      { path: 'book/call-abc/index.html', html: 'book' },
      { path: 'proj-1/invoice-x/index.html', html: 'invoice' },
    ]);
    const photo = join(local, 'l-1.jpg');
    writeFileSync(photo, 'jpeg');
    await on.hosting.sftpUpload(on.studio.studioConfig(await on.settings()), 'gallery-job', [{ local: photo, remote: 'proj-1/g-abc/l-1.jpg' }]);
    const folders = [
      `${on.site}/`,
      `${on.site}/photo-review/`,
      `${on.site}/photo-review/${slug}/`,
      `${on.site}/photo-review/${slug}/brief/`,
      `${on.site}/photo-review/_tolvandreksa/`,
      `${on.site}/clients/`,
      `${on.site}/clients/_studio/`,
      `${on.site}/clients/book/`,
      `${on.site}/clients/proj-1/`,
      `${on.site}/clients/proj-1/g-abc/`,
    ];
    for (const folder of folders) expect(await listed(folder)).toEqual([folder, 200, false]);
    expect(readFileSync(join(host.www, on.site, 'clients/proj-1/g-abc/l-1.jpg'), 'utf8')).toBe('jpeg');
  });

  it.each([
    ['has Snapshots of an earlier version and no index', null, false],
    ['is a site of its own with its start page', 'index.php', true],
  ])('a Snapshot folder that was there before and %s keeps what it had', async (_, own, kept) => {
    const on = await onHost(host.webUrl, { trackerVersion: 5 });
    mkdirSync(join(on.folder, 'old-slug'), { recursive: true });
    writeFileSync(join(on.folder, 'old-slug', 'index.html'), 'an earlier Snapshot');
    if (own) writeFileSync(join(on.folder, own), '<?php echo "their own start page";');
    for (let d = join(on.folder, 'old-slug'); d !== host.www; d = join(d, '..')) chownSync(d, host.uid, host.gid);
    await on.tracker.ensureTrackerFiles();
    expect(existsSync(join(on.folder, 'index.html'))).toBe(!kept);
    const res = await fetch(`${apache.url}/${on.site}/photo-review/`);
    const text = await res.text();
    expect([res.status, /Index of|old-slug/.test(text)]).toEqual([200, false]);
    if (kept) expect(text).toBe('their own start page');
  });
});
