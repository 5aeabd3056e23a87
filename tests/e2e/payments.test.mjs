// Settings → Business and payments and Services and pricing in the real app, with Stripe faked behind
// the loopback seam: cleared numbers store their fallbacks, a typed price is read as cents, Test Stripe.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, By, eventually, appSql, appSetting } from './harness.mjs';
import { startWebFake } from './webfake.mjs';

const artifacts = join(process.env.TOLV_BUILD_DIR ?? join(import.meta.dirname, '../../build'), 'e2e-artifacts');
const STRIPE = 'api.stripe.com';
// A made-up test-mode key, never a working credential.
const KEY = 'sk_test_e2e000000000000000fake';

async function putSetting(app, key, value) {
  await appSql(app, 'execute', 'INSERT INTO settings (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value', [key, JSON.stringify(value)]);
}

async function buttonNamed(app, label) {
  for (const b of await app.driver.findElements(By.css('.card button'))) if ((await b.getText()).trim() === label) return b;
  throw new Error(`no button "${label}"`);
}

async function fieldInput(app, label) {
  const el = await app.script(
    `return [...document.querySelectorAll('.card label.field')].find((l) => l.querySelector('span')?.textContent.startsWith(arguments[0]))?.querySelector('input, select') ?? null;`,
    label,
  );
  if (!el) throw new Error(`no field "${label}"`);
  return el;
}

async function typeInto(app, label, text) {
  const input = await fieldInput(app, label);
  // Select-all and delete, so the form hears the field go empty (clear() alone sends no input event).
  await input.sendKeys('\uE009a', '\uE003');
  if (text) await input.sendKeys(text);
}

async function toast(app, text) {
  await eventually(async () => (await app.script(`return document.querySelector('.toast')?.textContent ?? ''`)) === text, `the toast "${text}"`);
}

async function openSettings(app, section) {
  if ((await app.script(`return document.querySelector('.page h1')?.textContent`)) !== 'Settings') {
    await (await app.waitFor('button[aria-label="Settings"]')).click();
  }
  const entry = await eventually(async () => {
    for (const s of await app.driver.findElements(By.css('.step-list .step'))) if ((await s.getText()).trim() === section) return s;
    return null;
  }, `the settings entry "${section}"`);
  await entry.click();
  await eventually(async () => (await app.script(`return document.querySelector('.card .card-head h3')?.textContent`)) === section, section);
}

async function shot(app, name) {
  await app.script(`return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, `${name}.png`), await app.driver.takeScreenshot(), 'base64');
}

async function shotPanel(app, name, theme) {
  await app.script(`document.querySelector('.main').scrollTop = 0;`);
  await shot(app, `${name}-${theme}`);
  const longer = await app.script(`const m = document.querySelector('.main'); return m.scrollHeight > m.clientHeight + 40;`);
  if (longer) {
    await app.script(`const m = document.querySelector('.main'); m.scrollTop = m.scrollHeight;`);
    await shot(app, `${name}-end-${theme}`);
  }
}

for (const theme of ['light', 'dark']) {
  test(`the business and services panels store what the user sets (${theme})`, async () => {
    const stripe = await startWebFake([STRIPE]);
    stripe.route('GET', STRIPE, '/v1/account', { status: 200, json: { id: 'acct_1', settings: { dashboard: { display_name: 'Fjord Light Studio' } } } });
    const app = await startApp({ env: { ...stripe.env, ...(theme === 'dark' ? { GTK_THEME: 'Adwaita:dark' } : {}) } });
    try {
      await app.waitFor('.page h1');
      await putSetting(app, 'setupDone', { claude: true, sending: true, domain: true });
      const saved = await app.invoke('secret_set', { key: 'stripe_secret_key', value: KEY });
      assert.equal(saved.ok, true, saved.error);
      await app.driver.navigate().refresh();
      await app.waitFor('button[aria-label="Settings"]');

      await openSettings(app, 'Business and payments');
      await eventually(async () => (await (await app.waitFor('.card')).getText()).includes('Test key saved. Payments are pretend until you swap in the live key.'), 'the key mode');
      await typeInto(app, 'Proposals stay open', '30');
      await typeInto(app, 'Proposals stay open', '');
      await typeInto(app, 'Next invoice number', '');
      await typeInto(app, 'Business name', 'Fjord Light Studio');
      await (await app.waitFor('.card .btn.primary')).click();
      await eventually(async () => (await appSetting(app, 'businessName')) === 'Fjord Light Studio', 'the save');
      assert.equal(await appSetting(app, 'proposalDaysValid'), 14);
      assert.equal(await appSetting(app, 'nextInvoiceNumber'), 1);
      await (await buttonNamed(app, 'Test Stripe')).click();
      await toast(app, 'Connected to Fjord Light Studio in test mode.');
      const [asked] = stripe.requests.filter((r) => r.path === '/v1/account');
      assert.equal(asked.headers.authorization, `Bearer ${KEY}`);
      assert.equal(asked.headers['stripe-version'], '2024-06-20');
      await shotPanel(app, 'payments-business', theme);

      await openSettings(app, 'Services and pricing');
      await (await buttonNamed(app, 'New package')).click();
      await typeInto(app, 'Name', 'Half-day coverage');
      await typeInto(app, 'Price', '1,250.00');
      await typeInto(app, "What's included", '4 hours · 150+ edited photos · online gallery');
      await shotPanel(app, 'payments-service-editor', theme);
      await (await app.waitFor('.card .btn.primary')).click();
      await toast(app, 'Saved.');
      const rows = await appSql(app, 'select', 'SELECT name, price_cents FROM services', []);
      assert.deepEqual(rows.map((r) => [r.name, r.price_cents]), [['Half-day coverage', 125000]]);
      await eventually(async () => (await (await app.waitFor('.card')).getText()).includes('$1,250'), 'the row');
      await shotPanel(app, 'payments-services', theme);
    } finally {
      await app.quit();
      await stripe.close();
    }
  });
}
