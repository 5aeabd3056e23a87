// Failures and states told where they happen, at the smallest window in both themes: a gallery update the host
// refuses stays said on the gallery page after its toast; a failed test mail's toast keeps clear of the card;
// the Backups panel says what a restore does with sync as it stands, and Today says which copy came back after
// the restart; a fresh laptop's guide offers joining a sync folder and counts what came over as done.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { appSql, appSetting, eventually, runSql, saveAppSettings, startApp } from './harness.mjs';
import { secondProgram } from './journey/computers.mjs';
import { freePort, startHosting, stopServers } from './servers.mjs';
import { field, openPage, openSettings, press, sawToast, shoot, text, toasts, type, atSmallestSize } from './ui.mjs';

const THEMES = [
  ['light', {}],
  ['dark', { GTK_THEME: 'Adwaita:dark' }],
];
const jpeg = readFileSync(resolve(import.meta.dirname, '../galleries/image_corpus/s.jpg')).subarray(1);

let host;
let scratch;
before(async () => {
  host = await startHosting();
  scratch = mkdtempSync(join(tmpdir(), 'tolv-e2e-failures-'));
  chmodSync(scratch, 0o755);
});
after(() => {
  stopServers(host);
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const READY = { setupDismissed: true, setupDone: { claude: true, home: true, sending: true, domain: true } };
const reload = async (app) => {
  await app.driver.navigate().refresh();
  await app.waitFor('.side .nav-item');
};
const mainText = (app) => app.script('return document.querySelector(".main")?.innerText ?? ""');
const noToast = (app, what) => eventually(async () => (await toasts(app)).length === 0, what, 20000);

for (const [theme, env] of THEMES) {
  test(`an Update gallery the host refuses stays said on the page until one succeeds (${theme})`, async () => {
    const app = await startApp({ env });
    try {
      await atSmallestSize(app);
      assert.equal((await app.invoke('secret_set', { key: 'sftp_password', value: host.password })).ok, true);
      await saveAppSettings(app, {
        sftpHost: host.host, sftpPort: host.sshPort, sftpUsername: host.user, hostProtocol: 'sftp',
        sftpBasePath: 'public_html/photo-review', snapshotBaseUrl: `${host.webUrl}/photo-review`,
        businessName: 'Field Photo', fromName: 'Sam Field', timezone: 'America/Denver',
      });
      const folder = join(scratch, `photos-${theme}`);
      mkdirSync(folder, { recursive: true });
      for (const n of ['gala-01.jpg', 'gala-02.jpg']) writeFileSync(join(folder, n), jpeg);
      const at = new Date().toISOString();
      await runSql(app, [
        ["INSERT INTO clients (id, name, email, created_at, updated_at) VALUES ('c1', 'Ada Lovelace', 'ada@example.org', $1, $1)", [at]],
        [`INSERT INTO projects (id, client_id, title, status, slug, created_at, updated_at) VALUES ('p1', 'c1', 'Spring Gala', 'paid', $1, $2, $2)`, [`gala-${theme}`, at]],
        [
          `INSERT INTO galleries (id, project_id, slug, title, status, downloads, lock, message, created_at, source_folder) VALUES ('g1', 'p1', $1, 'Spring Gala', 'draft', 'web', 'open', '', $2, $3)`,
          [`gal${theme}slug00000`.slice(0, 16), at, folder],
        ],
      ]);
      await reload(app);
      await openPage(app, 'Galleries');
      await eventually(() => app.script(`const r = document.querySelector('table.galleries tbody tr .row-link'); if (r) r.click(); return !!r;`), 'the gallery row');
      await eventually(async () => (await mainText(app)).includes('gala-02.jpg'), 'the photos');
      await press(app, 'Upload and deliver');
      await sawToast(app, 'Gallery delivered.', 'the delivery', 120000);

      // The host now refuses the login: the toast goes, the sentence stays, the badge no longer says published.
      assert.equal((await app.invoke('secret_set', { key: 'sftp_password', value: 'not-the-password' })).ok, true);
      await press(app, 'Update gallery');
      const said = await sawToast(app, /^The web host refused the username or password\./, 'the failure', 120000);
      await noToast(app, 'the failure toast to go');
      assert.equal(await text(app, '.main .failure-line'), said);
      assert.equal(await text(app, '.page-head .badge'), 'update failed');
      await shoot(app, `gallery-update-failed-${theme}`, { top: true });

      // Another page and back: still said.
      await openPage(app, 'Today');
      await openPage(app, 'Galleries');
      await eventually(() => app.script(`const r = document.querySelector('table.galleries tbody tr .row-link'); if (r) r.click(); return !!r;`), 'the gallery row again');
      await eventually(async () => (await text(app, '.main .failure-line')) === said, 'the sentence after coming back');

      // The next try succeeds: the sentence goes and the badge says published.
      assert.equal((await app.invoke('secret_set', { key: 'sftp_password', value: host.password })).ok, true);
      await press(app, 'Update gallery');
      await sawToast(app, 'Gallery updated.', 'the update', 120000);
      await eventually(async () => (await text(app, '.main .failure-line')) === '', 'the sentence to go');
      assert.equal(await text(app, '.page-head .badge'), 'published');
    } finally {
      await app.quit();
    }
  });

  test(`a failed test mail's toast keeps clear of the card and its fields (${theme})`, async () => {
    const app = await startApp({ env });
    try {
      await atSmallestSize(app);
      await saveAppSettings(app, {
        ...READY,
        providerId: 'custom', smtpHost: '127.0.0.1', smtpPort: await freePort(), smtpSecurity: 'starttls',
        smtpUsername: 'mara@lumen.test', fromName: 'Mara Lumen', fromEmail: 'mara@lumen.test',
      });
      await reload(app);
      await openSettings(app, 'Sending');
      await field(app, 'SMTP server');
      await press(app, 'Send test email to myself');
      // The failure's toast: another may come first (the settings saved before the test mail goes).
      await eventually(async () => app.script(`return !!document.querySelector('.toast.error')`), 'the failure', 60000);
      const overlaps = await app.script(`
        const t = document.querySelector('.toast.error').getBoundingClientRect();
        const hit = (r) => r.width > 0 && t.left < r.right && r.left < t.right && t.top < r.bottom && r.top < t.bottom;
        return [...document.querySelectorAll('.main .card, .main input, .main select, .main button')].filter((e) => hit(e.getBoundingClientRect()))
          .map((e) => e.tagName + '.' + e.className);`);
      assert.deepEqual(overlaps, []);
      await shoot(app, `test-mail-failed-${theme}`);
    } finally {
      await app.quit();
    }
  });

  test(`the Backups panel says what a restore does here, and Today which copy came back (${theme})`, async () => {
    let app = await startApp({ env });
    const home = app.home;
    try {
      await atSmallestSize(app);
      await saveAppSettings(app, { ...READY, backupFolder: join(scratch, `backups-${theme}`) });
      await reload(app);
      await openSettings(app, 'Backups');
      await press(app, 'Back up now');
      await sawToast(app, 'Backed up.', 'the backup', 60000);
      const note = () => text(app, '.restore-note');
      await eventually(async () => (await note()).includes('is then only in the backup made first'), 'the text without sync');
      assert.ok(!(await note()).includes('stays.'));
      await shoot(app, `restore-panel-no-sync-${theme}`, { css: '.restore-note', block: 'end' });

      // Sync through a folder that answers, then through one no pass can open.
      const synced = join(scratch, `sync-${theme}`);
      mkdirSync(synced, { recursive: true });
      await saveAppSettings(app, { syncEnabled: true, syncFolder: synced, syncMain: true });
      await reload(app);
      await openSettings(app, 'Backups');
      await eventually(async () => (await note()).includes('on the others you sync with'), 'the text with sync');
      await shoot(app, `restore-panel-sync-${theme}`, { css: '.restore-note', block: 'end' });
      writeFileSync(join(scratch, `plain-${theme}`), '');
      await saveAppSettings(app, { syncFolder: join(scratch, `plain-${theme}`, 'Sync') });
      await reload(app);
      await openSettings(app, 'Backups');
      await eventually(async () => (await note()).includes("The sync folder can't be reached right now"), 'the text with the folder out of reach');
      // The restore's own pass can't reach it either: said before anything is replaced.
      await press(app, 'Restore');
      await press(app, 'Replace everything with this copy?');
      await eventually(async () => (await mainText(app)).includes("The sync folder couldn't be reached ("), 'the word before the restore');
      await shoot(app, `restore-panel-out-of-reach-${theme}`, { css: '.restore-note', block: 'end' });

      // Without sync, restored: the program restarts, and Today says which copy came back until it is left.
      await saveAppSettings(app, { syncEnabled: false, syncFolder: '' });
      await appSql(app, 'execute', "INSERT INTO leads (id, name, status, audit, tags, created_at, updated_at) VALUES ('late', 'Added After', 'new', '{}', '[]', 'x', 'x')");
      await reload(app);
      await openSettings(app, 'Backups');
      const [modified] = await eventually(() => app.script(`return [...document.querySelectorAll('.main tbody tr td:first-child')].map((td) => td.textContent)`), 'the backup rows');
      await press(app, 'Restore');
      await press(app, 'Replace everything with this copy?');
      // The program restarts itself: the session loses its window once the copy is in.
      await eventually(async () => {
        try {
          await app.script('return 1');
          return false;
        } catch {
          return true;
        }
      }, 'the restart', 120000);
      // The restarted program runs on its own, outside the session. Ending it before it is up would also end
      // the first one's web view processes while they still write out what the page stored, the restore's
      // word among it. Its first settings load takes the restore's note and marks the database: waited for.
      const dbFile = join(home, 'config', 'com.brenvoldt.tolvandreksa', 'tolvandreksa.db');
      await eventually(
        () => execFileSync('sqlite3', [dbFile, "SELECT COUNT(*) FROM settings WHERE key = 'syncRestoredAt'"]).toString().trim() === '1',
        'the restarted program to take the restore note',
        120000,
      );
      await app.quit({ keepHome: true });
      app = await startApp({ home, env });
      await atSmallestSize(app);
      const sentence = `Restored the copy from ${modified}. What you had before is kept as a backup.`;
      await eventually(async () => (await mainText(app)).includes(sentence), 'the restore sentence on Today', 60000);
      assert.deepEqual(await appSql(app, 'select', "SELECT id FROM leads WHERE id = 'late'"), []);
      await shoot(app, `restore-sentence-${theme}`, { top: true });
      await openPage(app, 'Leads');
      await openPage(app, 'Today');
      assert.ok(!(await mainText(app)).includes('Restored the copy from'));
    } finally {
      await app.quit();
      rmSync(home, { recursive: true, force: true });
    }
  });

  test(`a fresh laptop's guide offers joining a sync folder, and counts what came over as done (${theme})`, async () => {
    const folder = join(scratch, `shared-${theme}`);
    mkdirSync(folder, { recursive: true });
    // The first computer, set up and syncing.
    const first = await startApp({ env });
    try {
      await atSmallestSize(first);
      await saveAppSettings(first, {
        ...READY,
        homeLabel: 'Denver, CO', homeLat: 39.74, homeLng: -104.99, homeState: 'CO',
        providerId: 'custom', smtpHost: 'mail.lumen.test', smtpUsername: 'mara@lumen.test', fromName: 'Mara Lumen', fromEmail: 'mara@lumen.test',
        postalAddress: '1 Main St, Denver, CO 80202', businessName: 'Lumen Studio',
      });
      await reload(first);
      await openSettings(first, 'Sync computers');
      await type(first, 'Sync through this folder', folder);
      await press(first, 'Turn on sync');
      await press(first, 'Yes, this is the first');
      await eventually(async () => (await appSetting(first, 'syncEnabled')) === true && (await mainText(first)).includes('(this computer)'), 'sync on the first computer', 60000);
    } finally {
      await first.quit();
    }

    // The laptop has a machine id of its own, as another computer has.
    const laptopDir = join(scratch, `laptop-${theme}`);
    mkdirSync(laptopDir, { recursive: true });
    const laptop = secondProgram(laptopDir);
    const app = await startApp({ env, program: laptop.program });
    try {
      await atSmallestSize(app);
      await eventually(async () => (await text(app, '.page h1')) === 'Set up TOLVANDREKSA', 'the guide');
      await eventually(async () => (await mainText(app)).includes('Already use TOLVANDREKSA on another computer?'), 'the offer to join');
      await shoot(app, `fresh-laptop-first-${theme}`, { top: true });
      await press(app, 'Join its sync folder');
      await type(app, 'Sync through this folder', folder);
      await press(app, 'Turn on sync');
      // On the same machine id the first computer's files count as this one's own: asked, it isn't the first.
      if (!laptop.ownMachine) await press(app, "No, the others' files are still arriving");
      const done = () => app.script(`return [...document.querySelectorAll('.step-list .step.done')].map((b) => b.textContent)`);
      await eventually(async () => {
        const d = (await done()).join('|');
        return ['Home location', 'Sending mailbox', 'Domain health', 'Business and payments'].every((l) => d.includes(l));
      }, 'the steps that came over, done', 120000);
      assert.ok(!(await done()).some((l) => l.includes('AI Assistance')), 'the AI key never comes over');
      await shoot(app, `guide-after-join-${theme}`, { top: true });
      assert.equal(await text(app, '.join-sync'), '', 'no offer once joined');
    } finally {
      await app.quit();
    }
  });
}
