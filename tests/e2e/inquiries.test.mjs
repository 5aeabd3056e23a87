// The website booking form in the real app: Settings → Website form publishes it to the loopback sshd,
// a visitor sends requests from the standalone page (MiniBrowser) and from the embed on a second
// origin, an Elementor webhook posts twice, and "Check now" turns them into inquiries in Clients with
// the thank-you e-mail at the SMTP recorder; light and dark.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, eventually, By, appSql, appSetting, saveAppSettings, freePort, waitForPort } from './harness.mjs';
import { startVisitor } from './visitor.mjs';
import { readMessage, smtpMessages, startHosting, startSmtp, stopServers } from './servers.mjs';
import { sawToast, shoot } from './ui.mjs';

const panel = '.website-form';
let host;
let smtp;
let app;
let home;
let hostPage;
let hostPageRoot;

const day = (days) => {
  const d = new Date(Date.now() + days * 86_400_000);
  return d.toISOString().slice(0, 10);
};
const frames = (driver) => driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');

async function reload() {
  await app.driver.navigate().refresh();
  await app.waitFor('.side .nav-item');
}

async function openPanel(a) {
  await (await a.waitFor('button[aria-label="Settings"]')).click();
  await eventually(async () => {
    for (const s of await a.driver.findElements(By.css('.step-list .step'))) if ((await s.getText()).trim() === 'Website form') return (await s.click(), true);
    return false;
  }, 'the Website form entry');
  await a.waitFor(panel);
}

async function press(label) {
  await eventually(async () => {
    for (const b of await app.driver.findElements(By.css(`${panel} button`)))
      if ((await b.getText()).trim() === label) {
        await app.script('arguments[0].scrollIntoView({ block: "center" });', b);
        await b.click();
        return true;
      }
    return false;
  }, `the button "${label}"`);
}

before(async () => {
  [host, smtp] = await Promise.all([startHosting(), startSmtp()]);
  home = mkdtempSync(join(tmpdir(), 'tolv-e2e-inquiry-'));
  app = await startApp({ home, env: { SSL_CERT_FILE: smtp.ca } });
  await app.waitFor('.side .nav-item');
  for (const [key, value] of [['sftp_password', host.password], ['smtp_password', smtp.password]]) {
    const saved = await app.invoke('secret_set', { key, value });
    assert.equal(saved.ok, true, saved.error);
  }
  await saveAppSettings(app, {
    setupDismissed: true,
    sftpHost: host.host, sftpPort: host.sshPort, sftpUsername: host.user, hostProtocol: 'sftp',
    sftpBasePath: 'public_html/photo-review', snapshotBaseUrl: `${host.webUrl}/photo-review`,
    smtpHost: smtp.host, smtpPort: smtp.port, smtpSecurity: smtp.security, smtpUsername: smtp.user,
    fromName: 'Sam Field', fromEmail: 'sam@field-photo.example', businessName: 'Field Photo', postalAddress: '1 Main St, Denver CO', timezone: 'America/Denver',
    // Another computer holds the main role, so the timed polls leave the log to "Check now".
    syncEnabled: true, syncMain: false, syncFolder: '',
  });
  await reload();

  // The photographer's own site on another origin, with the embed code pasted into a page.
  hostPageRoot = mkdtempSync(join(tmpdir(), 'tolv-e2e-site-'));
  chmodSync(hostPageRoot, 0o755);
  const port = await freePort();
  hostPage = { url: `http://127.0.0.1:${port}`, child: spawn('php', ['-S', `127.0.0.1:${port}`, '-t', hostPageRoot], { stdio: 'ignore', detached: true }) };
  await waitForPort(port);
});

after(async () => {
  await app?.quit();
  try { process.kill(-hostPage.child.pid, 'SIGTERM'); } catch { /* gone */ }
  stopServers(host, smtp);
  for (const d of [home, hostPageRoot]) if (d) rmSync(d, { recursive: true, force: true });
});

const www = () => join(host.www, 'clients');

test('the Website form panel publishes the form and sets up the webhook', async () => {
  await openPanel(app);
  await press('Publish the form');
  await sawToast(app, 'Form published.', 'the published form', 60000);
  assert.ok(existsSync(join(www(), 'inquire', 'index.html')));
  assert.ok(existsSync(join(www(), 'inquire', 'embed.js')));
  await press('Set up the webhook');
  await sawToast(app, 'Webhook ready. Copy the URL into your form.', 'the webhook', 60000);
  assert.match(String(await appSetting(app, 'webhookToken')), /^[0-9a-f]{36}$/);
  const text = await app.script(`return document.querySelector('${panel}').innerText`);
  assert.ok(text.includes('Update the form'), text);
  const fields = await app.script(`return [...document.querySelectorAll('${panel} input[readonly], ${panel} textarea[readonly]')].map((e) => e.value)`);
  assert.deepEqual(fields, [
    `${host.webUrl}/clients/inquire/`,
    `<div id="tq-inquiry"></div>\n<script src="${host.webUrl}/clients/inquire/embed.js"></script>`,
    `${host.webUrl}/clients/_studio/w.php?t=${await appSetting(app, 'webhookToken')}`,
  ]);
  await shoot(app, 'website-form-panel-light', { top: true });
  await app.script(`[...document.querySelectorAll('${panel} > .row')].at(-1).scrollIntoView({ block: 'end' });`);
  await shoot(app, 'website-form-panel-webhook-light');
  writeFileSync(join(hostPageRoot, 'index.html'), `<!doctype html><html><head><meta charset="utf-8"><title>Field Photo · Book</title>
<style>body{font-family:serif;margin:0;background:#f3efe6;color:#222}header{padding:24px 40px;background:#222;color:#f3efe6}section{max-width:720px;margin:32px auto;padding:0 20px}</style></head>
<body><header><b>Field Photo</b> · Denver</header><section><h2>Bookings</h2><p>Tell me about your night below.</p>
${fields[1]}
</section></body></html>`);
});

// Fills the form inside `root` (the document, or the embed's shadow root) the way a visitor does.
const FILL = `const [where, values] = arguments;
const root = where === 'shadow' ? document.getElementById('tq-inquiry').shadowRoot : document;
const set = (id, v) => { const e = root.getElementById(id); e.value = v; e.dispatchEvent(new Event('input', { bubbles: true })); };
for (const k of values.kinds) { const box = root.querySelector('input[name="kind"][value="' + k + '"]'); if (!box.checked) box.click(); }
for (const [id, v] of Object.entries(values.fields)) set(id, v);
root.getElementById('tq-send').click();`;
const DONE = `const root = arguments[0] === 'shadow' ? document.getElementById('tq-inquiry').shadowRoot : document;
const done = root.getElementById('tq-done'); const err = root.getElementById('tq-err');
return { done: done && done.className !== 'hidden' ? done.innerText : '', err: err ? err.textContent : '', sending: root.getElementById('tq-send').disabled };`;

// The form refuses a request sent within 3 s of its loading, at once and sending nothing: it is filled and
// sent again until it takes the request (its button turns to "Sending…") or answers something else.
async function send(visitor, where, values) {
  await eventually(async () => {
    await visitor.script(FILL, where, values);
    const state = await visitor.script(DONE, where);
    return state.sending || state.done || !state.err.startsWith('One more second');
  }, 'the form to take the request');
}

test('a visitor sends a request from the standalone page (light) and sees the checks (dark)', async () => {
  for (const theme of ['dark', 'light']) {
    const visitor = await startVisitor({ dark: theme === 'dark' });
    try {
      await visitor.open(`${host.webUrl}/clients/inquire/`);
      assert.equal(await visitor.driver.getTitle(), 'Book a shoot · Field Photo');
      if (theme === 'dark') {
        await visitor.script(`document.getElementById('tq-send').click()`);
        assert.equal((await visitor.script(DONE, 'page')).err, "Pick what you'd like photographed.");
        await visitor.screenshot('inquiry-form-dark');
        continue;
      }
      await visitor.screenshot('inquiry-form-light');
      await send(visitor, 'page', {
        kinds: ['nightlife'],
        fields: { 'tq-title': 'Velvet Fridays', 'tq-date': day(30), 'tq-start': '22:00', 'tq-end': '01:00', 'tq-where': 'Lark Lounge', 'tq-name': 'Ann Page', 'tq-email': 'ann@example.org' },
      });
      const state = await eventually(async () => ((await visitor.script(DONE, 'page')).done ? visitor.script(DONE, 'page') : null), 'the thank-you');
      assert.match(state.done, /Got it, thank you\.[\s\S]*I just sent a copy to ann@example\.org\./);
      assert.equal(await visitor.script(`return getComputedStyle(document.getElementById('tq-form')).display`), 'none');
      await frames(visitor.driver);
      await visitor.screenshot('inquiry-form-sent-light');
    } finally {
      await visitor.quit();
    }
  }
});

test('the embed on the photographer\'s own site sends its request to the client inbox on the other origin', async () => {
  const visitor = await startVisitor();
  try {
    await visitor.open(`${hostPage.url}/`);
    await eventually(() => visitor.script(`return Boolean(document.getElementById('tq-inquiry').shadowRoot?.getElementById('tq-form'))`), 'the embedded form');
    await frames(visitor.driver);
    await visitor.screenshot('inquiry-embed-host-page');
    await send(visitor, 'shadow', {
      kinds: ['portraits'],
      fields: { 'tq-date': day(40), 'tq-name': 'Bea Embed', 'tq-email': 'bea@example.org', 'tq-notes': 'Team headshots.' },
    });
    const state = await eventually(async () => ((await visitor.script(DONE, 'shadow')).done ? visitor.script(DONE, 'shadow') : null), 'the thank-you in the embed');
    assert.match(state.done, /Got it, thank you\./);
  } finally {
    await visitor.quit();
  }
  // A bot filling the embed's hidden trap field is refused by the inbox, and nothing reaches the log.
  const bot = await startVisitor();
  try {
    await bot.open(`${hostPage.url}/`);
    await eventually(() => bot.script(`return Boolean(document.getElementById('tq-inquiry').shadowRoot?.getElementById('tq-form'))`), 'the embedded form');
    await send(bot, 'shadow', {
      kinds: ['portraits'],
      fields: { 'tq-date': day(41), 'tq-name': 'Spam Bot', 'tq-email': 'bot@example.org', website: 'https://spam.example' },
    });
    await eventually(async () => (await bot.script(DONE, 'shadow')).err.startsWith("That didn't go through."), 'the bot refused');
  } finally {
    await bot.quit();
  }
  const lines = readFileSync(join(www(), '_studio', 'studio.log'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.equal(lines.some((l) => l.d.email === 'bot@example.org'), false, 'the trapped request was logged');
  const embedded = lines.find((l) => l.d.email === 'bea@example.org');
  assert.equal(embedded.d.page, `${hostPage.url}/`);
  assert.equal(embedded.d.allDay, true);
});

test('an Elementor webhook posted twice, then "Check now": three inquiries and three thank-you e-mails', async () => {
  const token = await appSetting(app, 'webhookToken');
  const form = new URLSearchParams({
    'form[id]': '3f2a1b9', 'form[name]': 'Contact',
    'fields[name][id]': 'name', 'fields[name][title]': 'Your Name', 'fields[name][value]': 'Cy Hook',
    'fields[email][id]': 'email', 'fields[email][title]': 'Email Address', 'fields[email][value]': 'cy@example.org',
    'fields[field_a1][title]': 'Event Date', 'fields[field_a1][value]': '06/14/2031',
    'fields[field_b2][title]': 'Start Time', 'fields[field_b2][value]': '7:30 pm',
    'fields[message][title]': 'Message', 'fields[message][value]': 'Rooftop party.',
    'meta[date][title]': 'Date', 'meta[date][value]': 'today',
  });
  for (let i = 0; i < 2; i++) {
    const res = await fetch(`${host.webUrl}/clients/_studio/w.php?t=${token}`, { method: 'POST', body: form });
    assert.equal(res.status, 200);
  }
  const before = smtpMessages(smtp).length;
  await eventually(async () => {
    for (const i of await app.driver.findElements(By.css('.side .nav-item'))) if ((await i.getText()).trim().startsWith('Clients')) return (await i.click(), true);
    return false;
  }, 'the Clients entry');
  await eventually(async () => {
    for (const b of await app.driver.findElements(By.css('button'))) if ((await b.getText()).trim() === 'Check now') return (await b.click(), true);
    return false;
  }, 'the Check now button');
  const toast = await sawToast(app, /New request from Cy Hook/, 'of the new requests', 90000);
  assert.match(toast, /New request from Ann Page: Velvet Fridays, \w{3}, \w{3} \d+, 10:00 PM to 1:00 AM\./);
  assert.match(toast, /New request from Bea Embed: Portraits and headshots: Bea Embed, \w{3}, \w{3} \d+, \d{4}\./);
  assert.match(toast, /New request from Cy Hook: Inquiry from Cy Hook, Sat, Jun 14, 2031\./);
  assert.equal(toast.match(/New request from Cy Hook/g).length, 1);

  const projects = await appSql(app, 'select', "SELECT title, status FROM projects ORDER BY title");
  assert.deepEqual(projects, [
    { title: 'Inquiry from Cy Hook', status: 'inquiry' },
    { title: 'Portraits and headshots: Bea Embed', status: 'inquiry' },
    { title: 'Velvet Fridays', status: 'inquiry' },
  ]);
  await eventually(async () => (await app.script('return document.querySelector(".main").innerText')).includes('Velvet Fridays'), 'the projects in Clients');
  await shoot(app, 'inquiry-clients-light');

  const sent = await eventually(() => {
    const got = smtpMessages(smtp).slice(before).map(readMessage);
    return got.length >= 3 ? got : null;
  }, 'the thank-you e-mails', 60000).catch(async (e) => {
    throw new Error(`${e.message} ${JSON.stringify(await appSql(app, 'select', 'SELECT to_email, status, error FROM outbox'))}`);
  });
  const header = (m, name) => m.headers.find(([k]) => k.toLowerCase() === name)?.[1];
  assert.deepEqual(sent.map((m) => header(m, 'subject')), ['Got your request', 'Got your request', 'Got your request']);
  assert.deepEqual(sent.map((m) => header(m, 'to')).sort(), ['ann@example.org', 'bea@example.org', 'cy@example.org']);
});

test('the Website form panel in the dark theme', async () => {
  await app.quit({ keepHome: true });
  app = await startApp({ home, env: { GTK_THEME: 'Adwaita:dark', SSL_CERT_FILE: smtp.ca } });
  await app.waitFor('.side .nav-item');
  await openPanel(app);
  await eventually(async () => (await app.script(`return document.querySelector('${panel}').innerText`)).includes('Webhook URL'), 'the published panel');
  await shoot(app, 'website-form-panel-dark');
});
