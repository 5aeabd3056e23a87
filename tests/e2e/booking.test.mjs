// Booking pages in the real app, calendar "none", on the loopback host (sshd, php -S): office hours and
// Phone in Settings → Scheduling, a public call type and a shoot type on the Calendar page, published;
// visitors in Berlin and on Lord Howe book the same instants in their own zones, a shoot request waits in
// "Needs a look" and is confirmed, and a cancelled Google sign-in says so. Then the same pages in dark.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { appSetting, appSql, By, eventually, saveAppSettings, startApp } from './harness.mjs';
import { openPage, openSettings, press, sawToast, shoot, text, toastShown, watchToasts } from './ui.mjs';
import { fakeBrowser } from './browser.mjs';
import { startHosting, stopServers } from './servers.mjs';
import { startVisitor } from './visitor.mjs';

const ZONE = 'America/Denver';
const DAY_MS = 86_400_000;

let host;
before(async () => {
  host = await startHosting();
});
after(() => stopServers(host));

const plain = (s) => String(s).replace(/[\u202f\u00a0]/g, ' ');
const fmt = (zone, options) => (iso) => plain(new Intl.DateTimeFormat('en-US', { ...options, timeZone: zone }).format(new Date(iso)));
const dayLabel = (zone) => fmt(zone, { weekday: 'short', month: 'short', day: 'numeric' });
const timeLabel = (zone) => fmt(zone, { hour: 'numeric', minute: '2-digit' });

// Set as one input event: a field the page keeps its own value in would take clear() back.
async function typeInto(app, label, text) {
  const input = await app.driver.findElement(
    By.xpath(`//label[contains(@class,'field')][./span[starts-with(normalize-space(.), '${label}')]]//*[self::input or self::select or self::textarea]`),
  );
  await app.script(`arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('input', { bubbles: true }));`, input, text);
}

const pageText = (app) => text(app, '.page');

// The Calendar page loads when it opens: away and back shows what the poll brought in.
async function reopenCalendar(app) {
  await openPage(app, 'Clients');
  await openPage(app, 'Calendar');
}

async function openScheduling(app) {
  await openSettings(app, 'Scheduling');
  await app.waitFor('.office-hours');
}

// A ready app on the loopback host, its client pages under their own folder of the web root.
async function readyApp(theme, env = {}, settings = {}) {
  const app = await startApp({ env });
  await app.waitFor('.side .nav-item');
  await eventually(async () => (await app.invoke('plugin:sql|select', { db: 'sqlite:tolvandreksa.db', query: 'SELECT COUNT(*) AS n FROM settings', values: [] })).ok, 'the database');
  // The start-up backup saves the settings too; wait for it so it doesn't land over what is typed.
  await eventually(async () => (await appSetting(app, 'backupLast')) || (await appSetting(app, 'backupError')), 'the start-up backup');
  const saved = await app.invoke('secret_set', { key: 'sftp_password', value: host.password });
  assert.equal(saved.ok, true, saved.error);
  await saveAppSettings(app, {
    sftpHost: host.host, sftpPort: host.sshPort, sftpUsername: host.user, hostProtocol: 'sftp',
    sftpBasePath: `public_html/${theme}/photo-review`, snapshotBaseUrl: `${host.webUrl}/${theme}/photo-review`,
    businessName: 'Field Photo', fromName: 'Sam Field', fromEmail: 'sam@field.test', timezone: ZONE, calendarProvider: 'none',
    setupDone: { claude: true, home: true, sending: true, domain: true },
    ...settings,
  });
  await app.driver.navigate().refresh();
  await app.waitFor('.side .nav-item');
  return app;
}

const pageUrl = (theme, slug) => `${host.webUrl}/${theme}/clients/book/${slug}/`;

async function slotsOf(theme, slug) {
  const res = await fetch(`${pageUrl(theme, slug)}slots.json`);
  assert.equal(res.status, 200);
  return res.json();
}

async function typeSlug(app, name) {
  const rows = await appSql(app, 'select', 'SELECT slug FROM session_types WHERE name = $1 AND active = 1', [name]);
  assert.equal(rows.length, 1, `the type ${name}`);
  return rows[0].slug;
}

// A visitor picks the slot by what their own zone shows: its day button, then its time.
async function bookSlot(visitor, zone, iso, who) {
  await visitor.waitFor('.days button');
  const note = await visitor.script(`return document.querySelector('#times p').textContent`);
  assert.equal(note, `Times are shown in your time zone (${zone.replace(/_/g, ' ')}).`);
  const picked = await visitor.script(
    `const plain = (s) => s.replace(/[\\u202f\\u00a0]/g, ' ');
     const day = [...document.querySelectorAll('.days button')].find((b) => plain(b.textContent) === arguments[0]);
     if (!day) return 'no day ' + arguments[0];
     day.click();
     const time = [...document.querySelectorAll('.slots button')].find((b) => plain(b.textContent) === arguments[1]);
     if (!time) return 'no time ' + arguments[1];
     time.click();
     return plain(document.getElementById('when').textContent);`,
    dayLabel(zone)(iso),
    timeLabel(zone)(iso),
  );
  assert.match(picked, new RegExp(` at ${timeLabel(zone)(iso)}$`));
  await visitor.driver.findElement(By.id('name')).sendKeys(who.name);
  await visitor.driver.findElement(By.id('email')).sendKeys(who.email);
  assert.equal(await visitor.script(`return document.body.innerText.includes('This is a phone call.')`), true);
  await visitor.driver.findElement(By.id('phone')).sendKeys(who.phone);
}

async function send(visitor, button) {
  await visitor.driver.findElement(By.id(button)).click();
  return eventually(async () => {
    const h = await visitor.script(`return document.querySelector('h2')?.textContent ?? ''`);
    return h.startsWith('Request sent for ') && h;
  }, 'the sent request');
}

test('booking pages: two zones book the same instants, a shoot request is confirmed, a cancelled sign-in (light)', async () => {
  const browser = fakeBrowser();
  const app = await readyApp('light', { PATH: `${browser.dir}:${process.env.PATH}`, TOLV_FAKE_BROWSER_REPLY: 'error=access_denied' });
  const visitors = [];
  try {
    await watchToasts(app);
    // A public call type and a shoot type on the Calendar page.
    await openPage(app, 'Calendar');
    // The hint follows the page's reads, a moment after its heading.
    await eventually(
      async () => /Connect Google Calendar in Settings → Scheduling so open times skip your busy hours\./.test(await pageText(app)),
      'the calendar hint',
    );
    await press(app, 'New session type');
    await typeInto(app, 'Name', 'Discovery call');
    await typeInto(app, 'Length', '30');
    await app.driver.findElement(By.xpath(`//label[contains(@class,'check')][contains(., 'Anyone with the link can book')]/input`)).click();
    await press(app, 'Save');
    await eventually(async () => (await pageText(app)).includes('30 min'), 'the call type');
    await press(app, 'New session type');
    await press(app, 'Shoot or event');
    await typeInto(app, 'Name', 'Event coverage');
    await typeInto(app, 'Where', 'On location');
    await app.driver.findElement(By.xpath(`//label[contains(@class,'check')][contains(., 'Anyone with the link can book')]/input`)).click();
    await press(app, 'Save');
    await eventually(async () => (await pageText(app)).includes('shoot · about 4 hr · On location'), 'the shoot type');

    // Every day on, and Phone as the one way to talk; then publish.
    await openScheduling(app);
    // Each day is pressed until it shows on: a press that lands while a toast still lies over the table is lost.
    for (const day of ['Saturday', 'Sunday'])
      await eventually(async () => {
        const box = await app.driver.findElement(By.xpath(`//table[contains(@class,'office-hours')]//label[normalize-space(.)='${day}']/input`));
        if (await box.isSelected()) return true;
        await box.click();
        return box.isSelected();
      }, `${day} on`);
    const phone = await app.driver.findElement(By.xpath(`//label[contains(@class,'check')][normalize-space(.)='Phone']/input`));
    if (!(await phone.isSelected())) await phone.click();
    await app.script(`[...document.querySelectorAll('h3')].find((h) => h.textContent === 'Phone or video').scrollIntoView();`);
    await shoot(app, 'booking-scheduling-panel-light');
    await press(app, 'Save and refresh open times');
    await sawToast(app, 'Open times published for 2 session types.', 'the publishing', 60000);
    // On by default, and a save stores only what changed: no row is on too.
    assert.notEqual(await appSetting(app, 'callPhone'), false);
    assert.equal((await appSetting(app, 'availability')).filter((d) => d.on).length, 7);

    const call = await typeSlug(app, 'Discovery call');
    const shootSlug = await typeSlug(app, 'Event coverage');
    const { slots } = await slotsOf('light', call);
    assert.ok(slots.length > 10, `open times were published: ${JSON.stringify(await appSql(app, 'select', 'SELECT name, duration_min FROM session_types'))}`);

    // A visitor in Berlin books slots[2]; one on Lord Howe books slots[6] (clear of the first and its gap),
    // each by what their own zone shows.
    const berlin = await startVisitor({ timeZone: 'Europe/Berlin', size: { width: 900, height: 1100 } });
    visitors.push(berlin);
    await berlin.open(pageUrl('light', call));
    await bookSlot(berlin, 'Europe/Berlin', slots[2], { name: 'Berlin Visitor', email: 'berlin@example.org', phone: '+49 30 1234567' });
    await berlin.screenshot('booking-call-page-light');
    assert.match(await send(berlin, 'send'), / at /);

    const lordHowe = await startVisitor({ timeZone: 'Australia/Lord_Howe' });
    visitors.push(lordHowe);
    await lordHowe.open(pageUrl('light', call));
    await bookSlot(lordHowe, 'Australia/Lord_Howe', slots[6], { name: 'Island Visitor', email: 'island@example.org', phone: '+61 2 6563 2000' });
    await send(lordHowe, 'send');

    // The Berlin visitor asks for a shoot from 20:00 to 01:00, Denver time, in three weeks.
    await berlin.open(pageUrl('light', shootSlug));
    await berlin.waitFor('#date');
    const date = new Date(Date.now() + 21 * DAY_MS).toLocaleDateString('en-CA', { timeZone: ZONE });
    await berlin.script(
      `for (const [id, v] of [['date', arguments[0]], ['starts', '20:00'], ['ends', '01:00']]) {
         const i = document.getElementById(id); i.value = v; i.dispatchEvent(new Event('input', { bubbles: true })); }`,
      date,
    );
    await berlin.driver.findElement(By.id('name')).sendKeys('Berlin Visitor');
    await berlin.driver.findElement(By.id('email')).sendKeys('berlin@example.org');
    // "Last day" shows only for an event of several days.
    assert.equal(await berlin.script(`return getComputedStyle(document.getElementById('lastbox')).display`), 'none');
    const summary = await berlin.script(`return document.getElementById('sum').textContent`);
    assert.match(plain(summary), /, 8:00 PM to 1:00 AM \(after midnight\) · 5 hours$/);
    assert.match(await berlin.script(`return document.body.innerText`), /Times are in Mountain (Standard|Daylight) Time, where the event is\./);
    await berlin.screenshot('booking-shoot-page-light');
    await send(berlin, 'send');

    // The next client poll brings all three in: two calls booked, the shoot waiting for a yes.
    try {
      await eventually(async () => {
        await reopenCalendar(app);
        const text = await pageText(app);
        return text.includes('Needs a look') && text.includes('Discovery call · Berlin Visitor') && text.includes('Discovery call · Island Visitor');
      }, 'the bookings after the client poll', 150000);
    } catch (e) {
      const log = join(host.www, 'light', 'clients', '_studio', 'studio.log');
      console.error('studio log:', existsSync(log) ? readFileSync(log, 'utf8') : '(none)');
      console.error('offset:', await appSetting(app, 'studioLogOffset'), 'last check:', await appSetting(app, 'studioLastCheck'));
      console.error('bookings:', JSON.stringify(await appSql(app, 'select', 'SELECT name, start, status FROM bookings')));
      console.error('page:', await pageText(app));
      throw e;
    }
    const rows = await appSql(app, 'select', `SELECT name, start, "end", status, location FROM bookings ORDER BY name, start`);
    const calls = rows.filter((r) => r.location.startsWith('Phone'));
    assert.deepEqual(
      calls.map((r) => [r.name, r.start, r.status]),
      [['Berlin Visitor', slots[2], 'confirmed'], ['Island Visitor', slots[6], 'confirmed']],
    );
    assert.equal(calls[0].location, "Phone: I'll call you at +49 30 1234567");
    const outbox = await appSql(app, 'select', 'SELECT to_email, attach_ics FROM outbox ORDER BY to_email');
    assert.deepEqual(outbox.map((o) => o.to_email), ['berlin@example.org', 'island@example.org']);
    for (const o of outbox) assert.match(o.attach_ics, /^BEGIN:VCALENDAR\r\n[\s\S]*\r\nMETHOD:REQUEST\r\n[\s\S]*\r\nEND:VCALENDAR\r\n$/);
    await shoot(app, 'booking-calendar-page-light', '.page');

    // The shoot request is confirmed from the page. The poll tells of the request once it has refreshed the open
    // times, after the rows are in: its toast would replace "Confirmed." if it came after the press.
    const request = rows.find((r) => r.status === 'requested');
    assert.ok(request, 'the shoot waits as a request');
    await toastShown(app, 'Berlin Visitor asked to book Event coverage', 'the poll telling of the request', 60000);
    await press(app, 'Confirm');
    await sawToast(app, 'Confirmed.', 'the confirmation');
    await eventually(async () => !(await pageText(app)).includes('Needs a look'), 'the request leaves the list');
    const [after] = await appSql(app, 'select', "SELECT status FROM bookings WHERE location = 'On location'");
    assert.equal(after.status, 'confirmed');
    const [project] = await appSql(app, 'select', "SELECT shoot_start FROM projects WHERE title LIKE 'Event coverage:%'");
    assert.equal(project.shoot_start, request.start);

    // Google sign-in through the stand-in browser, which comes back cancelled.
    await openScheduling(app);
    await press(app, 'Google Calendar');
    await eventually(() => app.script(`return !!document.querySelector('input[placeholder$="apps.googleusercontent.com"]')`), 'the Google fields');
    await typeInto(app, 'OAuth client ID', '1234-e2e.apps.googleusercontent.com');
    await typeInto(app, 'OAuth client secret', 'GOCSPX-e2e-secret-value');
    await app.driver.findElement(
      By.xpath(`//label[contains(@class,'field')][./span[starts-with(normalize-space(.), 'OAuth client secret')]]//button[normalize-space(.)='Save']`),
    ).click();
    await sawToast(app, 'Saved to your', 'the secret saved');
    await press(app, 'Connect Google Calendar');
    await sawToast(app, 'Google sign-in was cancelled.', 'the cancelled sign-in');
  } finally {
    for (const v of visitors) await v.quit();
    await app.quit();
    browser.dispose();
  }
});

test('booking pages, the Calendar page and the Scheduling panel (dark)', async () => {
  const app = await readyApp('dark', { GTK_THEME: 'Adwaita:dark' }, { callPhone: true, videoZoom: 'https://zoom.us/j/5551234567' });
  const visitor = await startVisitor({ dark: true, timeZone: 'Europe/Berlin', size: { width: 900, height: 1100 } });
  try {
    const now = new Date().toISOString();
    const at = (days, hour) => new Date(Date.parse(new Date(Date.now() + days * DAY_MS).toISOString().slice(0, 10) + `T${hour}:00:00Z`)).toISOString();
    for (const [id, name, slug, min, kind, loc] of [
      ['tcall', 'Discovery call', 'discovery-call-dk01', 30, 'meeting', ''],
      ['tshoot', 'Event coverage', 'event-coverage-dk02', 240, 'shoot', 'On location'],
    ])
      await appSql(app, 'execute',
        `INSERT INTO session_types (id, name, slug, duration_min, buffer_min, location, description, public, active, created_at, kind) VALUES ($1, $2, $3, $4, 15, $5, 'A short first talk about what you have in mind.', 1, 1, $6, $7)`,
        [id, name, slug, min, loc, now, kind]);
    await appSql(app, 'execute', `INSERT INTO clients (id, name, email, created_at, updated_at) VALUES ('c1', 'Ada Lovelace', 'ada@example.org', $1, $1)`, [now]);
    await appSql(app, 'execute', `INSERT INTO projects (id, client_id, title, status, slug, created_at, updated_at) VALUES ('p1', 'c1', 'Lovelace gala', 'inquiry', 'lovelacegala0001', $1, $1)`, [now]);
    for (const [id, type, title, start, end, status, location] of [
      ['b1', 'tcall', 'Discovery call', at(2, '16'), at(2, '16').replace(':00:00', ':30:00'), 'confirmed', 'Zoom: https://zoom.us/j/5551234567'],
      ['b2', 'tshoot', 'Event coverage', at(12, '02'), at(12, '07'), 'requested', 'On location'],
    ])
      await appSql(app, 'execute',
        `INSERT INTO bookings (id, project_id, client_id, session_type_id, title, start, "end", status, name, email, location, source, created_at, token) VALUES ($1, 'p1', 'c1', $2, $3, $4, $5, $6, 'Ada Lovelace', 'ada@example.org', $7, 'page', $8, 'tok0000000000001')`,
        [id, type, title, start, end, status, location, now]);

    await openPage(app, 'Calendar');
    await eventually(async () => (await pageText(app)).includes('Needs a look'), 'the seeded bookings');
    await press(app, 'Refresh open times');
    await sawToast(app, 'Open times refreshed for 2 session types.', 'the refresh', 60000);
    await eventually(async () => (await pageText(app)).includes('Open times last published'), 'the published line');
    await shoot(app, 'booking-calendar-page-dark', '.page');
    await openScheduling(app);
    await app.script(`[...document.querySelectorAll('h3')].find((h) => h.textContent === 'Phone or video').scrollIntoView();`);
    await shoot(app, 'booking-scheduling-panel-dark');

    await visitor.open(pageUrl('dark', 'discovery-call-dk01'));
    await visitor.waitFor('.slots button');
    await visitor.script(`document.querySelector('.slots button').click();`);
    assert.equal(await visitor.script(`return document.body.innerText.includes('How should we talk?')`), true);
    await visitor.screenshot('booking-call-page-dark');
    await visitor.open(pageUrl('dark', 'event-coverage-dk02'));
    await visitor.waitFor('#date');
    await eventually(async () => (await visitor.script(`return document.getElementById('booked').textContent`)).startsWith("Dates I'm already booked: "), 'the booked days');
    await visitor.screenshot('booking-shoot-page-dark');
  } finally {
    await visitor.quit();
    await app.quit();
  }
});
