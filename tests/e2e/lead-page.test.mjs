// The Lead page in the real app on a seeded database: every section of a business, an event and a
// trademark lead; "Run audit" against loopback fakes of the site, its images, PageSpeed and Claude, with
// the web view's own canvas measuring the photos (a PNG whose header claims 20,000 × 20,000 is skipped);
// the sandboxed Snapshot preview; a finding unticked, a person added, a call logged, read and applied;
// the event moved with its clash; "Mark unsubscribed" on a plain lead and on one a project refers to.
// Screenshots of the business and the event lead in light and dark.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { startApp, By, eventually, runSql, saveScreenshot, appSql, setChecked } from './harness.mjs';
import { startWebFake } from './webfake.mjs';
import { sawToast, shoot } from './ui.mjs';

const SITE = 'harbor-grill.test';
const CLAUDE_KEY = 'sk-ant-e2e-0000000000000000fakekey';
let fake;
let home;

// Real photos for the canvas: one large, one under 1000 px; and a PNG that only claims to be huge.
const jpeg = (size) => execFileSync('convert', ['-size', size, '-seed', '3', 'plasma:fractal', '-quality', '85', 'jpg:-']);
const BIG = jpeg('1600x1000');
const SMALL = jpeg('800x500');
function hugePng() {
  const b = Buffer.alloc(6000, 0);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(b, 0);
  b.writeUInt32BE(13, 8);
  b.write('IHDR', 12, 'ascii');
  b.writeUInt32BE(20000, 16);
  b.writeUInt32BE(20000, 20);
  b[24] = 8;
  b[25] = 2;
  return b;
}
const SCREENSHOT = `data:image/jpeg;base64,${jpeg('640x400').toString('base64')}`;

const SITE_HTML = `<!doctype html><html><head><title>Harbor Grill</title><meta name="description" content="Seafood on the pier"></head>
<body><img src="/img/hero.jpg" alt="Dining room"><img src="/img/plate.jpg" alt="Plate"><img src="/img/huge.png" alt="Map">
<p>Call us at 303-555-0199 or write hello@harbor-grill.test</p><footer>© 2019 Harbor Grill</footer></body></html>`;

const AUDIT_ANSWER = {
  stage: 'established',
  findings: [
    { check: 'hero', severity: 'high', observation: 'The first photo is a dim dining room.', evidence: 'hero.jpg', confidence: 0.9, pitchable: true },
    { check: 'quality', severity: 'medium', observation: 'The plate photo is small and soft.', evidence: 'plate.jpg at 800 px', confidence: 0.85, pitchable: true },
    { check: 'people', severity: 'none', observation: 'No people needed here.', evidence: 'Homepage', confidence: 0.9, pitchable: false },
  ],
  quick_win: 'Shoot the pier at dusk for the homepage.',
  summary: 'A pier restaurant whose homepage photos are dim and small.',
  owner_name: 'Sam Ortiz',
  shoot_idea: 'An evening of the room and the plates.',
  shot_ideas: ['The pier at dusk', 'Oysters on ice'],
  audience: { reader: 'The owner', reader_cares: 'full tables', crowd: 'locals', crowd_values: 'fresh fish', tone: 'warm', confidence: 0.8 },
};

const NOTE_ANSWER = {
  summary: 'Ann called: the show is now Saturday the 20th; Bo runs the door.',
  next_step: 'Send Bo the shot list.',
  event_change: { date: '2027-02-20', start: '19:00', end: '23:00' },
  contacts: [{ name: 'Ann Lee', role: 'Organizer', email: '', phone: '' }, { name: 'Bo Diaz', role: 'Door', email: '', phone: '303-555-0101' }],
  status: 'call',
  going_ahead: false,
};

function claudeReply(body) {
  const system = JSON.stringify(body.system ?? '');
  const value = system.includes('logged a note') ? NOTE_ANSWER : AUDIT_ANSWER;
  return {
    json: {
      id: 'msg_e2e', type: 'message', role: 'assistant', model: body.model, stop_reason: 'end_turn',
      content: [{ type: 'text', text: JSON.stringify(value) }], usage: { input_tokens: 3000, output_tokens: 500 },
    },
  };
}

before(async () => {
  fake = await startWebFake(['api.anthropic.com', 'www.googleapis.com', SITE]);
  fake.route('POST', 'api.anthropic.com', '/v1/messages', (req) => claudeReply(JSON.parse(req.body)));
  fake.route('GET', 'www.googleapis.com', '/pagespeedonline/v5/runPagespeed', {
    json: { lighthouseResult: { categories: { performance: { score: 0.41 } }, audits: { 'final-screenshot': { details: { data: SCREENSHOT } } } } },
  });
  fake.route('GET', SITE, '/', { headers: { 'content-type': 'text/html; charset=utf-8' }, body: SITE_HTML });
  fake.route('GET', SITE, '/img/hero.jpg', { headers: { 'content-type': 'image/jpeg' }, body: BIG });
  fake.route('GET', SITE, '/img/plate.jpg', { headers: { 'content-type': 'image/jpeg' }, body: SMALL });
  fake.route('GET', SITE, '/img/huge.png', { headers: { 'content-type': 'image/png' }, body: hugePng() });
});
after(async () => {
  await fake?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

const insert = (table, row) => {
  const keys = Object.keys(row);
  return [`INSERT INTO ${table} (${keys.map((k) => `"${k}"`).join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`, keys.map((k) => row[k])];
};
const setting = (key, value) => ['INSERT INTO settings (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value', [key, JSON.stringify(value)]];

const EVENT = { start: '2027-02-12T19:00', end: '2027-02-12T23:00', type: 'concert', venue: 'The Loft', organizer: 'Night Owls', url: 'https://tickets.test/loft-night', source: 'manual', pastPhotosUrl: null, recurring: true };

function seed() {
  const at = new Date(Date.now() - 86400_000).toISOString();
  return [
    setting('setupDismissed', true),
    setting('setupDone', { claude: true, home: true, sending: true, domain: true }),
    setting('timezone', 'America/Denver'),
    setting('useGooglePlaces', false),
    setting('fromName', 'Mara Lumen'),
    insert('leads', {
      id: 'biz', name: 'Harbor Grill', address: '4 Pier Rd, Denver, CO', website: `https://${SITE}/`, domain: SITE, email: 'hello@harbor-grill.test',
      contact_source: 'Web', phone: '303-555-0199', rating: 4.4, review_count: 87, price_level: 'PRICE_LEVEL_MODERATE', distance_km: 12,
      status: 'new', tags: '[]', socials: JSON.stringify({ instagram: 'https://www.instagram.com/harborgrill/' }), created_at: at, updated_at: at,
    }),
    insert('leads', {
      id: 'loft', name: 'Loft Night', address: '20 Larimer St, Denver, CO', email: 'ann@nightowls.test', contact_name: 'Ann Lee', distance_km: 3, review_count: null,
      status: 'sent', tags: JSON.stringify([{ group: 'stage', value: 'Soon' }]), event: JSON.stringify(EVENT), created_at: at, updated_at: at, sent_at: at,
    }),
    insert('drafts', { id: 'd-loft', lead_id: 'loft', subject: 'Loft Night, the second set', body: 'A new pitch.', original_subject: 's', original_body: 'b', status: 'pending', step: 0, created_at: at }),
    insert('drafts', { id: 'd-loft-sent', lead_id: 'loft', subject: 'Photos of Loft Night', body: 'The pitch.', original_subject: 's', original_body: 'b', status: 'sent', created_at: at, sent_at: at }),
    insert('replies', { id: 'r-loft', lead_id: 'loft', message_id: '<r-loft@nightowls.test>', from_email: 'ann@nightowls.test', from_name: 'Ann Lee', subject: 'Re: Photos of Loft Night', received_at: at, body: 'Call me?', kind: 'question', summary: 'Asks for a call.', handled: 0, created_at: at }),
    insert('leads', {
      id: 'tm', name: 'Juniper Bakery', place_id: 'uspto:97123456', address: 'Boulder, CO', maps_url: 'https://tsdr.uspto.gov/#caseNumber=97123456', status: 'new', tags: '[]', created_at: at, updated_at: at,
    }),
    insert('leads', { id: 'kettle', name: 'Copper Kettle', email: 'jo@copperkettle.test', domain: 'copperkettle.test', status: 'sent', tags: '[]', created_at: at, updated_at: at }),
    insert('clients', { id: 'c-kettle', name: 'Jo Park', email: 'jo@copperkettle.test', lead_id: 'kettle', created_at: at, updated_at: at }),
    insert('projects', { id: 'p-kettle', client_id: 'c-kettle', lead_id: 'kettle', title: 'Copper Kettle menu', status: 'inquiry', slug: 'kettle-menu-slug-0000', created_at: at, updated_at: at }),
    insert('clients', { id: 'c-smith', name: 'Kim Smith', email: 'kim@smith.test', created_at: at, updated_at: at }),
    insert('projects', { id: 'p-smith', client_id: 'c-smith', title: 'Smith wedding', status: 'booked', shoot_start: '2027-02-20T10:00', slug: 'smith-wedding-slug-000', created_at: at, updated_at: at }),
    insert('bookings', { id: 'b-smith', project_id: 'p-smith', title: 'Smith wedding', start: '2027-02-20T10:00', end: '2027-02-20T16:00', status: 'confirmed', created_at: at }),
  ];
}

const pageText = (app) => app.script(`return document.querySelector('.page')?.textContent ?? '';`);
const headings = (app) => app.script(`return [...document.querySelectorAll('.page h2')].map((h) => h.textContent);`);
// The page, or the card whose title is `section`.
const SCOPE = `const scope = arguments[2] ? [...document.querySelectorAll('.page section.card')].find((c) => c.querySelector('h2')?.textContent === arguments[2]) : document.querySelector('.page');`;
async function press(app, label, section = '') {
  const ok = await app.script(
    `${SCOPE}
     const b = scope && [...scope.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0]);
     if (!b || b.disabled) return false;
     b.scrollIntoView({ block: 'center' });
     b.click();
     return true;`,
    label,
    null,
    section,
  );
  assert.equal(ok, true, `button "${label}"`);
}
async function fill(app, label, value, section = '') {
  const ok = await app.script(
    `${SCOPE}
     const f = scope && [...scope.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent?.startsWith(arguments[0]));
     const input = f && f.querySelector('input, textarea, select');
     if (!input) return false;
     const proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : input instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, 'value').set.call(input, arguments[1]);
     input.dispatchEvent(new Event(input instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
     return true;`,
    label,
    value,
    section,
  );
  assert.equal(ok, true, `field "${label}"`);
}
async function openLead(app, name) {
  await app.driver.findElement(By.xpath(`//button[contains(@class,'nav-item')][.//span[text()='Leads']]`)).click();
  await eventually(
    () =>
      app.script(
        `const row = [...document.querySelectorAll('.page tr.click')].find((r) => r.textContent.includes(arguments[0]));
         if (row) row.click();
         return !!row;`,
        name,
      ),
    `the row of ${name}`,
  );
  await eventually(async () => (await app.script(`return document.querySelector('.page h1')?.textContent;`)) === name, `the page of ${name}`);
  await eventually(async () => (await headings(app)).includes('Calls and notes'), 'the sections');
}
// A screenshot from the top of the page, or with the card of that title at the top.
const lead = async (app, id) => (await appSql(app, 'select', 'SELECT * FROM leads WHERE id = $1', [id]))[0];

test('the lead page: audit, findings, people, a call, the event move and unsubscribes', async () => {
  const app = await startApp({ env: fake.env });
  home = app.home;
  try {
    await app.waitFor('.page h1');
    await runSql(app, seed());
    const set = await app.invoke('secret_set', { key: 'claude_api_key', value: CLAUDE_KEY });
    assert.equal(set.ok, true, String(set.error));
    await app.driver.navigate().refresh();
    await app.waitFor('.side .nav-item');

    // The business: not audited yet, then audited against the fakes.
    await openLead(app, 'Harbor Grill');
    let text = await pageText(app);
    assert.match(text, /4 Pier Rd, Denver, CO · 7 mi from home/);
    assert.match(text, /Not audited yet\. Run the audit to check all nine areas\./);
    assert.match(text, /303-555-0199 · 87 reviews · 4\.4★ · moderate/);
    for (const h of ['Contact', 'Tags', 'People', 'Calls and notes', 'Pitch history', 'Audit']) assert.ok((await headings(app)).includes(h), `section ${h}`);

    await press(app, 'Run audit');
    await sawToast(app, 'Audit finished.', 'the audit', 90000);
    await eventually(async () => (await headings(app)).includes('Findings'), 'the findings');
    text = await pageText(app);
    assert.match(text, /A pier restaurant whose homepage photos are dim and small\./);
    assert.match(text, /Quick win: Shoot the pier at dusk for the homepage\./);
    // Two photos measured by the canvas; the PNG claiming 20,000 × 20,000 never was.
    assert.match(text, /3 photos on the homepage · 1 of 2 measured under 1000 px \(largest 1600 px\)\./);
    assert.match(text, /Mobile speed 41\/100\. Footer year 2019\./);
    assert.ok(await app.script(`return !!document.querySelector('img[alt="Homepage on desktop"]');`), 'the desktop screenshot');
    const auditAsk = fake.requests.find((r) => r.host === 'api.anthropic.com');
    assert.ok(auditAsk, 'the audit asked Claude');
    assert.ok(fake.requests.some((r) => r.path === '/img/huge.png'), 'the huge PNG was fetched');
    assert.equal((JSON.parse(auditAsk.body).messages[0].content.filter((b) => b.type === 'image') ?? []).length >= 2, true, 'the measured photos went along');
    assert.ok(Number((await lead(app, 'biz')).score) > 0);

    // A none finding can't be ticked; a usable one is unticked and stored so.
    const boxes = () => app.script(`return [...document.querySelectorAll('.finding input[type="checkbox"]')].map((b) => [b.checked, b.disabled]);`);
    assert.deepEqual(await boxes(), [[true, false], [true, false], [false, true]]);
    await setChecked(app, '.finding input[type="checkbox"]', false, 'the second finding unticked', 1);
    await eventually(async () => JSON.stringify(await boxes()) === JSON.stringify([[true, false], [false, false], [false, true]]), 'the unticked finding');
    assert.equal(JSON.parse((await lead(app, 'biz')).audit).findings[1].pitchable, false);

    // A person added.
    await press(app, 'Add a person', 'People');
    await fill(app, 'Name', 'Sam Ortiz', 'People');
    await fill(app, 'Role', 'Owner', 'People');
    await fill(app, 'Phone', '303-555-0142', 'People');
    await press(app, 'Add', 'People');
    await eventually(async () => (await pageText(app)).includes('303-555-0142'), 'the person');

    await shoot(app, 'lead-business-light', { top: true });
    await shoot(app, 'lead-business-findings-light', { section: 'Findings' });

    // The Snapshot preview: a frame without scripts or the app's origin, rendered under the page's policy.
    await app.script(`window.__cspViolations = []; document.addEventListener('securitypolicyviolation', (e) => window.__cspViolations.push(e.violatedDirective));`);
    await press(app, 'Preview Snapshot');
    const frame = await app.waitFor('iframe[title="Snapshot preview"]');
    assert.equal(await frame.getAttribute('sandbox'), '');
    await eventually(async () => (await app.script(`return document.querySelector('iframe[title="Snapshot preview"]').getAttribute('srcdoc') || '';`)).includes('Harbor Grill'), 'the preview page');
    assert.equal(await app.script(`return document.querySelector('iframe[title="Snapshot preview"]').contentDocument;`), null, 'no same-origin access');
    await app.script(`document.querySelector('iframe[title="Snapshot preview"]').scrollIntoView();`);
    await app.driver.switchTo().frame(frame);
    const inside = await eventually(async () => (await app.driver.findElement(By.css('body')).getText()) || null, 'the preview rendered');
    assert.match(inside, /Harbor Grill/);
    await app.driver.switchTo().defaultContent();
    assert.deepEqual(await app.script(`return window.__cspViolations;`), []);
    await saveScreenshot(app.driver, 'lead-snapshot-preview-light');
    await press(app, 'Hide Snapshot preview');

    // The event: a call logged, read and applied; the move finds the wedding that day.
    await openLead(app, 'Loft Night');
    // The sections load on their own: the reply's line is there once the Replies section has read it.
    text = await eventually(async () => {
      const t = await pageText(app);
      return /Asks for a call\./.test(t) ? t : null;
    }, 'the reply in the Replies section');
    assert.match(text, /Friday, February 12, 2027 · run by Night Owls · has run before/);
    for (const h of ['Contact', 'Tags', 'People', 'Calls and notes', 'Replies', 'Pitch history', 'Audit']) assert.ok((await headings(app)).includes(h), `section ${h}`);
    await press(app, 'Log a call or note');
    await fill(app, 'What was said', 'Ann called. They moved it to Saturday the 20th, same room. Bo Diaz runs the door, 303-555-0101.');
    await press(app, 'Save and read it');
    await eventually(async () => (await pageText(app)).includes('Bring the lead up to date'), 'the proposals');
    text = await pageText(app);
    assert.match(text, /Move the event to Saturday, February 20, 7 to 11 PM/);
    assert.match(text, /Save Bo Diaz, Door \(303-555-0101\)/);
    assert.match(text, /Next: Send Bo the shot list\./);
    await shoot(app, 'lead-event-call-light', { section: 'Calls and notes' });
    await press(app, 'Update the lead');
    await eventually(async () => (await pageText(app)).includes('That day you already have: Smith wedding at 10:00 AM.'), 'the clash');
    text = await pageText(app);
    assert.match(text, /Done: Saved Bo Diaz\. Withdrew 1 queued email\. Marked 1 open reply as handled\. Moved to Saturday, February 20, 7 to 11 PM, at The Loft\. Moved the lead to call booked\./);
    const moved = await lead(app, 'loft');
    assert.equal(JSON.parse(moved.event).start, '2027-02-20T19:00');
    assert.equal(moved.status, 'call');
    const [withdrawn] = await appSql(app, 'select', "SELECT status, error FROM drafts WHERE id = 'd-loft'");
    assert.equal(withdrawn.status, 'rejected');
    assert.match(withdrawn.error, /^Withdrawn: you spoke by phone on \d{4}-\d{2}-\d{2}\.$/);

    // "Change the event": a later start on the same day, and the same wedding named.
    await press(app, 'Change the event');
    await eventually(async () => (await headings(app)).includes('Change the event'), 'the change form');
    await fill(app, 'Starts', '20:30', 'Change the event');
    await press(app, 'Save the change', 'Change the event');
    await sawToast(app, 'Moved to Saturday, February 20, 8:30 to 11 PM, at The Loft. Heads up, that day you already have: Smith wedding at 10:00 AM.', 'the move toast');
    assert.equal(JSON.parse((await lead(app, 'loft')).event).start, '2027-02-20T20:30');
    await shoot(app, 'lead-event-light', { top: true });

    // "Mark unsubscribed": the trademark lead goes, the one with a project is closed.
    await openLead(app, 'Juniper Bakery');
    assert.ok(await app.script(`return [...document.querySelectorAll('.page button')].some((b) => b.textContent === 'USPTO record');`), 'the USPTO button');
    await press(app, 'Mark unsubscribed');
    await eventually(async () => (await app.script(`return document.querySelector('.page h1')?.textContent;`)) === 'Leads', 'the Leads page');
    assert.equal(await lead(app, 'tm'), undefined);
    await openLead(app, 'Copper Kettle');
    await press(app, 'Mark unsubscribed');
    await sawToast(app, "Added to do-not-contact. They won't be contacted or added again.", 'the unsubscribe toast');
    await eventually(async () => (await lead(app, 'kettle'))?.status === 'closed', 'the closed lead');
    const listed = await appSql(app, 'select', "SELECT value FROM suppression WHERE reason = 'Unsubscribed' ORDER BY value");
    assert.deepEqual(listed.map((r) => r.value), ['copperkettle', 'copperkettle.test', 'jo@copperkettle.test', 'juniperbakery']);
  } finally {
    await app.quit({ keepHome: true });
  }
});

test('the lead page in the dark theme', async () => {
  const app = await startApp({ home, env: { ...fake.env, GTK_THEME: 'Adwaita:dark' } });
  try {
    await app.waitFor('.side .nav-item');
    assert.equal(await app.script(`return matchMedia('(prefers-color-scheme: dark)').matches;`), true);
    await openLead(app, 'Harbor Grill');
    await eventually(async () => (await headings(app)).includes('Findings'), 'the audit');
    await shoot(app, 'lead-business-dark', { top: true });
    await shoot(app, 'lead-business-findings-dark', { section: 'Findings' });
    await openLead(app, 'Loft Night');
    await eventually(async () => (await pageText(app)).includes('Done: Saved Bo Diaz.'), 'the applied call');
    await shoot(app, 'lead-event-dark', { top: true });
    await shoot(app, 'lead-event-notes-dark', { section: 'Calls and notes' });
  } finally {
    await app.quit();
  }
});
