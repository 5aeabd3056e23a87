// Outside services on loopback: the program's HTTP bridge and its native downloads reach the web fake under
// real host names with TLS checked, and only a program started with --automation takes the routes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, binary, profileEnv } from './harness.mjs';
import { startWebFake } from './webfake.mjs';

let fake, app;

before(async () => {
  // The update feed's real address is among them: the program asks it on its own a few seconds after start.
  fake = await startWebFake(['api.example.com', 'tolvandreksa.com', 'api.uspto.gov']);
  fake.route('POST', 'api.example.com', '/v1/echo', (req) => ({ status: 201, json: { got: req.body, auth: req.headers.authorization } }));
  fake.route('GET', 'tolvandreksa.com', '/updates/latest.json', {
    status: 200, json: { version: '1.0.0', platforms: { 'linux-x86_64': { url: 'https://tolvandreksa.com/updates/t.bin', signature: 'unused' } } },
  });
  app = await startApp({ env: { ...fake.env, TOLV_TEST_CONNECT_TO: fake.connectTo('wrong.example.org') } });
  await app.waitFor('#root > *');
});

after(async () => {
  await app?.quit();
  await fake?.close();
});

// One request through the page's HTTP bridge, the body read to its end: {status, url, text} or {error}.
const pageFetch = (url, init = {}) => app.asyncScript(`const done = arguments[arguments.length - 1];
  const inv = window.__TOLV__.invoke;
  (async () => {
    const rid = await inv('plugin:http|fetch', { url: arguments[0], ...arguments[1] });
    const res = await inv('plugin:http|fetch_send', { rid });
    let bin = '';
    for (;;) {
      const c = await inv('plugin:http|fetch_read_body', { rid: res.rid });
      if (c.done) break;
      bin += atob(c.data);
    }
    const text = new TextDecoder().decode(Uint8Array.from(bin, (ch) => ch.charCodeAt(0)));
    return { status: res.status, url: res.url, text };
  })().then(done, (e) => done({ error: String(e) }));`, url, init);

test('a request to a real host name reaches the loopback fake, which records what was sent', async () => {
  const got = await pageFetch('https://api.example.com/v1/echo?x=1', {
    method: 'POST', headers: [['Authorization', 'Bearer e2e-token'], ['Content-Type', 'application/json']], body: '{"a":"ø"}',
  });
  assert.deepEqual(got, { status: 201, url: 'https://api.example.com/v1/echo?x=1', text: JSON.stringify({ got: '{"a":"ø"}', auth: 'Bearer e2e-token' }) });
  const sent = fake.requests.find((r) => r.path === '/v1/echo?x=1');
  assert.equal(sent.method, 'POST');
  assert.equal(sent.host, 'api.example.com');
  assert.equal(sent.headers['content-type'], 'application/json');
  assert.equal(sent.body, '{"a":"ø"}');
});

test('a certificate that names another host is refused, so nothing is sent', async () => {
  const got = await pageFetch('https://wrong.example.org/v1/echo', { method: 'POST', body: 'secret' });
  assert.match(got.error ?? '', /^The secure connection to wrong\.example\.org couldn't be trusted, so nothing was sent: its certificate is for another name\. .* The TLS library said: .+/, JSON.stringify(got));
  assert.equal(fake.requests.some((r) => r.body === 'secret'), false);
});

test('the native downloads take the routes too: the update feed and the trademark file', async () => {
  // The timed check at start-up and an asked-for one both go to the feed's real address.
  await fake.waitFor((r) => r.host === 'tolvandreksa.com' && r.path === '/updates/latest.json');
  assert.deepEqual(await app.invoke('plugin:updater|check'), { ok: true, value: null });
  assert.deepEqual(await app.invoke('secret_set', { key: 'uspto_api_key', value: 'e2e-key' }), { ok: true, value: null });
  // A day the service has no file for (404) answers nothing found.
  assert.deepEqual(await app.invoke('uspto_trademarks_day', { day: '260101', state: 'CO', since: '' }), { ok: true, value: null });
  const asked = fake.requests.find((r) => r.host === 'api.uspto.gov');
  assert.equal(asked.path, '/api/v1/datasets/products/files/TRTDXFAP/apc260101.zip');
  assert.equal(asked.headers['x-api-key'], 'e2e-key');
  await app.invoke('secret_delete', { key: 'uspto_api_key' });
});

test('only a program started with --automation takes the routes', { timeout: 300000 }, async () => {
  // The same program twice, side by side, each with a fake of its own: one with the flag, one without.
  const fakes = await Promise.all([startWebFake(['tolvandreksa.com']), startWebFake(['tolvandreksa.com'])]);
  const runs = fakes.map((f, i) => {
    const home = mkdtempSync(join(tmpdir(), 'tolv-e2e-plain-'));
    const child = spawn(binary, i === 0 ? ['--automation'] : [], { env: { ...process.env, ...f.env, ...profileEnv(home) }, stdio: 'ignore', detached: true });
    return { child, home };
  });
  try {
    const [flagged, plain] = fakes;
    await flagged.waitFor((r) => r.path === '/updates/latest.json', 60000);
    // Nothing should happen: the program without the flag would ask its fake within this fixed wait, a little
    // longer than the flagged one needed.
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(runs[1].child.exitCode, null, 'the program without the flag is still running');
    assert.deepEqual(plain.requests, []);
  } finally {
    for (const { child, home } of runs) {
      try { process.kill(-child.pid, 'SIGTERM'); } catch { /* ended */ }
      rmSync(home, { recursive: true, force: true });
    }
    await Promise.all(fakes.map((f) => f.close()));
  }
});
