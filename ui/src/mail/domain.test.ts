import { afterEach, describe, expect, test, vi } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing/services';

vi.setConfig({ testTimeout: 30000 });

const DNS = /^https:\/\/cloudflare-dns\.com\/dns-query\?/;
let fx: ServicesFixture;
afterEach(() => fx?.dispose());

type Zone = Record<string, string[] | number>;

/** A resolver answering TXT look-ups from a small zone; a number is an error status. */
async function resolver(zone: Zone) {
  fx = await servicesFixture();
  fx.http.on('GET', DNS, (req) => {
    const name = new URL(req.url).searchParams.get('name') ?? '';
    const found = zone[name];
    if (typeof found === 'number') return { status: found, body: 'no' };
    return { body: { Status: 0, Answer: (found ?? []).map((data) => ({ name, type: 16, data })) } };
  });
  const { checkDomain, txtRecords } = await import('./domain');
  return { checkDomain, txtRecords };
}

const asked = () =>
  fx.http.requests.map((r) => {
    const u = new URL(r.url);
    return [u.searchParams.get('name'), u.searchParams.get('type'), r.headers.accept];
  });

describe('txtRecords', () => {
  test('reads a record split into quoted strings as one text', async () => {
    const { txtRecords } = await resolver({ 'x.test': ['"v=spf1 include:_spf.mail.hostinger.com " "~all"', '"plain"'] });
    expect(await txtRecords('x.test')).toEqual(['v=spf1 include:_spf.mail.hostinger.com ~all', 'plain']);
    expect(asked()).toEqual([['x.test', 'TXT', 'application/dns-json']]);
  });

  test('an error status ends with the status in the sentence', async () => {
    const { checkDomain } = await resolver({ 'x.test': 503 });
    await expect(checkDomain('a@x.test', '', '')).rejects.toThrow('DNS lookup failed (503)');
  });
});

describe('checkDomain', () => {
  test('an SPF record without the expected include is missing, with the include fix; no DKIM look-up without a selector', async () => {
    const { checkDomain } = await resolver({
      'studio.test': ['"v=spf1 include:other.test ~all"'],
      '_dmarc.studio.test': ['"v=DMARC1; p=none"'],
    });
    const r = await checkDomain('Ana@Studio.test', '', 'zoho.com');
    expect(r.domain).toBe('studio.test');
    expect(r.spf).toEqual({ ok: false, record: 'v=spf1 include:other.test ~all', fix: 'Add "include:zoho.com" to your existing SPF record on studio.test.' });
    expect(r.dmarc).toEqual({ ok: true, record: 'v=DMARC1; p=none', fix: null });
    expect(r.dkim).toEqual({
      ok: false,
      record: null,
      fix: "Enter your DKIM selector (your email provider's DNS or DKIM page shows it) to check DKIM.",
    });
    expect(asked().map(([name]) => name)).toEqual(['studio.test', '_dmarc.studio.test']);
  });

  test('without an expected include any SPF record passes; the DKIM key is found by its selector', async () => {
    const { checkDomain } = await resolver({
      'studio.test': ['"google-site-verification=abc"', '"V=SPF1 mx -all"'],
      's1._domainkey.studio.test': ['"k=rsa; p=MIGf"'],
    });
    const r = await checkDomain('ana@studio.test', 's1', '');
    expect(r.spf).toEqual({ ok: true, record: 'V=SPF1 mx -all', fix: null });
    expect(r.dkim).toEqual({ ok: true, record: 'k=rsa; p=MIGf', fix: null });
    expect(r.dmarc.fix).toBe('Add a TXT record on _dmarc.studio.test: v=DMARC1; p=none; rua=mailto:ana@studio.test');
  });

  test('everything missing: the fixes name the records to add', async () => {
    const { checkDomain } = await resolver({});
    const r = await checkDomain('ana@studio.test', 'mail', '_spf.google.com');
    expect(r.spf.fix).toBe('Add a TXT record on studio.test: v=spf1 include:_spf.google.com ~all');
    expect(r.dkim.fix).toBe(
      "No DKIM key found at mail._domainkey.studio.test. Turn on DKIM in your email provider's dashboard; it will show the record to add.",
    );
    expect((await checkDomain('ana@studio.test', '', '')).spf.fix).toBe('Add a TXT record on studio.test: v=spf1 ~all');
  });

  test('an address without a domain is refused before any look-up', async () => {
    const { checkDomain } = await resolver({});
    await expect(checkDomain('', '', '')).rejects.toThrow('Enter your sending email address first.');
    expect(fx.http.requests).toEqual([]);
  });
});
