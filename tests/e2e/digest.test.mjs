// Settings → Inbox, Digest and schedules and Newsletter in the real app: the inbox is a real Dovecot, the
// mailbox the SMTP recorder, the newsletter service a loopback fake under its real host name; then the
// same profile in the dark theme for the screenshots.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { appSetting, eventually, saveAppSettings, startApp } from './harness.mjs';
import { makeCertificates, readMessage, smtpMessages, startDovecot, startSmtp, stopServers } from './servers.mjs';
import { startWebFake } from './webfake.mjs';
import { choose, openSettings, press, sawToast, shoot, storeSecret, text, toasts, type } from './ui.mjs';

const ME = 'mara@lumen-studio.test';
const EO_KEY = 'eo-e2e-key-0000';
let certs, imap, smtp, web, home;

before(async () => {
  certs = makeCertificates();
  [imap, smtp, web] = await Promise.all([startDovecot({ certs }), startSmtp({ certs, security: 'starttls' }), startWebFake(['api.emailoctopus.com'])]);
  web.route('GET', 'api.emailoctopus.com', '/lists/L-77', { status: 200, json: { id: 'L-77', name: 'Studio notes' } });
});
after(async () => {
  stopServers(imap, smtp);
  await web?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

const envFor = (extra = {}) => ({ ...web.env, SSL_CERT_FILE: certs.ca, GTK_USE_PORTAL: '0', ...extra });

async function openPanel(app, label, css) {
  await openSettings(app, label);
  await app.waitFor(css);
}

const parts = (body) => (body.parts ? body.parts.flatMap(parts) : [body]);
const header = (m, name) => m.headers.find(([k]) => k.toLowerCase() === name.toLowerCase())?.[1];

test('the inbox test, a digest sent now and the newsletter test', async () => {
  const app = await startApp({ env: envFor() });
  home = app.home;
  try {
    await app.waitFor('.page h1');
    await saveAppSettings(app, {
      setupDone: { claude: true, home: true, sending: true, domain: true },
      fromEmail: ME,
      fromName: 'Mara Lumen',
      postalAddress: '12 Main St, Denver, CO 80202',
      smtpHost: smtp.host,
      smtpPort: smtp.port,
      smtpSecurity: 'starttls',
      smtpUsername: smtp.user,
      imapHost: 'imap.example.test',
      imapPort: 993,
    });
    for (const [key, value] of [['smtp_password', smtp.password], ['imap_password', imap.password]]) {
      const set = await app.invoke('secret_set', { key, value });
      assert.equal(set.ok, true, String(set.error));
    }
    await app.driver.navigate().refresh();

    // Inbox: the unsaved server fields are saved by the test, which completes the setup step.
    await openPanel(app, 'Inbox', '.inbox-panel');
    await type(app, 'IMAP server', imap.host);
    await type(app, 'Port', String(imap.port));
    await type(app, 'Username', imap.user);
    await press(app, 'Test connection');
    await sawToast(app, /^Connected\. Your inbox has \d+ messages?\.$/, 'of the inbox answer');
    assert.equal(await appSetting(app, 'imapHost'), imap.host);
    assert.equal(await appSetting(app, 'imapPort'), imap.port);
    assert.equal((await appSetting(app, 'setupDone'))?.inbox, true);
    await choose(app, 'Backup check', '0');
    await shoot(app, 'inbox-light', '.card:has(.inbox-panel)');

    // Digest: off, on a quiet day, sent now; it reaches the recorder as an HTML card with a text part.
    await openPanel(app, 'Digest and schedules', '.digest-panel');
    await press(app, 'Send me one now');
    await sawToast(app, `Sent a digest of the last 24 hours to ${ME}.`);
    const [mail] = smtpMessages(smtp).map(readMessage).filter((m) => header(m, 'Subject') === 'TOLVANDREKSA: a quiet day');
    assert.ok(mail, 'the digest at the recorder');
    assert.equal(header(mail, 'To'), ME);
    // One id in the form every other message of the program carries, so receiving servers don't score it down.
    assert.match(header(mail, 'Message-ID') ?? '', /^<[a-z0-9]{24}\.tolvandreksa@lumen-studio\.test>$/);
    const leaves = parts(mail.body);
    assert.deepEqual(leaves.map((p) => p.type).sort(), ['text/html', 'text/plain']);
    assert.match(leaves.find((p) => p.type === 'text/plain').text, /Nothing new since the last digest\.\s+Sent by TOLVANDREKSA from your computer\./);
    assert.match(leaves.find((p) => p.type === 'text/html').text, /class="em-card"/);
    // A digest sent by hand leaves the timed one's mark as it was: never set, so no row (or an empty one).
    assert.equal((await appSetting(app, 'digestLastAt')) ?? '', '');
    await shoot(app, 'digest-light', '.card:has(.digest-panel)');

    // Newsletter: the key in the keyring, the list id saved by the test, the answer from the service's fake.
    await openPanel(app, 'Newsletter', '.newsletter-panel');
    await type(app, 'List ID', 'L-77');
    await type(app, 'Hosted form link', 'https://eocampaign1.com/form/abc');
    await storeSecret(app, 'EmailOctopus API key', EO_KEY);
    await press(app, 'Test connection');
    await eventually(
      async () => (await text(app, '.newsletter-answer')) === 'Connected to "Studio notes".',
      'the newsletter answer',
      30000,
    );
    const asked = web.requests.filter((r) => r.host === 'api.emailoctopus.com');
    assert.deepEqual(asked.map((r) => [r.method, r.path, r.headers.authorization, r.headers.accept]), [
      ['GET', '/lists/L-77', `Bearer ${EO_KEY}`, 'application/json'],
    ]);
    assert.equal(await appSetting(app, 'newsletterListId'), 'L-77');
    await shoot(app, 'newsletter-light', '.card:has(.newsletter-panel)');
  } finally {
    await app.quit({ keepHome: true });
  }
});

test('the three panels in the dark theme; offline, the newsletter test says why', async () => {
  const app = await startApp({ home, env: envFor({ GTK_THEME: 'Adwaita:dark', TOLV_TEST_CONNECT_TO: 'api.emailoctopus.com:443:127.0.0.1:9' }) });
  try {
    await app.waitFor('.side .nav-item');
    assert.equal(await app.script(`return matchMedia('(prefers-color-scheme: dark)').matches;`), true);
    await openPanel(app, 'Inbox', '.inbox-panel');
    await shoot(app, 'inbox-dark', '.card:has(.inbox-panel)');
    await openPanel(app, 'Digest and schedules', '.digest-panel');
    await shoot(app, 'digest-dark', '.card:has(.digest-panel)');
    await openPanel(app, 'Newsletter', '.newsletter-panel');
    await press(app, 'Test connection');
    const said = await eventually(async () => (await toasts(app)).find((t) => !t.startsWith('Saved')), 'the offline sentence');
    assert.doesNotMatch(said, /eo-e2e-key/);
    assert.match(said, /^The request to api\.emailoctopus\.com failed/);
    console.log(`offline newsletter test: ${said}`);
    await shoot(app, 'newsletter-dark', '.card:has(.newsletter-panel)');
  } finally {
    await app.quit();
  }
});
