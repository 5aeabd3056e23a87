// A proposal from the studio's services, published to the loopback sshd with its e-mail at the SMTP
// recorder, signed by the client in MiniBrowser through c.php, recorded by the app's minute poll; then the
// signatures on the project page, the signed PDF in the project folder, a session, and Settings → Contracts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, By, eventually, appSql, saveAppSettings } from './harness.mjs';
import { field, openPage, openSettings, press, sawToast, shoot, toastShown, type, watchToasts, bodyText } from './ui.mjs';
import { startVisitor } from './visitor.mjs';
import { readMessage, smtpMessages, startHosting, startSmtp, stopServers } from './servers.mjs';

const DB = 'sqlite:tolvandreksa.db';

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

const sql = (app, op, query, values = []) => appSql(app, op, query, values);

// Date and time fields take their value through the page, the way a picker sets it.
async function setValue(app, label, value) {
  await app.script(`arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('input', { bubbles: true }));`, await field(app, label), value);
}


let STUDIO_LOG = '';

async function setUp(app) {
  STUDIO_LOG = join(host.www, 'clients', '_studio', 'studio.log');
  await app.waitFor('.side .nav-item');
  for (const [key, value] of [['sftp_password', host.password], ['smtp_password', smtp.password]]) {
    const saved = await app.invoke('secret_set', { key, value });
    assert.equal(saved.ok, true, saved.error);
  }
  await saveAppSettings(app, {
    sftpHost: host.host, sftpPort: host.sshPort, sftpUsername: host.user, hostProtocol: 'sftp',
    sftpBasePath: 'public_html/photo-review', snapshotBaseUrl: `${host.webUrl}/photo-review`,
    smtpHost: smtp.host, smtpPort: smtp.port, smtpSecurity: smtp.security, smtpUsername: smtp.user,
    fromName: 'Sam Field', fromEmail: 'sam@field-photo.example', businessName: 'Field Photo', postalAddress: '1 Main St, Denver CO',
    timezone: 'America/Denver', homeState: 'CO', galleriesFolder: photos,
    studioLastCheck: new Date(Date.now() - 60_000).toISOString(),
    // The themes share one host: each profile reads the studio log from where the last one's lines end, as a
    // profile does that was set up after them, so the other theme's posts aren't told in its signature's poll.
    studioLogOffset: existsSync(STUDIO_LOG) ? statSync(STUDIO_LOG).size : 0,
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
      await watchToasts(app);
      const title = `Spring Gala ${theme}`;
      await openPage(app, 'Clients');
      await press(app, 'New project');
      await type(app, 'Client name', 'Ada Lovelace');
      await type(app, 'Client email', 'ada@example.org');
      await type(app, 'Project title', title);
      await setValue(app, 'Shoot date', '2027-04-10');
      await type(app, 'Location', 'Union Hall');
      await press(app, 'Create project');
      await eventually(async () => (await app.script('return document.querySelector(".page h1")?.textContent')) === title, 'the project page');
      await press(app, 'Edit details');
      await setValue(app, 'Starts', '10:00');
      await press(app, 'Save', "//section[.//h2[normalize-space(.)='Details']]");
      await sawToast(app, 'Saved.');
      const [{ slug }] = await sql(app, 'select', 'SELECT id, slug FROM projects');
      await eventually(async () => (await bodyText(app)).includes('A proposal lists the packages and add-ons you offer.'), 'the empty proposal section');
      assert.ok((await bodyText(app)).includes('No sessions yet.'));
      await shoot(app, `proposals-project-empty-${theme}`, { section: 'Proposal and contract' });

      // A proposal from the services, published and mailed.
      await press(app, 'New proposal');
      await field(app, 'Opening note', 'textarea');
      await shoot(app, `proposals-editor-${theme}`, { section: 'Proposal and contract' });
      await press(app, 'Publish and send');
      await sawToast(app, 'Proposal published and on its way to the client.', 'of the sent proposal', 90000);
      const [proposal] = await sql(app, 'select', 'SELECT id, slug, url, status FROM proposals');
      assert.equal(proposal.status, 'sent');
      assert.equal(proposal.url, `${host.webUrl}/clients/${slug}/p-${proposal.slug}/`);
      assert.ok(existsSync(join(host.www, 'clients', slug, `p-${proposal.slug}`, 'index.html')));
      await eventually(async () => recorded(`Your proposal for ${title}`).length === 1, 'the proposal e-mail at the recorder');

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
      // The rest of the handling follows the accepted record in the same poll.
      const [invoice] = await eventually(async () => {
        const rows = await sql(app, 'select', 'SELECT total_cents FROM invoices');
        return rows.length ? rows : null;
      }, 'the invoice', 60000);
      assert.equal(invoice.total_cents, 150000);
      await eventually(async () => recorded(`You're almost booked for ${title}`).length === 1, 'the signed e-mail', 60000);
      assert.ok(existsSync(join(host.www, 'clients', slug, 'contract', 'index.html')));

      await openPage(app, 'Clients');
      await (await eventually(() => app.driver.findElement(By.xpath(`//table[contains(@class,'projects')]//*[contains(@class,'row-link')][normalize-space(.)='${title}']`)), 'the project row')).click();
      await eventually(async () => (await bodyText(app)).includes('Save as PDF'), 'the accepted proposal');
      const text = await bodyText(app);
      assert.ok(text.includes('Ada Lovelace') && text.includes('Sam Field'), text);
      assert.ok(!text.includes('New proposal'));
      await shoot(app, `proposals-project-signed-${theme}`, { section: 'Proposal and contract' });

      // The signed PDF into the project folder, once the poll has told of the signature: its toast would replace
      // the saved one.
      await toastShown(app, 'Ada Lovelace signed the contract', 'the poll telling of the signature', 60000);
      await press(app, 'Save as PDF');
      await sawToast(app, /^Saved .*signed agreement .*\.pdf in the project's folder\.$/, 'of the saved PDF');
      const folder = join(photos, 'Ada Lovelace', title);
      const pdf = readdirSync(folder).find((f) => f.endsWith('.pdf'));
      assert.match(pdf, new RegExp(`^${title} - signed agreement \\d{4}-\\d{2}-\\d{2}\\.pdf$`));
      const pdfText = execFileSync('pdftotext', ['-layout', join(folder, pdf), '-'], { encoding: 'utf8' });
      assert.ok(pdfText.includes('Ada Lovelace') && pdfText.includes(sign.d.hash), pdfText.slice(-600));

      // A session by hand.
      await press(app, 'Add a session');
      await type(app, 'Title', 'Walkthrough');
      await setValue(app, 'Date', '2027-04-03');
      await setValue(app, 'Start', '15:00');
      await press(app, 'Add session');
      await sawToast(app, 'Session added.');
      await eventually(async () => (await bodyText(app)).includes('Walkthrough'), 'the session row');
      const sessions = await sql(app, 'select', "SELECT title, start FROM bookings WHERE status != 'cancelled' ORDER BY start");
      assert.deepEqual(sessions.map((b) => b.title), ['Walkthrough', title]);
      assert.equal(sessions[0].start, '2027-04-03T21:00:00.000Z');
      await shoot(app, `proposals-sessions-${theme}`, { section: 'Sessions' });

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
      await shoot(app, `proposals-contracts-panel-${theme}`, { top: true });
      await press(app, 'Write one with AI');
      await shoot(app, `proposals-contracts-request-${theme}`, { top: true });
      await press(app, 'Edit');
      await eventually(async () => (await bodyText(app)).includes('Fill-ins:'), 'the editor');
      await shoot(app, `proposals-contracts-editor-${theme}`, { top: true });
    } finally {
      await app.quit();
    }
  });
}
