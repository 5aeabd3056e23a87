// A photographer's season in the real program, through its pages only: a fresh profile is set up, and
// every outside party is a real loopback server or a loopback HTTPS fake. The steps share one context
// (the running program, the servers, what earlier steps made); each part of the road is in journey/.
// JOURNEY_STEPS=1,5 runs only those steps, for working on one part of the road.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { startApp, appSetting, eventually } from './harness.mjs';
import { makeCertificates, readMessage, smtpMessages, startDovecot, startHosting, startSmtp, stopServers } from './servers.mjs';
import { startWebFake } from './webfake.mjs';
import { choose, field, openSettings, press, sawToast, shoot, storeSecret, text, type } from './ui.mjs';
import { connectHost } from './journey/hosting.mjs';
import * as leadRoad from './journey/leads.mjs';
import * as clientRoad from './journey/clients.mjs';
import * as computers from './journey/computers.mjs';

const FROM = 'ana@riverastudio.test';
const CLAUDE_KEY = 'sk-ant-e2e-0000000000000000journeykey';
const ANTHROPIC = 'api.anthropic.com';
const NOMINATIM = 'nominatim.openstreetmap.org';
const DOH = 'cloudflare-dns.com';

// Denver, as the address search service answers it.
const DENVER = {
  lat: '39.7392',
  lon: '-104.9903',
  display_name: 'Denver, Colorado, United States',
  address: { city: 'Denver', state: 'Colorado', 'ISO3166-2-lvl4': 'US-CO', country_code: 'us' },
};
const ZONE = {
  'riverastudio.test': ['"v=spf1 include:other.test ~all"'],
  '_dmarc.riverastudio.test': ['"v=DMARC1; p=none"'],
};

const roads = [leadRoad, clientRoad, computers];
const only = process.env.JOURNEY_STEPS?.split(',').map((s) => s.trim());
const step = (n, name, fn) => fn && test(`${n}. ${name}`, { skip: only && !only.includes(String(n)) }, fn);

/**
 * What every step shares. `claude` holds answer makers `(request) => text | undefined`, asked in turn for each
 * call to the AI provider; `start(home)` starts the program (again) with the journey's environment.
 */
const ctx = {
  from: FROM,
  claudeKey: CLAUDE_KEY,
  home: undefined,
  claude: [],
  // Further environment for the program, set by a step module's routes(ctx) (e.g. a stand-in browser on PATH).
  extraEnv: {},
  env: () => ({ ...ctx.web.env, SSL_CERT_FILE: ctx.certs.ca, GTK_USE_PORTAL: '0', ...ctx.extraEnv }),
  async start(home = ctx.home) {
    ctx.app = await startApp({ home, env: ctx.env() });
    ctx.home = ctx.app.home;
    return ctx.app;
  },
};

function claudeAnswer(text, model) {
  return { json: { id: 'msg_journey', type: 'message', role: 'assistant', model, stop_reason: 'end_turn', content: [{ type: 'text', text }], usage: { input_tokens: 500, output_tokens: 40 } } };
}

before(async () => {
  ctx.certs = makeCertificates();
  [ctx.smtp, ctx.imap, ctx.host] = await Promise.all([
    startSmtp({ certs: ctx.certs, security: 'tls' }), startDovecot({ certs: ctx.certs }), startHosting()]);
  ctx.web = await startWebFake([ANTHROPIC, NOMINATIM, DOH, ...roads.flatMap((r) => r.HOSTS ?? [])]);
  ctx.web.route('POST', ANTHROPIC, '/v1/messages', (req) => {
    if (req.headers['x-api-key'] !== CLAUDE_KEY) return { status: 401, json: { type: 'error', error: { type: 'authentication_error', message: 'invalid x-api-key' } } };
    const body = JSON.parse(req.body);
    for (const answer of ctx.claude) {
      const text = answer(body, req);
      if (text !== undefined) return claudeAnswer(text, body.model);
    }
    return claudeAnswer('Hello! The key works.', body.model);
  });
  ctx.web.route('GET', NOMINATIM, '/search', (req) => {
    const q = new URL(req.path, `https://${NOMINATIM}`).searchParams.get('q');
    return { json: q === 'Denver, CO' ? [DENVER] : [] };
  });
  ctx.web.route('GET', DOH, '/dns-query', (req) => {
    const name = new URL(req.path, 'https://x').searchParams.get('name');
    return { json: { Status: 0, Answer: (ZONE[name] ?? []).map((data) => ({ name, type: 16, data })) } };
  });
  for (const road of roads) await road.routes?.(ctx);
  await ctx.start();
});

after(async () => {
  for (const road of roads.reverse()) await road.cleanup?.(ctx);
  await ctx.app?.quit();
  if (ctx.home) rmSync(ctx.home, { recursive: true, force: true });
  stopServers(ctx.smtp, ctx.imap, ctx.host);
  if (ctx.certs) rmSync(ctx.certs.dir, { recursive: true, force: true });
  await ctx.web?.close();
});

const stepTitle = (app) => text(app, '.card .card-head h2');

step(1, 'a fresh profile finishes setup steps 1 to 4 and lands on Today', async () => {
  let app = ctx.app;
  const smtp = ctx.smtp;
  await eventually(async () => (await text(app, '.page h1')) === 'Set up TOLVANDREKSA', 'the setup guide');

  // AI Assistance: the key stored in the keyring and tested against the provider.
  assert.equal(await stepTitle(app), '1. AI Assistance');
  await storeSecret(app, 'Claude API key', CLAUDE_KEY);
  await press(app, 'Test key');
  await sawToast(app, 'Claude says:', 'of the tested key');
  await shoot(app, 'journey-1-ai');

  // Home location, looked up by the address service.
  await press(app, 'Next');
  await eventually(async () => (await stepTitle(app)) === '2. Home location', 'step 2');
  await type(app, 'Home address or city', 'Denver, CO');
  await press(app, 'Find');
  await eventually(async () => (await appSetting(app, 'homeLat')) === 39.7392, 'the home stored');

  // The sending mailbox: the connection tested and a test mail received by the server.
  await press(app, 'Next');
  await eventually(async () => (await stepTitle(app)) === '3. Sending mailbox', 'step 3');
  await choose(app, 'Email provider', 'custom');
  await type(app, 'SMTP server', smtp.host);
  await type(app, 'Port', String(smtp.port));
  await choose(app, 'Security', 'ssl');
  await type(app, 'Username', smtp.user);
  await storeSecret(app, 'Mailbox password', smtp.password);
  await type(app, 'From name', 'Ana Rivera');
  await type(app, 'From email', FROM);
  await press(app, 'Send test email to myself');
  await eventually(async () => (await text(app, '.sending-answer')) === `Test email sent to ${FROM}. Check your inbox.`, 'the test mail');
  const testMail = smtpMessages(smtp).map(readMessage).find((m) => m.headers.some(([k, v]) => k === 'Subject' && v === 'TOLVANDREKSA test email'));
  assert.ok(testMail, 'the test mail reached the server');

  // Domain health against the loopback resolver.
  await press(app, 'Next');
  await eventually(async () => (await stepTitle(app)) === '4. Domain health', 'step 4');
  await type(app, 'Business postal address', '1200 Larimer St, Denver, CO 80204');
  await press(app, 'Check my domain');
  await eventually(async () => (await app.script(`return document.querySelectorAll('.domain-row').length`)) === 3, 'the domain rows');
  await shoot(app, 'journey-1-domain');

  // Steps 1 to 4 done: the guide lets the user go, and the start page is Today.
  assert.deepEqual(await appSetting(app, 'setupDone'), { claude: true, home: true, sending: true, domain: true });
  await press(app, 'Start finding leads');
  await eventually(async () => (await text(app, '.page h1')) === 'Today', 'Today');
  await shoot(app, 'journey-1-today');
  assert.equal(await appSetting(app, 'setupDismissed'), true);

  // A restart keeps it all: the guide stays away and the key is still in the keyring.
  await app.quit({ keepHome: true });
  app = await ctx.start();
  await eventually(async () => (await text(app, '.page h1')) === 'Today', 'Today after a restart');
  await openSettings(app, 'AI Assistance');
  // The field says nothing about the key until the keyring has answered.
  const keyField = await field(app, 'Claude API key');
  await eventually(async () => (await keyField.getAttribute('placeholder')) !== '', 'the keyring answer');
  assert.match(await keyField.getAttribute('placeholder'), /^Saved /);
});

// The web host, for the Snapshot pages and the client pages of the steps after this one.
step('1h', 'the web host is connected in Settings → Hosting', () => connectHost(ctx));

step(2, 'a search near home finds leads, shown on the Leads page and the map; one is audited and its pitch drafted', leadRoad.step2 && (() => leadRoad.step2(ctx)));
step(3, 'the pitch is approved and sent; its Snapshot page is on the host and its view shows in the program', leadRoad.step3 && (() => leadRoad.step3(ctx)));
step(4, 'a reply in the mailbox shows on the Replies page; the answer goes in the thread', leadRoad.step4 && (() => leadRoad.step4(ctx)));
step(5, 'the lead becomes a client: proposal signed, contract PDF, invoice paid, session booked, gallery delivered', clientRoad.step5 && (() => clientRoad.step5(ctx)));
step(6, 'a second computer joins through the sync folder; a backup is made and restored with nothing lost', computers.step6 && (() => computers.step6(ctx)));
