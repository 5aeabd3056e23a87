// Client pages as a visitor sees them: a page built with the page frame, opened in WebKit's
// MiniBrowser, posts with tq to the client inbox on another origin, and the line lands in the log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { By } from 'selenium-webdriver';
import { startVisitor } from './visitor.mjs';
import { freePort, startApp, waitForPort } from './harness.mjs';
import { startHosting, stopServers } from './servers.mjs';

const repo = resolve(import.meta.dirname, '../..');

function startPhp(root, port) {
  const child = spawn('php', ['-S', `127.0.0.1:${port}`, '-t', root], { stdio: 'ignore', detached: true });
  return { child, stop: () => { try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ } } };
}

// The client root as the program publishes it, with one page built by the page frame.
function layOutClientRoot(folder, inbox) {
  execFileSync('npx', ['vite-node', '../tests/e2e/client_root.ts', folder, inbox], { cwd: join(repo, 'ui'), stdio: 'inherit' });
}

let root;
let pageServer;
let inboxServer;
let pageOrigin;
const log = () => join(root, '_studio', 'studio.log');
const lines = () => (existsSync(log()) ? readFileSync(log(), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'tolv-e2e-clients-'));
  chmodSync(root, 0o755);
  const [pagePort, inboxPort] = [await freePort(), await freePort()];
  layOutClientRoot(root, `http://127.0.0.1:${inboxPort}/_studio/c.php`);
  pageServer = startPhp(root, pagePort);
  inboxServer = startPhp(root, inboxPort);
  await waitForPort(pagePort);
  await waitForPort(inboxPort);
  pageOrigin = `http://127.0.0.1:${pagePort}`;
});

after(() => {
  pageServer?.stop();
  inboxServer?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

for (const theme of ['light', 'dark']) {
  test(`a client page posts to the inbox on another origin and sees the answer (${theme})`, async () => {
    rmSync(log(), { force: true });
    const browser = await startVisitor({ dark: theme === 'dark' });
    try {
      const { driver } = browser;
      await driver.get(`${pageOrigin}/p-demo-0001/`);
      assert.equal(await driver.getTitle(), 'Your inquiry · Lindqvist Photography');
      const dark = await driver.executeScript(`return matchMedia('(prefers-color-scheme: dark)').matches;`);
      assert.equal(dark, theme === 'dark');
      await driver.findElement(By.id('send')).click();
      await driver.wait(async () => (await driver.findElement(By.id('status')).getText()) !== 'Not sent yet', 60000);
      assert.equal(await driver.findElement(By.id('status')).getText(), 'Sent');
      const got = lines();
      assert.equal(got.length, 1);
      assert.equal(got[0].s, 'p-demo-0001');
      assert.equal(got[0].k, 'inquire');
      assert.deepEqual(got[0].d, { name: 'Ann Example' });
      assert.match(got[0].ua, /AppleWebKit/);
      await driver.executeAsyncScript(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));`);
      await browser.screenshot(`client-page-${theme}`);
    } finally {
      await browser.quit();
    }
  });
}

test("the app's minute poll reads the lines posted to the inbox and stores the log's size as its offset", async () => {
  const host = await startHosting();
  let app;
  try {
    const clients = join(host.www, 'clients');
    layOutClientRoot(clients, `${host.webUrl}/clients/_studio/c.php`);
    execFileSync('chown', ['-R', `${host.uid}:${host.gid}`, clients]);
    const inbox = `${host.webUrl}/clients/_studio/c.php`;
    for (const [s, k] of [['p-demo-0001', 'view'], ['inquiry', 'inquire'], ['gal-0001', 'fav']]) {
      const res = await fetch(inbox, { method: 'POST', headers: { 'content-type': 'text/plain;charset=UTF-8' }, body: JSON.stringify({ s, k, d: { t: 'proposal' }, website: '' }) });
      assert.equal(res.status, 200);
    }
    const size = statSync(join(clients, '_studio', 'studio.log')).size;
    assert.ok(size > 0);

    app = await startApp();
    await app.waitFor('.side .nav-item');
    const saved = await app.invoke('secret_set', { key: 'sftp_password', value: host.password });
    assert.equal(saved.ok, true, saved.error);
    const settings = {
      sftpHost: host.host, sftpPort: host.sshPort, sftpUsername: host.user, hostProtocol: 'sftp',
      sftpBasePath: 'public_html/photo-review', snapshotBaseUrl: `${host.webUrl}/photo-review`,
      studioPhpVersion: 5, studioLogOffset: 0, studioLastCheck: '2025-01-01T00:00:00.000Z',
    };
    const entries = Object.entries(settings);
    const wrote = await app.invoke('plugin:sql|execute', {
      db: 'sqlite:tolvandreksa.db',
      query: `INSERT INTO settings (key, value) VALUES ${entries.map((_, i) => `($${2 * i + 1}, $${2 * i + 2})`).join(', ')} ON CONFLICT(key) DO UPDATE SET value = excluded.value`,
      values: entries.flatMap(([k, v]) => [k, JSON.stringify(v)]),
    });
    assert.equal(wrote.ok, true, wrote.error);
    // The front end reads the settings afresh and its minute timer starts again.
    await app.driver.navigate().refresh();
    await app.waitFor('.side .nav-item');
    const offset = async () => {
      const r = await app.invoke('plugin:sql|select', { db: 'sqlite:tolvandreksa.db', query: "SELECT value FROM settings WHERE key = 'studioLogOffset'", values: [] });
      return r.ok && r.value.length ? JSON.parse(r.value[0].value) : null;
    };
    await app.driver.wait(async () => (await offset()) === size, 150000, 'the poll did not store the log size');
    const checked = await app.invoke('plugin:sql|select', { db: 'sqlite:tolvandreksa.db', query: "SELECT value FROM settings WHERE key = 'studioLastCheck'", values: [] });
    assert.ok(JSON.parse(checked.value[0].value) > '2025-01-01T00:00:00.000Z');
  } finally {
    await app?.quit();
    stopServers(host);
  }
});
