// axe-core on the program's pages at the smallest window in both themes, with a client, a project and a
// gallery and an invoice on file: no serious or critical violation, no empty table header, no two
// landmarks of one kind without names of their own and no heading that skips a level.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, runSql, saveAppSettings, startApp } from './harness.mjs';
import { axeViolations } from './axe.mjs';
import { openPage, shoot, text } from './ui.mjs';

const THEMES = [
  ['light', {}],
  ['dark', { GTK_THEME: 'Adwaita:dark' }],
];
const SMALLEST = { width: 980, height: 640 };
const RULES = ['empty-table-header', 'landmark-unique', 'heading-order'];

const at = '2026-11-20T15:00:00.000Z';
const SEED = [
  ["INSERT INTO clients (id, name, email, created_at, updated_at) VALUES ('c1', 'Ada Lovelace', 'ada@example.org', $1, $1)", [at]],
  ["INSERT INTO projects (id, client_id, title, slug, status, created_at, updated_at) VALUES ('p1', 'c1', 'Spring gala', 'spring-gala', 'booked', $1, $1)", [at]],
  ["INSERT INTO galleries (id, project_id, slug, title, created_at) VALUES ('g1', 'p1', 'g1slug', 'Spring gala photos', $1)", [at]],
  ["INSERT INTO invoices (id, project_id, number, status, slug, created_at) VALUES ('i1', 'p1', '1', 'sent', 'inv1', $1)", [at]],
  ["INSERT INTO installments (id, invoice_id, label, amount_cents, status, due_date) VALUES ('a1', 'i1', 'Deposit', 50000, 'due', '2026-12-01')", []],
];

// Clicks the button of the main area with these words until the page with this title shows.
async function openByButton(app, words, title) {
  await eventually(async () => {
    if ((await text(app, '.page h1')) === title) return true;
    await app.script(`[...document.querySelectorAll('.main button')].find((b) => b.textContent.trim() === arguments[0])?.click()`, words);
    // Paces the presses: the state itself is awaited by eventually.
    await new Promise((r) => setTimeout(r, 300));
    return (await text(app, '.page h1')) === title;
  }, `the page "${title}"`, 30000);
}

async function check(app, name, theme) {
  await app.script(`return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
  const found = await axeViolations(app.driver, { rules: RULES });
  await shoot(app, `a11y-${name}-${theme}`, { top: true });
  return found.map((f) => `${name}: ${f}`);
}

for (const [theme, env] of THEMES) {
  test(`the program's pages pass axe (${theme})`, async () => {
    const app = await startApp({ env });
    try {
      await app.waitFor('.side .nav-item');
      await app.driver.manage().window().setRect(SMALLEST);
      await eventually(async () => (await app.script('return window.innerWidth')) <= SMALLEST.width, 'the window to shrink');
      const found = [];
      await eventually(async () => (await text(app, '.page h1')) === 'Set up TOLVANDREKSA', 'the guide');
      found.push(...(await check(app, 'setup', theme)));

      await saveAppSettings(app, { setupDismissed: true, setupDone: { claude: true, home: true, sending: true, domain: true } });
      await runSql(app, SEED);
      await app.driver.navigate().refresh();
      await eventually(async () => (await text(app, '.page h1')) === 'Today', 'Today');
      found.push(...(await check(app, 'today', theme)));
      for (const [label, name] of [['Find leads', 'discover'], ['Leads', 'leads'], ['Approval queue', 'queue'], ['Replies', 'replies'], ['Analytics', 'analytics'], ['Clients', 'clients'], ['Calendar', 'calendar'], ['Money', 'money'], ['Galleries', 'galleries']]) {
        await openPage(app, label);
        found.push(...(await check(app, name, theme)));
      }
      await openByButton(app, 'Spring gala photos', 'Spring gala photos');
      found.push(...(await check(app, 'gallery', theme)));
      await openPage(app, 'Clients');
      await openByButton(app, 'Spring gala', 'Spring gala');
      found.push(...(await check(app, 'project', theme)));
      await (await app.waitFor('button[aria-label="Settings"]')).click();
      await eventually(async () => (await text(app, '.page h1')) === 'Settings', 'Settings');
      found.push(...(await check(app, 'settings', theme)));
      assert.deepEqual(found, []);
    } finally {
      await app.quit();
    }
  });
}
