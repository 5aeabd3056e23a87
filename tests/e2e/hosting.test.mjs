// Settings → Hosting in the real app on a real sshd and web folder: the host presets and port rules, the
// three buttons, and a server whose key changed: refused, accepted, reachable again.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, eventually, By, appSql, appSetting, saveAppSettings } from './harness.mjs';
import { restartSshd, startHosting, stopServers } from './servers.mjs';
import { sawToast, shoot, shootPanel } from './ui.mjs';

const LOGGED_IN = 'Logged in and the Snapshot folder is reachable.';

let host;
const home = mkdtempSync(join(tmpdir(), 'tolv-e2e-hosting-'));
after(() => {
  stopServers(host);
  rmSync(home, { recursive: true, force: true });
});

const sql = appSql;
const setting = appSetting;

const panel = '.hosting-panel';

/** The field's input or select, found by the start of its label. */
function control(app, label) {
  return app.script(
    `return [...document.querySelectorAll('${panel} label.field')].find((l) => l.querySelector('span')?.textContent.startsWith(arguments[0]))?.querySelector('input, select') ?? null;`,
    label,
  );
}

// Sets a field as typing or picking does: the value, then the event the panel listens to.
async function enter(app, label, value) {
  const el = await control(app, label);
  assert.ok(el, `no field "${label}"`);
  await app.script(
    `const el = arguments[0]; el.value = arguments[1]; el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));`,
    el,
    value,
  );
}

async function shown(app) {
  return app.script(
    `const v = (l) => [...document.querySelectorAll('${panel} label.field')].find((f) => f.querySelector('span')?.textContent.startsWith(l))?.querySelector('input, select')?.value;
     return { host: v('Your web host'), protocol: v('Connection'), port: v('Port'), folder: v('Folder on the server') };`,
  );
}

async function button(app, label) {
  const buttons = await app.driver.findElements(By.css(`${panel} button`));
  for (const b of buttons) if ((await b.getText()).trim() === label) return b;
  throw new Error(`no button "${label}"`);
}

async function press(app, label) {
  // The password's own Save button comes first; the panel's is the primary one.
  const b = label === 'Save' ? await app.driver.findElement(By.css(`${panel} .btn.primary`)) : await button(app, label);
  await app.script('arguments[0].scrollIntoView({ block: "center" });', b);
  await b.click();
}

const outcome = (app) => app.script(`return document.querySelector('${panel} .notice .outcome')?.textContent ?? ''`);

async function waitOutcome(app, what) {
  const text = await eventually(async () => {
    const busy = await app.script(`return [...document.querySelectorAll('${panel} button')].some((b) => /…$/.test(b.textContent));`);
    return !busy && (await outcome(app));
  }, what, 60000);
  return text;
}

async function openHosting(app) {
  await (await app.waitFor('button[aria-label="Settings"]')).click();
  await eventually(async () => {
    const steps = await app.driver.findElements(By.css('.step-list .step'));
    for (const s of steps) if ((await s.getText()).trim() === 'Hosting') return (await s.click(), true);
    return false;
  }, 'the Hosting entry');
  await app.waitFor(panel);
}

test('the Hosting panel: presets, the three buttons and a changed server key', async () => {
  // A host that ignores .htaccess, so the tracking check finds its logs readable.
  host = await startHosting({ servesLogs: true });
  const app = await startApp({ home });
  try {
    await app.waitFor('.page h1');
    await sql(app, 'execute', `INSERT INTO settings (key, value) VALUES ('setupDismissed', 'true') ON CONFLICT(key) DO UPDATE SET value = excluded.value`);
    await app.driver.navigate().refresh();
    await openHosting(app);
    const text = await (await app.waitFor(panel)).getText();
    assert.match(text, /so they stay online when your computer is asleep\./);
    assert.deepEqual(await shown(app), { host: 'hostinger', protocol: 'sftp', port: '65002', folder: 'domains/yourdomain.com/public_html/photo-review' });

    // Presets and the port rules.
    await enter(app, 'Your web host', 'siteground');
    assert.deepEqual(await shown(app), { host: 'siteground', protocol: 'ftps', port: '21', folder: 'yourdomain.com/public_html/photo-review' });
    assert.match(await (await app.waitFor(panel)).getText(), /SiteGround's SSH only takes keys/);
    await enter(app, 'Your web host', 'namecheap');
    await enter(app, 'Connection', 'ftps');
    assert.equal((await shown(app)).port, '21');
    await enter(app, 'Connection', 'sftp');
    assert.equal((await shown(app)).port, '21098');
    await enter(app, 'Connection', 'ftp');
    assert.match(await (await app.waitFor(panel)).getText(), /Plain FTP sends your password unencrypted\./);
    await enter(app, 'Your web host', 'other');
    await enter(app, 'Connection', 'sftp');
    assert.equal((await shown(app)).port, '22');
    await enter(app, 'Your web host', 'hostinger');
    await enter(app, 'Public URL of that folder', 'https://www.example.com/photo-review');
    assert.equal((await shown(app)).folder, 'domains/example.com/public_html/photo-review');
    await enter(app, 'Folder on the server', 'public_html/photo-review');
    await enter(app, 'Public URL of that folder', `${host.webUrl}/photo-review`);
    assert.equal((await shown(app)).folder, 'public_html/photo-review', 'a folder typed by hand stays');

    // Publishing before the host is filled in says what is missing.
    await press(app, 'Publish a test page');
    assert.equal(await waitOutcome(app, 'the not-filled-in sentence'), 'Fill in the host, username, folder and public URL first.');

    // The real host; an emptied port is stored as 22.
    await enter(app, 'Host', host.host);
    await enter(app, 'Username', host.user);
    await enter(app, 'Port', '');
    await press(app, 'Save');
    await eventually(async () => (await setting(app, 'sftpPort')) === 22, 'the port stored as 22');
    await enter(app, 'Port', String(host.sshPort));
    const password = await control(app, 'Password');
    await password.sendKeys(host.password);
    await (await password.findElement(By.xpath("following-sibling::button[text()='Save']"))).click();
    await eventually(async () => (await app.invoke('secret_get', { key: 'sftp_password' })).value === host.password, 'the password saved');

    // How to turn SSH on stays until the host takes a login, and not after.
    const howTo = 'hPanel → Websites → Manage → Advanced → SSH Access.';
    assert.ok((await (await app.waitFor(panel)).getText()).includes(howTo), 'the how-to before the login');
    await press(app, 'Test login');
    assert.equal(await waitOutcome(app, 'the login test'), LOGGED_IN);
    assert.equal(await setting(app, 'sftpPort'), host.sshPort, 'the test saved what is on screen');
    assert.ok(!(await (await app.waitFor(panel)).getText()).includes(howTo), 'the how-to gone after the login');

    await press(app, 'Publish a test page');
    const toast = await sawToast(app, 'Published.', 'of the published test page', 60000);
    assert.equal(toast, `Published. Open ${host.webUrl}/photo-review/_tolvandreksa-test/ to check it loads.`);
    const page = await fetch(`${host.webUrl}/photo-review/_tolvandreksa-test/`);
    assert.match(await page.text(), /<title>TOLVANDREKSA test<\/title>[\s\S]*TOLVANDREKSA can publish here\./);
    assert.equal((await setting(app, 'setupDone')).hosting, true);

    // This host serves .log files whatever .htaccess says: the check fails and says why.
    await press(app, 'Set up view tracking');
    assert.match(await waitOutcome(app, 'the tracking check'), /^Counting works, but anyone can read the logs/);
    assert.equal(await setting(app, 'trackerVersion'), 7);
    // No brief goes up beside logs anyone can read, and the panel says so.
    assert.equal(await setting(app, 'trackerLogPublic'), true);
    const log = join(host.www, 'photo-review', '_tolvandreksa', 'views.log');
    assert.ok(existsSync(log) && readFileSync(log, 'utf8').includes('"s":"_tolvandreksa-test"'));
    await shootPanel(app, 'hosting-light', { always: true });

    // A moved folder needs the tracker files published again.
    await enter(app, 'Folder on the server', 'public_html/photo-review2');
    await press(app, 'Save');
    await eventually(async () => (await setting(app, 'trackerVersion')) === 0, 'trackerVersion zeroed');
    await enter(app, 'Folder on the server', 'public_html/photo-review');
    await press(app, 'Save');
    await eventually(async () => (await setting(app, 'sftpBasePath')) === 'public_html/photo-review', 'the folder back');

    // The server comes back with another key: refused, then accepted in two steps and reachable.
    await restartSshd(host);
    await press(app, 'Test login');
    const refused = await waitOutcome(app, 'the changed-key refusal');
    assert.match(refused, /now shows a different host key/);
    await shoot(app, 'hosting-changed-key-light');
    await press(app, 'Accept the new server key');
    assert.equal(await (await button(app, 'Click again to accept it')).isDisplayed(), true);
    await press(app, 'Click again to accept it');
    assert.equal(await waitOutcome(app, 'the login after accepting'), LOGGED_IN);
  } finally {
    await app.quit({ keepHome: true });
  }
});

test('the Hosting panel in the dark theme', async () => {
  const app = await startApp({ home, env: { GTK_THEME: 'Adwaita:dark' } });
  try {
    await app.waitFor('.page h1');
    assert.equal(await app.script(`return matchMedia('(prefers-color-scheme: dark)').matches;`), true);
    await openHosting(app);
    await enter(app, 'Connection', 'ftp');
    await shootPanel(app, 'hosting-dark', { always: true });
  } finally {
    await app.quit({ keepHome: true });
  }
});

// A host that hands the client log to anyone gets no client pages; the panel says why and what to ask for.
for (const theme of ['light', 'dark']) {
  test(`the Hosting panel names a host that serves the client log (${theme})`, async () => {
    const app = await startApp({ home, env: theme === 'dark' ? { GTK_THEME: 'Adwaita:dark' } : {} });
    try {
      await app.waitFor('.page h1');
      await saveAppSettings(app, { studioLogPublic: true });
      await app.driver.navigate().refresh();
      await openHosting(app);
      const notice = () => app.script(`return [...document.querySelectorAll('${panel} .notice.error')].map((n) => n.textContent).join(' ');`);
      assert.match(await eventually(async () => (/ignores \.htaccess/.test(await notice()) ? notice() : ''), 'the client log notice'), /Ask your host to block \.log files/);
      await shootPanel(app, `hosting-client-log-public-${theme}`, { always: true });
      await saveAppSettings(app, { studioLogPublic: false });
    } finally {
      await app.quit({ keepHome: true });
    }
  });
}
