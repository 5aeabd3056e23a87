// Settings → Theme in the real app on a real host: at start a leftover page folder goes and a lead's
// stays; the accent and a button token change, every preview kind shows in light and dark (the brief
// page's own script runs in the frame), and saving puts the new accent on the live Snapshot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, saveScreenshot, eventually, By, appSql, appSetting, saveAppSettings } from './harness.mjs';
import { startHosting, stopServers } from './servers.mjs';
import { exactly, sawToast, shoot } from './ui.mjs';

const SLUG = 'e2etheme000000000001';
const ORPHAN = 'e2eorphan00000000001';
const ACCENT = '#0a7a55';
const AUDIT = {
  auditedAt: '2026-11-20T15:00:00.000Z',
  summary: 'Warm room, but the photos online are dark and mostly borrowed.',
  shotIdeas: ['The bar at golden hour', 'Hands plating the special'],
  findings: [
    { check: 'hero', severity: 'high', observation: 'The first photo is a stock skyline, not your room.' },
    { check: 'quality', severity: 'medium', observation: 'Menu photos are soft and yellow.' },
  ],
  shootIdea: 'An evening shoot of the dining room and the open kitchen.',
  quickWin: 'Swap the hero photo for one of your own, even a phone shot.',
};
const panel = '.theme-panel';

let host;
let app;
const home = mkdtempSync(join(tmpdir(), 'tolv-e2e-theme-'));
const folder = () => join(host.www, 'photo-review');
const sql = (op, query, values) => appSql(app, op, query, values);

async function reload() {
  await app.driver.navigate().refresh();
  await app.waitFor('.side .nav-item');
}

function pageFolder(name) {
  mkdirSync(join(folder(), name), { recursive: true });
  writeFileSync(join(folder(), name, 'index.html'), '<p>old</p>');
  for (const dir of [folder(), join(folder(), name)]) chownSync(dir, host.uid, host.gid);
  chownSync(join(folder(), name, 'index.html'), host.uid, host.gid);
}

before(async () => {
  host = await startHosting();
  mkdirSync(folder(), { recursive: true });
  pageFolder(ORPHAN);
  pageFolder(SLUG);
  app = await startApp({ home });
  await app.waitFor('.side .nav-item');
  const saved = await app.invoke('secret_set', { key: 'sftp_password', value: host.password });
  assert.equal(saved.ok, true, saved.error);
  const settings = {
    setupDismissed: true,
    fromName: 'Ann Lindqvist',
    sftpHost: host.host,
    sftpPort: host.sshPort,
    sftpUsername: host.user,
    hostProtocol: 'sftp',
    sftpBasePath: 'public_html/photo-review',
    snapshotBaseUrl: `${host.webUrl}/photo-review/`,
    // The first start had no hosting, so its sweep had nothing to do; this start sweeps.
    orphansSwept: false,
  };
  await saveAppSettings(app, settings);
  await sql(
    'execute',
    `INSERT INTO leads (id, name, status, audit, snapshot_slug, snapshot_url, tags, created_at, updated_at) VALUES ($1, $2, 'sent', $3, $4, $5, '[]', $6, $6)`,
    ['e2e-lead', 'Café Nord', JSON.stringify(AUDIT), SLUG, `${host.webUrl}/photo-review/${SLUG}/`, new Date().toISOString()],
  );
  await reload();
});

after(async () => {
  await app?.quit();
  stopServers(host);
  rmSync(home, { recursive: true, force: true });
});

async function openTheme(a) {
  await (await a.waitFor('button[aria-label="Settings"]')).click();
  await eventually(async () => {
    for (const s of await a.driver.findElements(By.css('.step-list .step'))) if ((await s.getText()).trim() === 'Theme') return (await s.click(), true);
    return false;
  }, 'the Theme entry');
  await a.waitFor(`${panel} details.theme-group`);
}

/** The field's text, number or text-area control inside a group, by the start of its label. */
async function enter(group, label, value) {
  const el = await app.script(
    `const g = [...document.querySelectorAll('${panel} details.theme-group')].find((d) => d.querySelector('summary b').textContent === arguments[0]);
     g.open = true;
     return [...g.querySelectorAll('label.field')].find((l) => l.querySelector('span').textContent.trim().startsWith(arguments[1]))
       ?.querySelector('input[type=text], input[type=number], textarea') ?? null;`,
    group,
    label,
  );
  assert.ok(el, `no field "${label}" in ${group}`);
  await app.script(`const el = arguments[0]; el.value = arguments[1]; el.dispatchEvent(new Event('input', { bubbles: true }));`, el, value);
}

async function press(label) {
  const buttons = await app.driver.findElements(By.css(`${panel} button`));
  for (const b of buttons)
    if ((await b.getText()).trim() === label) {
      await app.script('arguments[0].scrollIntoView({ block: "center" });', b);
      return b.click();
    }
  throw new Error(`no button "${label}"`);
}

/** Waits for the frame to show a page, then runs the script inside it. */
async function inFrame(script) {
  const frame = await app.waitFor(`${panel} iframe.theme-preview`);
  await app.driver.switchTo().frame(frame);
  try {
    return await app.driver.executeScript(script);
  } finally {
    await app.driver.switchTo().defaultContent();
  }
}

test('at start the leftover page folder is taken down and the lead\'s folder stays', async () => {
  await eventually(() => !existsSync(join(folder(), ORPHAN)), 'the orphan folder gone', 120000).catch(async (e) => {
    const rows = await sql('select', "SELECT key, value FROM settings WHERE key IN ('orphansSwept', 'snapshotsPhotoOnly2', 'snapshotCtaCall', 'sftpHost')");
    const logs = await app.driver.manage().logs().get('browser').catch(() => []);
    throw new Error(`${e.message} ${JSON.stringify(rows)} ${JSON.stringify(logs.slice(-10))}`);
  });
  assert.ok(existsSync(join(folder(), SLUG, 'index.html')));
  await eventually(async () => (await appSetting(app, 'orphansSwept')) === true, 'the sweep recorded');
});

test('the Theme panel: edits show in every preview, light and dark, and saving republishes the Snapshot', async () => {
  await openTheme(app);
  await enter('Brand', 'Accent color', ACCENT);
  await enter('Main button', 'Corners', '2');
  await app.waitFor(`${panel} iframe.theme-preview`);
  await app.script(`document.querySelector('${panel} iframe.theme-preview').scrollIntoView({ block: 'center' });`);

  for (const [kind, name] of [
    ['Snapshot', 'snapshot'],
    ['Proposal and client pages', 'client'],
    ['Lead brief', 'brief'],
    ['Booking page', 'booking'],
    ['Client email', 'email'],
  ]) {
    await press(kind);
    for (const scheme of ['Light', 'Dark']) {
      await press(scheme);
      // Only for the picture: the preview repaints in the new scheme a moment after it has text; no check rests on it.
      await new Promise((r) => setTimeout(r, 600));
      await eventually(async () => (await inFrame('return document.body ? document.body.innerText.length : 0')) > 20, `the ${name} preview`);
      if (name === 'snapshot') assert.match(await inFrame('return document.documentElement.outerHTML'), new RegExp(ACCENT));
      await app.script(`document.querySelector('${panel} .card:nth-of-type(2)')?.scrollIntoView({ block: 'start' });`);
      await shoot(app, `theme-preview-${name}-${scheme.toLowerCase()}`);
    }
  }

  // The brief page's own script runs in the frame: picking "not open yet" switches its questions.
  await press('Lead brief');
  await press('Light');
  // The frame reloads on each press: wait for the brief's own questions before clicking one.
  await eventually(async () => (await inFrame(`return document.querySelectorAll('input[name="age"]').length`)) > 0, 'the brief preview');
  // Tried again when the frame reloads under the click (the frame it was switched to is then gone).
  await eventually(
    async () =>
      (await inFrame(
        `const r = [...document.querySelectorAll('input[name="age"]')].find((i) => i.value === 'Not open yet');
         if (!r) return false;
         r.click();
         return document.getElementById('set-new').hidden === false;`,
      )) === true,
    'the brief preview switched to "Not open yet"',
  );

  await app.script(`document.querySelector('.main').scrollTop = 0;`);
  await shoot(app, 'theme-panel-light');
  await press('Save');
  // The Snapshot and the booking pages (none published yet, so nothing to fail) both count as updated.
  await sawToast(app, exactly('2 live pages updated to the new look.'), 'of the republished pages', 90000);
  const live = readFileSync(join(folder(), SLUG, 'index.html'), 'utf8');
  assert.match(live, new RegExp(ACCENT));
  assert.equal(await appSetting(app, 'snapshotAccent'), ACCENT);
  assert.equal((await appSetting(app, 'theme')).btnRadius, 2);
});

test('the Theme panel in the dark theme', async () => {
  await app.quit({ keepHome: true });
  app = null;
  const dark = await startApp({ home, env: { GTK_THEME: 'Adwaita:dark' } });
  try {
    await dark.waitFor('.side .nav-item');
    await openTheme(dark);
    // Only for the picture: the panel's previews paint a moment after it opens; no check rests on it.
    await new Promise((r) => setTimeout(r, 800));
    await saveScreenshot(dark.driver, 'theme-panel-dark');
  } finally {
    await dark.quit({ keepHome: true });
  }
});
