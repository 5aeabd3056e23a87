// Settings → Scheduling in the real app: the calendar choice, the Google sign-in through the real
// loopback command and a stand-in browser (cancelled, and completed against loopback Google fakes with
// the list of calendars), office hours and call ways, in light and dark.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, By, eventually } from './harness.mjs';
import { fakeBrowser } from './browser.mjs';
import { startWebFake } from './webfake.mjs';
import { sawToast, shoot } from './ui.mjs';
import { createHash } from 'node:crypto';

const DB = 'sqlite:tolvandreksa.db';

async function buttonNamed(app, label) {
  const buttons = await app.driver.findElements(By.css('button'));
  for (const b of buttons) if ((await b.getText()).trim() === label) return b;
  throw new Error(`no button "${label}"`);
}

// A click that lands while the panel is still re-rendering its first load is lost: pick again until it shows.
async function chooseGoogle(app) {
  return eventually(async () => {
    try {
      return await buttonNamed(app, 'Connect Google Calendar');
    } catch {
      await (await buttonNamed(app, 'Google Calendar')).click();
      throw new Error('no connect button yet');
    }
  }, 'the connect button');
}

async function field(app, label) {
  return app.driver.findElement(By.xpath(`//label[contains(@class,'field')][./span[starts-with(normalize-space(.), '${label}')]]//*[self::input or self::select]`));
}

async function setting(app, key) {
  const answer = await app.invoke('plugin:sql|select', { db: DB, query: 'SELECT value FROM settings WHERE key = $1', values: [key] });
  assert.equal(answer.ok, true, String(answer.error));
  return answer.value.length ? JSON.parse(answer.value[0].value) : undefined;
}

async function openSchedulingStep(app) {
  await app.waitFor('.step-list .step');
  // The start-up backup stores its time in the settings, and the shared settings form still takes
  // such a save over what was typed: wait for it before typing.
  await eventually(async () => (await setting(app, 'backupLast')) || (await setting(app, 'backupError')), 'the start-up backup');
  const steps = await app.driver.findElements(By.css('.step-list .step'));
  await steps[11].click();
  await eventually(async () => (await (await app.waitFor('.card .card-head h2')).getText()) === '12. Scheduling', 'the Scheduling step');
  await app.waitFor('.seg');
}

for (const [theme, env] of [['light', {}], ['dark', { GTK_THEME: 'Adwaita:dark' }]]) {
  test(`Scheduling: choose Google, fill office hours and call ways, a cancelled sign-in (${theme})`, async () => {
    const browser = fakeBrowser();
    const app = await startApp({ env: { ...env, PATH: `${browser.dir}:${process.env.PATH}`, TOLV_FAKE_BROWSER_REPLY: 'error=access_denied' } });
    try {
      // The keyring outlives each app's home, and an earlier walk may have signed in: start signed out.
      await app.invoke('secret_delete', { key: 'google_refresh_token' });
      await openSchedulingStep(app);
      const choices = await app.script(`return [...document.querySelectorAll('.seg button')].map((b) => b.textContent);`);
      assert.deepEqual(choices, ['None', 'Google Calendar']);
      const connect = await chooseGoogle(app);
      assert.equal(await connect.isEnabled(), false);

      await (await field(app, 'OAuth client ID')).sendKeys('1234-e2e.apps.googleusercontent.com');
      await (await field(app, 'OAuth client secret')).sendKeys('GOCSPX-e2e-secret-value');
      const secretSave = await app.driver.findElement(
        By.xpath(`//label[contains(@class,'field')][./span[starts-with(normalize-space(.), 'OAuth client secret')]]//button[normalize-space(.)='Save']`),
      );
      await secretSave.click();
      await sawToast(app, 'Saved to your', 'the secret saved');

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
      await shoot(app, `scheduling-form-${theme}.png`);

      // The real loopback command opens the stand-in browser; it comes back cancelled.
      await (await buttonNamed(app, 'Connect Google Calendar')).click();
      await sawToast(app, 'Google sign-in was cancelled.', 'the cancelled sign-in');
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
      await shoot(app, `scheduling-cancelled-${theme}.png`);
      await app.script(`[...document.querySelectorAll('h3')].find((h) => h.textContent === 'Phone or video').scrollIntoView();`);
      await shoot(app, `scheduling-calls-${theme}.png`);
    } finally {
      await app.quit();
      browser.dispose();
    }
  });
}

// Google's token and calendar-list endpoints on a loopback fake under their real names.
async function googleFake() {
  const fake = await startWebFake(['oauth2.googleapis.com', 'www.googleapis.com']);
  fake.route('POST', 'oauth2.googleapis.com', '/token', { json: { access_token: 'ya29.e2e-access', expires_in: 3599, refresh_token: '1//e2e-refresh', token_type: 'Bearer' } });
  fake.route('GET', 'www.googleapis.com', '/calendar/v3/users/me/calendarList', {
    json: {
      items: [
        { id: 'me@example.com', summary: 'me@example.com', primary: true, accessRole: 'owner' },
        { id: 'team@group.calendar.google.com', summary: 'Team', summaryOverride: 'Studio team', accessRole: 'writer' },
        { id: 'en.usa#holiday@group.v.calendar.google.com', summary: 'Holidays in United States', accessRole: 'reader' },
      ],
    },
  });
  return fake;
}

for (const [theme, env] of [['light', {}], ['dark', { GTK_THEME: 'Adwaita:dark' }]]) {
  test(`Scheduling: a completed Google sign-in keeps the token, then the calendars are listed and one is picked (${theme})`, async () => {
    const browser = fakeBrowser();
    const google = await googleFake();
    const app = await startApp({ env: { ...env, ...google.env, PATH: browser.path, TOLV_FAKE_BROWSER_REPLY: 'code=4/0E2eCode&scope=calendar' } });
    try {
      // The keyring outlives each app's home: start signed out.
      await app.invoke('secret_delete', { key: 'google_refresh_token' });
      await openSchedulingStep(app);
      await chooseGoogle(app);
      await (await field(app, 'OAuth client ID')).sendKeys('1234-e2e.apps.googleusercontent.com');
      await (await field(app, 'OAuth client secret')).sendKeys('GOCSPX-e2e-secret-value');
      await app.driver.findElement(
        By.xpath(`//label[contains(@class,'field')][./span[starts-with(normalize-space(.), 'OAuth client secret')]]//button[normalize-space(.)='Save']`),
      ).click();
      await sawToast(app, 'Saved to your', 'the secret saved');

      await (await buttonNamed(app, 'Connect Google Calendar')).click();
      await sawToast(app, 'Google Calendar connected.', 'the connected toast');
      await eventually(() => app.driver.findElement(By.xpath(`//span[contains(@class,'badge') and normalize-space(.)='Connected']`)), 'the Connected badge');

      // The code went to the token endpoint with the verifier of the challenge and the port that listened.
      const signIn = new URL(browser.opened()[0]);
      const redirect = new URL(signIn.searchParams.get('redirect_uri'));
      assert.equal(redirect.hostname, '127.0.0.1');
      const exchanges = google.requests.filter((r) => r.host === 'oauth2.googleapis.com');
      assert.equal(exchanges.length, 1);
      assert.match(exchanges[0].headers['content-type'], /^application\/x-www-form-urlencoded/);
      const sent = Object.fromEntries(new URLSearchParams(exchanges[0].body));
      assert.equal(sent.code, '4/0E2eCode');
      assert.equal(sent.grant_type, 'authorization_code');
      assert.equal(sent.client_secret, 'GOCSPX-e2e-secret-value');
      assert.equal(sent.redirect_uri, `http://127.0.0.1:${redirect.port}`);
      assert.equal(createHash('sha256').update(sent.code_verifier).digest('base64url'), signIn.searchParams.get('code_challenge'));
      assert.match(await browser.settled(), /^404 \n200 .*Connected\. You can close this tab and go back to TOLVANDREKSA\./);
      assert.equal((await app.invoke('secret_get', { key: 'google_refresh_token' })).value, '1//e2e-refresh');

      // The list asks with the access token of the exchange; read-only calendars can't be picked.
      await (await buttonNamed(app, 'Pick a calendar')).click();
      const select = await eventually(() => field(app, 'Calendar to check and add sessions to'), 'the calendar list');
      const list = google.requests.filter((r) => r.host === 'www.googleapis.com');
      assert.equal(list.length, 1);
      assert.equal(list[0].headers.authorization, 'Bearer ya29.e2e-access');
      assert.equal(google.requests.filter((r) => r.host === 'oauth2.googleapis.com').length, 1);
      const options = await app.script(
        `return [...document.querySelectorAll('select option')].filter((o) => o.closest('.field')?.textContent.includes('Calendar to check')).map((o) => [o.textContent, o.disabled]);`,
      );
      assert.deepEqual(options, [['me@example.com', false], ['Studio team', false], ['Holidays in United States (read only)', true]]);
      await select.findElement(By.xpath(`./option[normalize-space(.)='Studio team']`)).click();
      // The form's own Save, not the one beside the secret.
      await app.driver.findElement(By.xpath(`//div[contains(@class,'row')]/button[contains(@class,'primary') and normalize-space(.)='Save']`)).click();
      await eventually(async () => (await setting(app, 'googleCalendarId')) === 'team@group.calendar.google.com', 'the picked calendar saved');
      await app.script(`document.querySelector('.badge.good').scrollIntoView({ block: 'center' });`);
      await shoot(app, `scheduling-connected-${theme}.png`);

      // Disconnecting forgets the refresh token.
      await (await buttonNamed(app, 'Disconnect')).click();
      await eventually(() => buttonNamed(app, 'Connect Google Calendar'), 'the connect button again');
      assert.equal(await app.invoke('secret_get', { key: 'google_refresh_token' }).then((a) => a.value ?? null), null);
    } finally {
      await app.quit();
      browser.dispose();
      await google.close();
    }
  });
}
