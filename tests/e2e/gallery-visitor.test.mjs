// The client's side of a delivered gallery: the page on the loopback host opened in MiniBrowser at a phone, a
// tablet and a desktop width (1, 2 and 4 columns), a heart sent through the client inbox, and the app's
// minute poll counting it on the gallery page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, eventually, appSql, saveAppSettings } from './harness.mjs';
import { startHosting, stopServers } from './servers.mjs';
import { openPage, sawToast, shoot, toasts } from './ui.mjs';
import { startVisitor } from './visitor.mjs';

let host;
let app;
let photos;
const [pid, gid, slug, gslug] = ['pvisit', 'gvisit', 'proj-visit-slug', 'galvisitslug0000'];

before(async () => {
  host = await startHosting();
  photos = mkdtempSync(join(tmpdir(), 'tolv-e2e-visit-'));
  chmodSync(photos, 0o755);
  app = await startApp();
  await app.waitFor('.side .nav-item');
  await eventually(async () => (await app.invoke('plugin:sql|select', { db: 'sqlite:tolvandreksa.db', query: 'SELECT 1 FROM settings', values: [] })).ok, 'the database');
  const saved = await app.invoke('secret_set', { key: 'sftp_password', value: host.password });
  assert.equal(saved.ok, true, saved.error);
  await saveAppSettings(app, {
    setupDismissed: true,
    sftpHost: host.host, sftpPort: host.sshPort, sftpUsername: host.user, hostProtocol: 'sftp',
    sftpBasePath: 'public_html/photo-review', snapshotBaseUrl: `${host.webUrl}/photo-review`,
    businessName: 'Field Photo', fromName: 'Sam Field', timezone: 'America/Denver',
    studioLogOffset: 0, studioLastCheck: '2025-01-01T00:00:00.000Z',
  });
  // Photo-sized pictures of different shapes, made by the app's own photo tools.
  for (let i = 1; i <= 6; i++) {
    const spec = { kind: 'text', text: `Frame ${i}`, logo: '', white: true, opacity: 0.5, layout: 'center', angle: i * 10 - 30, spacing: 1 };
    const made = await app.invoke('watermark_preview', { spec, src: null });
    assert.equal(made.ok, true, made.error);
    writeFileSync(join(photos, `gala-${String(i).padStart(2, '0')}.jpg`), Buffer.from(made.value.split(',')[1], 'base64'));
  }
  const now = new Date().toISOString();
  await appSql(app, 'execute', `INSERT INTO clients (id, name, email, created_at, updated_at) VALUES ('cvisit', 'Ada Lovelace', 'ada@example.org', $1, $1)`, [now]);
  await appSql(app, 'execute', `INSERT INTO projects (id, client_id, title, status, slug, created_at, updated_at) VALUES ($1, 'cvisit', 'Spring Gala', 'booked', $2, $3, $3)`, [pid, slug, now]);
  await appSql(app, 'execute',
    `INSERT INTO galleries (id, project_id, slug, title, status, downloads, message, created_at, source_folder) VALUES ($1, $2, $3, 'Spring Gala', 'draft', 'web', 'Thanks for having me.', $4, $5)`,
    [gid, pid, gslug, now, photos]);
  await app.driver.navigate().refresh();
  await app.waitFor('.side .nav-item');
});

after(async () => {
  await app?.quit();
  stopServers(host);
  if (photos) rmSync(photos, { recursive: true, force: true });
});

async function openGallery() {
  await openPage(app, 'Galleries');
  await (await app.waitFor('table.galleries tbody tr td .row-link')).click();
  await eventually(async () => (await app.script('return document.querySelector(".main").innerText')).includes('gala-06.jpg'), 'the gallery page');
}

test('the delivered gallery at three widths, and a heart from the client seen in the app', async () => {
  await openGallery();
  // The Settings card: each label clear of the field above it.
  const gaps = await app.script(`const card = [...document.querySelectorAll('.main section.card')].find((c) => c.querySelector('.card-title')?.textContent === 'Settings');
    const kids = [...card.querySelectorAll('.field, .lock-line, .row')].filter((k) => k.closest('section') === card);
    return kids.slice(1).map((k, i) => Math.round(k.getBoundingClientRect().top - kids[i].getBoundingClientRect().bottom));`);
  assert.ok(gaps.length >= 5 && gaps.every((g) => g >= 8), `gaps in the Settings card: ${gaps}`);
  // A click while the page is still settling may land on a button about to be replaced: press until it starts.
  await eventually(async () => {
    const body = await app.script('return document.querySelector(".main").innerText');
    if (body.includes('Keep TOLVANDREKSA open') || (await toasts(app)).length) return true;
    await app.script(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Upload and deliver' && !b.disabled)?.click();`);
    // One press a second, so a press that started the delivery is seen before the next.
    await new Promise((r) => setTimeout(r, 1000));
    return false;
  }, 'the delivery to start');
  await sawToast(app, 'Gallery delivered.', 'of the delivery', 120000);
  const [{ url }] = await appSql(app, 'select', 'SELECT url FROM galleries WHERE id = $1', [gid]);
  assert.match(url, /\/clients\/proj-visit-slug\/g-galvisitslug0000\/$/);

  const visitor = await startVisitor({ size: { width: 1400, height: 900 } });
  try {
    await visitor.open(url);
    for (const [width, columns] of [[1400, 4], [900, 2], [600, 1]]) {
      await visitor.driver.manage().window().setRect({ width, height: 900 });
      await eventually(async () => (await visitor.script('return new Set([...document.querySelectorAll("#grid figure")].map((f) => Math.round(f.getBoundingClientRect().left))).size')) === columns, `${columns} columns at ${width}`);
      await eventually(async () => visitor.script('return [...document.querySelectorAll("#grid img")].slice(0, 2).every((i) => i.complete && i.naturalWidth > 0)'), 'the first photos loaded');
      assert.equal(await visitor.script('return document.querySelectorAll("#grid figure").length'), 6);
      await visitor.script('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
      await visitor.screenshot(`gallery-client-${width}`);
      // Tab from the tools row visits the photos in reading order: by rows, left to right, as the grid shows them.
      const order = await visitor.script(`const figs = [...document.querySelectorAll('#grid figure')];
        return figs.map((f) => ({ id: f.dataset.id, r: f.getBoundingClientRect() })).sort((a, b) => a.r.top - b.r.top || a.r.left - b.r.left).map((f) => f.id);`);
      await visitor.script('document.getElementById("grid").previousElementSibling.querySelector("a").focus();');
      const tabbed = [];
      for (let i = 0; i < 12; i++) {
        await visitor.driver.actions().sendKeys('\uE004').perform();
        const id = await visitor.script('const f = document.activeElement.closest("#grid figure"); return f && document.activeElement.className === "gopen" ? f.dataset.id : null;');
        if (id) tabbed.push(id);
      }
      assert.deepEqual(tabbed, order, `Tab order at ${width}`);
    }

    const log = join(host.www, 'clients', '_studio', 'studio.log');
    const logged = () => { try { return statSync(log).size; } catch { return 0; } };
    const before = logged();
    await visitor.script('document.querySelector("#grid .gheart").click();');
    assert.equal(await visitor.script('return document.querySelector("#grid .gheart").textContent'), '♥');
    assert.equal(await visitor.script('return document.getElementById("favn").textContent'), '1 favorite');
    await eventually(() => logged() > before, 'the heart in the client inbox');
    await visitor.screenshot('gallery-client-hearted-600');
  } finally {
    await visitor.quit();
  }

  // The app reads the inbox once a minute.
  await eventually(async () => (await appSql(app, 'select', 'SELECT SUM(favorites) AS n FROM gallery_photos WHERE gallery_id = $1', [gid]))[0].n === 1, 'the heart counted', 150000);
  await openPage(app, 'Today');
  await openGallery();
  await eventually(async () => (await app.script('return document.querySelector(".main").innerText')).includes('1 hearted by the client'), 'the hearted line');
  assert.ok(await app.script(`return [...document.querySelectorAll('.badge')].some((b) => b.textContent.trim() === '♥ 1')`));
  await shoot(app, 'gallery-hearted-app');
});
