import { afterEach, describe, expect, it, vi } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import type { SearchArea } from './area';
import { claudeMessage, claudeResults } from './testing/claude';
import { NOMINATIM_SEARCH as SEARCH, nominatimTowns } from './testing/nominatim';

const MESSAGES = 'https://api.anthropic.com/v1/messages';
const CLAUDE_KEY = 'sk-ant-test-0000000000000000fakekey';
const AREA: SearchArea = {
  areaLabel: 'Brick, NJ',
  lat: 40.0583,
  lng: -74.1371,
  state: 'NJ',
  radiusKm: 40,
  industries: ['restaurants'],
  customIndustries: ['craft breweries'],
};

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
  vi.useRealTimers();
});

const message = claudeMessage;
const answer = claudeResults;

async function setup() {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2026-12-15T12:00:00Z'));
  fx = await servicesFixture({ secrets: { claude_api_key: CLAUDE_KEY }, settings: { homeLat: AREA.lat, homeLng: AREA.lng } });
  // Nominatim: Point Pleasant is 6 km away; the Staten Island point 64 km north, 1.6 × the radius.
  nominatimTowns(fx.http, {
    '7 Ocean Ave, Point Pleasant': ['40.0832', '-74.0682'],
    'Point Pleasant, NJ': ['40.0832', '-74.0682'],
    'Staten Island, NJ': ['40.6339', '-74.1371'],
  });
  const ws = await import('./webSignals');
  const leads = () => fx!.handle.select<Record<string, unknown>>('SELECT place_id, name, address, industry, stage, tags, notes, contact_name, maps_url, website FROM leads ORDER BY rowid');
  return { fx, ws, http: fx.http, leads };
}

const shore = {
  name: 'Shore Thing Bakery',
  address: null,
  city: 'Point Pleasant',
  website: 'shorething.example',
  owner: 'Dana Reyes',
  evidence: 'Announced a grand opening for January.',
  source_url: 'https://news.example/shore-thing',
  date: '2026-12-01',
};

describe('findSignalLeads', () => {
  it('asks with web search and stores each sourced result tagged with the signal', async () => {
    const { ws, http, leads } = await setup();
    http.on('POST', MESSAGES, answer([shore]));
    expect(await ws.findSignalLeads({ id: 'opening' }, AREA, 8)).toEqual({ found: 1, added: 1 });
    const body = http.requests.find((r) => r.url === MESSAGES)!.json<Record<string, unknown>>();
    expect(body).toMatchObject({ max_tokens: 10000, tools: [{ type: 'web_search_20250305', name: 'web_search', max_uses: 5 }] });
    expect((body.messages as { content: string }[])[0].content).toBe(
      [
        "Find up to 8 businesses that opened in the last 90 days, or have announced a grand opening or 'coming soon' for the next 6 months.",
        'Area: within about 25 miles of Brick, NJ (US).',
        'Industries of interest: restaurants, cafes and bars, craft breweries.',
        'Today is 2026-12-15.',
      ].join('\n'),
    );
    expect((body.system as { text: string }[])[0].text).toBe(ws.SIGNAL_SYSTEM);
    const usage = await fx!.handle.select<{ kind: string }>('SELECT kind FROM usage');
    expect(usage).toEqual([{ kind: 'signal:opening' }]);
    // No street address: the town is looked up within the area's state.
    expect(http.requests.filter((r) => r.url.startsWith(SEARCH)).map((r) => new URL(r.url).searchParams.get('q'))).toEqual(['Point Pleasant, NJ']);
    expect((await leads())[0]).toMatchObject({
      name: 'Shore Thing Bakery',
      address: 'Point Pleasant, USA',
      industry: 'restaurants',
      stage: 'pre-launch',
      contact_name: 'Dana Reyes',
      website: 'shorething.example',
      maps_url: 'https://news.example/shore-thing',
      notes: 'Opening (2026-12-01): Announced a grand opening for January. Source: https://news.example/shore-thing',
    });
  });

  it('makes one lead of a business found by two signals, with both tags and notes', async () => {
    const { ws, http, leads } = await setup();
    http.on(
      'POST',
      MESSAGES,
      answer([shore]),
      answer([{ ...shore, name: 'SHORE THING BAKERY', evidence: 'Hiring a social media manager.', date: null, source_url: 'https://jobs.example/1' }]),
    );
    await ws.findSignalLeads({ id: 'opening' }, AREA, 8);
    expect(await ws.findSignalLeads({ id: 'jobpost' }, AREA, 8)).toEqual({ found: 1, added: 0 });
    const all = await leads();
    expect(all).toHaveLength(1);
    expect(JSON.parse(String(all[0].tags)).map((t: { value: string }) => t.value)).toEqual(['Opening', 'Hiring for content']);
    expect(all[0].notes).toBe(
      'Opening (2026-12-01): Announced a grand opening for January. Source: https://news.example/shore-thing\nHiring for content: Hiring a social media manager. Source: https://jobs.example/1',
    );
  });

  it('skips results too far away or without a name or source, keeps unplaceable ones, and takes at most the maximum', async () => {
    const { ws, http, leads } = await setup();
    const other = { ...shore, website: null };
    http.on(
      'POST',
      MESSAGES,
      answer([
        { ...other, name: 'Far Cafe', city: 'Staten Island', source_url: 'https://news.example/far' },
        { ...other, name: '', source_url: 'https://news.example/nameless' },
        { ...other, name: 'No Source Deli', source_url: null },
        { ...other, name: 'Somewhere Diner', city: 'Atlantis', source_url: 'https://news.example/lost' },
        { ...other, name: 'Street Cafe', address: '7 Ocean Ave', source_url: 'https://news.example/street' },
        { ...other, name: 'Sixth Result', source_url: 'https://news.example/6' },
      ]),
    );
    expect(await ws.findSignalLeads({ id: 'custom', custom: 'announcing a second location' }, { ...AREA, industries: [], customIndustries: [] }, 5)).toEqual({
      found: 2,
      added: 2,
    });
    const stored = await leads();
    expect(stored.map((l) => [l.name, l.industry, l.stage])).toEqual([
      ['Somewhere Diner', 'small local businesses of any kind', null],
      ['Street Cafe', 'small local businesses of any kind', null],
    ]);
    expect(JSON.parse(String(stored[0].tags))).toEqual([{ group: 'signal', value: 'announcing a second location', trigger: true }]);
    const content = http.requests.find((r) => r.url === MESSAGES)!.json<{ messages: { content: string }[] }>().messages[0].content;
    expect(content).toContain('Find up to 5 announcing a second location.');
    expect(content).toContain('Industries of interest: small local businesses of any kind.');
    const usage = await fx!.handle.select<{ kind: string }>('SELECT kind FROM usage');
    expect(usage).toEqual([{ kind: 'signal:custom' }]);
  });

  it('notes an unreadable answer, passes an AI failure on and ignores an unknown signal', async () => {
    const { ws, http } = await setup();
    http.on('POST', MESSAGES, { body: message('Sorry, I could not search today.') }, { status: 401, body: { type: 'error', error: { type: 'authentication_error', message: 'invalid x-api-key' } } });
    expect(await ws.findSignalLeads({ id: 'ownership' }, AREA, 8)).toEqual({ found: 0, added: 0, note: "Ownership change: Claude's answer couldn't be read." });
    await expect(ws.findSignalLeads({ id: 'launch' }, AREA, 8)).rejects.toThrow('invalid x-api-key');
    const before = http.requests.length;
    expect(await ws.findSignalLeads({ id: 'bogus' }, AREA, 8)).toEqual({ found: 0, added: 0 });
    expect(http.requests).toHaveLength(before);
  });
});
