// Settings → Scheduling in the real app: the calendar choice, the Google sign-in through the real
// loopback command and a stand-in browser, office hours and call ways, in light and dark.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, By, eventually } from './harness.mjs';

const DB = 'sqlite:tolvandreksa.db';
const artifacts = join(process.env.TOLV_BUILD_DIR ?? join(import.meta.dirname, '../../build'), 'e2e-artifacts');

// A stand-in for the system browser, first on PATH: it notes the address it was asked to open, asks
// the loopback listener for a site icon first (which must not end the wait), then answers with the
// reply named in TOLV_FAKE_BROWSER_REPLY and the state of the sign-in address.
function fakeBrowser() {
  const dir = mkdtempSync(join(tmpdir(), 'tolv-browser-'));
  const script = join(dir, 'xdg-open');
  writeFileSync(
    script,
    `#!${process.execPath}
const fs = require('node:fs');
const http = require('node:http');
const address = new URL(process.argv[2]);
fs.appendFileSync(${JSON.stringify(join(dir, 'opened'))}, process.argv[2] + '\\n');
const back = new URL(address.searchParams.get('redirect_uri'));
const get = (path) => new Promise((done) => http.get({ host: back.hostname, port: back.port, path }, (res) => {
  let body = '';
  res.on('data', (c) => (body += c));
  res.on('end', () => done(res.statusCode + ' ' + body));
}).on('error', (e) => done('failed ' + e.message)));
(async () => {
  const icon = await get('/favicon.ico');
  const reply = process.env.TOLV_FAKE_BROWSER_REPLY || 'error=access_denied';
  const page = await get('/?' + reply + '&state=' + encodeURIComponent(address.searchParams.get('state')));
  fs.appendFileSync(${JSON.stringify(join(dir, 'answers'))}, icon + '\\n' + page + '\\n');
})();
`,
  );
  chmodSync(script, 0o755);
  return {
    dir,
    opened: () => (existsSync(join(dir, 'opened')) ? readFileSync(join(dir, 'opened'), 'utf8').trim().split('\n') : []),
    answers: () => (existsSync(join(dir, 'answers')) ? readFileSync(join(dir, 'answers'), 'utf8') : ''),
    dispose: () => rmSync(dir, { recursive: true, force: true }),
  };
}

async function buttonNamed(app, label) {
  const buttons = await app.driver.findElements(By.css('button'));
  for (const b of buttons) if ((await b.getText()).trim() === label) return b;
  throw new Error(`no button "${label}"`);
}

async function field(app, label) {
  return app.driver.findElement(By.xpath(`//label[contains(@class,'field')][./span[starts-with(normalize-space(.), '${label}')]]//*[self::input or self::select]`));
}

async function setting(app, key) {
  const answer = await app.invoke('plugin:sql|select', { db: DB, query: 'SELECT value FROM settings WHERE key = $1', values: [key] });
  assert.equal(answer.ok, true, String(answer.error));
  return answer.value.length ? JSON.parse(answer.value[0].value) : undefined;
}

const toastText = (app) => app.script(`return [...document.querySelectorAll('.toast')].map((t) => t.textContent).join(' | ');`);

async function shot(app, name) {
  await app.script(`return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, name), await app.driver.takeScreenshot(), 'base64');
}

async function openSchedulingStep(app) {
  await app.waitFor('.step-list .step');
  // The start-up backup stores its time in the settings, and the shared settings form still takes
  // such a save over what was typed: wait for it before typing.
  await eventually(async () => (await setting(app, 'backupLast')) || (await setting(app, 'backupError')), 'the start-up backup', 30000);
  const steps = await app.driver.findElements(By.css('.step-list .step'));
  await steps[11].click();
  await eventually(async () => (await (await app.waitFor('.card .card-head h3')).getText()) === '12. Scheduling', 'the Scheduling step');
  await app.waitFor('.seg');
}

for (const [theme, env] of [['light', {}], ['dark', { GTK_THEME: 'Adwaita:dark' }]]) {
  test(`Scheduling: choose Google, fill office hours and call ways, a cancelled sign-in (${theme})`, async () => {
    const browser = fakeBrowser();
    const app = await startApp({ env: { ...env, PATH: `${browser.dir}:${process.env.PATH}`, TOLV_FAKE_BROWSER_REPLY: 'error=access_denied' } });
    try {
      await openSchedulingStep(app);
      const choices = await app.script(`return [...document.querySelectorAll('.seg button')].map((b) => b.textContent);`);
      assert.deepEqual(choices, ['None', 'Google Calendar']);
      await (await buttonNamed(app, 'Google Calendar')).click();
      const connect = await eventually(() => buttonNamed(app, 'Connect Google Calendar'), 'the connect button');
      assert.equal(await connect.isEnabled(), false);

      await (await field(app, 'OAuth client ID')).sendKeys('1234-e2e.apps.googleusercontent.com');
      await (await field(app, 'OAuth client secret')).sendKeys('GOCSPX-e2e-secret-value');
      const secretSave = await app.driver.findElement(
        By.xpath(`//label[contains(@class,'field')][./span[starts-with(normalize-space(.), 'OAuth client secret')]]//button[normalize-space(.)='Save']`),
      );
      await secretSave.click();
      await eventually(async () => (await toastText(app)).includes('Saved to your'), 'the secret saved');

      // Tuesday off, Saturday on until noon; a Zoom link.
      await app.driver.findElement(By.xpath(`//table[contains(@class,'office-hours')]//label[normalize-space(.)='Tuesday']/input`)).click();
      await app.driver.findElement(By.xpath(`//table[contains(@class,'office-hours')]//label[normalize-space(.)='Saturday']/input`)).click();
      await app.script(`const i = document.querySelector('input[aria-label="Saturday to"]');
        i.value = '12:00'; i.dispatchEvent(new Event('input', { bubbles: true }));`);
      await (await field(app, 'Zoom')).sendKeys('https://zoom.us/j/5551234567');
      const notice = await field(app, 'Minimum notice');
      await notice.clear();
      await notice.sendKeys('48');
      await app.script(`document.querySelector('.card .stack').scrollIntoView();`);
      await shot(app, `scheduling-form-${theme}.png`);

      // The real loopback command opens the stand-in browser; it comes back cancelled.
      await (await buttonNamed(app, 'Connect Google Calendar')).click();
      await eventually(async () => (await toastText(app)).includes('Google sign-in was cancelled.'), 'the cancelled sign-in', 20000);
      const [opened] = browser.opened();
      const signIn = new URL(opened);
      assert.equal(signIn.origin + signIn.pathname, 'https://accounts.google.com/o/oauth2/v2/auth');
      assert.match(signIn.searchParams.get('redirect_uri'), /^http:\/\/127\.0\.0\.1:\d+$/);
      assert.equal(signIn.searchParams.get('client_id'), '1234-e2e.apps.googleusercontent.com');
      const answers = browser.answers();
      assert.match(answers, /^404 \n200 .*Google didn't connect\. You can close this tab and try again in TOLVANDREKSA\./);
      assert.ok(await buttonNamed(app, 'Connect Google Calendar'));

      // Connecting saved the form first.
      assert.equal(await setting(app, 'calendarProvider'), 'google');
      assert.equal(await setting(app, 'googleClientId'), '1234-e2e.apps.googleusercontent.com');
      assert.equal(await setting(app, 'videoZoom'), 'https://zoom.us/j/5551234567');
      assert.equal(await setting(app, 'bookingNoticeHours'), 48);
      const days = await setting(app, 'availability');
      assert.deepEqual(days.map((d) => [d.day, d.on, d.on ? d.end : '']), [
        [0, false, ''], [1, true, '17:00'], [2, false, ''], [3, true, '17:00'], [4, true, '17:00'], [5, true, '17:00'], [6, true, '12:00'],
      ]);
      assert.equal(await app.invoke('secret_get', { key: 'google_refresh_token' }).then((a) => a.value ?? null), null);
      await shot(app, `scheduling-cancelled-${theme}.png`);
      await app.script(`[...document.querySelectorAll('h4')].find((h) => h.textContent === 'Phone or video').scrollIntoView();`);
      await shot(app, `scheduling-calls-${theme}.png`);
    } finally {
      await app.quit();
      browser.dispose();
    }
  });
}
