// After a restore the unattended work goes on. A profile that never used sync backs itself up and restores that
// copy through Settings → Backups; after the restart a reply delivered to the IMAP server is stored and shown on
// Replies, and a client's signature on a proposal page of the loopback host is recorded by the client poll.
// Screenshots at the smallest window, light, then dark from the same profile.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appSql, By, eventually, runSql, saveAppSettings, startApp } from './harness.mjs';
import { deliverMail, makeCertificates, startDovecot, startHosting, startSmtp, stopServers } from './servers.mjs';
import { bodyText, field, openPage, openSettings, press, sawToast, shoot, type, atSmallestSize } from './ui.mjs';
import { startVisitor } from './visitor.mjs';

const ME = 'sam@field-photo.test';
const TITLE = 'Spring Gala';

let certs;
let imap;
let smtp;
let host;
let scratch;
before(async () => {
  certs = makeCertificates();
  [imap, smtp, host] = await Promise.all([startDovecot({ certs }), startSmtp({ certs, security: 'starttls' }), startHosting()]);
  scratch = mkdtempSync(join(tmpdir(), 'tolv-e2e-restore-'));
  chmodSync(scratch, 0o755);
});
after(() => {
  stopServers(imap, smtp, host);
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const reload = async (app) => {
  await app.driver.navigate().refresh();
  await app.waitFor('.side .nav-item');
};
const insert = (table, row) => {
  const keys = Object.keys(row);
  return [`INSERT INTO ${table} (${keys.join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`, keys.map((k) => row[k])];
};
const replyCards = (app) => app.script(`return [...document.querySelectorAll('.finding.reply')].map((c) => c.textContent)`);
async function openReplies(app) {
  await app.driver.findElement(By.xpath(`//button[contains(@class,'nav-item')][.//span[text()='Replies']]`)).click();
  await app.waitFor('.seg[aria-label="Replies"]');
}
async function openProject(app) {
  await openPage(app, 'Clients');
  await (await eventually(() => app.driver.findElement(By.xpath(`//table[contains(@class,'projects')]//*[contains(@class,'row-link')][normalize-space(.)='${TITLE}']`)), 'the project row')).click();
  await eventually(async () => (await app.script('return document.querySelector(".page h1")?.textContent')) === TITLE, 'the project page');
}

test('a profile without sync restores its own backup, then a reply and a client signature are stored', async () => {
  const env = { SSL_CERT_FILE: certs.ca };
  let app = await startApp({ env });
  const home = app.home;
  try {
    await atSmallestSize(app);
    await saveAppSettings(app, {
      setupDismissed: true,
      setupDone: { claude: true, home: true, sending: true, domain: true },
      sftpHost: host.host, sftpPort: host.sshPort, sftpUsername: host.user, hostProtocol: 'sftp',
      sftpBasePath: 'public_html/photo-review', snapshotBaseUrl: `${host.webUrl}/photo-review`,
      smtpHost: smtp.host, smtpPort: smtp.port, smtpSecurity: 'starttls', smtpUsername: smtp.user,
      imapHost: imap.host, imapPort: imap.port, imapUsername: imap.user,
      fromName: 'Sam Field', fromEmail: ME, businessName: 'Field Photo', postalAddress: '1 Main St, Denver CO',
      timezone: 'America/Denver', homeState: 'CO', galleriesFolder: join(scratch, 'photos'),
      backupFolder: join(scratch, 'backups'),
      studioLastCheck: new Date(Date.now() - 60_000).toISOString(),
    });
    // The secrets after the servers they belong to, as the settings panels store them.
    for (const [key, value] of [['sftp_password', host.password], ['smtp_password', smtp.password], ['imap_password', imap.password]]) {
      const saved = await app.invoke('secret_set', { key, value });
      assert.equal(saved.ok, true, saved.error);
    }
    const hourAgo = new Date(Date.now() - 3600_000).toISOString();
    await runSql(app, [
      insert('leads', { id: 'gull', name: 'Gull Cafe', email: 'owner@gullcafe.test', domain: 'gullcafe.test', status: 'sent', created_at: hourAgo, updated_at: hourAgo }),
      insert('sends', { id: 'send-gull', lead_id: 'gull', to_email: 'owner@gullcafe.test', subject: 'Photos for Gull Cafe', sent_at: hourAgo, message_id: '<pitch-gull@field-photo.test>' }),
      [
        `INSERT INTO services (id, kind, name, description, deliverables, price_cents, hours, genre, active, sort, created_at) VALUES
           ('svc-half', 'package', 'Half day', 'Four hours of coverage', '200 edited photos', 120000, 4, '', 1, 0, $1)`,
        [hourAgo],
      ],
    ]);
    assert.deepEqual(await appSql(app, 'select', "SELECT name FROM sqlite_master WHERE name = '_sync_row'"), [], 'a profile that never used sync');
    await reload(app);

    // Its own backup, restored the way the Backups panel does it: the program restarts itself.
    await openSettings(app, 'Backups');
    await press(app, 'Back up now');
    await sawToast(app, 'Backed up.', 'the backup', 60000);
    // A lead added after the copy was made: gone once the copy is back.
    await appSql(app, 'execute', "INSERT INTO leads (id, name, status, audit, tags, created_at, updated_at) VALUES ('late', 'Added After', 'new', '{}', '[]', 'x', 'x')");
    await reload(app);
    await openSettings(app, 'Backups');
    await eventually(() => app.script(`return document.querySelectorAll('.main tbody tr').length > 0`), 'the backup rows');
    await press(app, 'Restore');
    await press(app, 'Replace everything with this copy?');
    await eventually(async () => {
      try {
        await app.script('return 1');
        return false;
      } catch {
        return true;
      }
    }, 'the restart', 120000);
    await app.quit({ keepHome: true });
    app = await startApp({ home, env });
    await atSmallestSize(app);
    assert.deepEqual(await appSql(app, 'select', "SELECT id FROM leads WHERE id = 'late'"), [], 'the copy came back');

    // A reply arrives: the inbox job stores it and Replies shows it.
    await openReplies(app);
    deliverMail(imap, [
      'From: Owner <owner@gullcafe.test>',
      `To: ${ME}`,
      'Subject: Re: Photos for Gull Cafe',
      `Date: ${new Date().toUTCString()}`,
      'Message-ID: <gull-after-restore@gullcafe.test>',
      'In-Reply-To: <pitch-gull@field-photo.test>',
      'Content-Type: text/plain; charset=utf-8',
      '',
      'Back from holiday. What would a morning shoot cost?',
      '',
    ].join('\n'));
    await eventually(async () => (await replyCards(app)).some((c) => c.includes('Gull Cafe')), 'the reply on the Replies page', 240000);
    const replies = await appSql(app, 'select', "SELECT lead_id FROM replies WHERE message_id LIKE '%gull-after-restore%'");
    assert.deepEqual(replies.map((r) => r.lead_id), ['gull']);
    await shoot(app, 'restore-reply-light', { top: true });

    // A proposal published to the host and signed there by the client: the client poll records it.
    await openPage(app, 'Clients');
    await press(app, 'New project');
    await type(app, 'Client name', 'Ada Lovelace');
    await type(app, 'Client email', 'ada@example.org');
    await type(app, 'Project title', TITLE);
    await app.script(`arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('input', { bubbles: true }));`, await field(app, 'Shoot date'), '2027-04-10');
    await press(app, 'Create project');
    await eventually(async () => (await app.script('return document.querySelector(".page h1")?.textContent')) === TITLE, 'the project page');
    await press(app, 'New proposal');
    await field(app, 'Opening note', 'textarea');
    await press(app, 'Publish and send');
    await sawToast(app, 'Proposal published and on its way to the client.', 'the sent proposal', 90000);
    const [proposal] = await appSql(app, 'select', 'SELECT url FROM proposals');
    const visitor = await startVisitor();
    try {
      await visitor.open(proposal.url);
      await visitor.driver.findElement(By.id('consent')).click();
      await visitor.driver.findElement(By.id('signbtn')).click();
      await eventually(async () => (await visitor.script('return document.body.innerText')).includes('Signed. Thank you.'), 'the signed page');
    } finally {
      await visitor.quit();
    }
    await eventually(async () => (await appSql(app, 'select', 'SELECT status FROM proposals'))[0].status === 'accepted', 'the signature recorded by the client poll', 240000);
    const signers = await appSql(app, 'select', "SELECT name FROM signatures WHERE signer = 'client'");
    assert.deepEqual(signers.map((s) => s.name), ['Ada Lovelace']);
    await openProject(app);
    await eventually(async () => (await bodyText(app)).includes('Save as PDF'), 'the accepted proposal on the project page');
    await shoot(app, 'restore-signed-light', { section: 'Proposal and contract' });
  } finally {
    await app.quit({ keepHome: true });
  }

  // The same pages in the dark theme.
  app = await startApp({ home, env: { ...env, GTK_THEME: 'Adwaita:dark' } });
  try {
    await atSmallestSize(app);
    assert.equal(await app.script(`return matchMedia('(prefers-color-scheme: dark)').matches;`), true);
    await openReplies(app);
    await eventually(async () => (await replyCards(app)).some((c) => c.includes('Gull Cafe')), 'the reply, dark');
    await shoot(app, 'restore-reply-dark', { top: true });
    await openProject(app);
    await eventually(async () => (await bodyText(app)).includes('Save as PDF'), 'the accepted proposal, dark');
    await shoot(app, 'restore-signed-dark', { section: 'Proposal and contract' });
  } finally {
    await app.quit();
    rmSync(home, { recursive: true, force: true });
  }
});
