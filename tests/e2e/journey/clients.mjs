// Step 5 of the season's walk: the lead becomes a client and a project from its own page; the client pages
// are set up on the host; a proposal goes out, is signed in MiniBrowser and comes back through the studio
// log; the signed PDF lands in the project folder; the retainer is paid at the Stripe fake; the client books
// a session from the project page (Google Calendar faked) and gets the invitation; a gallery from the
// photos in the project folder is delivered and its zip downloaded.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { appSql, By, eventually } from '../harness.mjs';
import { fakeBrowser } from '../browser.mjs';
import { exifJpeg } from '../photos.mjs';
import { readMessage, smtpMessages } from '../servers.mjs';
import { field, openPage, openSettings, press, sawToast, shoot, storeSecret, text, toasts, type } from '../ui.mjs';
import { startVisitor } from '../visitor.mjs';

const STRIPE = 'api.stripe.com';
const GOOGLE_TOKEN = 'oauth2.googleapis.com';
const GOOGLE_API = 'www.googleapis.com';
export const HOSTS = [STRIPE, GOOGLE_TOKEN, GOOGLE_API];

// A made-up test-mode key, never a working credential.
const STRIPE_KEY = 'sk_test_journey000000000000fake';
const GOOGLE_ID = '1234-journey.apps.googleusercontent.com';
const GOOGLE_SECRET = 'GOCSPX-journey-secret-value';
const CALL = 'Planning call';
// The picture of the image fuzzer's seed (one selector byte, then a JPEG).
const seedJpeg = readFileSync(resolve(import.meta.dirname, '../../galleries/image_corpus/s.jpg')).subarray(1);

// What the fakes saw and hold: checkout sessions paid by payment link, events put on the calendar.
const paidLinks = new Map();
const calendarEvents = [];
let browser;

export async function routes(ctx) {
  const { web } = ctx;
  let n = 0;
  web.route('GET', STRIPE, '/v1/account', { json: { id: 'acct_journey', settings: { dashboard: { display_name: 'Rivera Studio' } } } });
  web.route('POST', STRIPE, '/v1/prices', () => ({ json: { id: `price_j${++n}` } }));
  web.route('POST', STRIPE, '/v1/payment_links', () => ({ json: { id: `plink_j${++n}`, url: `https://buy.stripe.com/test_j${n}` } }));
  web.route('POST', STRIPE, /^\/v1\/payment_links\/plink_j\d+$/, (req) => ({ json: { id: req.path.split('/').pop(), active: false } }));
  web.route('GET', STRIPE, /^\/v1\/checkout\/sessions\?/, (req) => {
    const link = new URL(req.path, 'https://x').searchParams.get('payment_link');
    return { json: { data: paidLinks.has(link) ? [paidLinks.get(link)] : [] } };
  });

  web.route('POST', GOOGLE_TOKEN, '/token', { json: { access_token: 'ya29.journey-access', expires_in: 3599, refresh_token: '1//journey-refresh', token_type: 'Bearer' } });
  web.route('GET', GOOGLE_API, '/calendar/v3/users/me/calendarList', { json: { items: [{ id: 'ana@riverastudio.test', summary: 'ana@riverastudio.test', primary: true, accessRole: 'owner' }] } });
  web.route('POST', GOOGLE_API, '/calendar/v3/freeBusy', (req) => {
    const { items } = JSON.parse(req.body);
    return { json: { calendars: Object.fromEntries(items.map((i) => [i.id, { busy: [] }])) } };
  });
  web.route('POST', GOOGLE_API, /^\/calendar\/v3\/calendars\/[^/]+\/events$/, (req) => {
    calendarEvents.push(JSON.parse(req.body));
    return { json: { id: `evt_journey_${calendarEvents.length}` } };
  });

  // The system browser of the Google sign-in: a stand-in that answers with a code.
  browser = fakeBrowser();
  Object.assign(ctx.extraEnv, { PATH: browser.path, TOLV_FAKE_BROWSER_REPLY: 'code=4/0JourneyCode&scope=calendar' });
}

export async function cleanup() {
  browser?.dispose();
}

const sql = (app, query, values = []) => appSql(app, 'select', query, values);
const mainText = (app) => app.script('return document.querySelector(".main")?.innerText ?? document.body.innerText');
const heading = (app) => text(app, '.page h1');

// Date and time fields take their value through the page, the way a picker sets it.
async function setValue(app, label, value) {
  await app.script(`arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('input', { bubbles: true }));`, await field(app, label), value);
}

// The project page's section under its heading at the top of the view, then the screenshot.
async function shotSection(app, name, title) {
  await app.script(`[...document.querySelectorAll('.main .card-title')].find((h) => h.textContent.trim() === arguments[0])?.closest('section')?.scrollIntoView({ block: 'start' });`, title);
  await shoot(app, name);
}
async function shotTop(app, name) {
  await app.script(`document.querySelector('.main') && (document.querySelector('.main').scrollTop = 0);`);
  await shoot(app, name);
}

async function openProject(app, title) {
  await openPage(app, 'Clients');
  const row = await eventually(async () => (await app.driver.findElements(By.xpath(`//table[contains(@class,'projects')]//*[contains(@class,'row-link')][normalize-space(.)='${title}']`)))[0], 'the project row');
  await app.script('arguments[0].click()', row);
  await eventually(async () => (await heading(app)) === title && (await mainText(app)).includes('Invoices and payments'), 'the project page');
}

// "Check now" on the Clients page, pressed again until what the client did is in.
async function checkUntil(app, check, what, ms = 120000, seen = undefined) {
  await openPage(app, 'Clients');
  await eventually(async () => {
    if (await check()) return true;
    const button = (await app.driver.findElements(By.xpath(`//button[normalize-space(.)='Check now']`)))[0];
    if (button && (await button.isEnabled())) await app.script('arguments[0].click()', button);
    // One press each 1.5 s, so the check a press started is seen before the next.
    await new Promise((r) => setTimeout(r, 1500));
    return check();
  }, what, ms, { seen });
}

/** A visitor's browser, light or dark, quit after `fn`. */
async function asVisitor(theme, fn) {
  const visitor = await startVisitor({ dark: theme === 'dark', size: { width: 1100, height: 1000 } });
  try {
    return await fn(visitor);
  } finally {
    await visitor.quit();
  }
}
const pageText = (visitor) => visitor.script('return document.body.innerText');

const recorded = (smtp, match) => smtpMessages(smtp).map(readMessage).filter((m) => m.headers.some(([k, v]) => k.toLowerCase() === 'subject' && match(v)));

// ---- the lead ----

// Run alone (JOURNEY_STEPS=1,1h,5) there is no lead from steps 2 to 4: one is added by hand on the Leads
// page, so the step has the lead it starts from.
async function addLeadByHand(ctx) {
  const { app } = ctx;
  await openPage(app, 'Leads');
  await press(app, 'Add a lead');
  await type(app, 'Business or person', 'Copper Kettle Bakery');
  await type(app, 'Contact name', 'Maya Lindqvist');
  await type(app, 'Email', 'maya@copperkettle.test');
  await type(app, 'Address or city', '2100 Larimer St, Denver, CO 80205');
  await press(app, 'Save and open');
  await eventually(async () => (await heading(app)) === 'Copper Kettle Bakery', 'the new lead page');
  const [row] = await sql(app, "SELECT id, name, email FROM leads WHERE name = 'Copper Kettle Bakery'");
  ctx.lead = { id: row.id, name: row.name, email: row.email };
}

async function openLead(app, name) {
  await openPage(app, 'Leads');
  await eventually(
    () => app.script(`const row = [...document.querySelectorAll('.page tr.click')].find((r) => r.textContent.includes(arguments[0])); row?.click(); return !!row;`, name),
    `the row of ${name}`,
  );
  await eventually(async () => (await heading(app)) === name, `the page of ${name}`);
}

// ---- the studio's settings for this step ----

async function setUpBusiness(ctx) {
  const { app } = ctx;
  await openSettings(app, 'Business and payments');
  await type(app, 'Business name', 'Rivera Studio');
  await storeSecret(app, 'Stripe secret key', STRIPE_KEY);
  await eventually(async () => (await mainText(app)).includes('Test key saved.'), 'the Stripe key mode');
  await press(app, 'Test Stripe');
  await sawToast(app, 'Connected to Rivera Studio in test mode.');
  await press(app, 'Set up client pages');
  await sawToast(app, 'Client pages are set up on your host.', 'of the client pages', 60000);
  assert.ok(existsSync(join(ctx.host.www, 'clients', '_studio', 'c.php')), 'the client inbox on the host');
  await shotTop(app, 'journey-5-business');

  await openSettings(app, 'Services and pricing');
  await press(app, 'New package');
  await type(app, 'Name', 'Half-day coverage');
  await type(app, 'Price', '1,200.00');
  await type(app, 'What', '4 hours · 150 edited photos · online gallery');
  await app.script(`document.querySelector('.card .btn.primary').click()`);
  await sawToast(app, 'Saved.');
  await eventually(async () => (await mainText(app)).includes('$1,200'), 'the package row');
  await shotTop(app, 'journey-5-services');
}

async function setUpScheduling(ctx) {
  const { app } = ctx;
  await openSettings(app, 'Scheduling');
  await press(app, 'Google Calendar');
  await type(app, 'OAuth client ID', GOOGLE_ID);
  await storeSecret(app, 'OAuth client secret', GOOGLE_SECRET);
  await press(app, 'Connect Google Calendar');
  await sawToast(app, 'Google Calendar connected.', 'of the connected calendar');
  await shotTop(app, 'journey-5-scheduling');

  // A session the client books from their project page: a private call type.
  await openPage(app, 'Calendar');
  await press(app, 'New session type');
  await type(app, 'Name', CALL);
  await type(app, 'Length', '30');
  await press(app, 'Save');
  await eventually(async () => (await text(app, '.page')).includes(CALL), 'the call type');
  await press(app, 'Refresh open times');
  await sawToast(app, /^Open times (refreshed|published) for 1 session type\.$/, 'of the open times', 60000);
}

// ---- the step ----

export async function step5(ctx) {
  const { app, host, smtp, web } = ctx;
  if (!ctx.lead) await addLeadByHand(ctx);
  const lead = ctx.lead;

  await setUpBusiness(ctx);
  await setUpScheduling(ctx);

  // The lead becomes a client and a project from its own page.
  await openLead(app, lead.name);
  await press(app, 'Start project');
  await eventually(async () => (await mainText(app)).includes('Invoices and payments'), 'the project page');
  const [project] = await sql(app, 'SELECT id, title, slug, client_id FROM projects WHERE lead_id = $1', [lead.id]);
  assert.ok(project, 'a project made from the lead');
  const [client] = await sql(app, 'SELECT id, name, email FROM clients WHERE id = $1', [project.client_id]);
  assert.ok(client.email, 'the client has an e-mail address');
  if (lead.email) assert.equal(client.email, lead.email);
  assert.equal((await sql(app, 'SELECT status FROM leads WHERE id = $1', [lead.id]))[0].status, 'client');
  ctx.client = { id: client.id, name: client.name, email: client.email };
  ctx.project = { id: project.id, title: project.title, name: project.title, slug: project.slug };
  await eventually(async () => (await heading(app)) === project.title, 'the project title');

  // When and where, in the project's details.
  const shootDay = new Date(Date.now() + 45 * 86_400_000).toISOString().slice(0, 10);
  await press(app, 'Edit details');
  await setValue(app, 'Shoot date', shootDay);
  await setValue(app, 'Starts', '10:00');
  await type(app, 'Location', `${lead.name}, Denver`);
  await press(app, 'Save', "//section[.//h2[normalize-space(.)='Details']]");
  await sawToast(app, 'Saved.');
  await shotTop(app, 'journey-5-project');

  // The proposal from the package, published and mailed.
  await press(app, 'New proposal');
  await field(app, 'Opening note', 'textarea');
  await shotSection(app, 'journey-5-proposal-editor', 'Proposal and contract');
  const pressed = Date.now();
  await press(app, 'Publish and send');
  await sawToast(app, 'Proposal published and on its way to the client.', 'of the sent proposal', 90000);
  console.log(`proposal published and sent ${Date.now() - pressed} ms after the press`);
  const [proposal] = await sql(app, 'SELECT id, slug, url, status FROM proposals WHERE project_id = $1', [project.id]);
  assert.equal(proposal.status, 'sent');
  assert.equal(proposal.url, `${host.webUrl}/clients/${project.slug}/p-${proposal.slug}/`);
  await eventually(async () => recorded(smtp, (s) => s === `Your proposal for ${project.title}`).length === 1, 'the proposal e-mail at the recorder');

  // The client reads it in the dark, then signs it in the light.
  await asVisitor('dark', async (v) => {
    await v.open(proposal.url);
    assert.ok((await pageText(v)).includes('Half-day coverage'));
    await v.screenshot('journey-5-proposal-page-dark');
  });
  await asVisitor('light', async (v) => {
    await v.open(proposal.url);
    const page = await pageText(v);
    assert.ok(page.includes('Half-day coverage') && page.includes('$1,200'), page.slice(0, 400));
    await v.screenshot('journey-5-proposal-page-light');
    // The name and e-mail come from the project's page; typed when they haven't arrived.
    for (const [id, value] of [['fullname', client.name], ['email', client.email]]) {
      const input = await v.driver.findElement(By.id(id));
      if (!(await input.getAttribute('value'))) await input.sendKeys(value);
    }
    await v.driver.findElement(By.id('consent')).click();
    await v.driver.findElement(By.id('signbtn')).click();
    await eventually(async () => (await pageText(v)).includes('Signed. Thank you.'), 'the signed page');
    await v.screenshot('journey-5-proposal-signed-light');
  });
  const log = readFileSync(join(host.www, 'clients', '_studio', 'studio.log'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  const sign = log.find((l) => l.k === 'sign' && l.s === proposal.slug);
  assert.equal(sign.d.name, client.name);

  // The signature comes in through "Check now"; the invoice follows with its pay links.
  const accepted = async () => (await sql(app, 'SELECT status FROM proposals WHERE id = $1', [proposal.id]))[0].status === 'accepted';
  await checkUntil(app, accepted, 'the recorded signature');
  const sigs = await sql(app, 'SELECT signer, name, doc_hash FROM signatures WHERE proposal_id = $1 ORDER BY signed_at', [proposal.id]);
  assert.deepEqual(sigs.map((s) => [s.signer, s.name]), [['client', client.name], ['studio', 'Ana Rivera']]);
  const invoice = await eventually(async () => (await sql(app, 'SELECT id, number, slug, url, total_cents FROM invoices WHERE project_id = $1', [project.id]))[0], 'the invoice', 60000);
  assert.equal(invoice.total_cents, 120000);
  await eventually(async () => recorded(smtp, (s) => s === `You're almost booked for ${project.title}`).length === 1, 'the signed e-mail', 60000);

  await openProject(app, project.title);
  await eventually(async () => (await mainText(app)).includes('Save as PDF'), 'the accepted proposal');
  await shotSection(app, 'journey-5-proposal-signed', 'Proposal and contract');

  // The signed contract as a PDF in the project folder.
  await press(app, 'Save as PDF');
  await sawToast(app, /^Saved .*signed agreement .*\.pdf in the project's folder\.$/, 'of the saved PDF');
  const folder = join(ctx.home, 'Pictures', 'TOLVANDREKSA', client.name, project.title);
  const pdf = readdirSync(folder).find((f) => f.endsWith('.pdf'));
  assert.ok(pdf, `a PDF in ${folder}`);
  assert.equal(readFileSync(join(folder, pdf)).subarray(0, 5).toString(), '%PDF-');
  const pdfText = execFileSync('pdftotext', ['-layout', join(folder, pdf), '-'], { encoding: 'utf8' });
  assert.ok(pdfText.includes(client.name) && pdfText.includes(sign.d.hash), pdfText.slice(-600));

  // The invoice page as the client sees it, with a pay link per payment.
  const installments = () => sql(app, 'SELECT label, amount_cents, status, method, stripe_link_id, stripe_link_url FROM installments WHERE invoice_id = $1 ORDER BY sort', [invoice.id]);
  let rows = await installments();
  assert.ok(rows.length >= 1 && rows.every((r) => r.stripe_link_url.startsWith('https://buy.stripe.com/test_j')), JSON.stringify(rows));
  await shotSection(app, 'journey-5-invoice', 'Invoices and payments');
  const invoiceUrl = await eventually(async () => (await sql(app, 'SELECT url FROM invoices WHERE id = $1', [invoice.id]))[0].url, 'the invoice page address', 60000);
  assert.equal(invoiceUrl, `${host.webUrl}/clients/${project.slug}/invoice-${invoice.slug}/`);
  for (const theme of ['light', 'dark']) {
    await asVisitor(theme, async (v) => {
      await v.open(invoiceUrl);
      const page = await pageText(v);
      assert.ok(page.includes(invoice.number) && page.includes(client.name) && page.includes('$360'), `the invoice page: ${page.slice(0, 300)}`);
      const links = await v.script('return [...document.querySelectorAll("a[href]")].map((a) => a.href)');
      assert.ok(links.includes(rows[0].stripe_link_url), `the pay link on the page: ${links}`);
      await v.screenshot(`journey-5-invoice-page-${theme}`);
    });
  }

  // The first payment is made at Stripe; "Check Stripe now" finds it.
  paidLinks.set(rows[0].stripe_link_id, { id: 'cs_test_journey', status: 'complete', payment_status: 'paid', amount_total: rows[0].amount_cents });
  await openPage(app, 'Money');
  await eventually(async () => (await mainText(app)).includes('Stripe is in test mode'), 'the Money page');
  await press(app, 'Check Stripe now');
  // The automatic round may have found it a moment before.
  await sawToast(app, /^(1 new payment recorded|No new payments)\.$/, 'of the Stripe check', 60000);
  await eventually(async () => (await installments())[0].status === 'paid', 'the paid retainer', 60000);
  rows = await installments();
  assert.deepEqual([rows[0].status, rows[0].method], ['paid', 'stripe']);
  await shotTop(app, 'journey-5-money');
  // Paid, the project is booked.
  await eventually(async () => (await sql(app, 'SELECT status FROM projects WHERE id = $1', [project.id]))[0].status === 'booked', 'the booked project');

  // The client books the call from their project page.
  await openProject(app, project.title);
  if (!(await sql(app, 'SELECT portal_url FROM projects WHERE id = $1', [project.id]))[0].portal_url) {
    await press(app, 'Publish');
    await sawToast(app, 'Project page updated.', 'of the project page', 60000);
  }
  const portal = await eventually(async () => (await sql(app, 'SELECT portal_url FROM projects WHERE id = $1', [project.id]))[0].portal_url, 'the project page address');
  const [callType] = await sql(app, 'SELECT slug FROM session_types WHERE name = $1', [CALL]);
  await eventually(async () => readFileSync(join(host.www, 'clients', project.slug, 'index.html'), 'utf8').includes(`Book: ${CALL}`), 'the booking link on the project page', 60000);
  for (const theme of ['dark', 'light']) {
    await asVisitor(theme, async (v) => {
      await v.open(portal);
      await v.screenshot(`journey-5-client-page-${theme}`);
      const link = await v.script(`return [...document.querySelectorAll('a')].find((a) => a.textContent.trim() === arguments[0])?.href ?? ''`, `Book: ${CALL}`);
      assert.ok(link.includes(`/book/${callType.slug}/?p=${project.slug}`), link);
      await v.open(link);
      await v.waitFor('.slots button');
      // The page offers the times of its last publishing: the first may have come inside the notice since
      // (the program then rightly holds it for a look), the second is half an hour clear of it.
      await v.script(`const b = document.querySelectorAll('.slots button'); b[Math.min(1, b.length - 1)].click();`);
      await eventually(async () => (await v.script(`return document.getElementById('email').value`)) === client.email, 'the e-mail filled from the project page');
      await v.screenshot(`journey-5-booking-page-${theme}`);
      if (theme === 'dark') return;
      // A phone call: the number to call.
      await v.driver.findElement(By.id('phone')).sendKeys('+1 303 555 0142');
      await v.driver.findElement(By.id('send')).click();
      await eventually(async () => (await v.script(`return document.querySelector('h2')?.textContent ?? ''`)).startsWith('Request sent for ') || Promise.reject(new Error(await v.script(`return document.getElementById('msg')?.textContent ?? ''`))), 'the sent request');
      await v.screenshot('journey-5-booking-sent-light');
    });
  }
  const booked = async () => (await sql(app, "SELECT status FROM bookings WHERE project_id = $1 AND title = $2 AND status = 'confirmed'", [project.id, CALL])).length === 1;
  await checkUntil(app, booked, 'the confirmed booking', undefined, async () => ({
    bookings: await sql(app, 'SELECT title, status, start FROM bookings WHERE project_id = $1', [project.id]),
    lines: await sql(app, "SELECT text FROM activity WHERE project_id = $1 ORDER BY at DESC LIMIT 5", [project.id]),
    reading: await sql(app, "SELECT key, value FROM settings WHERE key IN ('studioLogOffset', 'studioHandled', 'studioLastCheck')"),
    log: readFileSync(join(host.www, 'clients', '_studio', 'studio.log'), 'utf8').slice(-1500),
  }));
  // On the calendar (Google faked), and the invitation at the mailbox.
  await eventually(() => calendarEvents.some((e) => e.summary === `${CALL}: ${client.name}`), 'the event on the calendar');
  assert.ok(web.requests.some((r) => r.host === GOOGLE_API && r.path === '/calendar/v3/freeBusy'), 'the busy times were asked');
  // The invitation: the e-mail to the client with invite.ics, read as the mail client reads it.
  const leaves = (part) => (part.parts ? part.parts.flatMap(leaves) : [part]);
  const invite = () => smtpMessages(smtp).filter((f) => readFileSync(f, 'utf8').includes('invite.ics')).map(readMessage)
    .find((m) => m.headers.some(([k, v]) => k.toLowerCase() === 'to' && v.includes(client.email)));
  await eventually(async () => {
    if (invite()) return true;
    // An e-mail the user okays first waits on the project page.
    await openProject(app, project.title);
    const send = (await app.driver.findElements(By.xpath(`//*[contains(@class,'outbox')]//button[normalize-space(.)='Send']`)))[0];
    if (send) await app.script('arguments[0].click()', send);
    // One press each two seconds, so the sending a press started is seen before the next.
    await new Promise((r) => setTimeout(r, 2000));
    return invite();
  }, 'the invitation with invite.ics at the mailbox', 90000);
  const ics = leaves(invite().body).find((p) => p.filename === 'invite.ics');
  assert.equal(ics.type, 'text/calendar');
  assert.equal(ics.params.method, 'REQUEST');
  const calendar = Buffer.from(ics.base64, 'base64').toString('utf8');
  assert.match(calendar, /^BEGIN:VCALENDAR\r\n[\s\S]*\r\nBEGIN:VEVENT\r\n[\s\S]*\r\nEND:VCALENDAR\r\n$/);
  assert.ok(calendar.includes(CALL), calendar);
  await openPage(app, 'Calendar');
  await eventually(async () => (await text(app, '.page')).includes(`${CALL} · ${client.name}`), 'the booking on the Calendar page');
  await shoot(app, 'journey-5-calendar', '.page');
  await openProject(app, project.title);
  await shotSection(app, 'journey-5-sessions', 'Sessions');

  // The photos go into the project folder; a gallery is made, resized and delivered.
  await press(app, 'New gallery');
  await eventually(async () => (await mainText(app)).includes('Photos unlock'), 'the gallery page');
  const names = ['kettle-01.jpg', 'kettle-02.jpg', 'kettle-03.jpg'];
  const cameras = ['X-T5', 'Z 6III', 'EOS R6'];
  names.forEach((n, i) => writeFileSync(join(folder, n), exifJpeg({ model: cameras[i], fNumber: 2.8, focal: 35, iso: 400, image: seedJpeg })));
  const [gallery] = await sql(app, 'SELECT id, slug, source_folder FROM galleries WHERE project_id = $1', [project.id]);
  assert.equal(gallery.source_folder, folder);
  await press(app, 'Check folder');
  await eventually(async () => (await mainText(app)).includes('kettle-03.jpg'), 'the photos found');
  await app.script(`const s = [...document.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent.trim().startsWith('Photos unlock')).querySelector('select');
    s.value = 'open'; s.dispatchEvent(new Event('change', { bubbles: true }));`);
  await shoot(app, 'journey-5-gallery-ready');
  // A click while the page is still settling may land on a button about to be replaced: press until it starts.
  await eventually(async () => {
    if ((await mainText(app)).includes('Keep TOLVANDREKSA open') || (await toasts(app)).includes('Gallery delivered.')) return true;
    await app.script(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Upload and deliver' && !b.disabled)?.click();`);
    // One press a second, so a press that started the delivery is seen before the next.
    await new Promise((r) => setTimeout(r, 1000));
    return false;
  }, 'the delivery to start');
  await sawToast(app, 'Gallery delivered.', 'of the delivery', 120000);
  const remote = join(host.www, 'clients', project.slug, `g-${gallery.slug}`);
  await eventually(() => existsSync(join(remote, 'photos.zip')), 'the zip on the host', 60000);
  await openPage(app, 'Galleries');
  await eventually(async () => (await mainText(app)).includes(client.name), 'the gallery row');
  await shotTop(app, 'journey-5-galleries');

  // The client opens the gallery and downloads everything.
  const [{ url: galleryUrl }] = await sql(app, 'SELECT url FROM galleries WHERE id = $1', [gallery.id]);
  let zipUrl = '';
  for (const theme of ['light', 'dark']) {
    await asVisitor(theme, async (v) => {
      await v.open(galleryUrl);
      await eventually(async () => (await v.script('return document.querySelectorAll("#grid figure").length')) === 3, 'the three photos');
      await eventually(() => v.script('return [...document.querySelectorAll("#grid img")].every((i) => i.complete && i.naturalWidth > 0)'), 'the photos loaded');
      const zip = await v.script(`return [...document.querySelectorAll('a')].find((a) => /Download all/.test(a.textContent))?.href ?? ''`);
      assert.match(zip, /\/photos\.zip(\?|$)/);
      zipUrl = zip;
      await v.screenshot(`journey-5-gallery-client-${theme}`);
    });
  }
  // What "Download all" gives the client: the zip from the host, unpacked to the photos.
  const res = await fetch(zipUrl);
  assert.equal(res.status, 200);
  const scratch = mkdtempSync(join(tmpdir(), 'tolv-journey-zip-'));
  try {
    writeFileSync(join(scratch, 'photos.zip'), Buffer.from(await res.arrayBuffer()));
    execFileSync('unzip', ['-q', join(scratch, 'photos.zip'), '-d', join(scratch, 'out')]);
    const unpacked = readdirSync(join(scratch, 'out'), { recursive: true }).filter((f) => f.endsWith('.jpg')).map((f) => f.split('/').pop()).sort();
    assert.deepEqual(unpacked, names);
    for (const f of readdirSync(join(scratch, 'out'), { recursive: true }).filter((x) => x.endsWith('.jpg'))) {
      const bytes = readFileSync(join(scratch, 'out', f));
      assert.deepEqual([bytes[0], bytes[1]], [0xff, 0xd8], `${f} is a JPEG`);
    }
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}
