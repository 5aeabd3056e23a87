// Steps 2 to 4 of the season: a map search near home, the leads on their list and map, one lead audited
// against its loopback site and pitched in the photographer's voice; the pitch approved and sent with its
// Snapshot on the host and the lead's view of it counted; the inbox set up, the lead's reply sorted on the
// Replies page and answered in the thread. Outside services are the journey's fakes; the lead's browser
// is MiniBrowser.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { appSql, appSetting, eventually, startApp } from '../harness.mjs';
import { deliverMail, readMessage, smtpMessages } from '../servers.mjs';
import { openPage, openSettings, press, sawToast, shoot, storeSecret, text, toasts, type } from '../ui.mjs';
import { startVisitor } from '../visitor.mjs';

const SITE = 'copperdoorcoffee.test';
const OVERPASS = 'overpass-api.de';
const PAGESPEED = 'www.googleapis.com';
const TILES = 'tile.openstreetmap.org';
export const HOSTS = [OVERPASS, PAGESPEED, TILES, SITE];

const LEAD = { name: 'Copper Door Coffee', owner: 'Marisol Vega', email: `marisol@${SITE}` };
const NEIGHBOURS = ['Blake Street Bistro', 'Union Station Inn'];

// Near home, as the map service answers a search around Denver.
const OSM = {
  version: 0.6,
  elements: [
    { type: 'node', id: 7001, lat: 39.7527, lon: -104.9995, tags: { name: LEAD.name, amenity: 'cafe', 'addr:housenumber': '1520', 'addr:street': 'Blake Street', 'addr:city': 'Denver', 'addr:postcode': '80202', website: `https://${SITE}/` } },
    { type: 'node', id: 7002, lat: 39.7489, lon: -104.9962, tags: { name: NEIGHBOURS[0], amenity: 'restaurant', 'addr:city': 'Denver' } },
    { type: 'way', id: 7003, center: { lat: 39.7530, lon: -105.0001 }, tags: { name: NEIGHBOURS[1], tourism: 'hotel', 'addr:city': 'Denver' } },
  ],
};

// A 1×1 grey PNG: every map tile.
const TILE = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGPo6AAAAoQBgewTvBkAAAAASUVORK5CYII=', 'base64');
const jpeg = (size) => execFileSync('convert', ['-size', size, '-seed', '5', 'plasma:fractal', '-quality', '80', 'jpg:-']);

const SITE_HTML = `<!doctype html><html><head><title>Copper Door Coffee</title><meta name="description" content="Espresso and pastries on Blake Street"></head>
<body><img src="/img/counter.jpg" alt="The counter"><img src="/img/latte.jpg" alt="A latte">
<p>Open 7 to 3 every day. Questions about catering: ${LEAD.email}</p><footer>© 2020 Copper Door Coffee</footer></body></html>`;

const PROFILE = '- Talks like a neighbour, not a vendor.\n- Short sentences, first person, plain words.\n- Opens with something he saw and closes with a yes or no question.';
const BIO = 'Denver food and interiors photographer. I shoot cafes and restaurants early, in the light they already have.';

const AUDIT = {
  stage: 'established',
  findings: [
    { check: 'hero', severity: 'high', observation: 'The first photo is a dim phone shot of the counter.', evidence: 'counter.jpg at 800 px', confidence: 0.9, pitchable: true },
    { check: 'coverage', severity: 'medium', observation: 'No photo shows the room in its morning light.', evidence: 'Homepage', confidence: 0.85, pitchable: true },
    { check: 'people', severity: 'none', observation: 'No people needed here.', evidence: 'Homepage', confidence: 0.9, pitchable: false },
  ],
  quick_win: 'Shoot the front window at eight with a phone and make it the first photo.',
  summary: 'A busy corner cafe whose homepage photos are dim and small. The room itself is bright in the morning.',
  owner_name: LEAD.owner,
  shoot_idea: 'A two-hour morning before opening: the room, the bar and six plates, twenty images for the site.',
  shot_ideas: ['The copper door with the first line outside', 'The espresso bar in window light'],
  audience: { reader: 'The owner, who runs the bar herself', reader_cares: 'a full room on weekdays', crowd: 'downtown regulars', crowd_values: 'good coffee, a calm room', tone: 'warm and plain', confidence: 0.8 },
};
const AUDIENCE = { reader: 'Marisol, the owner', reader_cares: 'weekday regulars', demographics: ['downtown office workers'], psychographics: ['value a calm room'], tone: 'warm', confidence: 0.8 };

const PITCH = {
  subject: 'Morning light at Copper Door Coffee',
  body: [
    'Marisol, the light through your Blake Street windows at eight is the best thing about the room, and none of your photos has it yet.',
    'I shoot cafes early, before the first rush, when the bar is quiet and the copper catches the sun. One frame of the door with the first line outside could lead your homepage for years.',
    'I put the shot ideas together here: {{snapshot}}',
    'Want me to send over the plan?',
  ].join('\n\n'),
};

const REPLY_TEXT = 'Hi Ana, this is lovely and you are right about the windows. We open a second room in April. What would a morning shoot before then look like?';
const ANSWER = 'Thanks, Marisol. A morning before you open suits that window light best, about two hours for the room, the bar and a few plates. The new room could go in the same morning if it is ready. Could we talk through the date and what the photos are for? Send me two or three times that suit you for a quick call.';

const systemOf = (body) => (Array.isArray(body.system) ? body.system.map((b) => b.text).join('\n') : String(body.system ?? ''));
const contentOf = (body) => JSON.stringify(body.messages?.[0]?.content ?? '');
const asJson = (v) => JSON.stringify(v);

/** The calls to the AI provider that asked with this system text. */
const asked = (ctx, start) =>
  ctx.web.requests.filter((r) => r.host === 'api.anthropic.com').map((r) => JSON.parse(r.body)).filter((b) => systemOf(b).startsWith(start));

export async function routes(ctx) {
  const { web } = ctx;
  web.route('POST', OVERPASS, '/api/interpreter', { json: OSM });
  web.route('GET', TILES, /\.png$/, { headers: { 'content-type': 'image/png' }, body: TILE });
  web.route('GET', PAGESPEED, '/pagespeedonline/v5/runPagespeed', {
    json: { lighthouseResult: { categories: { performance: { score: 0.52 } }, audits: { 'final-screenshot': { details: { data: `data:image/jpeg;base64,${jpeg('640x400').toString('base64')}` } } } } },
  });
  web.route('GET', SITE, '/', { headers: { 'content-type': 'text/html; charset=utf-8' }, body: SITE_HTML });
  web.route('GET', SITE, '/img/counter.jpg', { headers: { 'content-type': 'image/jpeg' }, body: jpeg('800x533') });
  web.route('GET', SITE, '/img/latte.jpg', { headers: { 'content-type': 'image/jpeg' }, body: jpeg('1400x933') });

  // Each answer is given only to the call it belongs to, so the other steps' calls fall through.
  ctx.claude.push((body) => {
    const system = systemOf(body);
    const content = contentOf(body);
    if (system.startsWith('You write a concise voice profile') && content.includes('Denver food and interiors photographer')) return PROFILE;
    if (system.startsWith("You are a working commercial photographer reviewing") && content.includes(`Business: ${LEAD.name}`)) return asJson(AUDIT);
    if (system.startsWith('You read material about a business') && content.includes(LEAD.name)) return asJson(AUDIENCE);
    if (system.includes('You write one short cold email') && content.includes(`BUSINESS: ${LEAD.name}`))
      return asJson({ reader: 'Marisol, the owner behind the bar', ...PITCH, gallery: null });
    // The polish round: the email handed back as it is when it is one of ours.
    if (system.startsWith('Revise one short email')) {
      const email = /EMAIL:\n([\s\S]*)$/.exec(String(body.messages?.[0]?.content ?? ''))?.[1]?.trim();
      const mine = [PITCH.body, ANSWER].find((t) => t === email);
      if (mine) return asJson({ body: mine, subject: PITCH.subject });
    }
    if (system.startsWith('You sort replies to a cold pitch') && content.includes(`Business: ${LEAD.name}`))
      return asJson({ kind: 'interested', summary: 'Likes the idea and asks what a morning shoot before April would look like.', next_step: 'Suggest a morning and offer a short call.' });
    if (system.startsWith('You write a short email reply') && content.includes(`BUSINESS: ${LEAD.name}`)) return asJson({ body: ANSWER });
    return undefined;
  });
}

// ---- small helpers of these steps ----

const pageText = (app) => text(app, '.page');

/** Clicks the enabled button with exactly these words inside the first element matching `within`. */
async function click(app, words, within = '.page') {
  await eventually(
    () =>
      app.script(
        `const scope = document.querySelector(arguments[1]);
         const b = scope && [...scope.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0]);
         if (!b || b.disabled) return false;
         b.scrollIntoView({ block: 'center' });
         b.click();
         return true;`,
        words,
        within,
      ),
    `the button "${words}" in ${within}`,
  );
}

/** Clicks the button with these words on the reply card that mentions `cardText`. */
async function clickOnCard(app, cardText, words) {
  await eventually(
    () =>
      app.script(
        `const c = [...document.querySelectorAll('.finding.reply')].find((x) => x.textContent.includes(arguments[0]));
         const b = c && [...c.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[1]);
         if (!b || b.disabled) return false;
         b.click();
         return true;`,
        cardText,
        words,
      ),
    `"${words}" on the card of ${cardText}`,
  );
}

const leadRows = (app) =>
  app.script(`return [...document.querySelectorAll('table.list tbody tr.click:not(.group-row)')].map((r) => r.querySelector('.row-link, b')?.textContent ?? '');`);

async function openLeadsPage(app) {
  await openPage(app, 'Leads');
  await eventually(async () => /^\d+ saved\./.test(await text(app, '.page-head p')), 'the lead list');
}

async function openLead(app, name) {
  await openLeadsPage(app);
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
  await eventually(async () => (await text(app, '.page h1')) === name, `the page of ${name}`);
}

async function showMap(app) {
  await click(app, 'Map', '.seg[aria-label="View"]');
  await eventually(
    () => app.script(`return [...document.querySelectorAll('.lead-map img.leaflet-tile')].some((i) => i.src.startsWith('blob:') && i.complete);`),
    'a map tile shown',
    30000,
  );
}

const leadRow = async (app) => (await appSql(app, 'select', 'SELECT * FROM leads WHERE name = $1', [LEAD.name]))[0];
const header = (m, name) => m.headers.find(([k]) => k.toLowerCase() === name.toLowerCase())?.[1];
const mailTo = (ctx, to) => smtpMessages(ctx.smtp).map(readMessage).filter((m) => header(m, 'To')?.includes(to));
const textOf = (m) => {
  const flat = (b) => (b.parts ? b.parts.flatMap(flat) : [b]);
  return flat(m.body).map((p) => p.text ?? '').join('\n');
};

/** The program closed and opened again on the same profile, in the dark theme or the journey's own. */
async function reopen(ctx, { dark = false } = {}) {
  await ctx.app.quit({ keepHome: true });
  return startAgain(ctx, { dark });
}

async function startAgain(ctx, { dark = false } = {}) {
  if (dark) ctx.app = await startApp({ home: ctx.home, env: { ...ctx.env(), GTK_THEME: 'Adwaita:dark' } });
  else await ctx.start();
  await ctx.app.waitFor('.side .nav-item');
  return ctx.app;
}

// ---- step 2 ----

export async function step2(ctx) {
  const { app } = ctx;

  // The photographer's voice, written by the AI from a short bio.
  await openSettings(app, 'Your voice');
  await type(app, 'Short bio', BIO, 'textarea');
  await press(app, 'Build voice profile');
  await sawToast(app, 'Voice profile built.');
  assert.equal(await appSetting(app, 'voiceProfile'), PROFILE);

  // Find leads: the default search around home, on the map service.
  await openPage(app, 'Find leads');
  await eventually(async () => (await pageText(app)).includes('What to look for'), 'the search form');
  await shoot(app, 'journey-2-find-light');
  await click(app, 'Search');
  await eventually(async () => (await pageText(app)).includes('Search finished'), 'the finished search', 90000);
  assert.equal(await text(app, '.search-tally'), '3 businesses matched, 3 new to your list.');
  const search = ctx.web.requests.find((r) => r.host === OVERPASS);
  const query = decodeURIComponent(search.body.replace(/^data=/, '').replace(/\+/g, ' '));
  assert.match(query, /around:\d+,39\.7392,-104\.9903\)/, 'searched around home');
  assert.match(search.headers['user-agent'], /ana@riverastudio\.test/);
  await shoot(app, 'journey-2-find-result-light');

  // The Leads page: the three on the list and on the map.
  await click(app, 'View leads');
  await eventually(async () => (await text(app, '.page-head p')).startsWith('3 saved.'), 'three saved leads');
  assert.deepEqual((await leadRows(app)).sort(), [LEAD.name, ...NEIGHBOURS].sort());
  await shoot(app, 'journey-2-leads-light');
  await showMap(app);
  await eventually(async () => (await app.script(`return document.querySelectorAll('.lead-map path.leaflet-interactive:not([stroke="#000"])').length;`)) === 3, 'three dots beside home on the map');
  assert.match(await pageText(app), /3 of 3 shown leads have a location\./);
  await shoot(app, 'journey-2-map-light');
  await click(app, 'List', '.seg[aria-label="View"]');

  // The lead's audit, against its site on loopback and PageSpeed.
  await openLead(app, LEAD.name);
  assert.match(await pageText(app), /Not audited yet\./);
  await click(app, 'Run audit');
  await sawToast(app, 'Audit finished.', 'of the audit', 120000);
  await eventually(async () => (await pageText(app)).includes(AUDIT.summary), 'the audit on the page');
  let text2 = await pageText(app);
  assert.match(text2, /2 photos on the homepage · 1 of 2 measured under 1000 px \(largest 1400 px\)\./);
  assert.match(text2, /Mobile speed 52\/100\. Footer year 2020\./);
  assert.ok(ctx.web.requests.some((r) => r.host === SITE && r.path === '/img/latte.jpg'), 'the photos were fetched');
  const [auditAsk] = asked(ctx, 'You are a working commercial photographer reviewing');
  assert.ok(auditAsk.messages[0].content.some((b) => b.type === 'image'), 'the photos went to the review');
  let row = await leadRow(app);
  assert.equal(row.email, LEAD.email, 'the address from the site');
  assert.ok(Number(row.score) > 0);
  await shoot(app, 'journey-2-lead-light');
  await app.script(`[...document.querySelectorAll('.page section.card')].find((c) => c.querySelector('h2')?.textContent === 'Findings')?.scrollIntoView({ block: 'start' });`);
  await shoot(app, 'journey-2-lead-findings-light');

  // The pitch, written by the drafting flow in the photographer's voice.
  await click(app, 'Draft pitch');
  await sawToast(app, 'Draft ready in the approval queue.', 'of the draft', 60000);
  const [draftAsk] = asked(ctx, "Write like a person typing").filter((b) => systemOf(b).includes('You write one short cold email'));
  assert.ok(draftAsk, 'the pitch was asked of the AI');
  assert.ok(contentOf(draftAsk).includes(JSON.stringify(`HOW THE SENDER TALKS (voice profile):\n${PROFILE}`).slice(1, -1)), 'the voice profile went with it');
  assert.ok(contentOf(draftAsk).includes(JSON.stringify(BIO).slice(1, -1)), 'the bio went with it');
  const [draft] = await appSql(app, 'select', "SELECT id, subject, body, status FROM drafts WHERE lead_id = $1", [row.id]);
  assert.deepEqual([draft.subject, draft.body, draft.status], [PITCH.subject, PITCH.body, 'pending']);
  row = await leadRow(app);
  assert.equal(row.status, 'drafted');
  assert.equal(row.contact_name, LEAD.owner);
  ctx.lead = { id: row.id, name: LEAD.name, email: LEAD.email, contactName: LEAD.owner, draftId: draft.id };
}

// ---- step 3 ----

export async function step3(ctx) {
  let app = ctx.app;
  const lead = ctx.lead;
  assert.ok(lead, 'step 2 made the lead');

  await openPage(app, 'Approval queue');
  await eventually(async () => (await pageText(app)).includes(`To ${LEAD.owner} at ${LEAD.name}`), 'the pitch in the queue');
  // The queue fills its fields a moment after the draft's heading shows.
  await eventually(async () => (await app.script(`return document.querySelector('.queue-draft textarea')?.value ?? '';`)) === PITCH.body, 'the pitch in its field');
  await shoot(app, 'journey-3-queue-light');
  await click(app, 'Approve and send');
  // What the window said goes with a timeout, so a failed send is told apart from a slow one.
  await eventually(() => mailTo(ctx, LEAD.email).length > 0, 'the pitch at the mail server', 120000).catch(async (e) => {
    throw new Error(`${e.message} (the window shows: ${(await toasts(app)).join(' | ') || 'no message'})`);
  });
  assert.equal(mailTo(ctx, LEAD.email).length, 1, 'one pitch went out');
  await eventually(async () => (await pageText(app)).includes('Nothing waiting.'), 'the empty queue');
  await shoot(app, 'journey-3-queue-empty-light');

  // The mail carries the Snapshot's address; the host holds the page and serves it.
  const row = await leadRow(app);
  assert.equal(row.status, 'sent');
  const snapshotUrl = row.snapshot_url;
  assert.ok(snapshotUrl.startsWith(`${ctx.host.webUrl}/photo-review/${row.snapshot_slug}`), snapshotUrl);
  const [pitch] = mailTo(ctx, LEAD.email);
  assert.equal(header(pitch, 'Subject'), PITCH.subject);
  assert.ok(textOf(pitch).includes(snapshotUrl), 'the Snapshot link is in the mail');
  assert.ok(!textOf(pitch).includes('{{snapshot}}'));
  assert.ok(textOf(pitch).includes('One frame of the door with the first line outside'));
  assert.match(header(pitch, 'From'), new RegExp(`Ana Rivera <${ctx.from}>`));
  assert.ok(textOf(pitch).includes('1200 Larimer St, Denver, CO 80204'), 'the postal address from setup is in the footer');
  const messageId = header(pitch, 'Message-ID');
  const [send] = await appSql(app, 'select', 'SELECT message_id FROM sends WHERE lead_id = $1', [lead.id]);
  assert.equal(send.message_id, messageId);
  assert.ok(existsSync(join(ctx.host.www, 'photo-review', row.snapshot_slug, 'index.html')), 'the page is in the web folder');
  const served = await fetch(`${snapshotUrl}?me=1`);
  assert.equal(served.status, 200);
  assert.match(await served.text(), new RegExp(`<title>[^<]*${LEAD.name}</title>`));
  Object.assign(ctx.lead, { slug: row.snapshot_slug, snapshotUrl, messageId, subject: PITCH.subject });

  // The counter went up with the page, so what the log gets from now on is news to the program.
  await eventually(async () => !!(await appSetting(app, 'viewsLastCheck')), 'the first views check', 60000);
  // The program is closed for the night before the lead looks: a views poll of this run could otherwise take
  // the open first, a few seconds after the counter went up, and tell it in a window about to close.
  await app.quit({ keepHome: true });

  // The lead opens it in their browser; the counter on the host logs the view.
  const views = join(ctx.host.www, 'photo-review', '_tolvandreksa', 'views.log');
  const opens = () => (existsSync(views) ? readFileSync(views, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [])
    .filter((l) => l.s === row.snapshot_slug && l.e === 'open');
  const visitor = await startVisitor();
  try {
    await visitor.open(snapshotUrl);
    await eventually(() => opens().length === 1, 'the open in the views log');
    await visitor.screenshot('journey-3-snapshot-light');
  } finally {
    await visitor.quit();
  }
  const dark = await startVisitor({ dark: true });
  try {
    await dark.open(`${snapshotUrl}?me=1`);
    await dark.screenshot('journey-3-snapshot-dark');
  } finally {
    await dark.quit();
  }
  assert.equal(opens().length, 1, 'the photographer looking counts nothing');

  // Next morning, in the dark theme: the views poll after the start tags the lead, and the page says so.
  app = await startAgain(ctx, { dark: true });
  await sawToast(app, `${LEAD.name} just opened their Snapshot.`, 'of the view', 60000);
  await openLead(app, LEAD.name);
  await eventually(async () => /Snapshot viewed 1 time\b/.test(await pageText(app)), 'the view on the lead page');
  assert.ok(JSON.parse((await leadRow(app)).tags).some((t) => t.value === 'Viewed Snapshot'));
  await shoot(app, 'journey-3-lead-dark');
  await openPage(app, 'Today');
  await eventually(async () => /Looked at their Snapshot this week.*Copper Door Coffee/.test(await pageText(app)), 'the view on Today');
  await shoot(app, 'journey-3-today-dark');
  await openPage(app, 'Find leads');
  await eventually(async () => (await pageText(app)).includes('What to look for'), 'the search form');
  await shoot(app, 'journey-2-find-dark');
  await openLeadsPage(app);
  await shoot(app, 'journey-2-leads-dark');
  await showMap(app);
  await shoot(app, 'journey-2-map-dark');
  await click(app, 'List', '.seg[aria-label="View"]');
  await openPage(app, 'Approval queue');
  await eventually(async () => (await pageText(app)).includes('Nothing waiting.'), 'the empty queue');
  await shoot(app, 'journey-3-queue-empty-dark');

  // Back in the journey's own theme, the lead page shows the same.
  app = await reopen(ctx);
  await openLead(app, LEAD.name);
  await eventually(async () => /Snapshot viewed 1 time\b/.test(await pageText(app)), 'the view after the restart');
  await shoot(app, 'journey-3-lead-light');
}

// ---- step 4 ----

export async function step4(ctx) {
  let app = ctx.app;
  const { imap, lead } = ctx;
  assert.ok(lead?.messageId, 'step 3 sent the pitch');

  // Settings → Inbox against the loopback Dovecot, tested through the panel.
  await openSettings(app, 'Inbox');
  await type(app, 'IMAP server', imap.host);
  await type(app, 'Port', String(imap.port));
  await type(app, 'Username', imap.user);
  await app.script(
    `[...document.querySelectorAll('.inbox-panel label.check')].find((l) => l.textContent.includes('different password'))?.querySelector('input').click();`,
  );
  await storeSecret(app, 'Inbox password', imap.password);
  await press(app, 'Test connection', "//*[contains(@class,'inbox-panel')]");
  await sawToast(app, /^Connected\. Your inbox has \d+ messages\.$/, 'of the inbox test');
  assert.equal(await appSetting(app, 'imapPort'), imap.port);
  await shoot(app, 'journey-4-inbox-light', '.inbox-panel');

  // The lead's answer lands in the mailbox, threaded under the pitch.
  const replyId = `<reply-${Date.now().toString(36)}@${SITE}>`;
  deliverMail(imap, [
    `From: ${LEAD.owner} <${LEAD.email}>`,
    `To: Ana Rivera <${ctx.from}>`,
    `Subject: Re: ${lead.subject}`,
    `Date: ${new Date().toUTCString()}`,
    `Message-ID: ${replyId}`,
    `In-Reply-To: ${lead.messageId}`,
    `References: ${lead.messageId}`,
    'Content-Type: text/plain; charset=utf-8',
    '',
    REPLY_TEXT,
    '',
    `On ${new Date().toDateString()} Ana Rivera <${ctx.from}> wrote:`,
    '> Marisol, the light through your Blake Street windows at eight is the best thing about the room.',
    '',
  ].join('\n'));

  // The Replies page, with its own Check now: the reply is sorted and its answer written.
  await openPage(app, 'Replies');
  await click(app, 'Check now', '.page-head');
  const card = () =>
    app.script(`return [...document.querySelectorAll('.finding.reply')].map((c) => ({ badge: c.querySelector('.badge')?.textContent, text: c.textContent }))
      .find((c) => c.text.includes(arguments[0])) ?? null;`, LEAD.name);
  const shown = await eventually(card, 'the reply on the Replies page', 60000);
  assert.equal(shown.badge, 'Interested');
  assert.match(shown.text, /Likes the idea and asks what a morning shoot before April would look like\./);
  await eventually(async () => (await card())?.text.includes('Your answer is written and waiting.'), 'the written answer', 60000);
  const [stored] = await appSql(app, 'select', 'SELECT id, kind, message_id FROM replies WHERE lead_id = $1', [lead.id]);
  assert.equal(stored.kind, 'interested');
  assert.equal((await leadRow(app)).status, 'replied');
  await shoot(app, 'journey-4-replies-light');

  // The answer goes out in the thread.
  await clickOnCard(app, LEAD.name, 'Open your reply');
  await eventually(async () => (await app.script(`return document.querySelector('.finding.reply textarea')?.value ?? '';`)) === ANSWER, 'the answer in the composer');
  await shoot(app, 'journey-4-reply-composer-light');
  await clickOnCard(app, LEAD.name, `Send to ${LEAD.email}`);
  await clickOnCard(app, LEAD.name, 'Click again to send');
  await sawToast(app, "Sent. It's in the same thread as their reply.", 'of the sent answer', 60000);
  const answers = mailTo(ctx, LEAD.email).filter((m) => header(m, 'Subject') === `Re: ${lead.subject}`);
  assert.equal(answers.length, 1);
  const [answer] = answers;
  assert.equal(header(answer, 'In-Reply-To'), replyId);
  assert.equal(header(answer, 'References'), `${lead.messageId} ${replyId}`);
  assert.ok(textOf(answer).includes('A morning before you open suits that window light best'));
  assert.match(header(answer, 'From'), new RegExp(`<${ctx.from}>`));
  await eventually(async () => (await appSql(app, 'select', 'SELECT answered_at FROM replies WHERE id = $1', [stored.id]))[0]?.answered_at, 'the answer recorded');
  Object.assign(ctx.lead, { replyId });

  // The same page in the dark theme, then back.
  app = await reopen(ctx, { dark: true });
  await openPage(app, 'Replies');
  await click(app, 'Handled (1)', '.seg[aria-label="Replies"]');
  await eventually(async () => (await card())?.text.includes('You answered on'), 'the answered reply after the restart');
  await shoot(app, 'journey-4-replies-dark');
  await openSettings(app, 'Inbox');
  await shoot(app, 'journey-4-inbox-dark', '.inbox-panel');
  await reopen(ctx);
}
