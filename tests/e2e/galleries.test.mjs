// The Galleries pages in the real app: a booked project seeded through the SQL bridge, its gallery's folder
// checked, proofs delivered to the loopback sshd, then opened up and updated to full-size photos and the zip.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startApp, By, eventually } from './harness.mjs';
import { startHosting, stopServers } from './servers.mjs';
import { sawToast, shoot, bodyText, openPage } from './ui.mjs';

const DB = 'sqlite:tolvandreksa.db';
// The image fuzzer's seed: one selector byte, then a JPEG.
const jpeg = readFileSync(resolve(import.meta.dirname, '../galleries/image_corpus/s.jpg')).subarray(1);

let host;
let photos;
before(async () => {
  host = await startHosting();
  photos = mkdtempSync(join(tmpdir(), 'tolv-e2e-photos-'));
  chmodSync(photos, 0o755);
});
after(() => {
  stopServers(host);
  if (photos) rmSync(photos, { recursive: true, force: true });
});

async function sql(app, op, query, values = []) {
  const answer = await app.invoke(`plugin:sql|${op}`, { db: DB, query, values });
  assert.equal(answer.ok, true, String(answer.error));
  return answer.value;
}

async function putSettings(app, settings) {
  const entries = Object.entries(settings);
  await sql(
    app,
    'execute',
    `INSERT INTO settings (key, value) VALUES ${entries.map((_, i) => `($${2 * i + 1}, $${2 * i + 2})`).join(', ')} ON CONFLICT(key) DO UPDATE SET value = excluded.value`,
    entries.flatMap(([k, v]) => [k, JSON.stringify(v)]),
  );
}

// Clicked through the page: the button may sit below the fold of the window.
async function press(app, label) {
  const clicked = await app.script(
    `const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
     if (b) { b.scrollIntoView({ block: 'center' }); b.click(); } return !!b;`,
    label,
  );
  assert.ok(clicked, `no enabled button "${label}"`);
}


for (const [theme, env] of [['light', {}], ['dark', { GTK_THEME: 'Adwaita:dark' }]]) {
  test(`Galleries: check folder, deliver proofs, then open them up (${theme})`, async () => {
    const app = await startApp({ env });
    try {
      await app.waitFor('.side .nav-item');
      // The frame shows before the database has its tables.
      await eventually(async () => (await app.invoke('plugin:sql|select', { db: DB, query: 'SELECT COUNT(*) AS n FROM settings', values: [] })).ok, 'the database');
      const saved = await app.invoke('secret_set', { key: 'sftp_password', value: host.password });
      assert.equal(saved.ok, true, saved.error);
      await putSettings(app, {
        sftpHost: host.host, sftpPort: host.sshPort, sftpUsername: host.user, hostProtocol: 'sftp',
        sftpBasePath: 'public_html/photo-review', snapshotBaseUrl: `${host.webUrl}/photo-review`,
        businessName: 'Field Photo', fromName: 'Sam Field', timezone: 'America/Denver',
      });
      const folder = join(photos, theme);
      mkdirSync(folder, { recursive: true });
      for (const n of ['gala-01.jpg', 'gala-02.jpg', 'gala-03.jpg']) writeFileSync(join(folder, n), jpeg);
      const now = new Date().toISOString();
      const [pid, gid, slug, gslug] = [`p${theme}`, `g${theme}`, `proj-${theme}-slug`, `gal${theme}slug000`.slice(0, 16)];
      await sql(app, 'execute', `INSERT INTO clients (id, name, email, created_at, updated_at) VALUES ($1, 'Ada Lovelace', 'ada@example.org', $2, $2)`, [`c${theme}`, now]);
      await sql(app, 'execute', `INSERT INTO projects (id, client_id, title, status, slug, created_at, updated_at) VALUES ($1, $2, 'Spring Gala', 'booked', $3, $4, $4)`, [pid, `c${theme}`, slug, now]);
      await sql(app, 'execute', `INSERT INTO invoices (id, project_id, number, status, slug, created_at) VALUES ($1, $2, '1', 'sent', $3, $4)`, [`inv${theme}`, pid, `inv${theme}`, now]);
      await sql(app, 'execute', `INSERT INTO installments (id, invoice_id, label, amount_cents, status) VALUES ($1, $2, 'Balance', 120000, 'due')`, [`i${theme}`, `inv${theme}`]);
      await sql(app, 'execute',
        `INSERT INTO galleries (id, project_id, slug, title, status, downloads, message, created_at, source_folder) VALUES ($1, $2, $3, 'Spring Gala', 'draft', 'full', '', $4, $5)`,
        [gid, pid, gslug, now, folder]);
      await app.driver.navigate().refresh();
      await app.waitFor('.side .nav-item');

      await openPage(app, 'Galleries');
      await eventually(async () => (await bodyText(app)).includes('Ada Lovelace'), 'the gallery row');
      await shoot(app, `galleries-list-${theme}`, { top: true });
      await (await app.driver.findElement(By.css('table.galleries tbody tr td .row-link'))).click();
      await eventually(async () => (await bodyText(app)).includes('gala-03.jpg'), 'the photos found on opening');
      assert.match(await bodyText(app), /Locked: \$1,200 still due on this project/);

      await press(app, 'Check folder');
      await sawToast(app, 'No changes in the folder.', 'the Check folder toast');
      await press(app, 'Upload and deliver');
      await sawToast(app, 'Gallery delivered.', 'the delivery', 120000);
      const remote = join(host.www, 'clients', slug, `g-${gslug}`);
      const onHost = () => readdirSync(remote).sort();
      assert.ok(onHost().includes('index.html'));
      assert.equal(onHost().filter((n) => n.startsWith('l-')).length, 3);
      assert.equal(onHost().filter((n) => n.startsWith('f-') || n === 'photos.zip').length, 0);
      await shoot(app, `gallery-proofs-${theme}`, { top: true });

      const unlock = await app.script(
        `return [...document.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent.trim().startsWith('Photos unlock'))?.querySelector('select');`,
      );
      await app.script(`arguments[0].value = 'open'; arguments[0].dispatchEvent(new Event('change', { bubbles: true }));`, unlock);
      await press(app, 'Update gallery');
      await sawToast(app, 'Gallery updated.', 'the update', 120000);
      assert.equal(onHost().filter((n) => n.startsWith('f-')).length, 3);
      assert.ok(existsSync(join(remote, 'photos.zip')));
      assert.match(readFileSync(join(remote, 'index.html'), 'utf8'), /Download all/);
      await eventually(async () => (await bodyText(app)).includes('Open: full-size photos'), 'the open lock line');
      await shoot(app, `gallery-delivered-${theme}`, { top: true });
    } finally {
      await app.quit();
    }
  });
}
