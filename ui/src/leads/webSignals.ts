// News that a business is about to need photos, found by the AI with web search and stored as leads
// tagged with the signal.

import { callClaude, claudeWhy, extractJson } from '../ai';
import { distanceFromHome, isoDay, milesOf, type SearchArea, type SourceResult } from './area';
import { industryLabel } from './catalogs';
import { geocodeCached } from './geocode';
import { djb2 } from './keys';
import { haversineKm } from './places';
import { beginImport, endImport, upsertFromPlace } from './store';

export interface SignalAsk {
  ask: string;
  stage: string | null;
  tag: string;
}

export const SIGNAL_ASKS: Record<string, SignalAsk> = {
  opening: {
    ask: "businesses that opened in the last 90 days, or have announced a grand opening or 'coming soon' for the next 6 months",
    stage: 'pre-launch',
    tag: 'Opening',
  },
  renovation: {
    ask: 'businesses that renovated, reopened after a remodel, moved to a new location, or launched a new menu or seasonal offering in the last 6 months',
    stage: 'rebrand',
    tag: 'Renovation or new menu',
  },
  ownership: {
    ask: 'existing businesses that changed owners, were acquired, or announced new management in the last 6 months',
    stage: 'rebrand',
    tag: 'Ownership change',
  },
  launch: {
    ask: 'small brands and makers that launched a product, a new collection, a crowdfunding campaign or a retail partnership in the last 6 months',
    stage: 'new',
    tag: 'Launch',
  },
  listing: {
    ask: 'newly listed or newly opened event venues, boutique hotels, short-term rentals and notable homes for sale or rent from small agencies in the last 90 days',
    stage: 'new',
    tag: 'New listing',
  },
  jobpost: {
    ask: 'small businesses currently hiring for a social media, content creator, marketing or photographer role (posted in the last 60 days)',
    stage: null,
    tag: 'Hiring for content',
  },
};

export const SIGNAL_SYSTEM = [
  'You research local business news for a commercial photographer looking for clients.',
  "Use web search to find real, specific businesses that match the request. Prefer local news, town and county notices, business journals, press releases and the businesses' own announcements.",
  'Rules:',
  '- Only include a business when a source you actually found supports it. Never invent businesses, addresses or URLs.',
  '- Skip national chains, franchises and big companies; we want independent or small businesses.',
  '- Stay inside the area and distance given.',
  'Return ONLY JSON: {"results": [{"name": string, "address": string|null, "city": string|null, "website": string|null, "owner": string|null, "evidence": "one sentence on what happened", "source_url": string, "date": "YYYY-MM-DD"|null}]}',
].join('\n');

export function industriesText(area: Pick<SearchArea, 'industries' | 'customIndustries'>): string {
  const parts = [
    ...(area.industries ?? []).map((id) => industryLabel(id).toLowerCase()),
    ...(area.customIndustries ?? []).map((c) => String(c).trim()).filter(Boolean),
  ];
  return parts.length ? parts.join(', ') : 'small local businesses of any kind';
}

interface SignalHit {
  name?: unknown;
  address?: unknown;
  city?: unknown;
  website?: unknown;
  owner?: unknown;
  evidence?: unknown;
  source_url?: unknown;
  date?: unknown;
}

const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

export async function findSignalLeads(
  signal: { id: string; custom?: string },
  area: SearchArea,
  max: number,
): Promise<SourceResult> {
  const custom = text(signal.custom);
  const known = SIGNAL_ASKS[signal.id];
  const ask: SignalAsk | null = custom ? { ask: custom, stage: null, tag: custom } : known ?? null;
  if (!ask) return { found: 0, added: 0 };
  const kind = `signal:${custom ? 'custom' : signal.id}`;
  const wanted = industriesText(area);
  const content = [
    `Find up to ${max} ${ask.ask}.`,
    `Area: within about ${milesOf(area.radiusKm)} miles of ${area.areaLabel ?? ''} (US).`,
    `Industries of interest: ${wanted}.`,
    `Today is ${isoDay(new Date())}.`,
  ].join('\n');
  const { text: answer } = await callClaude({ kind, content, system: SIGNAL_SYSTEM, maxTokens: 10000, webSearches: 5 });

  let results: SignalHit[];
  try {
    const data = extractJson<{ results?: unknown }>(answer);
    if (!Array.isArray(data?.results)) throw new Error("The AI's answer wasn't in the expected format. Try again.");
    results = data.results as SignalHit[];
  } catch (e) {
    return { found: 0, added: 0, note: `${ask.tag}: ${claudeWhy(e)}` };
  }

  let found = 0;
  let added = 0;
  await beginImport();
  try {
    for (const hit of results.slice(0, Math.max(0, max))) {
      if (!hit || typeof hit !== 'object') continue;
      const name = text(hit.name);
      const source = text(hit.source_url);
      if (!name || !source) continue;
      const street = text(hit.address);
      const city = text(hit.city);
      const where = [street, city].filter(Boolean).join(', ');
      let pos: { lat: number; lng: number } | null = null;
      if (where) {
        pos = await geocodeCached(street || !area.state ? where : `${where}, ${area.state}`);
        if (pos && haversineKm(area.lat, area.lng, pos.lat, pos.lng) > 1.5 * area.radiusKm) continue;
      }
      found += 1;
      const date = text(hit.date);
      const website = text(hit.website);
      const { isNew } = await upsertFromPlace(
        {
          id: `web:${djb2(`${name.toLowerCase()}|${city.toLowerCase()}`)}`,
          displayName: { text: name },
          formattedAddress: where ? `${where}, USA` : '',
          location: pos ? { latitude: pos.lat, longitude: pos.lng } : null,
          websiteUri: website || null,
          types: [],
          googleMapsUri: source,
        },
        {
          industry: wanted.split(',')[0],
          distanceKm: await distanceFromHome(pos?.lat, pos?.lng),
          stage: ask.stage,
          tags: [{ group: 'signal', value: ask.tag, trigger: true }],
          note: `${ask.tag}${date ? ` (${date})` : ''}: ${text(hit.evidence)} Source: ${source}`,
          contactName: text(hit.owner),
        },
      );
      if (isNew) added += 1;
    }
  } finally {
    endImport();
  }
  return { found, added };
}
