// Settings → Sending, Domain health, Email design and Do-not-contact in the real app: the mailbox is the
// SMTP recorder on loopback, the DNS-over-HTTPS service a loopback fake; then the same profile in dark.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { startApp, By, eventually } from './harness.mjs';
import { readMessage, smtpMessages, startSmtp, stopServer } from './servers.mjs';
import { startWebFake } from './webfake.mjs';
import { choose, exactly, field, fieldXpath, press, sawToast, shoot, text, type } from './ui.mjs';

const DB = 'sqlite:tolvandreksa.db';
const FROM = 'ana@riverastudio.test';
let smtp, dns, home;

// TXT answers of the loopback resolver; a number answers with that status.
const zone = {
  'riverastudio.test': ['"v=spf1 include:other.test " "~all"'],
  '_dmarc.riverastudio.test': ['"v=DMARC1; p=none"'],
};

before(async () => {
  smtp = await startSmtp({ security: 'tls' });
  dns = await startWebFake(['cloudflare-dns.com']);
  dns.route('GET', 'cloudflare-dns.com', '/dns-query', (req) => {
    const name = new URL(req.path, 'https://x').searchParams.get('name');
    const found = zone[name];
    if (typeof found === 'number') return { status: found, body: 'down' };
    return { status: 200, json: { Status: 0, Answer: (found ?? []).map((data) => ({ name, type: 16, data })) } };
  });
});

after(async () => {
  stopServer(smtp);
  await dns?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

const envFor = (extra = {}) => ({ ...dns.env, SSL_CERT_FILE: smtp.ca, GTK_USE_PORTAL: '0', ...extra });

async function sql(app, query, values = []) {
  const answer = await app.invoke(query.trim().startsWith('SELECT') ? 'plugin:sql|select' : 'plugin:sql|execute', { db: DB, query, values });
  assert.equal(answer.ok, true, String(answer.error));
  return answer.value;
}
async function setting(app, key) {
  const rows = await sql(app, 'SELECT value FROM settings WHERE key = $1', [key]);
  return rows.length ? JSON.parse(rows[0].value) : undefined;
}

const saveButton = (app, scope) => app.driver.findElement(By.css(`${scope} button.btn.primary`));

async function openPanel(app, label, css) {
  if (!(await app.driver.findElements(By.css('nav.step-list'))).length) {
    await (await app.waitFor('button[aria-label="Settings"]')).click();
  }
  await (await app.driver.wait(async () => (await app.driver.findElements(By.xpath(`//nav[contains(@class,'step-list')]//button[normalize-space(.)='${label}']`)))[0], 60000)).click();
  await app.waitFor(css);
}

const recorded = (subject) => smtpMessages(smtp).map(readMessage).filter((m) => m.headers.some(([k, v]) => k === 'Subject' && v === subject));
const parts = (body) => (body.parts ? body.parts.flatMap(parts) : [body]);

test('the four mail panels: mailbox, domain, design and the do-not-contact list', async () => {
  let app = await startApp({ env: envFor() });
  home = app.home;
  try {
    // Sending: a custom server, the password in the keyring, the connection test and a test mail.
    await openPanel(app, 'Sending', '.sending-panel');
    await choose(app, 'Email provider', 'custom');
    await type(app, 'SMTP server', smtp.host);
    await type(app, 'Port', String(smtp.port));
    await choose(app, 'Security', 'ssl');
    await type(app, 'Username', smtp.user);
    await (await field(app, 'Mailbox password')).sendKeys(smtp.password);
    await press(app, 'Save', fieldXpath('Mailbox password'));
    await sawToast(app, 'Saved to your', 'of the stored password');
    await type(app, 'From name', 'Ana Rivera');
    await type(app, 'From email', FROM);
    await press(app, 'Test connection');
    await eventually(async () => (await text(app, '.sending-answer')) === 'Connected and logged in.', 'the connection test');
    assert.equal(await setting(app, 'smtpPort'), smtp.port);
    assert.equal((await setting(app, 'setupDone'))?.sending, undefined);

    await press(app, 'Send test email to myself');
    await eventually(async () => (await text(app, '.sending-answer')) === `Test email sent to ${FROM}. Check your inbox.`, 'the test mail');
    const [testMail] = recorded('TOLVANDREKSA test email');
    assert.ok(testMail, 'the test mail reached the recorder');
    assert.equal(testMail.headers.find(([k]) => k === 'To')[1], FROM);
    assert.equal((await setting(app, 'setupDone'))?.sending, true);
    await shoot(app, 'sending-light.png', { css: '.sending-panel', card: true });

    // Domain health: fields saved first, then the loopback resolver's records; a failing service says so.
    await openPanel(app, 'Domain health', '.domain-panel');
    await type(app, 'Business postal address', '12 Elm St, Denver, CO 80202');
    await press(app, 'Check my domain');
    await eventually(async () => (await app.driver.findElements(By.css('.domain-row'))).length === 3, 'the three rows');
    const states = await app.script(`return [...document.querySelectorAll('.domain-row .badge')].map((b) => b.textContent)`);
    // The custom provider expects no include, so any SPF record passes; no selector, no DKIM look-up.
    assert.deepEqual(states, ['Pass', 'Missing', 'Pass']);
    assert.match(await text(app, '.domain-result'), /v=spf1 include:other\.test ~all/);
    assert.equal(await setting(app, 'postalAddress'), '12 Elm St, Denver, CO 80202');
    assert.equal((await setting(app, 'setupDone'))?.domain, true);
    const asked = dns.requests.map((r) => [new URL(r.path, 'https://x').searchParams.get('name'), r.headers.accept]);
    assert.deepEqual(asked, [['riverastudio.test', 'application/dns-json'], ['_dmarc.riverastudio.test', 'application/dns-json']]);
    await shoot(app, 'domain-light.png', { css: '.domain-panel', card: true });
    zone['riverastudio.test'] = 503;
    await press(app, 'Check my domain');
    await sawToast(app, exactly('DNS lookup failed (503)'), 'of the DNS sentence');

    // Email design: the branded letter with an HTML signature; the sample arrives as HTML with a text copy.
    await openPanel(app, 'Email design', '.design-panel');
    await choose(app, 'Style', 'branded');
    await press(app, 'HTML');
    await (await app.driver.findElement(By.css('textarea[aria-label="HTML signature"]'))).sendKeys('<b>Ana Rivera</b><script>alert(1)</script>');
    await press(app, 'Send the sample to myself');
    const sampleSubject = 'TOLVANDREKSA design test: new photos for Salt & Ember';
    // The toast shows once the server took the mail; it goes after a few seconds, so it is read first.
    await sawToast(app, exactly(`Sample sent to ${FROM}. Check it in your inbox.`), 'of the sample');
    assert.equal(recorded(sampleSubject).length, 1);
    const leaves = parts(recorded(sampleSubject)[0].body);
    assert.deepEqual(leaves.map((p) => p.type).sort(), ['text/html', 'text/plain']);
    const html = leaves.find((p) => p.type === 'text/html').text;
    assert.match(html, /<b>Ana Rivera<\/b>/);
    assert.doesNotMatch(html, /<script/);
    assert.match(leaves.find((p) => p.type === 'text/plain').text, /Ana Rivera\s+—/);
    assert.equal(await setting(app, 'emailStyle'), 'branded');
    await shoot(app, 'email-design-light.png', { css: '.design-panel', card: true });
    await press(app, 'Dark');
    await shoot(app, 'email-design-light-dark-on.png', { css: '.mail-preview' });

    // Do-not-contact: by hand, by import, removed; an entry written by sending has no Remove.
    await sql(app, "INSERT INTO suppression (value, kind, reason, created_at) VALUES ('pitched@lead.test', 'email', 'Pitched 2026-01-02', '2026-01-02T00:00:00Z')");
    await openPanel(app, 'Do-not-contact', '.dnc-panel');
    await (await app.driver.findElement(By.css('input[aria-label="Entry to add"]'))).sendKeys('Salt & Ember');
    await press(app, 'Add');
    await eventually(async () => (await text(app, '.dnc-list')).includes('saltember'), 'the added name');
    // Line breaks typed through the driver don't reach a text area here: the pasted text is put in place.
    await app.script(
      `const a = arguments[0]; a.value = arguments[1]; a.dispatchEvent(new Event('input', { bubbles: true }));`,
      await field(app, 'Import', 'textarea'),
      'a@client.test, b@client.test\nclient.test\n&&',
    );
    await press(app, 'Import list');
    assert.match(await sawToast(app, 'Added 3 entries.', 'of the import count'), /&& has nothing the list can match\./);
    const rows = () =>
      app.script(`return [...document.querySelectorAll('.dnc-list tbody tr')].map((r) => [r.cells[0].textContent, r.cells[2].textContent, !!r.querySelector('button')])`);
    await eventually(async () => (await rows()).length === 5, 'five entries');
    assert.deepEqual((await rows()).find((r) => r[0] === 'pitched@lead.test'), ['pitched@lead.test', 'Pitched 2026-01-02', false]);
    await shoot(app, 'dnc-light.png', { css: '.dnc-panel', card: true });
    await app.script(
      `[...document.querySelectorAll('.dnc-list tbody tr')].find((r) => r.cells[0].textContent === 'b@client.test').querySelector('button').click()`,
    );
    await eventually(async () => (await rows()).length === 4, 'the removal');
    assert.deepEqual((await sql(app, "SELECT value FROM suppression WHERE value = 'b@client.test'")), []);
  } finally {
    await app.quit({ keepHome: true });
  }

  // The same profile in the dark theme.
  app = await startApp({ home, env: envFor({ GTK_THEME: 'Adwaita:dark' }) });
  try {
    await openPanel(app, 'Sending', '.sending-panel');
    assert.equal(await app.script(`return matchMedia('(prefers-color-scheme: dark)').matches;`), true);
    // Nothing edited yet: the form opens clean.
    assert.equal(await (await saveButton(app, '.sending-panel')).isEnabled(), false);
    await shoot(app, 'sending-dark.png', { css: '.sending-panel', card: true });
    await openPanel(app, 'Domain health', '.domain-panel');
    await shoot(app, 'domain-dark.png', { css: '.domain-panel', card: true });
    await openPanel(app, 'Email design', '.design-panel');
    await shoot(app, 'email-design-dark.png', { css: '.design-panel', card: true });
    await press(app, 'Dark');
    await shoot(app, 'email-design-dark-dark-on.png', { css: '.mail-preview' });
    await openPanel(app, 'Do-not-contact', '.dnc-panel');
    await eventually(async () => (await text(app, '.dnc-list')).includes('saltember'), 'the stored list');
    await shoot(app, 'dnc-dark.png', { css: '.dnc-panel', card: true });
  } finally {
    await app.quit();
  }
});
