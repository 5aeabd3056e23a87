import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, By, eventually } from './harness.mjs';

const DB = 'sqlite:tolvandreksa.db';

async function text(app, css) {
  return (await app.waitFor(css)).getText();
}

async function buttonNamed(app, label) {
  const buttons = await app.driver.findElements(By.css('button'));
  for (const b of buttons) if ((await b.getText()).trim() === label) return b;
  throw new Error(`no button "${label}"`);
}

async function setting(app, key) {
  const answer = await app.invoke('plugin:sql|select', { db: DB, query: 'SELECT value FROM settings WHERE key = $1', values: [key] });
  assert.equal(answer.ok, true, String(answer.error));
  return answer.value.length ? JSON.parse(answer.value[0].value) : undefined;
}

test('a fresh profile walks the setup guide, Settings and About', async () => {
  const app = await startApp();
  try {
    // A fresh profile starts on the guide, its finish button disabled.
    assert.equal(await text(app, '.page h1'), 'Set up TOLVANDREKSA');
    const finish = await app.waitFor('.page-head .btn.primary');
    assert.equal(await finish.getText(), 'Finish steps 1 to 4');
    assert.equal(await finish.isEnabled(), false);
    assert.equal((await app.driver.findElements(By.css('.step-list .step'))).length, 15);
    assert.equal(await text(app, '.card .card-head h2'), '1. AI Assistance');
    assert.equal(await app.script(`return document.querySelector('.card details.howto').open`), true);

    await (await buttonNamed(app, 'Next')).click();
    await eventually(async () => (await text(app, '.card .card-head h2')) === '2. Home location', 'step 2');
    const steps = await app.driver.findElements(By.css('.step-list .step'));
    await steps[4].click();
    await eventually(async () => (await text(app, '.card .card-head h2')) === '5. Replies inbox', 'step 5');
    assert.ok(await buttonNamed(app, 'Skip for now'));

    // Closing a box in the guide is remembered on this computer.
    await app.script(`const d = document.querySelector('.card details.howto'); d.open = false;`);
    await eventually(() => app.script(`return localStorage.getItem('howto-setup-inbox') === '0'`), 'the remembered box');

    // The four required steps flagged (as their panels would), read afresh: the start page is Today.
    const marked = await app.invoke('plugin:sql|execute', {
      db: DB,
      query: 'INSERT INTO settings (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value',
      values: ['setupDone', JSON.stringify({ claude: true, home: true, sending: true, domain: true })],
    });
    assert.equal(marked.ok, true, String(marked.error));
    await app.driver.navigate().refresh();
    assert.equal(await text(app, '.page h1'), 'Today');
    const navLabels = await app.script(`return [...document.querySelectorAll('.side .nav-item')].map((b) => b.textContent)`);
    assert.equal(navLabels.includes('Setup'), false);

    // Settings: the groups and entries, AI Assistance first, Sync computers without a how-to box.
    await (await app.waitFor('button[aria-label="Settings"]')).click();
    assert.equal(await text(app, '.page h1'), 'Settings');
    assert.equal(await text(app, '.card .card-head h2'), 'AI Assistance');
    const groups = await app.script(`return [...document.querySelectorAll('.step-list .step-group')].map((g) => g.textContent)`);
    assert.deepEqual(groups, ['The basics', 'Finding leads', 'Pitching', 'Clients and jobs']);
    assert.equal((await app.driver.findElements(By.css('.step-list .step'))).length, 26);
    assert.equal(await app.script(`return document.querySelector('.card details.howto').open`), false);
    await (await buttonNamed(app, 'Sync computers')).click();
    await eventually(async () => (await text(app, '.card .card-head h2')) === 'Sync computers', 'the sync panel');
    assert.equal((await app.driver.findElements(By.css('.card details.howto'))).length, 0);

    // "Run setup guide again": back on the guide's first step, finish now enabled; finishing stores the dismissal.
    await (await buttonNamed(app, 'Run setup guide again')).click();
    await eventually(async () => (await text(app, '.page h1')) === 'Set up TOLVANDREKSA', 'the guide again');
    assert.equal(await setting(app, 'setupDismissed'), false);
    assert.equal(await text(app, '.card .card-head h2'), '1. AI Assistance');
    const ready = await app.waitFor('.page-head .btn.primary');
    assert.equal(await ready.getText(), 'Start finding leads');
    assert.equal(await ready.isEnabled(), true);
    await ready.click();
    await eventually(async () => (await text(app, '.page h1')) === 'Today', 'Today after finishing');
    assert.equal(await setting(app, 'setupDismissed'), true);

    // About: the full version and a manual check (no feed reachable here: it says it couldn't check).
    await (await app.waitFor('button[aria-label="About TOLVANDREKSA"]')).click();
    await eventually(async () => (await text(app, '.about-hero p.muted')) === 'Version 1.0.0 · US only', 'the version line');
    await (await buttonNamed(app, 'Check for updates')).click();
    await eventually(
      async () => (await text(app, '.update-line')).startsWith("Couldn't check for updates: "),
      'the check to answer',
      30000,
    );
    await (await buttonNamed(app, 'Run setup again')).click();
    await eventually(async () => (await text(app, '.page h1')) === 'Set up TOLVANDREKSA', 'the guide from About');
    assert.equal(await setting(app, 'setupDismissed'), true);
  } finally {
    await app.quit();
  }
});
