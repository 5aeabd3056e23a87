// Client pages as a visitor sees them: a page built with the page frame, opened in WebKit's
// MiniBrowser, posts with tq to the client inbox on another origin, and the line lands in the log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Builder, By } from 'selenium-webdriver';
import { freePort, waitForPort } from './harness.mjs';

const repo = resolve(import.meta.dirname, '../..');
const artifacts = join(process.env.TOLV_BUILD_DIR ?? join(repo, 'build'), 'e2e-artifacts');
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

function startPhp(root, port) {
  const child = spawn('php', ['-S', `127.0.0.1:${port}`, '-t', root], { stdio: 'ignore', detached: true });
  return { child, stop: () => { try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ } } };
}

async function miniBrowser(env = {}) {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env: { ...process.env, ...env }, stdio: 'ignore', detached: true });
  await waitForPort(port);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({ browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } })
    .build();
  return {
    driver,
    async quit() {
      try { await driver.quit(); } catch { /* closed already */ }
      try { process.kill(-driverProcess.pid, 'SIGTERM'); } catch { /* gone */ }
    },
  };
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
  execFileSync('npx', ['vite-node', '../tests/e2e/client_root.ts', root, `http://127.0.0.1:${inboxPort}/_studio/c.php`], {
    cwd: join(repo, 'ui'),
    stdio: 'inherit',
  });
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

for (const [theme, env] of [['light', {}], ['dark', { GTK_THEME: 'Adwaita:dark' }]]) {
  test(`a client page posts to the inbox on another origin and sees the answer (${theme})`, async () => {
    rmSync(log(), { force: true });
    const browser = await miniBrowser(env);
    try {
      const { driver } = browser;
      await driver.get(`${pageOrigin}/p-demo-0001/`);
      assert.equal(await driver.getTitle(), 'Your inquiry · Lindqvist Photography');
      const dark = await driver.executeScript(`return matchMedia('(prefers-color-scheme: dark)').matches;`);
      assert.equal(dark, theme === 'dark');
      await driver.findElement(By.id('send')).click();
      await driver.wait(async () => (await driver.findElement(By.id('status')).getText()) !== 'Not sent yet', 10000);
      assert.equal(await driver.findElement(By.id('status')).getText(), 'Sent');
      const got = lines();
      assert.equal(got.length, 1);
      assert.equal(got[0].s, 'p-demo-0001');
      assert.equal(got[0].k, 'inquire');
      assert.deepEqual(got[0].d, { name: 'Ann Example' });
      assert.match(got[0].ua, /AppleWebKit/);
      await driver.executeAsyncScript(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));`);
      mkdirSync(artifacts, { recursive: true });
      writeFileSync(join(artifacts, `client-page-${theme}.png`), await driver.takeScreenshot(), 'base64');
    } finally {
      await browser.quit();
    }
  });
}
