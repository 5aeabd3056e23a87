// What the user typed and did not save, left behind at the smallest window in both themes: a setup step left by
// Next, a Settings panel left for another with Save lit, and a queue draft left through its Open lead. Each
// comes back with what was typed, in the page and in the database.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appSetting, appSql, eventually, runSql, saveAppSettings, startApp } from './harness.mjs';
import { choose, field, openPage, openSettings, press, shoot, text, type } from './ui.mjs';

const THEMES = [
  ['light', {}],
  ['dark', { GTK_THEME: 'Adwaita:dark' }],
];
const SMALLEST = { width: 980, height: 640 };

const TYPED = [
  ['SMTP server', 'mail.lumen-studio.test'],
  ['Username', 'mara@lumen-studio.test'],
  ['From name', 'Mara Lumen'],
  ['From email', 'mara@lumen-studio.test'],
];
const values = (app) =>
  Promise.all(TYPED.map(async ([label]) => [label, await (await field(app, label)).getAttribute('value')])).then(Object.fromEntries);
// The panel's fields read as typed once it has loaded again.
const shownAgain = (app, what) =>
  eventually(async () => JSON.stringify(await values(app)) === JSON.stringify(Object.fromEntries(TYPED)), what, 30000);
const title = (app) => text(app, '.card .card-head h2');

for (const [theme, env] of THEMES) {
  test(`typed work survives leaving it (${theme})`, async () => {
    const app = await startApp({ env });
    try {
      await app.waitFor('.side .nav-item');
      await app.driver.manage().window().setRect(SMALLEST);
      await eventually(async () => (await app.script('return window.innerWidth')) <= SMALLEST.width, 'the window to shrink');

      // The setup guide, step 3 on a fresh profile: Custom, then the fields, then Next without Save.
      await eventually(async () => (await text(app, '.page h1')) === 'Set up TOLVANDREKSA', 'the guide');
      await app.script(`[...document.querySelectorAll('.step-list .step')][2].click()`);
      await eventually(async () => (await title(app)) === '3. Sending mailbox', 'step 3');
      await choose(app, 'Email provider', 'custom');
      for (const [label, value] of TYPED) await type(app, label, value);
      await shoot(app, `typed-setup-step-${theme}`, { top: true });
      await press(app, 'Next');
      await eventually(async () => (await title(app)) === '4. Domain health', 'step 4 after Next');
      assert.equal(await appSetting(app, 'fromEmail'), 'mara@lumen-studio.test');
      assert.equal(await appSetting(app, 'providerId'), 'custom');
      await press(app, 'Back');
      await eventually(async () => (await title(app)) === '3. Sending mailbox', 'step 3 after Back');
      await shownAgain(app, 'the typed step after Next and Back');
      assert.equal(await (await field(app, 'Email provider', 'select')).getAttribute('value'), 'custom');
      await shoot(app, `typed-setup-back-${theme}`, { top: true });

      // Settings: the From name changed, another panel opened with Save lit, then Sending again.
      await openSettings(app, 'Sending');
      await shownAgain(app, 'the sending panel in Settings');
      await type(app, 'From name', 'Mara Lumen Studio');
      await openSettings(app, 'Inbox');
      await openSettings(app, 'Sending');
      await eventually(async () => (await (await field(app, 'From name')).getAttribute('value')) === 'Mara Lumen Studio', 'the changed From name');
      assert.equal(await appSetting(app, 'fromName'), 'Mara Lumen Studio');
      await shoot(app, `typed-settings-${theme}`, { top: true });

      // The queue: a draft edited, left through Open lead, opened again.
      await saveAppSettings(app, { setupDismissed: true, setupDone: { claude: true, home: true, sending: true, domain: true } });
      const at = new Date().toISOString();
      await runSql(app, [
        ["INSERT INTO leads (id, name, email, status, audit, tags, created_at, updated_at) VALUES ('l1', 'Crumb Bakery', 'owner@crumb.test', 'drafted', '{}', '[]', $1, $1)", [at]],
        [
          "INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at, step, reader) VALUES ('d1', 'l1', 'Morning light', $1, 'Morning light', $1, 'pending', $2, 0, '')",
          ['Your trays deserve window light.\n\n{{snapshot}}', at],
        ],
      ]);
      await app.driver.navigate().refresh();
      await openPage(app, 'Approval queue');
      // Typed again while the page's first reads still render: WebDriver's clear sends no input event, so a
      // render after it puts the old subject back in front of the typing.
      await eventually(async () => {
        const subject = await app.waitFor('.main input[type=text]');
        await subject.clear();
        await subject.sendKeys('Window light for Crumb');
        return (await subject.getAttribute('value')) === 'Window light for Crumb';
      }, 'the typed subject');
      const body = await app.waitFor('.main textarea');
      await body.sendKeys(' P.S. I shoot before you open.');
      await press(app, 'Open lead');
      await eventually(async () => (await text(app, '.page h1')) === 'Crumb Bakery', 'the lead page');
      const [row] = await appSql(app, 'select', "SELECT subject, body FROM drafts WHERE id = 'd1'");
      assert.equal(row.subject, 'Window light for Crumb');
      assert.ok(row.body.endsWith('P.S. I shoot before you open.'), row.body);
      await openPage(app, 'Approval queue');
      await eventually(async () => (await (await app.waitFor('.main input[type=text]')).getAttribute('value')) === 'Window light for Crumb', 'the kept subject');
      assert.ok((await (await app.waitFor('.main textarea')).getAttribute('value')).endsWith('P.S. I shoot before you open.'));
      await shoot(app, `typed-queue-${theme}`, { top: true });
    } finally {
      await app.quit();
    }
  });
}
