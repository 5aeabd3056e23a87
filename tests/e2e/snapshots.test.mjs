// A lead's Snapshot and brief on a real host: the start-up refresher publishes a seeded lead's page, a
// visitor's browser (MiniBrowser) counts a view and pings, the app's next poll tags the lead; the brief
// keeps its answers through a reload and a failed send, sends, thanks on reopening, and the app stores it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, chownSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, eventually, By, appSql, saveAppSettings } from './harness.mjs';
import { startHosting, stopServers } from './servers.mjs';
import { startVisitor } from './visitor.mjs';

const SLUG = 'e2esnapshot000000001';
const AUDIT = {
  auditedAt: '2026-11-20T15:00:00.000Z',
  summary: 'Warm room, but the photos online are dark and mostly borrowed.',
  shotIdeas: ['The bar at golden hour', 'Hands plating the special'],
  findings: [
    { check: 'hero', severity: 'high', observation: 'The first photo is a stock skyline, not your room.' },
    { check: 'quality', severity: 'medium', observation: 'Menu photos are soft and yellow.' },
  ],
  shootIdea: 'An evening shoot of the dining room and the open kitchen.',
  quickWin: 'Swap the hero photo for one of your own, even a phone shot.',
};

let host;
let app;
const home = mkdtempSync(join(tmpdir(), 'tolv-e2e-snapshots-'));
const folder = () => join(host.www, 'photo-review');
const views = () => join(folder(), '_tolvandreksa', 'views.log');
// The visitors' lines: publishing the tracker counts a test view of its own (its check that the host keeps the
// log private), which the view poll passes over too.
const viewLines = () =>
  (existsSync(views()) ? readFileSync(views(), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []).filter((l) => l.s !== '_tolvandreksa-test');
const pageUrl = () => `${host.webUrl}/photo-review/${SLUG}/`;

const sql = (op, query, values) => appSql(app, op, query, values);

const leadRow = async () => (await sql('select', 'SELECT status, tags, snapshot_url FROM leads WHERE id = $1', ['e2e-lead']))[0];

// A fresh start of the front end: the start-up jobs run again and the inbox cycle polls 4 s later.
async function reload() {
  await app.driver.navigate().refresh();
  await app.waitFor('.side .nav-item');
}

before(async () => {
  host = await startHosting();
  app = await startApp({ home });
  await app.waitFor('.side .nav-item');
  const saved = await app.invoke('secret_set', { key: 'sftp_password', value: host.password });
  assert.equal(saved.ok, true, saved.error);
  const settings = {
    setupDismissed: true,
    fromName: 'Ann Lindqvist',
    sftpHost: host.host,
    sftpPort: host.sshPort,
    sftpUsername: host.user,
    hostProtocol: 'sftp',
    sftpBasePath: 'public_html/photo-review',
    snapshotBaseUrl: `${host.webUrl}/photo-review/`,
    inboxCheckMinutes: 1,
  };
  await saveAppSettings(app, settings);
  await sql(
    'execute',
    `INSERT INTO leads (id, name, status, audit, snapshot_slug, snapshot_url, tags, created_at, updated_at) VALUES ($1, $2, 'sent', $3, $4, $5, '[]', $6, $6)`,
    ['e2e-lead', 'Café Nord', JSON.stringify(AUDIT), SLUG, pageUrl(), new Date().toISOString()],
  );
  await reload();
});

after(async () => {
  await app?.quit();
  stopServers(host);
  rmSync(home, { recursive: true, force: true });
});

test('the start-up refresher publishes the Snapshot, its brief and the tracker beside them', async () => {
  await eventually(() => existsSync(join(folder(), SLUG, 'index.html')) && existsSync(join(folder(), SLUG, 'brief', 'index.html')), 'the published pages', 60000);
  assert.ok(existsSync(join(folder(), '_tolvandreksa', 't.php')));
  const html = readFileSync(join(folder(), SLUG, 'index.html'), 'utf8');
  assert.match(html, /<title>Photo Snapshot · Café Nord<\/title>/);
  assert.match(html, /Plan a shoot with me/);
  // The refresher runs once: its marker row follows the pages.
  await eventually(async () => (await sql('select', "SELECT value FROM settings WHERE key = 'snapshotsPhotoOnly2'")).length === 1, 'the marker row');
  // The web folder belongs to the host's user, so the counter (run as that user) can write its log.
  chownSync(join(folder(), '_tolvandreksa'), host.uid, host.gid);
});

test('a view counts after 2.5 s and pings when hidden; me=1 sends nothing; the next poll tags the lead', async () => {
  const visitor = await startVisitor();
  try {
    await visitor.open(`${pageUrl()}?me=1`);
    // Nothing should happen: a view would count within this fixed wait, past the page's 2.5 s.
    await new Promise((r) => setTimeout(r, 3500));
    assert.deepEqual(viewLines(), [], 'the photographer looking sends nothing');

    await visitor.open(pageUrl());
    await eventually(() => viewLines().some((l) => l.s === SLUG && l.e === 'open'), 'the open hit');
    const opens = viewLines().filter((l) => l.e === 'open');
    assert.equal(opens.length, 1);
    await visitor.screenshot('snapshot-page-light');
    // Hidden and shown again: one ping with the seconds looked at.
    await visitor.script(`document.querySelector('footer').scrollIntoView();`);
    await visitor.screenshot('snapshot-page-end-light');
    await visitor.driver.manage().window().minimize();
    await eventually(() => viewLines().some((l) => l.e === 'ping'), 'the ping after hiding');
    const [ping] = viewLines().filter((l) => l.e === 'ping');
    assert.ok(ping.t >= 2, `looked at for ${ping.t} s`);
  } finally {
    await visitor.quit();
  }

  await reload();
  await eventually(async () => JSON.parse((await leadRow()).tags).some((t) => t.value === 'Viewed Snapshot'), 'the Viewed Snapshot tag', 60000);
  const counted = await sql('select', 'SELECT opens, seconds FROM snapshot_views WHERE slug = $1', [SLUG]);
  assert.equal(counted[0].opens, 1);
  assert.ok(counted[0].seconds >= 2);
});

test('the brief: set switching, restore, a failed send kept, send, thanks on reopen; the app stores it as ostrel', async () => {
  const inbox = join(folder(), '_tolvandreksa', 'answers.log');
  const visitor = await startVisitor();
  const brief = `${pageUrl()}brief/`;
  try {
    await visitor.open(brief);
    const shownSet = () => visitor.script(`return document.getElementById('set-new').hidden ? 'existing' : 'new';`);
    assert.equal(await shownSet(), 'existing');
    const chip = async (name, text) => {
      const labels = await visitor.driver.findElements(By.css(`input[name="${name}"]`));
      for (const input of labels) if ((await input.getAttribute('value')) === text) return input.click();
      throw new Error(`no choice ${text}`);
    };
    await chip('age', 'Not open yet');
    assert.equal(await shownSet(), 'new');
    await chip('age', '2 to 5 years');
    assert.equal(await shownSet(), 'existing');
    await chip('f0', "That's on purpose");
    await chip('help', 'Food, drink or product');
    const first = await visitor.driver.findElement(By.css('#set-existing textarea'));
    await first.sendKeys('The wood-fired oven at night');
    await (await visitor.driver.findElement(By.css('input[name="name"]'))).sendKeys('Maja Berg');
    await (await visitor.driver.findElement(By.css('input[name="email"]'))).sendKeys('maja@nord.test');

    // A reload brings every answer back from this browser's storage.
    await visitor.open(brief);
    assert.equal(await visitor.script(`return document.querySelector('#set-existing textarea').value;`), 'The wood-fired oven at night');
    assert.equal(await visitor.script(`return document.querySelector('input[name="age"]:checked')?.value;`), '2 to 5 years');
    await visitor.screenshot('brief-page-light');

    // The inbox can't write (its log is in the way): the error shows and nothing typed is lost. The log
    // already holds the setup check's line, and is put back as it was.
    renameSync(inbox, `${inbox}.kept`);
    mkdirSync(inbox);
    await (await visitor.driver.findElement(By.id('send'))).click();
    await eventually(async () => !(await visitor.script(`return document.getElementById('err').hidden;`)), 'the error line');
    assert.equal(await visitor.script(`return document.getElementById('send').textContent;`), 'Send my brief');
    assert.equal(await visitor.script(`return document.querySelector('input[name="name"]').value;`), 'Maja Berg');
    assert.match(await visitor.script(`return localStorage.getItem('tolvandreksa-q-${SLUG}');`), /Maja Berg/);
    rmSync(inbox, { recursive: true });
    renameSync(`${inbox}.kept`, inbox);

    await (await visitor.driver.findElement(By.id('send'))).click();
    await eventually(async () => !(await visitor.script(`return document.getElementById('thanks').hidden;`)), 'the thanks');
    await visitor.open(brief);
    assert.equal(await visitor.script(`return document.getElementById('thanks').hidden;`), false, 'reopening shows the thanks');
    assert.equal(await visitor.script(`return document.getElementById('form').hidden;`), true);
    await visitor.screenshot('brief-thanks-light');
  } finally {
    await visitor.quit();
  }
  const [line] = readFileSync(inbox, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((l) => l.s !== '_tolvandreksa-test');
  assert.equal(line.s, SLUG);
  assert.equal(line.a.kind, 'existing');
  assert.equal(line.a.age, '2 to 5 years');
  assert.deepEqual(line.a.help, ['Food, drink or product']);
  assert.equal(line.a.findings[0].reaction, "That's on purpose");
  assert.equal(line.a.answers[0].a, 'The wood-fired oven at night');
  assert.equal(line.a.name, 'Maja Berg');

  await reload();
  await eventually(async () => (await leadRow()).status === 'ostrel', 'the lead moved to ostrel', 60000);
  const stored = await sql('select', 'SELECT data, read FROM ostrel_answers WHERE lead_id = $1', ['e2e-lead']);
  assert.equal(stored.length, 1);
  assert.equal(stored[0].read, null, 'no AI here: stored without a read');
  assert.equal(JSON.parse(stored[0].data).email, 'maja@nord.test');
  assert.ok(JSON.parse((await leadRow()).tags).some((t) => t.value === 'Sent shoot brief'));
});

test('both pages in the dark theme', async () => {
  const visitor = await startVisitor({ dark: true });
  try {
    await visitor.open(`${pageUrl()}?me=1`);
    assert.equal(await visitor.script(`return matchMedia('(prefers-color-scheme: dark)').matches;`), true);
    await visitor.screenshot('snapshot-page-dark');
    await visitor.open(`${pageUrl()}brief/`);
    await visitor.screenshot('brief-page-dark');
  } finally {
    await visitor.quit();
  }
});
