import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULTS } from '../store/settings';
import { servicesFixture, type ServicesFixture } from '../testing';
import { blankJob, costQuote, hourlyFloor, pricingProfile, withCardFee, type Drive, type Prices } from './pricing';

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const P = pricingProfile(null);
const HOME: Drive = { miles: 0, minutes: 0, routed: true };
const FALLBACK: Prices = { gas: null, lodging: 113, meals: 68 };
const TODAY = new Date('2026-05-10T18:00:00Z').getTime();
const portrait = blankJob({ name: 'Portrait', genre: 'portraits', shootHours: 2 });

describe('the cost math', () => {
  it('works out the hourly floor and the 2-hour portrait near home at the defaults', () => {
    expect(hourlyFloor(P).toFixed(2)).toBe('115.06');
    const c = costQuote(portrait, P, HOME, FALLBACK, TODAY);
    expect(c.hours.map((h) => [h.label, h.amount])).toEqual([
      ['Shooting', 2],
      ['Culling and editing', 4],
      ['Planning, email and delivery', 1.5],
    ]);
    expect(c.laborCost.toFixed(2)).toBe('862.97');
    expect(withCardFee(c.laborCost, P).toFixed(2)).toBe('889.05');
    expect([c.floor, c.calculated, c.expenses, c.travelFee, c.nights]).toEqual([900, 900, [], 0, 0]);
  });

  it.each([
    ['3 days away', '2026-05-13', true],
    ['8 days away', '2026-05-18', false],
    ['in the past', '2026-05-01', false],
    ['no date', '', false],
  ])('adds the rush row only under a week ahead: %s', (_, date, rush) => {
    const c = costQuote({ ...portrait, date }, P, HOME, FALLBACK, TODAY);
    expect(c.multipliers.some((m) => m.label === 'Rush (under a week away)' && m.amount === 1.2)).toBe(rush);
    expect(c.creativeFee / c.laborCost).toBeCloseTo(rush ? 1.2 : 1);
  });

  it.each([
    ['a 4-hour shoot', 4, 1],
    ['a 12-hour shoot', 12, 2],
  ])('plans nights for 3.5 hours of driving each way: %s', (_, shootHours, nights) => {
    const far: Drive = { miles: 210, minutes: 210, routed: true };
    const c = costQuote({ ...portrait, shootHours }, P, far, FALLBACK, TODAY);
    expect(c.nights).toBe(nights);
    expect(c.expenses.map((e) => [e.label, Math.round(e.amount * 100) / 100, e.note])).toEqual([
      ['Mileage', 319.2, '420 mi round trip at $0.760/mi (IRS rate)'],
      ['Lodging', nights * 113, `${nights} night${nights > 1 ? 's' : ''} at $113`],
      ['Meals on the road', 68 * (nights + 0.5), `${nights + 1} days at $68, travel days at 75%`],
    ]);
    expect(c.hours.at(-1)).toMatchObject({ label: 'Driving', amount: 3.5, note: '7.0 h round trip at 50%' });
    // (420 - 60) mi at the IRS rate, plus lodging and meals, up to a multiple of 5.
    expect(c.travelFee).toBe(Math.ceil((360 * 0.76 + nights * 113 + 68 * (nights + 0.5)) / 5) * 5);
  });

  it('prices gas plus wear only with a known gas price', () => {
    const actual = pricingProfile({ vehicleMode: 'actual' });
    const drive: Drive = { miles: 50, minutes: 60, routed: true };
    const [withGas] = costQuote(portrait, actual, drive, { ...FALLBACK, gas: 3.6 }, TODAY).expenses;
    expect(withGas.note).toBe('100 mi round trip at $0.240/mi (gas $3.6, 30 mpg, wear $0.12)');
    expect(costQuote(portrait, actual, drive, FALLBACK, TODAY).expenses[0].note).toContain('(IRS rate)');
  });

  it.each([100, 150, -5])('keeps the card fee finite and positive at %s %%', (pct) => {
    const c = costQuote(portrait, pricingProfile({ cardFeePct: pct }), HOME, FALLBACK, TODAY);
    for (const v of [c.floor, c.calculated, c.cardFees]) {
      expect(Number.isFinite(v)).toBe(true);
      expect(v).toBeGreaterThanOrEqual(0);
    }
  });

  it('keeps the default genres when a stored profile has only some edit ratios', () => {
    expect(pricingProfile({ editRatio: { fashion: 4 } as never }).editRatio).toMatchObject({ fashion: 4, portraits: 2, default: 2 });
  });
});

describe('priceJob', () => {
  const CLAUDE = 'https://api.anthropic.com/v1/messages';
  const GEO = 'https://nominatim.openstreetmap.org/search';
  const OSRM = /^https:\/\/router\.project-osrm\.org\/route\/v1\/driving\//;
  const HOME_AT = { homeLabel: 'Denver, Colorado', homeLat: 39.74, homeLng: -104.99, homeState: 'CO' };
  const said = (text: string) => ({ body: { content: [{ type: 'text', text }], usage: { input_tokens: 1000, output_tokens: 500 } } });
  const reply = (over: Record<string, unknown> = {}) =>
    said(
      'Here is what we found: ' +
        JSON.stringify({
          market: { low: 600, typical: 750, high: 1100, notes: 'Denver portrait sessions.' },
          recommended: 640,
          rationale: 'Local sessions run lower.',
          warnings: ['Few sources.'],
          sources: [{ title: 'Rates', url: 'https://rates.example/denver' }, { title: 'Bad', url: 'javascript:alert(1)' }],
          ...over,
        }),
    );
  let fx: ServicesFixture | null = null;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(TODAY);
  });
  afterEach(() => {
    vi.useRealTimers();
    fx?.dispose();
    fx = null;
  });
  async function setup(settings: Record<string, unknown> = HOME_AT) {
    fx = await servicesFixture({ secrets: { claude_api_key: 'sk-ant-test' }, settings });
    return import('./pricing');
  }
  const quotes = () => fx!.handle.select<{ label: string; service_id: string | null; input: string; result: string; cost_usd: number }>('SELECT * FROM price_quotes');

  it('replaces a market price under the floor by the floor, warning first, and stores the run', async () => {
    const pricing = await setup();
    fx!.http.on('POST', CLAUDE, reply());
    const steps: string[] = [];
    const r = await pricing.priceJob({ ...portrait, serviceId: 'sv1' }, (t) => steps.push(t));
    expect(steps).toEqual(['Checking local rates']);
    expect(r.recommended).toBe(900);
    expect(r.warnings).toEqual(['The market suggestion ($640) was under your floor, so this uses the floor instead.', 'Few sources.']);
    expect(r.market).toEqual({ low: 600, typical: 750, high: 1100, notes: 'Denver portrait sessions.' });
    expect(r.sources).toEqual([{ title: 'Rates', url: 'https://rates.example/denver' }]);
    expect(r.destination).toBe('Denver, Colorado');

    const [asked] = fx!.http.requestsTo('POST', CLAUDE);
    const body = asked.json<{ max_tokens: number; tools: { max_uses: number }[]; messages: { content: string }[]; system: { text: string }[] }>();
    expect([body.max_tokens, body.tools[0].max_uses]).toEqual([2500, 5]);
    expect(body.system[0].text).toContain('Never go below the floor price');
    const content = body.messages[0].content;
    expect(content.startsWith('Price this job.\n\n{\n  "job": {')).toBe(true);
    const sent = JSON.parse(content.slice('Price this job.\n\n'.length));
    expect(sent.job).toMatchObject({ kind: 'package', type_of_photography: 'Portraits and headshots', date: 'not set', usage_rights: 'Personal use' });
    expect(sent.cost_math).toMatchObject({ hourly_floor: 115, labor_hours: 7.5, floor_price: 900, calculated_price_with_seniority_and_usage: 900, travel_fee_part: 0 });
    expect(sent.also_find).toEqual({ gas_price_for_state: null, per_diem_for_destination: null });

    const [row] = await quotes();
    expect([row.label, row.service_id, JSON.parse(row.result).recommended, JSON.parse(row.input).shootHours]).toEqual(['Portrait', 'sv1', 900, 2]);
    expect(row.cost_usd).toBeGreaterThan(0);
  });

  it('routes a drive, ignores a $12 gas price and caches nothing', async () => {
    const pricing = await setup({ ...HOME_AT, pricing: { ...DEFAULTS.pricing, vehicleMode: 'actual' } });
    fx!.http
      .on('GET', GEO, { body: [{ lat: '40.01', lon: '-105.27', display_name: 'Boulder, Boulder County, Colorado, United States', address: { 'ISO3166-2-lvl4': 'US-CO' } }] })
      .on('GET', OSRM, { body: { code: 'Ok', routes: [{ distance: 48280, duration: 2700 }] } })
      .on('POST', CLAUDE, reply({ gas_price: 12, gas_source: 'made up', recommended: 1200 }));
    const steps: string[] = [];
    const r = await pricing.priceJob({ ...portrait, location: 'Boulder, CO' }, (t) => steps.push(t));
    expect(steps).toEqual(['Working out the drive', 'Checking local rates']);
    const [route] = fx!.http.requestsTo('GET', OSRM);
    expect(route.url).toBe('https://router.project-osrm.org/route/v1/driving/-104.99,39.74;-105.27,40.01?overview=false');
    expect([Math.round(r.milesOneWay), r.driveMinutesOneWay, r.routed, r.gas]).toEqual([30, 45, true, null]);
    expect(r.expenses[0].note).toContain('(IRS rate)');
    expect(r.recommended).toBe(1200);
    const sent = JSON.parse(fx!.http.requestsTo('POST', CLAUDE)[0].json<{ messages: { content: string }[] }>().messages[0].content.slice(17));
    expect(sent.also_find.gas_price_for_state).toBe('CO');
    expect(fx!.http.requestsTo('POST', CLAUDE)[0].json<{ tools: { max_uses: number }[] }>().tools[0].max_uses).toBe(6);
    const { loadSettings } = await import('../store/settings');
    expect((await loadSettings()).pricing.gasCache).toBeNull();
  });

  it('caches a sound gas price for the state and uses it for mileage', async () => {
    const pricing = await setup({ ...HOME_AT, pricing: { ...DEFAULTS.pricing, vehicleMode: 'actual' } });
    fx!.http
      .on('GET', GEO, { body: [{ lat: '40.01', lon: '-105.27', display_name: 'Boulder', address: { 'ISO3166-2-lvl4': 'US-CO' } }] })
      .on('GET', OSRM, { body: { code: 'Ok', routes: [{ distance: 48280, duration: 2700 }] } })
      .on('POST', CLAUDE, reply({ gas_price: 3.6, gas_source: 'AAA' }));
    const r = await pricing.priceJob({ ...portrait, location: 'Boulder, CO' });
    expect(r.gas).toEqual({ price: 3.6, source: 'AAA' });
    expect(r.expenses[0].note).toContain('(gas $3.6, 30 mpg, wear $0.12)');
    const { loadSettings } = await import('../store/settings');
    expect((await loadSettings()).pricing.gasCache).toMatchObject({ state: 'CO', price: 3.6, source: 'AAA', at: '2026-05-10T18:00:00.000Z' });
  });

  it('estimates the drive when the route service is down, and warns', async () => {
    const pricing = await setup();
    fx!.http
      .on('GET', GEO, { body: [{ lat: '40.01', lon: '-105.27', display_name: 'Boulder', address: {} }] })
      .on('GET', OSRM, { status: 503, body: 'down' })
      .on('POST', CLAUDE, reply({ recommended: 1000 }));
    const r = await pricing.priceJob({ ...portrait, location: 'Boulder' });
    expect(r.routed).toBe(false);
    expect(r.driveMinutesOneWay).toBeCloseTo((r.milesOneWay / 50) * 60);
    expect(r.warnings.at(-1)).toBe("Driving distance is an estimate (the route service didn't answer), so mileage may be a little off.");
  });

  it('asks once more without search when the reply is unreadable, then falls back to its own numbers', async () => {
    const pricing = await setup();
    fx!.http.on('POST', CLAUDE, said('I looked around and prices vary a lot.'), said('Still no JSON, sorry.'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const r = await pricing.priceJob(portrait);
    warn.mockRestore();
    const [, second] = fx!.http.requestsTo('POST', CLAUDE).map((q) => q.json<{ max_tokens: number; tools?: unknown; messages: { content: string }[] }>());
    expect([second.max_tokens, second.tools]).toEqual([2000, undefined]);
    expect(second.messages[0].content).toMatch(/\n\nYour research so far:\nI looked around and prices vary a lot\.\n\nReply with the JSON only, nothing before or after it\.$/);
    expect([r.recommended, r.market, r.rationale, r.warnings]).toEqual([900, null, pricing.UNUSABLE_REPLY, []]);
  });

  it.each([
    ['no shooting hours', HOME_AT, { shootHours: 0 }, 'Add how many hours of shooting this covers.'],
    ['a place but no home base', {}, { location: 'Boulder' }, 'Set your home base in Settings → Home and area so distances can be worked out.'],
  ])('refuses %s before asking anyone', async (_, settings, over, message) => {
    const pricing = await setup(settings);
    await expect(pricing.priceJob({ ...portrait, ...over })).rejects.toThrow(message);
    expect(fx!.http.requests).toHaveLength(0);
  });
});
