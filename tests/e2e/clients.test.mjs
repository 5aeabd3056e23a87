// The Clients, project and Money pages and Settings → Client emails in the real app, with the portal
// published to the loopback sshd, a waiting e-mail sent to the SMTP recorder, and the client's pages
// opened in MiniBrowser; light and dark.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, By, eventually } from './harness.mjs';
import { startVisitor } from './visitor.mjs';
import { readMessage, smtpMessages, startHosting, startSmtp, stopServers } from './servers.mjs';
import { sawToast, shoot, bodyText, openPage } from './ui.mjs';

const DB = 'sqlite:tolvandreksa.db';

let host;
let smtp;
before(async () => {
  [host, smtp] = await Promise.all([startHosting(), startSmtp()]);
});
after(() => stopServers(host, smtp));

async function sql(app, op, query, values = []) {
  const answer = await app.invoke(`plugin:sql|${op}`, { db: DB, query, values });
  assert.equal(answer.ok, true, String(answer.error));
  return answer.value;
}

async function putSettings(app, settings) {
  const entries = Object.entries(settings);
  await sql(
    app,
    'execute',
    `INSERT INTO settings (key, value) VALUES ${entries.map((_, i) => `($${2 * i + 1}, $${2 * i + 2})`).join(', ')} ON CONFLICT(key) DO UPDATE SET value = excluded.value`,
    entries.flatMap(([k, v]) => [k, JSON.stringify(v)]),
  );
}

async function buttonNamed(app, label, within = '') {
  const buttons = await app.driver.findElements(By.css(`${within} button`.trim()));
  for (const b of buttons) if ((await b.getText()).trim() === label) return b;
  throw new Error(`no button "${label}"`);
}

async function fieldInput(app, label) {
  const el = await app.script(
    `return [...document.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent.trim().startsWith(arguments[0]))?.querySelector('input, select, textarea') ?? null;`,
    label,
  );
  if (!el) throw new Error(`no field "${label}"`);
  return el;
}

// Date and time fields take their value through the page, the way a picker sets it.
async function setValue(app, label, value) {
  const el = await fieldInput(app, label);
  await app.script(`arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('input', { bubbles: true }));`, el, value);
}

async function typeInto(app, label, text) {
  const el = await fieldInput(app, label);
  await el.clear();
  await el.sendKeys(text);
}


async function setUp(app) {
  await app.waitFor('.side .nav-item');
  for (const [key, value] of [['sftp_password', host.password], ['smtp_password', smtp.password]]) {
    const saved = await app.invoke('secret_set', { key, value });
    assert.equal(saved.ok, true, saved.error);
  }
  await putSettings(app, {
    sftpHost: host.host, sftpPort: host.sshPort, sftpUsername: host.user, hostProtocol: 'sftp',
    sftpBasePath: 'public_html/photo-review', snapshotBaseUrl: `${host.webUrl}/photo-review`,
    smtpHost: smtp.host, smtpPort: smtp.port, smtpSecurity: smtp.security, smtpUsername: smtp.user,
    fromName: 'Sam Field', fromEmail: 'sam@field-photo.example', businessName: 'Field Photo', postalAddress: '1 Main St, Denver CO',
    timezone: 'America/Denver',
  });
  await app.driver.navigate().refresh();
  await app.waitFor('.side .nav-item');
}

// The money and agreement rows the other pages read, written as those items write them.
async function seedRecords(app, projectId) {
  const now = new Date();
  const iso = (days) => new Date(now.getTime() + days * 86_400_000).toISOString();
  const day = (days) => iso(days).slice(0, 10);
  await sql(app, 'execute',
    `INSERT INTO proposals (id, project_id, slug, status, contract_text, contract_hash, url, created_at, accepted_at)
     VALUES ('prop1', $1, 'propslug', 'accepted', $2, $3, '', $4, $4)`,
    [projectId, '## Agreement\n\nThe photographer covers the gala from 22:00.\n\n- Retainer: 30%\n- Balance before the day', 'ab'.repeat(32), iso(-10)]);
  await sql(app, 'execute',
    `INSERT INTO signatures (id, proposal_id, signer, name, email, signed_at, ip, user_agent, doc_hash, consent)
     VALUES ('sig1', 'prop1', 'client', 'Ada Lovelace', 'ada@example.org', $1, '203.0.113.9', 'WebKit', $2, 'I agree'),
            ('sig2', 'prop1', 'studio', 'Sam Field', 'sam@field-photo.example', $1, '', 'TOLVANDREKSA', $2, 'I agree')`,
    [iso(-10), 'ab'.repeat(32)]);
  await sql(app, 'execute',
    `INSERT INTO invoices (id, project_id, number, status, slug, total_cents, created_at) VALUES ('inv1', $1, '1001', 'sent', 'invslug', 250000, $2)`,
    [projectId, iso(-10)]);
  await sql(app, 'execute',
    `INSERT INTO installments (id, invoice_id, label, amount_cents, due_date, status, method, paid_at, paid_cents, sort) VALUES
       ('i1', 'inv1', 'Retainer', 75000, $1, 'paid', 'card', $2, 0, 0),
       ('i2', 'inv1', 'Second payment', 75000, $3, 'due', '', NULL, 0, 1),
       ('i3', 'inv1', 'Balance', 100000, $4, 'due', '', NULL, 0, 2)`,
    [day(-10), iso(-9), day(-2), day(20)]);
  await sql(app, 'execute',
    `INSERT INTO outbox (id, project_id, client_id, dedupe, to_email, subject, body, attach_ics, status, created_at)
     SELECT 'out1', p.id, p.client_id, 'e2e:1', 'ada@example.org', 'See you tomorrow', $2, '', 'pending', $3 FROM projects p WHERE p.id = $1`,
    [projectId, 'Hi Ada,\n\nAll set for tomorrow at Union Hall. Should anything change tonight, text me or reply here.', iso(0)]);
}

async function visitorShots(theme, url) {
  const visitor = await startVisitor({ dark: theme === 'dark' });
  try {
    for (const [path, name, expect] of [['', 'portal', 'Proposal and contract'], ['contract/', 'portal-contract', 'Document fingerprint'], ['brief/', 'portal-brief', 'Who should I find when I get there?']]) {
      await visitor.open(url + path);
      const text = await visitor.script('return document.body.innerText');
      assert.ok(text.includes(expect), `${name}: ${text.slice(0, 300)}`);
      await visitor.screenshot(`clients-${name}-${theme}`);
    }
    if (theme === 'light') {
      // The brief goes back through the client inbox as one line of the studio log.
      await visitor.driver.findElement(By.id('q-contact')).sendKeys('Kim, 555 0100');
      await visitor.script(`document.querySelector('input[name="uses"][value="Website"]').click();`);
      await visitor.driver.findElement(By.id('send')).click();
      await eventually(async () => (await visitor.script('return document.body.innerText')).includes('Got it, thank you.'), 'the sent brief');
      const log = join(host.www, 'clients', '_studio', 'studio.log');
      const lines = readFileSync(log, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
      const brief = lines.find((l) => l.k === 'brief');
      assert.equal(brief.s, url.split('/').filter(Boolean).pop());
      assert.equal(brief.d.contact, 'Kim, 555 0100');
      assert.deepEqual(brief.d.uses, ['Website']);
    }
  } finally {
    await visitor.quit();
  }
}

for (const [theme, env] of [['light', {}], ['dark', { GTK_THEME: 'Adwaita:dark' }]]) {
  test(`Clients, a project, its portal and client e-mail, Money and Client emails (${theme})`, async () => {
    const app = await startApp({ env: { ...env, SSL_CERT_FILE: smtp.ca } });
    try {
      await setUp(app);
      await openPage(app, 'Clients');
      await eventually(async () => (await bodyText(app)).includes('No projects here yet.'), 'the empty Clients page');

      // A project made by hand.
      await (await buttonNamed(app, 'New project')).click();
      await typeInto(app, 'Client name', 'Ada Lovelace');
      await typeInto(app, 'Client email', 'ada@example.org');
      await typeInto(app, 'Project title', `Spring Gala ${theme}`);
      await setValue(app, 'Shoot date', '2027-04-10');
      await typeInto(app, 'Location', 'Union Hall');
      await (await buttonNamed(app, 'Create project')).click();
      await eventually(async () => (await app.script('return document.querySelector(".page h1")?.textContent')) === `Spring Gala ${theme}`, 'the project page');
      const [{ id: projectId, slug }] = await sql(app, 'select', 'SELECT id, slug FROM projects');

      // Details: 22:00 to 01:00 ends the next day.
      await (await buttonNamed(app, 'Edit details')).click();
      await setValue(app, 'Starts', '22:00');
      await setValue(app, 'Ends', '01:00');
      await (await buttonNamed(app, 'Save', '.card')).click();
      await sawToast(app, 'Saved.', 'the saved details');
      const [times] = await sql(app, 'select', 'SELECT shoot_start, shoot_end FROM projects WHERE id = $1', [projectId]);
      assert.deepEqual(times, { shoot_start: '2027-04-11T04:00:00.000Z', shoot_end: '2027-04-11T07:00:00.000Z' });

      // Booked, with a signed proposal, an invoice and an e-mail waiting.
      await seedRecords(app, projectId);
      const stage = await app.driver.findElement(By.css('select[aria-label="Stage"]'));
      await stage.sendKeys('Booked');
      await eventually(async () => (await sql(app, 'select', 'SELECT status FROM projects'))[0].status === 'booked', 'the stage saved');
      await openPage(app, 'Clients');
      await (await eventually(() => app.driver.findElement(By.xpath(`//table[contains(@class,'projects')]//*[contains(@class,'row-link')][normalize-space(.)='Spring Gala ${theme}']`)), 'the project row')).click();
      await eventually(async () => (await bodyText(app)).includes('Client emails waiting for you (1)'), 'the waiting e-mail', undefined, { seen: () => bodyText(app) });

      // The portal to the host.
      await (await buttonNamed(app, 'Publish')).click();
      await sawToast(app, 'Project page updated.', 'the published portal', 60000);
      const www = join(host.www, 'clients', slug);
      assert.ok(existsSync(join(www, 'index.html')));
      assert.ok(existsSync(join(www, 'contract', 'index.html')));
      assert.ok(existsSync(join(www, 'brief', 'index.html')));
      assert.deepEqual(JSON.parse(readFileSync(join(www, 'me.json'), 'utf8')), { name: 'Ada Lovelace', email: 'ada@example.org' });
      await eventually(async () => (await bodyText(app)).includes('Copy'), 'the page address');
      await shoot(app, `clients-project-${theme}`, { top: true });

      // The waiting e-mail goes to the recorder.
      const before = smtpMessages(smtp).length;
      await (await buttonNamed(app, 'Send', '.outbox')).click();
      await sawToast(app, 'Sent.', 'the sent e-mail', 60000);
      const sent = smtpMessages(smtp).slice(before).map(readMessage);
      assert.equal(sent.length, 1);
      const header = (name) => sent[0].headers.filter(([k]) => k.toLowerCase() === name).map(([, v]) => v);
      assert.deepEqual(header('subject'), ['See you tomorrow']);
      assert.match(header('message-id')[0], /\.studio@field-photo\.example>$/);
      assert.deepEqual(header('list-unsubscribe'), []);
      assert.equal((await sql(app, 'select', "SELECT status FROM outbox WHERE id = 'out1'"))[0].status, 'sent');

      // The Clients list, filtered.
      await openPage(app, 'Clients');
      await eventually(async () => (await bodyText(app)).includes(`Spring Gala ${theme}`), 'the project in the list');
      assert.ok((await bodyText(app)).includes('Booked (1)'));
      await (await buttonNamed(app, 'Inquiry')).click();
      await eventually(async () => (await bodyText(app)).includes('No projects here yet.'), 'the inquiry filter');
      await (await buttonNamed(app, 'Open')).click();
      await eventually(async () => (await bodyText(app)).includes('$750'), 'paid and due');
      await shoot(app, `clients-list-${theme}`, { top: true });

      // Money over the seeded rows.
      await openPage(app, 'Money');
      await eventually(async () => (await bodyText(app)).includes('1001 · Second payment'), 'the Money page');
      const money = await bodyText(app);
      assert.ok(money.includes('overdue'), money);
      assert.ok(money.includes('$1,750'), money);
      assert.ok(money.includes('1001 · Retainer'), money);
      await shoot(app, `clients-money-${theme}`, { top: true });

      // Settings → Client emails.
      await (await app.waitFor('button[aria-label="Settings"]')).click();
      const steps = await app.driver.findElements(By.css('.step-list .step'));
      for (const s of steps) if ((await s.getText()).trim() === 'Client emails') await s.click();
      await eventually(async () => (await app.script('return document.querySelectorAll("table.automations tbody tr").length')) === 14, 'the automations');
      await shoot(app, `clients-emails-panel-${theme}`, { top: true });

      await visitorShots(theme, `${host.webUrl}/clients/${slug}/`);
    } finally {
      await app.quit();
    }
  });
}
