import { afterEach, describe, expect, it } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import type { SettingsPatch } from '../store/settings';

const API = 'https://api.cloudflare.com/client/v4';
const TOKEN = 'cf-test-token-000000000000000000';
const ZONES = new RegExp('^' + API.replace(/\./g, '\\.') + '/zones\\?name=');
const PURGE = /\/zones\/[^/]+\/purge_cache$/;
const ok = (result: unknown) => ({ body: { success: true, errors: [], messages: [], result } });

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
});

async function setup(settings: SettingsPatch = {}, secrets: Record<string, string> = { cloudflare_api_token: TOKEN }) {
  fx = await servicesFixture({ settings, secrets });
  const cf = await import('./cloudflare');
  const http = fx.http;
  const zoneLookups = () => http.requests.filter((r) => ZONES.test(r.url)).map((r) => decodeURIComponent(r.url.split('name=')[1]));
  const purges = () => http.requestsTo('POST', PURGE).map((r) => ({ url: r.url, prefixes: r.json<{ prefixes: string[] }>().prefixes }));
  return { cf, http, zoneLookups, purges, settings: () => fx!.store.settings.loadSettings() };
}

describe('purgeCloudflare', () => {
  it('purges 250 prefixes in calls of 100, 100 and 50 with the token, once the saved zone is known', async () => {
    const { cf, http, purges, zoneLookups } = await setup({ cloudflareZoneId: ' z-saved ' });
    http.on('POST', PURGE, ok({ id: 'p' }));
    const urls = Array.from({ length: 250 }, (_, i) => `https://example.com/clients/p${i}/`);
    expect(await cf.purgeCloudflare([...urls, urls[0], 'not a url'])).toBe(250);
    expect(purges().map((p) => p.prefixes.length)).toEqual([100, 100, 50]);
    expect(purges()[0].url).toBe(`${API}/zones/z-saved/purge_cache`);
    expect(purges()[2].prefixes.at(-1)).toBe('example.com/clients/p249/');
    const sent = http.requestsTo('POST', PURGE)[0];
    expect(sent.headers.authorization).toBe('Bearer ' + TOKEN);
    expect(sent.headers['content-type']).toBe('application/json');
    expect(zoneLookups()).toEqual([]);
  });

  it('walks the host down to two labels, saves the first zone found and uses it for the next host', async () => {
    const { cf, http, purges, zoneLookups, settings } = await setup();
    http.on('GET', `${API}/zones?name=a.b.example.com`, ok([]));
    http.on('GET', `${API}/zones?name=b.example.com`, ok([]));
    http.on('GET', `${API}/zones?name=example.com`, ok([{ id: 'zone-ex', name: 'example.com' }]));
    http.on('POST', PURGE, ok({}));
    const n = await cf.purgeCloudflare(['https://a.b.example.com/clients/x/index.html', 'https://other.test/y/']);
    expect(n).toBe(2);
    expect(zoneLookups()).toEqual(['a.b.example.com', 'b.example.com', 'example.com']);
    expect((await settings()).cloudflareZoneId).toBe('zone-ex');
    expect(purges()).toEqual([
      { url: `${API}/zones/zone-ex/purge_cache`, prefixes: ['a.b.example.com/clients/x/'] },
      { url: `${API}/zones/zone-ex/purge_cache`, prefixes: ['other.test/y/'] },
    ]);
  });

  it('fails with the paste-the-zone sentence when no name has a zone, never asking for one label', async () => {
    const { cf, http, zoneLookups } = await setup();
    http.on('GET', ZONES, ok([]));
    await expect(cf.purgeCloudflare(['https://www.example.com/c/'])).rejects.toThrow(
      "Couldn't find a Cloudflare zone for www.example.com. Paste the Zone ID from the domain's Overview page.",
    );
    expect(zoneLookups()).toEqual(['www.example.com', 'example.com']);
  });

  it('answers 0 without a token or without addresses, sending nothing', async () => {
    const { cf, http } = await setup({}, {});
    expect(await cf.purgeCloudflare(['https://example.com/c/'])).toBe(0);
    expect(http.requests).toEqual([]);
    await expect(cf.testCloudflare('https://example.com/c')).rejects.toThrow('Add a Cloudflare API token first.');
  });

  it.each([
    ["Cloudflare's own message", { status: 400, body: { success: false, errors: [{ code: 1, message: 'Invalid zone' }] } }, 'Invalid zone'],
    ['the status without a message', { status: 502, body: '<html>bad gateway</html>' }, 'Cloudflare error 502'],
    ['success false on a 200', { body: { success: false, errors: [] } }, 'Cloudflare error 200'],
    ['an unreadable answer with a success status', { body: '<html>Just a moment...</html>' }, "Cloudflare's answer couldn't be read (status 200)."],
  ])('fails with %s', async (_, reply, message) => {
    const { cf, http } = await setup({ cloudflareZoneId: 'z' });
    http.on('POST', PURGE, reply);
    await expect(cf.purgeCloudflare(['https://example.com/c/'])).rejects.toThrow(message);
  });
});

describe('testCloudflare', () => {
  it('verifies the token, finds the zone and purges the empty test path', async () => {
    const { cf, http, purges } = await setup();
    http.on('GET', `${API}/user/tokens/verify`, ok({ status: 'active' }));
    http.on('GET', `${API}/zones?name=example.com`, ok([{ id: 'zx' }]));
    http.on('POST', PURGE, ok({}));
    expect(await cf.testCloudflare('https://example.com/clients')).toBe(
      "Connected. Updated client pages on example.com will be cleared from Cloudflare's cache as they publish.",
    );
    expect(purges()).toEqual([{ url: `${API}/zones/zx/purge_cache`, prefixes: ['example.com/__tolvandreksa-purge-test/'] }]);
  });

  it("fails on a bad token with Cloudflare's message", async () => {
    const { cf, http } = await setup();
    http.on('GET', `${API}/user/tokens/verify`, { status: 401, body: { success: false, errors: [{ message: 'Invalid API Token' }] } });
    await expect(cf.testCloudflare('https://example.com/clients')).rejects.toThrow('Invalid API Token');
  });
});
