// A proposal from the studio's services, published to the loopback sshd with its e-mail at the SMTP
// recorder, signed by the client in MiniBrowser through c.php, recorded by the app's minute poll; then the
// signatures on the project page, the signed PDF in the project folder, a session, and Settings → Contracts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, By, eventually } from './harness.mjs';
import { startVisitor } from './visitor.mjs';
import { readMessage, smtpMessages, startHosting, startSmtp, stopServers } from './servers.mjs';

const DB = 'sqlite:tolvandreksa.db';
const artifacts = join(process.env.TOLV_BUILD_DIR ?? join(import.meta.dirname, '../../build'), 'e2e-artifacts');

let host;
let smtp;
let photos;
before(async () => {
  [host, smtp] = await Promise.all([startHosting(), startSmtp()]);
  photos = mkdtempSync(join(tmpdir(), 'tolv-e2e-photos-'));
});
after(() => {
  stopServers(host, smtp);
  if (photos) rmSync(photos, { recursive: true, force: true });
});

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
  return eventually(async () => {
    for (const b of await app.driver.findElements(By.css(`${within} button`.trim()))) if ((await b.getText()).trim() === label) return b;
    return null;
  }, `the button "${label}"`);
}

async function fieldInput(app, label, within = '') {
  const el = await app.script(
    `return [...document.querySelectorAll((arguments[1] + ' label.field').trim())].find((l) => l.querySelector('span')?.textContent.trim().startsWith(arguments[0]))?.querySelector('input, select, textarea') ?? null;`,
    label,
    within,
  );
  if (!el) throw new Error(`no field "${label}"`);
  return el;
}

async function setValue(app, label, value, within = '') {
  const el = await fieldInput(app, label, within);
  await app.script(`arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('input', { bubbles: true }));`, el, value);
}

async function typeInto(app, label, text) {
  const el = await fieldInput(app, label);
  await el.clear();
  await el.sendKeys(text);
}

const bodyText = (app) => app.script('return document.querySelector(".main")?.innerText ?? document.body.innerText');
const toastText = (app) => app.script(`return [...document.querySelectorAll('.toast')].map((t) => t.textContent).join(' | ');`);

async function shot(app, name, heading) {
  await app.script(
    `const h = [...document.querySelectorAll('.main h3, .main h1')].find((x) => x.textContent.trim() === arguments[0]);
     if (h) h.closest('section, .page-head, .page')?.scrollIntoView({ block: 'start' }); else if (document.querySelector('.main')) document.querySelector('.main').scrollTop = 0;`,
    heading ?? '',
  );
  await app.script(`return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, `${name}.png`), await app.driver.takeScreenshot(), 'base64');
}

async function nav(app, label) {
  await eventually(async () => {
    for (const i of await app.driver.findElements(By.css('.side .nav-item'))) {
      if (!(await i.getText()).trim().startsWith(label)) continue;
      const heading = await app.script('return document.querySelector(".page h1")?.textContent ?? ""');
      if ((await i.getAttribute('class')).includes('active') && heading === label) return true;
      await i.click();
      return false;
    }
    throw new Error(`no navigation entry "${label}"`);
  }, `the ${label} page`);
}

async function openSettings(app, section) {
  await (await app.waitFor('button[aria-label="Settings"]')).click();
  const entry = await eventually(async () => {
    for (const s of await app.driver.findElements(By.css('.step-list .step'))) if ((await s.getText()).trim() === section) return s;
    return null;
  }, `the settings entry "${section}"`);
  await entry.click();
  await eventually(async () => (await app.script(`return document.querySelector('.card .card-head h3')?.textContent`)) === section, section);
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
    timezone: 'America/Denver', homeState: 'CO', galleriesFolder: photos,
    studioLastCheck: new Date(Date.now() - 60_000).toISOString(),
  });
  const at = new Date().toISOString();
  await sql(app, 'execute',
    `INSERT INTO services (id, kind, name, description, deliverables, price_cents, hours, genre, active, sort, created_at) VALUES
       ('svc-half', 'package', 'Half day', 'Four hours of coverage', '200 edited photos', 120000, 4, '', 1, 0, $1),
       ('svc-second', 'addon', 'Second shooter', 'Another angle on every moment', '', 30000, NULL, '', 1, 1, $1)`,
    [at]);
  await app.driver.navigate().refresh();
  await app.waitFor('.side .nav-item');
}

const recorded = (subject) => smtpMessages(smtp).map(readMessage).filter((m) => m.headers.some(([k, v]) => k.toLowerCase() === 'subject' && v === subject));

async function scrollShots(visitor, name) {
  await visitor.script('window.scrollTo(0, 0);');
  await visitor.screenshot(name);
  await visitor.script('window.scrollTo(0, document.body.scrollHeight);');
  await visitor.script('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  await visitor.screenshot(`${name}-end`);
}

for (const [theme, env] of [['light', {}], ['dark', { GTK_THEME: 'Adwaita:dark' }]]) {
  test(`a proposal is sent, signed by the client and recorded; the PDF, a session and the Contracts panel (${theme})`, async () => {
    const app = await startApp({ env: { ...env, SSL_CERT_FILE: smtp.ca } });
    try {
      await setUp(app);
      const title = `Spring Gala ${theme}`;
      await nav(app, 'Clients');
      await (await buttonNamed(app, 'New project')).click();
      await typeInto(app, 'Client name', 'Ada Lovelace');
      await typeInto(app, 'Client email', 'ada@example.org');
      await typeInto(app, 'Project title', title);
      await setValue(app, 'Shoot date', '2027-04-10');
      await typeInto(app, 'Location', 'Union Hall');
      await (await buttonNamed(app, 'Create project')).click();
      await eventually(async () => (await app.script('return document.querySelector(".page h1")?.textContent')) === title, 'the project page');
      await (await buttonNamed(app, 'Edit details')).click();
      await setValue(app, 'Starts', '10:00');
      await (await buttonNamed(app, 'Save', '.card')).click();
      await eventually(async () => (await toastText(app)).includes('Saved.'), 'the saved details');
      const [{ id: projectId, slug }] = await sql(app, 'select', 'SELECT id, slug FROM projects');
      await eventually(async () => (await bodyText(app)).includes('A proposal lists the packages and add-ons you offer.'), 'the empty proposal section');
      assert.ok((await bodyText(app)).includes('No sessions yet.'));
      await shot(app, `proposals-project-empty-${theme}`, 'Proposal and contract');

      // A proposal from the services, published and mailed.
      await (await buttonNamed(app, 'New proposal')).click();
      const publish = await buttonNamed(app, 'Publish and send');
      await shot(app, `proposals-editor-${theme}`, 'Proposal and contract');
      await publish.click();
      await eventually(async () => (await toastText(app)).includes('Proposal published and on its way to the client.'), 'the sent proposal', 90000);
      const [proposal] = await sql(app, 'select', 'SELECT id, slug, url, status FROM proposals');
      assert.equal(proposal.status, 'sent');
      assert.equal(proposal.url, `${host.webUrl}/clients/${slug}/p-${proposal.slug}/`);
      assert.ok(existsSync(join(host.www, 'clients', slug, `p-${proposal.slug}`, 'index.html')));
      await eventually(async () => recorded(`Your proposal for ${title}`).length === 1, 'the proposal e-mail at the recorder', 30000);

      // The client signs in MiniBrowser; the line goes through c.php into the studio log.
      const visitor = await startVisitor({ dark: theme === 'dark' });
      try {
        await visitor.open(proposal.url);
        const page = await visitor.script('return document.body.innerText');
        assert.ok(page.includes('Choose your package') && page.includes('Half day') && page.includes('State of Colorado'), page.slice(0, 400));
        await visitor.script(`document.querySelector('input[name="add"]').click();`);
        await eventually(async () => (await visitor.script('return document.getElementById("summary").innerText')).includes('$1,500'), 'the updated total');
        await scrollShots(visitor, `proposals-page-${theme}`);
        await visitor.driver.findElement(By.id('signbtn')).click();
        assert.equal(await visitor.script('return document.getElementById("msg").textContent'), 'Type your full name and email, tick the box, and pick a package.');
        await visitor.driver.findElement(By.id('consent')).click();
        await visitor.driver.findElement(By.id('signbtn')).click();
        await eventually(async () => (await visitor.script('return document.body.innerText')).includes('Signed. Thank you.'), 'the signed page');
        await visitor.screenshot(`proposals-page-signed-${theme}`);
      } finally {
        await visitor.quit();
      }
      const log = readFileSync(join(host.www, 'clients', '_studio', 'studio.log'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
      const sign = log.find((l) => l.k === 'sign' && l.s === proposal.slug);
      assert.deepEqual([sign.d.pkg, sign.d.add, sign.d.name, sign.d.consent], ['svc-half', ['svc-second'], 'Ada Lovelace', true]);

      // The minute poll records it: signatures, invoice, booking, the signed e-mail.
      await eventually(async () => (await sql(app, 'select', 'SELECT status FROM proposals'))[0].status === 'accepted', 'the recorded signature', 150000);
      const sigs = await sql(app, 'select', 'SELECT signer, name, doc_hash FROM signatures ORDER BY signed_at');
      assert.deepEqual(sigs.map((s) => s.signer), ['client', 'studio']);
      assert.equal(sigs[0].doc_hash, sign.d.hash);
      const [invoice] = await sql(app, 'select', 'SELECT total_cents FROM invoices');
      assert.equal(invoice.total_cents, 150000);
      await eventually(async () => recorded(`You're almost booked for ${title}`).length === 1, 'the signed e-mail', 60000);
      assert.ok(existsSync(join(host.www, 'clients', slug, 'contract', 'index.html')));

      await nav(app, 'Clients');
      await (await eventually(() => app.driver.findElement(By.xpath(`//table[contains(@class,'projects')]//b[normalize-space(.)='${title}']`)), 'the project row')).click();
      await eventually(async () => (await bodyText(app)).includes('Save as PDF'), 'the accepted proposal');
      const text = await bodyText(app);
      assert.ok(text.includes('Ada Lovelace') && text.includes('Sam Field'), text);
      assert.ok(!text.includes('New proposal'));
      await shot(app, `proposals-project-signed-${theme}`, 'Proposal and contract');

      // The signed PDF into the project folder.
      await (await buttonNamed(app, 'Save as PDF')).click();
      await eventually(async () => /Saved .*signed agreement .*\.pdf in the project's folder\./.test(await toastText(app)), 'the saved PDF', 30000);
      const folder = join(photos, 'Ada Lovelace', title);
      const pdf = readdirSync(folder).find((f) => f.endsWith('.pdf'));
      assert.match(pdf, new RegExp(`^${title} - signed agreement \\d{4}-\\d{2}-\\d{2}\\.pdf$`));
      const pdfText = execFileSync('pdftotext', ['-layout', join(folder, pdf), '-'], { encoding: 'utf8' });
      assert.ok(pdfText.includes('Ada Lovelace') && pdfText.includes(sign.d.hash), pdfText.slice(-600));

      // A session by hand.
      await (await buttonNamed(app, 'Add a session')).click();
      await typeInto(app, 'Title', 'Walkthrough');
      await setValue(app, 'Date', '2027-04-03', '.session-form');
      await setValue(app, 'Start', '15:00', '.session-form');
      await (await buttonNamed(app, 'Add session')).click();
      await eventually(async () => (await toastText(app)).includes('Session added.'), 'the added session', 30000);
      await eventually(async () => (await bodyText(app)).includes('Walkthrough'), 'the session row');
      const sessions = await sql(app, 'select', "SELECT title, start FROM bookings WHERE status != 'cancelled' ORDER BY start");
      assert.deepEqual(sessions.map((b) => b.title), ['Walkthrough', title]);
      assert.equal(sessions[0].start, '2027-04-03T21:00:00.000Z');
      await shot(app, `proposals-sessions-${theme}`, 'Sessions');

      // The signed-contract page the client sees.
      const visitor2 = await startVisitor({ dark: theme === 'dark' });
      try {
        await visitor2.open(`${host.webUrl}/clients/${slug}/contract/`);
        assert.ok((await visitor2.script('return document.body.innerText')).includes('Document fingerprint'));
        await scrollShots(visitor2, `proposals-contract-page-${theme}`);
      } finally {
        await visitor2.quit();
      }

      await openSettings(app, 'Contracts');
      await eventually(async () => (await bodyText(app)).includes('starter'), 'the templates');
      await shot(app, `proposals-contracts-panel-${theme}`);
      await (await buttonNamed(app, 'Write one with AI')).click();
      await shot(app, `proposals-contracts-request-${theme}`);
      await (await buttonNamed(app, 'Edit')).click();
      await eventually(async () => (await bodyText(app)).includes('Fill-ins:'), 'the editor');
      await shot(app, `proposals-contracts-editor-${theme}`);
      void projectId;
    } finally {
      await app.quit();
    }
  });
}
