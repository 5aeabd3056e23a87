// The Replies page in the real app against a real Dovecot (with IDLE) and the SMTP recorder: the live
// watch, a reply and a delivery report that arrive while the page is open, and a stored answer sent in
// the thread; screenshots of both tabs in light and dark.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { startApp, By, eventually, runSql } from './harness.mjs';
import { deliverMail, makeCertificates, readMessage, smtpMessages, startDovecot, startSmtp, stopServers } from './servers.mjs';
import { shoot } from './ui.mjs';

const ME = 'me@lumen-studio.test';
let certs;
let imap;
let smtp;
let home;

before(async () => {
  certs = makeCertificates();
  [imap, smtp] = await Promise.all([startDovecot({ certs }), startSmtp({ certs, security: 'starttls' })]);
});
after(() => stopServers(imap, smtp));


const insert = (table, row) => {
  const keys = Object.keys(row);
  return [`INSERT INTO ${table} (${keys.join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`, keys.map((k) => row[k])];
};
const setting = (key, value) => ['INSERT INTO settings (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value', [key, JSON.stringify(value)]];

function seed() {
  const hourAgo = new Date(Date.now() - 3600_000).toISOString();
  const lead = (id, name, email, domain) => [
    insert('leads', { id, name, email, domain, status: 'sent', created_at: hourAgo, updated_at: hourAgo }),
    insert('sends', { id: `send-${id}`, lead_id: id, to_email: email, subject: `Photos for ${name}`, sent_at: hourAgo, message_id: `<pitch-${id}@lumen-studio.test>` }),
  ];
  return [
    setting('setupDone', { claude: true, home: true, sending: true, domain: true }),
    setting('fromEmail', ME),
    setting('fromName', 'Mara Lumen'),
    setting('postalAddress', '12 Main St, Denver, CO 80202'),
    setting('smtpHost', smtp.host),
    setting('smtpPort', smtp.port),
    setting('smtpSecurity', 'starttls'),
    setting('smtpUsername', smtp.user),
    setting('imapHost', imap.host),
    setting('imapPort', imap.port),
    setting('imapUsername', imap.user),
    ...lead('gull', 'Gull Cafe', 'owner@gullcafe.test', 'gullcafe.test'),
    ...lead('corner', 'Corner Deli', 'ana@cornerdeli.test', 'cornerdeli.test'),
    ...lead('field', 'Field Farm', 'cy@fieldfarm.test', 'fieldfarm.test'),
    insert('replies', {
      id: 'r-corner',
      lead_id: 'corner',
      message_id: 'ana-q1@cornerdeli.test',
      from_email: 'ana@cornerdeli.test',
      from_name: 'Ana Ruiz',
      subject: 'Re: Photos for Corner Deli',
      received_at: hourAgo,
      body: 'How long would a shoot of the counter and the sandwiches take?',
      kind: 'question',
      summary: 'Asks how long a shoot would take.',
      next_step: 'Give a rough time and offer a call.',
      handled: 0,
      created_at: hourAgo,
      draft_subject: 'Re: Photos for Corner Deli',
      draft_body: 'About two hours for the counter and a dozen plates. Mornings before you open work best for the light.',
    }),
  ];
}

const cards = (app) =>
  app.script(`return [...document.querySelectorAll('.finding.reply')].map((c) => ({
    badge: c.querySelector('.badge')?.textContent, text: c.textContent }));`);

async function clickIn(app, cardText, label) {
  const ok = await app.script(
    `const c = [...document.querySelectorAll('.finding.reply')].find((x) => x.textContent.includes(arguments[0]));
     const b = c && [...c.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[1]);
     if (!b || b.disabled) return false;
     b.click();
     return true;`,
    cardText,
    label,
  );
  assert.equal(ok, true, `button "${label}" on the card with "${cardText}"`);
}

async function tab(app, prefix) {
  const ok = await app.script(
    `const b = [...document.querySelectorAll('.seg[aria-label="Replies"] button')].find((x) => x.textContent.startsWith(arguments[0]));
     if (b) b.click();
     return !!b;`,
    prefix,
  );
  assert.equal(ok, true, `tab ${prefix}`);
}

async function openReplies(app) {
  await app.driver.findElement(By.xpath(`//button[contains(@class,'nav-item')][.//span[text()='Replies']]`)).click();
  await app.waitFor('.seg[aria-label="Replies"]');
}

const header = (m, name) => m.headers.find(([k]) => k.toLowerCase() === name.toLowerCase())?.[1];

test('replies arrive while the page is open, and a stored answer goes out in the thread', async () => {
  const app = await startApp({ env: { SSL_CERT_FILE: certs.ca } });
  home = app.home;
  try {
    await app.waitFor('.page h1');
    await runSql(app, seed());
    for (const [key, value] of [['imap_password', imap.password], ['smtp_password', smtp.password]]) {
      const set = await app.invoke('secret_set', { key, value });
      assert.equal(set.ok, true, String(set.error));
    }
    await app.driver.navigate().refresh();
    await app.waitFor('.side .nav-item');
    await openReplies(app);

    const sub = () => app.script(`return document.querySelector('.page-head p')?.textContent ?? '';`);
    await eventually(async () => (await sub()).includes(' Watching your inbox, so new replies show up within seconds.'), 'the live watch');
    await eventually(async () => (await cards(app)).length === 1, 'the stored reply');

    // No AI key: the reply is kept as Other with the fallback summary.
    const sentAt = Date.now();
    deliverMail(imap, [
      'From: Owner <owner@gullcafe.test>',
      `To: ${ME}`,
      'Subject: Re: Photos for Gull Cafe',
      `Date: ${new Date().toUTCString()}`,
      'Message-ID: <gull-answer-1@gullcafe.test>',
      'In-Reply-To: <pitch-gull@lumen-studio.test>',
      'Content-Type: text/plain; charset=utf-8',
      '',
      'These look nice. What would a morning shoot cost?',
      '',
    ].join('\n'));
    const gull = await eventually(async () => (await cards(app)).find((c) => c.text.includes('Gull Cafe')), 'the new reply on the page');
    const took = Date.now() - sentAt;
    assert.equal(gull.badge, 'Other');
    assert.match(gull.text, /Couldn't sort this one automatically\. Give it a read\./);
    console.log(`reply on the page ${took} ms after delivery`);

    deliverMail(imap, [
      'From: Mail Delivery System <MAILER-DAEMON@mx.fieldfarm.test>',
      `To: ${ME}`,
      'Subject: Undelivered Mail Returned to Sender',
      `Date: ${new Date().toUTCString()}`,
      'Message-ID: <dsn-1@mx.fieldfarm.test>',
      'MIME-Version: 1.0',
      'Content-Type: multipart/report; report-type=delivery-status; boundary="b"',
      '',
      '--b',
      'Content-Type: text/plain',
      '',
      'Your message could not be delivered.',
      '',
      '--b',
      'Content-Type: message/delivery-status',
      '',
      'Reporting-MTA: dns; mx.fieldfarm.test',
      '',
      'Final-Recipient: rfc822; cy@fieldfarm.test',
      'Action: failed',
      'Status: 5.1.1',
      '',
      '--b--',
      '',
    ].join('\n'));
    await eventually(
      async () => (await app.script(`return document.querySelector('.seg[aria-label="Replies"]').textContent;`)).includes('Handled (1)'),
      'the bounce counted as handled',
      40000,
    );
    await shoot(app, 'replies-open-light', { top: true });
    await tab(app, 'Handled');
    const [bounce] = await eventually(async () => {
      const c = await cards(app);
      return c.length === 1 ? c : null;
    }, 'the handled tab');
    assert.equal(bounce.badge, 'Bounced');
    assert.match(bounce.text, /The email to cy@fieldfarm\.test couldn't be delivered\./);
    await shoot(app, 'replies-handled-light', { top: true });

    // The stored draft: opened, then sent by the two-step button.
    await tab(app, 'Needs you');
    await eventually(async () => (await cards(app)).length === 2, 'the open tab');
    await clickIn(app, 'Corner Deli', 'Open your reply');
    await eventually(async () => /^About two hours/.test(await app.script(`return document.querySelector('.finding.reply textarea')?.value ?? '';`)), 'the stored reply in the composer');
    await shoot(app, 'replies-composer-light', { top: true });
    await clickIn(app, 'Corner Deli', 'Send to ana@cornerdeli.test');
    await clickIn(app, 'Corner Deli', 'Click again to send');
    await eventually(
      async () => (await app.script(`return document.body.textContent;`)).includes("Sent. It's in the same thread as their reply."),
      'the sent toast',
      30000,
    );
    const [mail] = smtpMessages(smtp).map(readMessage).filter((m) => header(m, 'To') === 'ana@cornerdeli.test');
    assert.ok(mail, 'the answer at the recorder');
    assert.equal(header(mail, 'Subject'), 'Re: Photos for Corner Deli');
    assert.equal(header(mail, 'In-Reply-To'), '<ana-q1@cornerdeli.test>');
    assert.equal(header(mail, 'References'), '<pitch-corner@lumen-studio.test> <ana-q1@cornerdeli.test>');
    await eventually(async () => (await cards(app)).length === 1, 'the answered reply off the open tab');
  } finally {
    await app.quit({ keepHome: true });
  }
});

test('the Replies page in the dark theme', async () => {
  const app = await startApp({ home, env: { SSL_CERT_FILE: certs.ca, GTK_THEME: 'Adwaita:dark' } });
  try {
    await app.waitFor('.side .nav-item');
    assert.equal(await app.script(`return matchMedia('(prefers-color-scheme: dark)').matches;`), true);
    await openReplies(app);
    await eventually(async () => (await cards(app)).length === 1, 'the open reply');
    await shoot(app, 'replies-open-dark', { top: true });
    await tab(app, 'Handled');
    await eventually(async () => (await cards(app)).length === 2, 'the handled replies');
    await shoot(app, 'replies-handled-dark', { top: true });
  } finally {
    await app.quit();
    rmSync(home, { recursive: true, force: true });
  }
});
