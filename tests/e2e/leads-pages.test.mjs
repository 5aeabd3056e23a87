// The Today, Leads and Find leads pages on a seeded database (audited, closed and past leads): the Leads
// toolbar, grouping, sorting, selection, Close and Delete; the export read back from Downloads; the map with
// tiles from a loopback fake and a pop-up's "Open lead"; Today's figures; and a search with the trademark
// signal against loopback Overpass and Nominatim fakes and the USPTO stand-in, run by the real command.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateRawSync, crc32 } from 'node:zlib';
import { startApp, eventually, runSql, saveAppSettings, setChecked, By, freePort, waitForPort } from './harness.mjs';
import { startWebFake } from './webfake.mjs';
import { makeCertificates } from './servers.mjs';
import { sawToast, shoot, toastShown, watchToasts } from './ui.mjs';

const DAY = 86400000;
const USPTO_KEY = `uspto-e2e-${Date.now().toString(36)}fakekey`;
// A 1×1 grey PNG: every map tile.
const TILE = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGPo6AAAAoQBgewTvBkAAAAASUVORK5CYII=', 'base64');
const at = (days) => new Date(Date.now() + days * DAY).toISOString();
const localDay = (days) => {
  const d = new Date(Date.now() + days * DAY);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

let fake, uspto, scratch, env, home;

const insert = (table, row) => {
  const keys = Object.keys(row);
  return [`INSERT INTO ${table} (${keys.join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`, keys.map((k) => row[k])];
};

const event = (start, venue) => JSON.stringify({ start, end: null, type: 'festival', venue, organizer: '', url: 'https://events.example/e', source: 'web', pastPhotosUrl: null, recurring: false });
const lead = (id, name, cols) => insert('leads', { id, name, status: 'new', score: 0, created_at: at(-2), updated_at: at(-2), ...cols });

function seed() {
  const audit = '{"findings":[]}';
  return [
    lead('blue', 'Blue Door Cafe', { status: 'audited', score: 82, audit, industry: 'Cafes', address: '1 Main St, DENVER, CO 80202, USA', lat: 39.74, lng: -104.99, distance_km: 3, snapshot_slug: 'blue-slug',
      tags: JSON.stringify([{ group: 'signal', value: 'Just opened', trigger: true }, { group: 'gap', value: 'Hero', severity: 'high' }]), notes: '=HYPERLINK("http://x")' }),
    lead('bold', '<b>Bold</b> Bistro', { status: 'drafted', score: 75, audit, industry: 'Restaurants', address: '9 Pine St, Denver, CO', lat: 39.76, lng: -104.97, distance_km: 4 }),
    lead('kettle', 'Copper Kettle', { status: 'audited', score: 55, audit, industry: 'Bakeries', address: '2 Pearl St, Boulder, CO', lat: 40.01, lng: -105.27, distance_km: 40 }),
    lead('zed', "Zed's Florist", { industry: 'Florists', address: '3 Elm St, Golden, CO', lat: 39.75, lng: -105.22, distance_km: 20 }),
    lead('mill', 'Old Mill Gallery', { status: 'closed', score: 30, audit, industry: 'Galleries', address: '4 Mill Rd, Lyons, CO' }),
    lead('past', 'Summer Fest', { industry: 'Festivals', address: 'Civic Park, Denver, CO', event: event(`${localDay(-10)}T18:00:00`, 'Civic Park') }),
    lead('roxy1', 'Roxy Jazz Night', { industry: 'Music', address: 'The Roxy, 5 Broadway, Denver, CO', event: event(`${localDay(3)}T20:00:00`, 'The Roxy'), distance_km: 2 }),
    lead('roxy2', 'Roxy Soul Night', { industry: 'Music', address: 'The Roxy, 5 Broadway, Denver, CO', event: event(`${localDay(5)}T20:00:00`, 'The Roxy'), distance_km: 2 }),
    insert('drafts', { id: 'd1', lead_id: 'bold', subject: 'Photos', body: 'Hello', original_subject: 'Photos', original_body: 'Hello', status: 'pending', created_at: at(-1) }),
    insert('sends', { id: 's1', lead_id: 'gone', to_email: 'x@gone.example', subject: 'Old pitch', sent_at: at(-3) }),
    insert('sends', { id: 's2', lead_id: 'blue', to_email: 'owner@blue.example', subject: 'Your hero photo', sent_at: new Date().toISOString() }),
    insert('replies', { id: 'r1', lead_id: 'blue', message_id: '<r1@x>', from_email: 'owner@blue.example', kind: 'interested', summary: '+1 yes please', received_at: at(-1), created_at: at(-1) }),
    insert('suppression', { value: 'nope.example', kind: 'domain', reason: 'asked', created_at: at(-5) }),
    insert('snapshot_views', { slug: 'blue-slug', opens: 3, seconds: 95, first_at: at(-2), last_at: at(-1) }),
    insert('usage', { id: 'u1', at: at(0), kind: 'audit', cost_usd: 1.25 }),
  ];
}

// A ZIP of one deflated entry, as the daily trademark files come.
function zipOf(name, text) {
  const data = Buffer.from(text);
  const packed = deflateRawSync(data);
  const nameBytes = Buffer.from(name);
  const crc = crc32(data);
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0); local.writeUInt16LE(20, 4); local.writeUInt16LE(8, 8);
  local.writeUInt32LE(crc, 14); local.writeUInt32LE(packed.length, 18); local.writeUInt32LE(data.length, 22); local.writeUInt16LE(nameBytes.length, 26);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0); central.writeUInt16LE(20, 4); central.writeUInt16LE(20, 6); central.writeUInt16LE(8, 10);
  central.writeUInt32LE(crc, 16); central.writeUInt32LE(packed.length, 20); central.writeUInt32LE(data.length, 24); central.writeUInt16LE(nameBytes.length, 28);
  const localPart = Buffer.concat([local, nameBytes, packed]);
  const centralPart = Buffer.concat([central, nameBytes]);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(1, 8); end.writeUInt16LE(1, 10);
  end.writeUInt32LE(centralPart.length, 12); end.writeUInt32LE(localPart.length, 16);
  return Buffer.concat([localPart, centralPart, end]);
}

const filingXml = (filed) => `<?xml version="1.0" encoding="UTF-8"?>
<trademark-applications-daily><case-file><serial-number>98765432</serial-number>
<case-file-header><filing-date>${filed}</filing-date><mark-identification>SUNNY SIDE CAFE</mark-identification><mark-drawing-code>4000</mark-drawing-code></case-file-header>
<case-file-owners><case-file-owner><party-type>10</party-type><party-name>SUNNY SIDE LLC</party-name><legal-entity-type-code>16</legal-entity-type-code>
<address-1>77 Colfax Ave</address-1><city>Denver</city><state>CO</state><postcode>80203</postcode></case-file-owner></case-file-owners>
<classifications><classification><international-code>043</international-code></classification></classifications>
</case-file></trademark-applications-daily>`;

async function startUspto() {
  const dir = mkdtempSync(join(tmpdir(), 'tolv-uspto-'));
  const certs = makeCertificates(['api.uspto.gov'], join(dir, 'ca'));
  const yesterday = new Date(Date.now() - DAY);
  const day = yesterday.toISOString().slice(2, 10).replace(/-/g, '');
  writeFileSync(join(dir, `apc${day}.zip`), zipOf(`apc${day}.xml`, filingXml(yesterday.toISOString().slice(0, 10).replace(/-/g, ''))));
  const port = await freePort();
  const log = join(dir, 'requests.log');
  writeFileSync(log, '');
  const child = spawn('/usr/bin/python3', [join(import.meta.dirname, '../servers/uspto/fake_uspto.py'), '--port', String(port), '--root', dir, '--log', log, '--cert', certs.cert, '--key', certs.key], {
    env: { ...process.env, FAKE_USPTO_KEY: USPTO_KEY },
    stdio: 'ignore',
    detached: true,
  });
  child.unref();
  await waitForPort(port);
  return { dir, port, ca: certs.ca, log, pid: child.pid };
}

let answerMap;
const mapAnswered = new Promise((r) => (answerMap = r));

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'tolv-leads-pages-'));
  fake = await startWebFake(['overpass-api.de', 'nominatim.openstreetmap.org', 'tile.openstreetmap.org', 'tolvandreksa.com']);
  fake.route('GET', 'tile.openstreetmap.org', /\.png$/, { status: 200, headers: { 'content-type': 'image/png' }, body: TILE });
  fake.route('GET', 'nominatim.openstreetmap.org', '/search', { status: 200, json: [{ lat: '39.74', lon: '-104.98', display_name: 'Denver, Colorado, United States', address: { city: 'Denver', state: 'Colorado' } }] });
  // The map answer waits until the test has seen the running search.
  fake.route('POST', 'overpass-api.de', '/api/interpreter', async () => {
    await mapAnswered;
    return {
      status: 200,
      json: { elements: [
        { type: 'node', id: 501, lat: 39.75, lon: -104.98, tags: { name: 'Larimer Coffee', amenity: 'cafe', 'addr:city': 'Denver' } },
        { type: 'node', id: 502, lat: 39.73, lon: -104.99, tags: { name: 'Broadway Bistro', amenity: 'restaurant', 'addr:city': 'Denver' } },
      ] },
    };
  });
  uspto = await startUspto();
  const roots = join(scratch, 'roots.pem');
  writeFileSync(roots, readFileSync(fake.ca, 'utf8') + '\n' + readFileSync(uspto.ca, 'utf8'));
  env = { TOLV_TEST_CONNECT_TO: `${fake.connectTo()},api.uspto.gov:443:127.0.0.1:${uspto.port}`, TOLV_TEST_EXTRA_ROOT: roots };

  // First start: the schema, the settings, the seeded leads and the USPTO key; the pages read them on the next start.
  const first = await startApp({ env });
  home = first.home;
  await first.waitFor('#root > *');
  await eventually(async () => (await first.invoke('plugin:sql|select', { db: 'sqlite:tolvandreksa.db', query: "SELECT name FROM sqlite_master WHERE name = 'leads'", values: [] })).value?.length, 'the schema');
  await saveAppSettings(first, {
    homeLat: 39.74, homeLng: -104.99, homeLabel: 'Denver, CO, USA', homeState: 'CO', radiusKm: 40, fromEmail: 'me@studio.example',
    setupDone: { claude: true, home: true, sending: true, domain: true }, industries: ['restaurants'], signals: ['trademark'],
    dailySendCap: 30, claudeMonthlyCapUsd: 25, usptoLookbackDays: 3,
  });
  await runSql(first, seed());
  assert.deepEqual(await first.invoke('secret_set', { key: 'uspto_api_key', value: USPTO_KEY }), { ok: true, value: null });
  await first.quit({ keepHome: true });
});

after(async () => {
  answerMap();
  await fake?.close();
  if (uspto) {
    try { process.kill(-uspto.pid, 'SIGTERM'); } catch { /* already ended */ }
    rmSync(uspto.dir, { recursive: true, force: true });
  }
  if (scratch) rmSync(scratch, { recursive: true, force: true });
  if (home) rmSync(home, { recursive: true, force: true });
});

// Tried again while the side bar is being drawn anew (its button stale in the driver's hands).
const nav = (app, label) =>
  eventually(async () => {
    await app.driver.findElement(By.xpath(`//button[contains(@class,'nav-item')][.//span[text()='${label}']]`)).click();
    return true;
  }, `the side bar's ${label}`);
const text = (app, css = '.page') => app.script(`return document.querySelector(arguments[0])?.textContent ?? '';`, css);
const heading = (app) => text(app, '.page-head h1');

async function click(app, label, within = '.page') {
  const ok = await app.script(
    `const b = [...document.querySelector(arguments[1]).querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0]);
     if (!b || b.disabled) return false; b.click(); return true;`,
    label,
    within,
  );
  assert.equal(ok, true, `button ${label}`);
}

async function choose(app, ariaLabel, value) {
  await app.script(
    `const s = document.querySelector('select[aria-label="' + arguments[0] + '"]'); s.value = arguments[1]; s.dispatchEvent(new Event('change', { bubbles: true }));`,
    ariaLabel,
    value,
  );
}

async function typeSearch(app, value) {
  await app.script(
    `const i = document.querySelector('input[type=search]'); i.value = arguments[0]; i.dispatchEvent(new Event('input', { bubbles: true }));`,
    value,
  );
}

const rowNames = (app) =>
  app.script(`return [...document.querySelectorAll('table.list tbody tr.click:not(.group-row)')].map((r) => r.querySelector('.row-link, b')?.textContent ?? '');`);
const groupHeads = (app) => app.script(`return [...document.querySelectorAll('table.list tr.group-row')].map((r) => r.textContent.trim());`);

async function figure(app, label) {
  return app.script(
    `const c = [...document.querySelectorAll('.stat')].find((s) => s.querySelector('span')?.textContent === arguments[0]);
     return c ? [...c.children].map((x) => x.textContent) : null;`,
    label,
  );
}

// A click in the middle of the dot, as the widget reads it from the pointer.
async function clickDot(app) {
  await app.script(
    `const p = document.querySelector('.lead-map path.leaflet-interactive[stroke="#a3164a"]');
     const r = p.getBoundingClientRect();
     const at = { bubbles: true, cancelable: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, button: 0 };
     p.dispatchEvent(new MouseEvent('mousedown', at));
     p.dispatchEvent(new MouseEvent('mouseup', at));
     p.dispatchEvent(new MouseEvent('click', at));`,
  );
}

// The window paints a moment after the page changes; the picture waits for it.
const LATE_PAINT = { pause: 400 };

async function openLeads(app, saved) {
  await nav(app, 'Leads');
  await eventually(async () => (await text(app, '.page-head p')).startsWith(`${saved} saved.`), 'the lead list');
}

test('Today, Leads and Find leads in the real app', { timeout: 600000 }, async () => {
  const app = await startApp({ home, env });
  try {
    await app.waitFor('.side .nav-item');
    // Today.
    await eventually(async () => (await figure(app, 'Waiting for approval'))?.[1] === '1', 'the figures');
    assert.equal(await text(app, '.page-head p'), 'Home: Denver, CO, USA');
    assert.deepEqual((await figure(app, 'New, not audited')).slice(0, 2), ['New, not audited', '4']);
    assert.deepEqual(await figure(app, 'Sent today'), ['Sent today', '1 / 30', '2 sent all time']);
    assert.deepEqual(await figure(app, 'Claude this month'), ['Claude this month', '$1.25', 'cap $25']);
    const today = await text(app);
    assert.match(today, /Finish setting up/);
    assert.match(today, /Looked at their Snapshot this week.*Blue Door Cafe.*3 views, about 1m 35s on the page/);
    const best = await app.script(`return [...document.querySelectorAll('section.card')].find((s) => s.textContent.startsWith('Best leads'))
      .querySelectorAll('tbody .row-link').length;`);
    assert.ok(best >= 3, `best leads ${best}`);
    await shoot(app, 'leads-today-light', LATE_PAINT);

    // Leads: the list, past events, venue rows.
    await openLeads(app, 8);
    assert.deepEqual(await groupHeads(app), ['▾ This week · 2', '▾ Venues and ongoing (no date) · 5']);
    assert.deepEqual(await rowNames(app), ['The Roxy · 2 events', 'Blue Door Cafe', '<b>Bold</b> Bistro', 'Copper Kettle', 'Old Mill Gallery', "Zed's Florist"]);
    assert.match(await text(app), /Show past events \(1\)/);
    await shoot(app, 'leads-list-light', LATE_PAINT);

    // Grouping by status, sorting by name, and the choice kept on this computer.
    await choose(app, 'Group by', 'status');
    await eventually(async () => (await groupHeads(app))[0]?.startsWith('▾ New'), 'status groups');
    assert.deepEqual(await groupHeads(app), ['▾ New · 3', '▾ Audited · 2', '▾ Drafted · 1', '▾ Closed · 1']);
    await app.script(`[...document.querySelectorAll('th.sortable')].find((t) => t.textContent.startsWith('Business')).click();`);
    await eventually(async () => (await app.script(`return document.querySelector('th.sortable.on')?.textContent;`)) === 'Business ↑', 'sorted by name');
    // The heading turns at the click; the rows follow when the list's query answers.
    const byName = ['The Roxy · 2 events', "Zed's Florist", 'Blue Door Cafe', 'Copper Kettle', '<b>Bold</b> Bistro', 'Old Mill Gallery'];
    await eventually(async () => JSON.stringify(await rowNames(app)) === JSON.stringify(byName), 'the rows sorted by name').catch(() => {});
    assert.deepEqual(await rowNames(app), byName);
    assert.equal(await app.script(`return localStorage.getItem('tolvandreksa.leadsSort') + ' ' + localStorage.getItem('tolvandreksa.leadsGroup');`), 'name status');

    // Close one lead, delete another.
    const tick = (name) => setChecked(app, `input[aria-label="Select ${name}"]`, true, `${name} ticked`);
    await tick('Copper Kettle');
    await eventually(async () => (await text(app)).includes('1 selected'), 'one selected');
    await click(app, 'Close');
    await eventually(async () => (await groupHeads(app)).includes('▾ Closed · 2'), 'closed');
    await tick("Zed's Florist");
    await click(app, 'Delete');
    await click(app, 'Click to delete 1');
    await sawToast(app, 'Deleted 1 lead.', 'the delete toast');
    await eventually(async () => (await text(app, '.page-head p')).startsWith('7 saved.'), 'one lead fewer');
    await choose(app, 'Group by', 'when');

    // Export: four files in the test home's Downloads.
    await click(app, 'Export');
    await sawToast(app, 'Exported to your Downloads folder.', 'the export toast');
    const downloads = join(home, 'Downloads');
    const [folder] = readdirSync(downloads).filter((f) => f.startsWith('TOLVANDREKSA export '));
    assert.ok(folder, readdirSync(downloads).join(', '));
    assert.deepEqual(readdirSync(join(downloads, folder)).sort(), ['do-not-contact.csv', 'leads.csv', 'replies.csv', 'sends.csv']);
    const csv = (name) => readFileSync(join(downloads, folder, name), 'utf8');
    assert.ok(csv('leads.csv').startsWith('\uFEFFBusiness,Status,Score,Stage,Industry,'));
    assert.match(csv('leads.csv'), /\r\nBlue Door Cafe,audited,82,,Cafes,"1 Main St, DENVER, CO 80202, USA",2,.*,"'=HYPERLINK\(""http:\/\/x""\)",/);
    assert.match(csv('sends.csv'), /\r\n\d{4}-\d\d-\d\d \d\d:\d\d,\(deleted\),x@gone\.example,Old pitch\r\n$/);
    assert.match(csv('replies.csv'), /Blue Door Cafe,owner@blue\.example,interested,'\+1 yes please,/);
    assert.match(csv('do-not-contact.csv'), /\r\nnope\.example,domain,asked,\d{4}-\d\d-\d\d\r\n$/);

    // The map: tiles through the bridge, the name shown literally, "Open lead".
    await typeSearch(app, 'bistro');
    await click(app, 'Map');
    await app.waitFor('.lead-map .leaflet-interactive');
    // The home dot is drawn at once; the leads' places follow when their read answers.
    await eventually(async () => /1 of 1 shown leads have a location\. Filters above apply here too\./.test(await text(app)), 'the located count');
    const tile = await fake.waitFor((r) => r.host === 'tile.openstreetmap.org');
    assert.equal(tile.headers['user-agent'], 'TOLVANDREKSA/1.0 (lead map; +https://tolvandreksa.com)');
    assert.match(tile.path, /^\/\d+\/\d+\/\d+\.png$/);
    await eventually(() => app.script(`return [...document.querySelectorAll('.lead-map img.leaflet-tile')].some((i) => i.src.startsWith('blob:') && i.complete);`), 'a tile shown');
    const dot = await app.driver.findElement(By.css('.lead-map path.leaflet-interactive[stroke="#a3164a"]'));
    await app.driver.actions().move({ origin: dot }).perform();
    await eventually(async () => (await text(app, '.leaflet-tooltip')) === '<b>Bold</b> Bistro', 'the tooltip');
    assert.equal(await app.script(`return document.querySelector('.leaflet-tooltip').children.length;`), 0);
    await clickDot(app);
    await app.waitFor('.leaflet-popup .map-pop');
    assert.equal(await text(app, '.map-pop b'), '<b>Bold</b> Bistro');
    assert.match(await text(app, '.map-pop'), /Restaurants · score 75/);
    await typeSearch(app, '');
    await eventually(async () => (await app.script(`return document.querySelectorAll('.lead-map path.leaflet-interactive').length;`)) >= 4, 'every located lead');
    await shoot(app, 'leads-map-light', LATE_PAINT);
    await typeSearch(app, 'bistro');
    await eventually(async () => (await app.script(`return document.querySelectorAll('.lead-map path.leaflet-interactive[stroke="#a3164a"]').length;`)) === 1, 'filtered again');
    await clickDot(app);
    await app.waitFor('.leaflet-popup .map-pop button');
    await app.script(`document.querySelector('.map-pop button').click();`);
    // "Lead" stands in the heading only until the lead is read; its name follows.
    await eventually(async () => (await heading(app)) === '<b>Bold</b> Bistro', 'the lead page');
    await openLeads(app, 7);
    await click(app, 'List');

    // Find leads: the search with the trademark signal runs in the background with progress, then its result.
    await nav(app, 'Find leads');
    await eventually(async () => (await text(app)).includes('What to look for'), 'the form');
    assert.match(await text(app, '.cost-line'), /^Map search is free\. Trademarks are free\.$/);
    await shoot(app, 'leads-find-light', LATE_PAINT);
    // The app shows one toast at a time: a background job's toast (past events closed) can replace the search's.
    await watchToasts(app);
    await click(app, 'Search');
    await eventually(async () => /Searching "|Starting the search/.test(await text(app)), 'the running search');
    assert.match(await text(app), /You can leave this page\. The search keeps going/);
    assert.match(await text(app, '.side'), /Searching/);
    answerMap();
    await eventually(async () => (await text(app)).includes('Search finished'), 'the result', 90000);
    assert.equal(await text(app, '.search-tally'), '3 businesses matched, 3 new to your list.');
    await toastShown(app, 'Search finished: 3 new leads (3 found).', 'the job toast');
    assert.match(readFileSync(uspto.log, 'utf8'), /TRTDXFAP\/apc\d{6}\.zip key=ok agent=TOLVANDREKSA\/1\.0/);
    const names = await app.invoke('plugin:sql|select', { db: 'sqlite:tolvandreksa.db', query: "SELECT name, tags FROM leads WHERE place_id LIKE 'uspto:%'", values: [] });
    assert.equal(names.value.length, 1);
    assert.equal(names.value[0].name, 'Sunny Side Cafe');
    assert.match(names.value[0].tags, /Trademark/);
    await shoot(app, 'leads-find-result-light', { ...LATE_PAINT, section: 'Search finished', block: 'center' });
  } finally {
    await app.quit({ keepHome: true });
  }
});

test('the pages in the dark theme', { timeout: 300000 }, async () => {
  const app = await startApp({ home, env: { ...env, GTK_THEME: 'Adwaita:dark' } });
  try {
    await app.waitFor('.side .nav-item');
    assert.equal(await app.script(`return matchMedia('(prefers-color-scheme: dark)').matches;`), true);
    await eventually(async () => (await figure(app, 'Waiting for approval'))?.[1] === '1', 'the figures');
    await shoot(app, 'leads-today-dark', LATE_PAINT);
    await nav(app, 'Leads');
    await eventually(async () => (await text(app, '.page-head p')).includes('saved.'), 'the leads');
    await click(app, 'List');
    await eventually(async () => (await rowNames(app)).length > 3, 'the list');
    await shoot(app, 'leads-list-dark', LATE_PAINT);
    await click(app, 'Map');
    await eventually(() => app.script(`return [...document.querySelectorAll('.lead-map img.leaflet-tile')].some((i) => i.src.startsWith('blob:') && i.complete);`), 'a tile shown');
    await shoot(app, 'leads-map-dark', LATE_PAINT);
    await click(app, 'List');
    await nav(app, 'Find leads');
    await eventually(async () => (await text(app)).includes('What to look for'), 'the form');
    await shoot(app, 'leads-find-dark', LATE_PAINT);
  } finally {
    await app.quit({ keepHome: true });
  }
});
