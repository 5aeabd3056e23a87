// A photographer's season in the real program, through its pages only: a fresh profile is set up, and
// every outside party is a real loopback server or a loopback HTTPS fake.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { startApp, appSetting, eventually } from './harness.mjs';
import { readMessage, smtpMessages, startSmtp, stopServer } from './servers.mjs';
import { startWebFake } from './webfake.mjs';
import { choose, field, openSettings, press, shoot, storeSecret, text, type } from './ui.mjs';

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

let smtp, web, app, home;

function claudeAnswer(text, model) {
  return { json: { id: 'msg_journey', type: 'message', role: 'assistant', model, stop_reason: 'end_turn', content: [{ type: 'text', text }], usage: { input_tokens: 500, output_tokens: 40 } } };
}

before(async () => {
  smtp = await startSmtp({ security: 'tls' });
  web = await startWebFake([ANTHROPIC, NOMINATIM, DOH]);
  web.route('POST', ANTHROPIC, '/v1/messages', (req) => {
    if (req.headers['x-api-key'] !== CLAUDE_KEY) return { status: 401, json: { type: 'error', error: { type: 'authentication_error', message: 'invalid x-api-key' } } };
    return claudeAnswer('Hello! The key works.', JSON.parse(req.body).model);
  });
  web.route('GET', NOMINATIM, '/search', (req) => {
    const q = new URL(req.path, `https://${NOMINATIM}`).searchParams.get('q');
    return { json: q === 'Denver, CO' ? [DENVER] : [] };
  });
  web.route('GET', DOH, '/dns-query', (req) => {
    const name = new URL(req.path, 'https://x').searchParams.get('name');
    return { json: { Status: 0, Answer: (ZONE[name] ?? []).map((data) => ({ name, type: 16, data })) } };
  });
  app = await startApp({ env: { ...web.env, SSL_CERT_FILE: smtp.ca, GTK_USE_PORTAL: '0' } });
});

after(async () => {
  await app?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
  stopServer(smtp);
  await web?.close();
});

const stepTitle = (app) => text(app, '.card .card-head h3');

test('1. a fresh profile finishes setup steps 1 to 4 and lands on Today', async () => {
  await eventually(async () => (await text(app, '.page h1')) === 'Set up TOLVANDREKSA', 'the setup guide');

  // AI Assistance: the key stored in the keyring and tested against the provider.
  assert.equal(await stepTitle(app), '1. AI Assistance');
  await storeSecret(app, 'Claude API key', CLAUDE_KEY);
  await press(app, 'Test key');
  await eventually(async () => (await app.script(`return document.querySelector('.toast')?.textContent ?? ''`)).startsWith('Claude says:'), 'the tested key', 30000);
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
  await eventually(async () => (await text(app, '.sending-answer')) === `Test email sent to ${FROM}. Check your inbox.`, 'the test mail', 30000);
  const testMail = smtpMessages(smtp).map(readMessage).find((m) => m.headers.some(([k, v]) => k === 'Subject' && v === 'TOLVANDREKSA test email'));
  assert.ok(testMail, 'the test mail reached the server');

  // Domain health against the loopback resolver.
  await press(app, 'Next');
  await eventually(async () => (await stepTitle(app)) === '4. Domain health', 'step 4');
  await type(app, 'Business postal address', '1200 Larimer St, Denver, CO 80204');
  await press(app, 'Check my domain');
  await eventually(async () => (await app.script(`return document.querySelectorAll('.domain-row').length`)) === 3, 'the domain rows', 30000);
  await shoot(app, 'journey-1-domain');

  // Steps 1 to 4 done: the guide lets the user go, and the start page is Today.
  assert.deepEqual(await appSetting(app, 'setupDone'), { claude: true, home: true, sending: true, domain: true });
  await press(app, 'Start finding leads');
  await eventually(async () => (await text(app, '.page h1')) === 'Today', 'Today');
  await shoot(app, 'journey-1-today');
  assert.equal(await appSetting(app, 'setupDismissed'), true);

  // A restart keeps it all: the guide stays away and the key is still in the keyring.
  home = app.home;
  await app.quit({ keepHome: true });
  app = await startApp({ home, env: { ...web.env, SSL_CERT_FILE: smtp.ca, GTK_USE_PORTAL: '0' } });
  await eventually(async () => (await text(app, '.page h1')) === 'Today', 'Today after a restart');
  await openSettings(app, 'AI Assistance');
  assert.match(await (await field(app, 'Claude API key')).getAttribute('placeholder'), /^Saved /);
});
