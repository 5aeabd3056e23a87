// The Approval queue in the real app: seeded audited leads and drafts; skip, previous, edit, reject, a
// follow-up sent in its thread and "Approve and send" through the SMTP recorder, the Snapshot page
// published on the loopback host; screenshots of a draft and the empty state in light and dark.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, By, eventually, runSql, appSql } from './harness.mjs';
import { makeCertificates, readMessage, smtpMessages, startHosting, startSmtp, stopServers } from './servers.mjs';
import { shoot } from './ui.mjs';

const ME = 'me@lumen-studio.test';
let certs;
let smtp;
let host;
let home;

before(async () => {
  certs = makeCertificates();
  [smtp, host] = await Promise.all([startSmtp({ certs, security: 'starttls' }), startHosting()]);
});
after(() => {
  stopServers(smtp, host);
  if (home) rmSync(home, { recursive: true, force: true });
});

const insert = (table, row) => {
  const keys = Object.keys(row);
  return [`INSERT INTO ${table} (${keys.join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`, keys.map((k) => row[k])];
};
const setting = (key, value) => ['INSERT INTO settings (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value', [key, JSON.stringify(value)]];

const AUDIT = JSON.stringify({
  summary: 'A bakery whose photos online are dark.',
  shotIdeas: ['The first tray of the morning'],
  findings: [{ check: 'hero', severity: 'high', observation: 'The front page photo is a dark phone shot.', evidence: 'hero.jpg at 640 px', confidence: 0.9, pitchable: true }],
  shootIdea: 'A morning bake in window light.',
  auditedAt: '2026-11-20T15:00:00.000Z',
});
const PITCH = 'Your morning trays deserve the window light you already have. I shoot bakeries early, before the doors open.\n\nA photo of the first tray could lead your site. Want me to send the plan?\n\n{{snapshot}}';

function seed() {
  const t = (n) => new Date(Date.now() - (10 - n) * 3600_000).toISOString();
  const lead = (id, name, status, extra = {}) =>
    insert('leads', { id, name, email: `owner@${id}.test`, domain: `${id}.test`, status, audit: AUDIT, score: 64, tags: '[]', created_at: t(0), updated_at: t(0), ...extra });
  const draft = (id, leadId, subject, body, n, extra = {}) =>
    insert('drafts', { id, lead_id: leadId, subject, body, original_subject: subject, original_body: body, status: 'pending', created_at: t(n), step: 0, reader: 'The owner, who bakes', grade: 'A 92', ...extra });
  return [
    setting('setupDismissed', true),
    setting('setupDone', { claude: true, home: true, sending: true, domain: true }),
    setting('fromEmail', ME),
    setting('fromName', 'Mara Lumen'),
    setting('postalAddress', '12 Main St, Denver, CO 80202'),
    setting('smtpHost', smtp.host),
    setting('smtpPort', smtp.port),
    setting('smtpSecurity', 'starttls'),
    setting('smtpUsername', smtp.user),
    setting('sftpHost', host.host),
    setting('sftpPort', host.sshPort),
    setting('sftpUsername', host.user),
    setting('hostProtocol', 'sftp'),
    setting('sftpBasePath', 'public_html/photo-review'),
    setting('snapshotBaseUrl', `${host.webUrl}/photo-review/`),
    lead('alpha', 'Alpha Bakery', 'drafted', { contact_name: 'Ana Ruiz' }),
    lead('beta', 'Beta Deli', 'drafted'),
    lead('gamma', 'Gamma Cafe', 'sent', { snapshot_url: 'https://snap.test/gamma/', sent_at: t(1) }),
    insert('sends', { id: 'send-gamma', lead_id: 'gamma', to_email: 'owner@gamma.test', subject: 'Photos for Gamma Cafe', sent_at: t(1), message_id: '<pitch-gamma@lumen-studio.test>' }),
    draft('sent-gamma', 'gamma', 'Photos for Gamma Cafe', 'The first pitch to Gamma. {{snapshot}}', 1, { status: 'sent', sent_at: t(1) }),
    draft('d-alpha', 'alpha', 'Alpha Bakery morning trays', PITCH, 2),
    draft('d-beta', 'beta', 'Beta Deli lunch counter photos', PITCH.replace('bakeries', 'delis'), 3),
    draft('d-gamma', 'gamma', 'Re: Photos for Gamma Cafe', 'Gamma, the patio at noon would make a good spring photo. Want the idea?', 4, { step: 1 }),
  ];
}

const page = (app) => app.script(`return document.querySelector('.page')?.textContent ?? '';`);
const draftText = (app) => app.script(`return document.querySelector('.queue-draft textarea')?.value ?? '';`);
const badge = (app) => app.script(`return document.querySelector('.nav-count')?.textContent ?? '';`);
async function press(app, label) {
  const ok = await app.script(
    `const b = [...document.querySelectorAll('.page button')].find((x) => x.textContent.trim() === arguments[0]);
     if (!b || b.disabled) return false;
     b.click();
     return true;`,
    label,
  );
  assert.equal(ok, true, `button "${label}"`);
}
async function openQueue(app) {
  await app.driver.findElement(By.xpath(`//button[contains(@class,'nav-item')][.//span[text()='Approval queue']]`)).click();
  await app.waitFor('.page h1');
}
const header = (m, name) => m.headers.find(([k]) => k.toLowerCase() === name.toLowerCase())?.[1];
const recorded = (to) => smtpMessages(smtp).map(readMessage).filter((m) => header(m, 'To') === to);
const textOf = (m) => {
  const flat = (b) => (b.parts ? b.parts.flatMap(flat) : [b]);
  return flat(m.body).map((p) => p.text ?? '').join('\n');
};

test('skip, previous, edit, reject, a follow-up in its thread and "Approve and send"', async () => {
  const app = await startApp({ env: { SSL_CERT_FILE: certs.ca } });
  home = app.home;
  try {
    await app.waitFor('.page h1');
    await runSql(app, seed());
    for (const [key, value] of [['smtp_password', smtp.password], ['sftp_password', host.password]]) {
      const set = await app.invoke('secret_set', { key, value });
      assert.equal(set.ok, true, String(set.error));
    }
    await app.driver.navigate().refresh();
    await app.waitFor('.side .nav-item');
    await eventually(async () => (await badge(app)) === '3', 'the badge counts three drafts');
    await openQueue(app);
    await eventually(async () => (await page(app)).includes('1 of 3.'), 'the first draft');
    assert.match(await page(app), /To Ana Ruiz at Alpha Bakery/);
    assert.match(await page(app), /Sounds human: /);
    assert.match(await page(app), /90% confident/);
    // The fields fill a moment after the draft's heading shows.
    await eventually(async () => (await draftText(app)) === PITCH, 'the draft in its field');
    await shoot(app, 'queue-draft-light', { top: true });

    // An edit typed into a draft stays when moving away and back.
    const area = await app.driver.findElement(By.css('.queue-draft textarea'));
    await area.sendKeys(' Kept words.');
    await press(app, 'Skip →');
    await eventually(async () => (await page(app)).includes('2 of 3.'), 'the second draft');
    await press(app, '← Previous');
    await eventually(async () => (await draftText(app)) === `${PITCH} Kept words.`, 'the typed text back');

    // Reject the second; the follow-up takes its place and goes out in the thread.
    await press(app, 'Skip →');
    await eventually(async () => (await page(app)).includes('To Beta Deli'), 'Beta');
    await press(app, 'Reject');
    await eventually(async () => (await page(app)).includes('2 of 2.') && (await page(app)).includes('Follow-up 1 · To Gamma Cafe'), 'the follow-up');
    assert.match(await page(app), /Earlier in this thread/);
    await press(app, 'Approve and send');
    await eventually(() => recorded('owner@gamma.test').length === 1, 'the follow-up at the recorder', 60000);
    const [follow] = recorded('owner@gamma.test');
    assert.equal(header(follow, 'In-Reply-To'), '<pitch-gamma@lumen-studio.test>');
    assert.match(header(follow, 'References'), /<pitch-gamma@lumen-studio\.test>/);
    await eventually(async () => (await page(app)).includes('1 of 1.'), 'Alpha again');

    // The pitch, edited, goes out with the published Snapshot's address in place of the token.
    const pitchArea = await app.driver.findElement(By.css('.queue-draft textarea'));
    await pitchArea.sendKeys('\nSaw your rye sells out by ten.');
    await press(app, 'Approve and send');
    await eventually(() => recorded('owner@alpha.test').length === 1, 'the pitch at the recorder', 90000);
    await eventually(async () => (await page(app)).includes('Nothing waiting. Draft pitches from the Leads page.'), 'the empty state');
    const [lead] = await appSql(app, 'select', 'SELECT status, snapshot_slug, snapshot_url FROM leads WHERE id = $1', ['alpha']);
    assert.equal(lead.status, 'sent');
    assert.ok(lead.snapshot_url.startsWith(`${host.webUrl}/photo-review/`), lead.snapshot_url);
    const pitch = textOf(recorded('owner@alpha.test')[0]);
    assert.ok(pitch.includes(lead.snapshot_url), 'the Snapshot address is in the mail');
    assert.ok(!pitch.includes('{{snapshot}}'));
    assert.ok(pitch.includes('Saw your rye sells out by ten.'));
    assert.ok(existsSync(join(host.www, 'photo-review', lead.snapshot_slug, 'index.html')), 'the host holds the page');
    await eventually(async () => (await badge(app)) === '', 'the badge is gone');
    await shoot(app, 'queue-empty-light', { top: true });
  } finally {
    await app.quit();
  }
});

test('the queue in the dark theme', async () => {
  const app = await startApp({ home, env: { SSL_CERT_FILE: certs.ca, GTK_THEME: 'Adwaita:dark' } });
  try {
    await app.waitFor('.side .nav-item');
    assert.equal(await app.script(`return matchMedia('(prefers-color-scheme: dark)').matches;`), true);
    await app.waitFor('.page h1');
    const seedDark = [
      ...seed().slice(0, 15),
      insert('leads', { id: 'delta', name: 'Beta Deli', email: 'owner@delta.test', status: 'drafted', audit: AUDIT, score: 58, tags: '[]', created_at: new Date().toISOString(), updated_at: new Date().toISOString() }),
      insert('drafts', {
        id: 'd-dark',
        lead_id: 'delta',
        subject: 'Beta Deli lunch counter photos',
        body: PITCH,
        original_subject: 'Beta Deli lunch counter photos',
        original_body: PITCH,
        status: 'pending',
        created_at: new Date().toISOString(),
        step: 0,
        reader: 'The owner, who runs the counter',
      }),
    ];
    // The store opens its tables a moment after the window shows.
    await eventually(() => runSql(app, seedDark).then(() => true), 'the dark draft stored');
    // The page may have read the queue before the row went in: start the front end again.
    await app.driver.navigate().refresh();
    await app.waitFor('.side .nav-item');
    await openQueue(app);
    await eventually(async () => (await page(app)).includes('To Beta Deli'), 'the dark draft').catch(async (e) => {
      await shoot(app, 'queue-dark-debug', { top: true });
      throw new Error(`${e.message}: ${await page(app)}`);
    });
    await shoot(app, 'queue-draft-dark', { top: true });
    await press(app, 'Reject');
    await eventually(async () => (await page(app)).includes('Nothing waiting.'), 'the empty state');
    await eventually(async () => (await badge(app)) === '', 'the badge is gone');
    await shoot(app, 'queue-empty-dark', { top: true });
  } finally {
    await app.quit();
  }
});
