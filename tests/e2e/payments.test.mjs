// Settings → Business and payments, Services and pricing and Pricing profile in the real app, with Stripe
// and Claude faked behind the loopback seam: cleared numbers store their fallbacks, a typed price is read
// as cents, Test Stripe, the pricing assistant. Then an invoice published to the loopback sshd, paid in
// cash and undone, and a checkout paid at the fake found by "Check Stripe now"; the invoice page as a
// visitor sees it in MiniBrowser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, By, eventually, appSql, appSetting, saveAppSettings } from './harness.mjs';
import { exactly, openPage, press, sawToast, shoot, shootPanel, bodyText } from './ui.mjs';
import { startHosting, stopServers } from './servers.mjs';
import { startVisitor } from './visitor.mjs';
import { startWebFake } from './webfake.mjs';

const STRIPE = 'api.stripe.com';
const CLAUDE = 'api.anthropic.com';
// A made-up test-mode key, never a working credential.
const KEY = 'sk_test_e2e000000000000000fake';

async function putSetting(app, key, value) {
  await appSql(app, 'execute', 'INSERT INTO settings (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value', [key, JSON.stringify(value)]);
}

let fake;
let host;
// Checkout sessions paid at the fake, by payment link.
const paidLinks = new Map();
before(async () => {
  host = await startHosting();
  fake = await startWebFake([STRIPE, CLAUDE]);
  fake.route('GET', STRIPE, '/v1/account', { status: 200, json: { id: 'acct_1', settings: { dashboard: { display_name: 'Fjord Light Studio' } } } });
  let n = 0;
  fake.route('POST', STRIPE, '/v1/prices', () => ({ json: { id: `price_${++n}` } }));
  fake.route('POST', STRIPE, '/v1/payment_links', () => ({ json: { id: `plink_${++n}`, url: `https://buy.stripe.com/test_${n}` } }));
  fake.route('POST', STRIPE, /^\/v1\/payment_links\/plink_\d+$/, (req) => ({ json: { id: req.path.split('/').pop(), active: false } }));
  fake.route('GET', STRIPE, /^\/v1\/checkout\/sessions\?/, (req) => {
    const link = new URL(req.path, 'https://x').searchParams.get('payment_link');
    return { json: { data: paidLinks.has(link) ? [paidLinks.get(link)] : [] } };
  });
  const answer = {
    market: { low: 800, typical: 1100, high: 1600, notes: 'Half-day event coverage around Denver runs $900 to $1,600.' },
    recommended: 1390,
    rationale: 'Half-day event rates around Denver sit above your floor. We kept it near the middle of the local range.',
    warnings: [],
    sources: [{ title: 'Denver photographer rates 2026', url: 'https://rates.example/denver' }],
  };
  fake.route('POST', CLAUDE, '/v1/messages', {
    json: { content: [{ type: 'text', text: JSON.stringify(answer) }], stop_reason: 'end_turn', usage: { input_tokens: 3000, output_tokens: 400, server_tool_use: { web_search_requests: 5 } } },
  });
});
after(async () => {
  await fake?.close();
  stopServers(host);
});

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

async function openSettings(app, section) {
  if ((await app.script(`return document.querySelector('.page h1')?.textContent`)) !== 'Settings') {
    await (await app.waitFor('button[aria-label="Settings"]')).click();
  }
  const entry = await eventually(async () => {
    for (const s of await app.driver.findElements(By.css('.step-list .step'))) if ((await s.getText()).trim() === section) return s;
    return null;
  }, `the settings entry "${section}"`);
  await entry.click();
  await eventually(async () => (await app.script(`return document.querySelector('.card .card-head h2')?.textContent`)) === section, section);
}

for (const theme of ['light', 'dark']) {
  test(`the business, services and pricing panels store what the user sets (${theme})`, async () => {
    const stripe = fake;
    const app = await startApp({ env: { ...stripe.env, ...(theme === 'dark' ? { GTK_THEME: 'Adwaita:dark' } : {}) } });
    try {
      await app.waitFor('.page h1');
      await putSetting(app, 'setupDone', { claude: true, sending: true, domain: true });
      await putSetting(app, 'homeLabel', 'Denver, Colorado');
      for (const [key, value] of [['stripe_secret_key', KEY], ['claude_api_key', 'sk-ant-e2e-fake']]) {
        const saved = await app.invoke('secret_set', { key, value });
        assert.equal(saved.ok, true, saved.error);
      }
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
      // Emptied fields are back at their defaults, which a save leaves unstored as it does every unchanged key.
      assert.equal((await appSetting(app, 'proposalDaysValid')) ?? 14, 14);
      assert.equal((await appSetting(app, 'nextInvoiceNumber')) ?? 1, 1);
      await (await buttonNamed(app, 'Test Stripe')).click();
      await sawToast(app, exactly('Connected to Fjord Light Studio in test mode.'));
      const [asked] = stripe.requests.filter((r) => r.path === '/v1/account');
      assert.equal(asked.headers.authorization, `Bearer ${KEY}`);
      assert.equal(asked.headers['stripe-version'], '2024-06-20');
      await shootPanel(app, 'payments-business', { theme });

      await openSettings(app, 'Services and pricing');
      await (await buttonNamed(app, 'New package')).click();
      await typeInto(app, 'Name', 'Half-day coverage');
      await typeInto(app, 'Price', '1,250.00');
      await typeInto(app, "What's included", '4 hours · 150+ edited photos · online gallery');
      await shootPanel(app, 'payments-service-editor', { theme });

      // The assistant prices it from the profile and the faked market check; its price fills the field.
      await (await buttonNamed(app, 'Help me price this')).click();
      await eventually(async () => (await (await app.waitFor('.pricing-assistant')).getText()).includes('blank means near Denver, Colorado'), 'the assistant');
      assert.equal(await (await fieldInput(app, 'Edited photos')).getAttribute('value'), '150');
      await (await buttonNamed(app, 'Work out a price')).click();
      await eventually(async () => (await (await app.waitFor('.pricing-assistant')).getText()).includes('Work it out again'), 'the price');
      const card = await (await app.waitFor('.pricing-assistant')).getText();
      assert.ok(card.includes('$1,400') && card.includes('$900') && card.includes('$800–$1,600'), card);
      const [priced] = stripe.requests.filter((r) => r.host === CLAUDE);
      assert.match(JSON.parse(priced.body).messages[0].content, /^Price this job\.\n\n/);
      await app.script(`document.querySelector('.pricing-assistant details').open = true; document.querySelector('.pricing-assistant').scrollIntoView();`);
      await shoot(app, `payments-pricing-assistant-${theme}`);
      await (await buttonNamed(app, 'Use $1,400')).click();
      assert.equal(await (await fieldInput(app, 'Price')).getAttribute('value'), '1400.00');
      const [quote] = await appSql(app, 'select', 'SELECT label, result FROM price_quotes', []);
      assert.equal(quote.label, 'Half-day coverage');
      assert.equal(JSON.parse(quote.result).recommended, 1400);
      await typeInto(app, 'Price', '1,250.00');
      await (await app.waitFor('.card .btn.primary')).click();
      await sawToast(app, exactly('Saved.'));
      const rows = await appSql(app, 'select', 'SELECT name, price_cents FROM services', []);
      assert.deepEqual(rows.map((r) => [r.name, r.price_cents]), [['Half-day coverage', 125000]]);
      await eventually(async () => (await (await app.waitFor('.card')).getText()).includes('$1,250'), 'the row');
      await shootPanel(app, 'payments-services', { theme });

      await openSettings(app, 'Pricing profile');
      await eventually(async () => (await (await app.waitFor('.card .notice')).getText()).includes('has to bring in $115.06'), 'the floor notice');
      await typeInto(app, 'Percent', '100');
      await (await app.waitFor('.card .btn.primary')).click();
      await eventually(async () => (await appSetting(app, 'pricing'))?.cardFeePct === 99.9, 'the card percent kept under 100');
      await shootPanel(app, 'payments-pricing-profile', { theme });
    } finally {
      await app.quit();
    }
  });
}


async function openProject(app, title) {
  await openPage(app, 'Clients');
  await (await eventually(() => app.driver.findElement(By.xpath(`//table[contains(@class,'projects')]//*[contains(@class,'row-link')][normalize-space(.)='${title}']`)), 'the project row')).click();
  await eventually(async () => (await bodyText(app)).includes('Invoices and payments'), 'the project page');
}

test('an invoice goes to the host, is paid in cash and undone, and a paid checkout is found by Check Stripe now', async () => {
  const app = await startApp({ env: fake.env });
  const visitors = { light: await startVisitor(), dark: await startVisitor({ dark: true }) };
  const installments = () => appSql(app, 'select', 'SELECT label, amount_cents, status, method, stripe_link_id, stripe_link_url FROM installments ORDER BY sort', []);
  try {
    await app.waitFor('.side .nav-item');
    await eventually(async () => (await app.invoke('plugin:sql|select', { db: 'sqlite:tolvandreksa.db', query: 'SELECT COUNT(*) AS n FROM settings', values: [] })).ok, 'the database');
    for (const [key, value] of [['sftp_password', host.password], ['stripe_secret_key', KEY]]) {
      const saved = await app.invoke('secret_set', { key, value });
      assert.equal(saved.ok, true, saved.error);
    }
    await saveAppSettings(app, {
      setupDone: { claude: true, sending: true, domain: true },
      sftpHost: host.host, sftpPort: host.sshPort, sftpUsername: host.user, hostProtocol: 'sftp',
      sftpBasePath: 'public_html/photo-review', snapshotBaseUrl: `${host.webUrl}/photo-review`,
      businessName: 'Fjord Light Studio', fromName: 'Sam Field', timezone: 'America/Denver',
    });
    const now = new Date().toISOString();
    const shootDay = new Date(Date.now() + 40 * 86_400_000).toISOString().slice(0, 10);
    await appSql(app, 'execute', `INSERT INTO clients (id, name, email, created_at, updated_at) VALUES ('c1', 'Ada Lovelace', 'ada@example.org', $1, $1)`, [now]);
    await appSql(app, 'execute', `INSERT INTO projects (id, client_id, title, status, slug, shoot_start, created_at, updated_at) VALUES ('p1', 'c1', 'Harbor Wedding', 'booked', 'harbor-wedding-e2e', $1, $2, $2)`, [shootDay, now]);
    await app.driver.navigate().refresh();
    await openProject(app, 'Harbor Wedding');
    // What the program tells the developer console (a failed republish among it) goes into a failure's message.
    await app.script(`window.__warns = []; const w = console.warn; console.warn = (...a) => { window.__warns.push(a.map(String).join(' ')); w(...a); };`);

    // Retainer, then balance, at 30 % of $1,000.
    await press(app, 'New invoice');
    await typeInto(app, 'Price each', '1000');
    const payments = await fieldInput(app, 'Payments');
    await app.script(`arguments[0].value = 'two'; arguments[0].dispatchEvent(new Event('change', { bubbles: true }));`, payments);
    await eventually(async () => (await bodyText(app)).includes('$300 now, $700 later'), 'the split');
    await press(app, 'Create invoice for $1,000');
    await sawToast(app, 'Invoice created.', 'the published invoice', 90000);
    const [invoice] = await appSql(app, 'select', 'SELECT id, number, slug, status, url FROM invoices', []);
    assert.equal(invoice.status, 'sent');
    let rows = await installments();
    assert.deepEqual(rows.map((r) => [r.label, r.amount_cents, r.status]), [['Retainer', 30000, 'due'], ['Balance', 70000, 'due']]);
    assert.ok(rows.every((r) => r.stripe_link_url.startsWith('https://buy.stripe.com/test_')));
    const pageFile = join(host.www, 'clients', 'harbor-wedding-e2e', `invoice-${invoice.slug}`, 'index.html');
    const pageUrl = `${host.webUrl}/clients/harbor-wedding-e2e/invoice-${invoice.slug}/`;
    assert.equal(invoice.url, pageUrl);
    const html = () => readFileSync(pageFile, 'utf8');
    for (const r of rows) assert.ok(html().includes(`href="${r.stripe_link_url}"`), 'a pay link on the page');
    const links = fake.requests.filter((r) => r.path === '/v1/payment_links');
    assert.equal(links.length, 2);
    assert.match(links[0].body, /restrictions%5Bcompleted_sessions%5D%5Blimit%5D=1/);
    for (const theme of ['light', 'dark']) {
      await visitors[theme].open(pageUrl);
      const text = await visitors[theme].script('return document.body.innerText');
      assert.ok(text.includes(`Invoice ${invoice.number}`) && text.includes('Ada Lovelace') && text.includes('$700'), text.slice(0, 300));
      await visitors[theme].screenshot(`payments-invoice-page-due-${theme}`);
    }

    // Cash for the retainer, then undone: its old link is closed and a fresh one published.
    const retainerLink = rows[0].stripe_link_id;
    await press(app, 'Paid another way');
    await press(app, 'Mark paid');
    await sawToast(app, 'Marked paid.', 'the cash payment', 60000);
    rows = await installments();
    assert.deepEqual([rows[0].status, rows[0].method], ['paid', 'cash']);
    assert.ok(fake.requests.some((r) => r.method === 'POST' && r.path === `/v1/payment_links/${retainerLink}` && r.body === 'active=false'));
    assert.equal((await appSql(app, 'select', 'SELECT status FROM invoices', []))[0].status, 'partial');
    await eventually(async () => !html().includes(`href="${rows[0].stripe_link_url}"`), 'the paid retainer without its pay link').catch(async (e) => {
      throw new Error(`${e.message}; console: ${JSON.stringify(await app.script('return window.__warns'))}`);
    });
    await eventually(async () => (await bodyText(app)).includes('paid · cash'), 'the paid row');
    await shoot(app, 'payments-project-cash-light');
    await press(app, 'Undo');
    await press(app, 'Click again to undo');
    await eventually(async () => (await installments())[0].status === 'due', 'the undone payment', 60000);
    await eventually(async () => {
      const r = (await installments())[0];
      return r.stripe_link_url && r.stripe_link_id !== retainerLink && html().includes(`href="${r.stripe_link_url}"`);
    }, 'a fresh retainer link on the page', 60000);

    // The balance paid at Stripe, found on demand.
    rows = await installments();
    paidLinks.set(rows[1].stripe_link_id, { id: 'cs_test_balance', status: 'complete', payment_status: 'paid', amount_total: 70000 });
    await openPage(app, 'Money');
    await eventually(async () => (await bodyText(app)).includes('Stripe is in test mode'), 'the Money page');
    await press(app, 'Check Stripe now');
    await sawToast(app, '1 new payment recorded.', 'the Stripe payment', 60000);
    rows = await installments();
    assert.deepEqual(rows.map((r) => [r.label, r.status, r.method]), [['Retainer', 'due', ''], ['Balance', 'paid', 'stripe']]);
    await eventually(async () => (await bodyText(app)).includes('No new payments.') === false && (await bodyText(app)).includes('stripe'), 'the Stripe payment in the received list');
    await shoot(app, 'payments-money-light');

    // The retainer in cash after all: paid in full.
    await openProject(app, 'Harbor Wedding');
    await press(app, 'Paid another way');
    await press(app, 'Mark paid');
    await eventually(async () => (await appSql(app, 'select', 'SELECT status FROM invoices', []))[0].status === 'paid', 'the invoice paid in full', 60000);
    await eventually(async () => html().includes('Paid in full'), 'the page paid in full', 60000);
    await shoot(app, 'payments-project-paid-light');
    for (const theme of ['light', 'dark']) {
      await visitors[theme].open(pageUrl);
      assert.ok((await visitors[theme].script('return document.body.innerText')).includes('Paid in full'));
      await visitors[theme].screenshot(`payments-invoice-page-paid-${theme}`);
    }
  } finally {
    await visitors.light.quit();
    await visitors.dark.quit();
    await app.quit();
  }
});
