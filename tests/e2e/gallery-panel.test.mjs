// Settings → Galleries in the real app: the real watermark preview (the sample picture before any gallery
// photo), a new one after the strength and the placement change, and the mark stored on Save; light and dark.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, eventually, appSetting, saveAppSettings } from './harness.mjs';
import { openSettings, press, shoot } from './ui.mjs';

const panel = '.galleries-panel';
const home = mkdtempSync(join(tmpdir(), 'tolv-e2e-gallery-panel-'));
let app;

before(async () => {
  app = await startApp({ home });
  await app.waitFor('.side .nav-item');
  await eventually(async () => (await app.invoke('plugin:sql|select', { db: 'sqlite:tolvandreksa.db', query: 'SELECT COUNT(*) AS n FROM settings', values: [] })).ok, 'the database');
  await saveAppSettings(app, { setupDismissed: true, businessName: 'Field Photo' });
  await app.driver.navigate().refresh();
  await app.waitFor('.side .nav-item');
});

after(async () => {
  await app?.quit({ keepHome: true });
  rmSync(home, { recursive: true, force: true });
});

async function openPanel(a) {
  await openSettings(a, 'Galleries');
  await a.waitFor(panel);
}

const naturalWidth = (a) =>
  a.script(`const i = document.querySelector('${panel} img[alt="Watermark preview"]'); return i.decode().then(() => i.naturalWidth);`);
const previewSrc = (a) => a.script(`return document.querySelector('${panel} img[alt="Watermark preview"]')?.getAttribute('src') ?? ''`);

async function waitForPreview(a, other = '') {
  return eventually(async () => {
    const src = await previewSrc(a);
    return src.startsWith('data:image/jpeg;base64,') && src !== other ? src : '';
  }, 'a new preview image');
}

/** Sets the control of the field whose label starts with `label` and sends the event the panel listens to. */
async function setField(label, value) {
  const ok = await app.script(
    `const f = [...document.querySelectorAll('${panel} label.field')].find((l) => l.querySelector('span').textContent.trim().startsWith(arguments[0]));
     const el = f?.querySelector('input, select');
     if (!el) return false;
     el.scrollIntoView({ block: 'center' });
     el.value = arguments[1];
     el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
     return true;`,
    label,
    value,
  );
  assert.ok(ok, `no field "${label}"`);
}

const fieldLabels = () => app.script(`return [...document.querySelectorAll('${panel} label.field > span')].map((s) => s.textContent.trim())`);

test('the Galleries panel previews the real mark, follows the edits and stores the watermark', async () => {
  await openPanel(app);
  const first = await waitForPreview(app);
  assert.equal(await naturalWidth(app), 1200);

  await setField('Strength', '0.6');
  const stronger = await waitForPreview(app, first);
  assert.ok((await fieldLabels()).some((l) => l.startsWith('Strength: 60%')));

  await setField('Placement', 'center');
  await waitForPreview(app, stronger);
  assert.ok(!(await fieldLabels()).some((l) => l.startsWith('Spacing')));
  await shoot(app, 'gallery-panel-light', { css: `${panel} img[alt="Watermark preview"]`, block: 'end' });
  await shoot(app, 'gallery-panel-top-light', { top: true });

  await press(app, 'Save');
  await eventually(async () => (await appSetting(app, 'watermark'))?.layout === 'center', 'the stored watermark');
  assert.deepEqual(await appSetting(app, 'watermark'), { kind: 'text', text: '', logo: '', white: true, opacity: 0.6, layout: 'center', angle: 30, spacing: 1 });
});

test('the Galleries panel in the dark theme', async () => {
  await app.quit({ keepHome: true });
  app = await startApp({ home, env: { GTK_THEME: 'Adwaita:dark' } });
  await app.waitFor('.side .nav-item');
  await openPanel(app);
  await waitForPreview(app);
  // The saved mark is what the panel opens with.
  assert.ok((await fieldLabels()).some((l) => l.startsWith('Strength: 60%')));
  await shoot(app, 'gallery-panel-dark', { css: `${panel} img[alt="Watermark preview"]`, block: 'end' });
  await shoot(app, 'gallery-panel-top-dark', { top: true });
});
