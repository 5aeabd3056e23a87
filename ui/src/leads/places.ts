// Businesses on the map around a point: OpenStreetMap through the public Overpass servers, and Google
// Places when the user turns it on. Every result becomes a find for upsertFromPlace.

import { httpFetch } from '../shell/http';
import { sleep } from '../shell/clock';
import { kindOf } from '../shell/errors';
import { getSecret } from '../store/secrets';
import { withTimeout } from '../store/async';
import type { Place } from './types';
import { errorText } from '../shell/redact';

export const MILES_PER_KM = 0.621371;
const EARTH_KM = 6371;
/** The widest search, 150 miles, in kilometres. */
export const MAX_RADIUS_KM = 150 / MILES_PER_KM;

export const PLACES_URL = 'https://places.googleapis.com/v1/places:searchText';
export const PLACES_FIELDS = [
  'places.id',
  'places.displayName',
  'places.formattedAddress',
  'places.location',
  'places.websiteUri',
  'places.nationalPhoneNumber',
  'places.rating',
  'places.userRatingCount',
  'places.priceLevel',
  'places.types',
  'places.businessStatus',
  'places.googleMapsUri',
  'places.addressComponents',
  'nextPageToken',
].join(',');

export const OVERPASS_SERVERS = [
  'https://overpass-api.de/api/interpreter',
  'https://overpass.kumi.systems/api/interpreter',
  'https://overpass.private.coffee/api/interpreter',
  'https://maps.mail.ru/osm/tools/overpass/api/interpreter',
];
const COOL_DOWN_MS = 600_000;

/** Overpass tag conditions of each industry; "~" is a regular-expression match. */
export const OSM_FILTERS: Record<string, readonly string[]> = {
  restaurants: ['["amenity"~"^(restaurant|bar|cafe|pub|biergarten|ice_cream)$"]'],
  hospitality: ['["tourism"~"^(hotel|guest_house|chalet|apartment|motel)$"]'],
  venues: ['["amenity"="events_venue"]', '["craft"="winery"]', '["tourism"="wine_cellar"]'],
  realestate: [
    '["office"~"^(estate_agent|architect)$"]',
    '["shop"~"^(interior_decoration|kitchen|bathroom_furnishing)$"]',
    '["craft"="builder"]',
  ],
  retail: ['["shop"~"^(boutique|jewelry|clothes|furniture|cosmetics|perfumery|art|bag|shoes|gift|florist)$"]'],
  products: [
    '["craft"~"^(brewery|distillery|winery|confectionery|caterer)$"]',
    '["shop"~"^(bakery|coffee|chocolate|deli|wine|cheese)$"]',
  ],
  wellness: ['["shop"~"^(hairdresser|beauty|massage|tattoo|cosmetics)$"]', '["leisure"~"^(fitness_centre|sports_centre)$"]'],
  professional: [
    '["office"~"^(lawyer|accountant|insurance|financial|estate_agent|consulting)$"]',
    '["amenity"~"^(dentist|clinic)$"]',
  ],
  music: ['["amenity"~"^(music_venue|theatre|arts_centre|concert_hall)$"]', '["studio"~"^(audio|recording)$"]'],
  nightlife: ['["amenity"="nightclub"]'],
  fashion: [
    '["shop"~"^(boutique|fashion|fashion_accessories)$"]',
    '["craft"~"^(dressmaker|tailor)$"]',
    '["office"~"^(talent_agent|model_agency|modelling_agency)$"]',
  ],
  portraits: ['["leisure"="dance"]', '["amenity"~"^(theatre|music_school|dancing_school|arts_centre)$"]'],
  tourism: ['["information"="office"]', '["leisure"="nature_reserve"]', '["boundary"="protected_area"]', '["tourism"="attraction"]'],
  views: [
    '["tourism"~"^(resort|chalet|camp_site|alpine_hut)$"]',
    '["leisure"="golf_course"]',
    '["craft"="winery"]',
    '["tourism"="wine_cellar"]',
  ],
  publications: ['["office"~"^(publisher|newspaper|advertising_agency)$"]', '["shop"~"^(outdoor|sports|bicycle|ski|surf)$"]'],
};

export function haversineKm(lat1: number, lng1: number, lat2: number, lng2: number): number {
  const rad = Math.PI / 180;
  const dPhi = (lat2 - lat1) * rad;
  const dLambda = (lng2 - lng1) * rad;
  const a = Math.sin(dPhi / 2) ** 2 + Math.cos(lat1 * rad) * Math.cos(lat2 * rad) * Math.sin(dLambda / 2) ** 2;
  return 2 * EARTH_KM * Math.asin(Math.sqrt(a));
}

export function overpassUserAgent(contact?: string | null): string {
  const c = String(contact ?? '').trim();
  return `TOLVANDREKSA/1.0 (photography lead finder${c ? `; ${c}` : ''})`;
}

// ---- Google Places ----

export const NO_GOOGLE_KEY = 'Add a Google API key (Places API enabled) in Settings → Integrations.';

interface GooglePlace extends Place {
  businessStatus?: string;
  addressComponents?: { shortText?: string; longText?: string; types?: string[] }[];
}

async function placesKey(): Promise<string> {
  const key = await getSecret('google_api_key');
  if (!key) throw new Error(NO_GOOGLE_KEY);
  return key;
}

async function placesPage(key: string, fieldMask: string, body: Record<string, unknown>) {
  const res = await httpFetch(PLACES_URL, {
    method: 'POST',
    headers: { 'content-type': 'application/json', 'X-Goog-Api-Key': key, 'X-Goog-FieldMask': fieldMask },
    body: JSON.stringify(body),
  });
  let data: { places?: GooglePlace[]; nextPageToken?: string; error?: { message?: string } } | null = null;
  try {
    data = await res.json();
  } catch {
    data = null;
  }
  if (!res.ok) throw new Error(data?.error?.message || `Google Places error ${res.status}`);
  return data ?? {};
}

const inUs = (p: GooglePlace) =>
  (p.addressComponents ?? []).some((c) => (c.types ?? []).includes('country') && c.shortText === 'US');

export async function searchGooglePlaces(opts: {
  query: string;
  lat: number;
  lng: number;
  radiusKm: number;
  maxResults: number;
}): Promise<Place[]> {
  const key = await placesKey();
  const out: Place[] = [];
  let pageToken: string | undefined;
  for (let page = 0; page < 3 && out.length < opts.maxResults; page++) {
    const body: Record<string, unknown> = {
      textQuery: opts.query,
      pageSize: 20,
      regionCode: 'US',
      locationBias: {
        circle: { center: { latitude: opts.lat, longitude: opts.lng }, radius: Math.min(opts.radiusKm * 1000, 50000) },
      },
    };
    if (pageToken) body.pageToken = pageToken;
    const data = await placesPage(key, PLACES_FIELDS, body);
    for (const p of data.places ?? []) {
      if (!p?.id || !inUs(p) || p.businessStatus === 'CLOSED_PERMANENTLY') continue;
      out.push({ ...p, source: 'google' });
    }
    pageToken = data.nextPageToken;
    if (!pageToken) break;
  }
  return out.slice(0, opts.maxResults);
}

export async function testGooglePlaces(): Promise<string> {
  const key = await placesKey();
  const data = await placesPage(key, 'places.displayName', { textQuery: 'coffee in Philadelphia, PA', pageSize: 1 });
  return data.places?.length ? 'Places API is working.' : 'Connected, but no results came back.';
}

// ---- OpenStreetMap through Overpass ----

export type OverpassGroup =
  | { industry: string; industryId: string }
  | { industry: string; keyword: string }
  | { industry: string; filters: readonly string[] };

export interface OverpassOptions {
  lat: number;
  lng: number;
  radiusKm: number;
  maxResults: number;
  state?: string;
  contact?: string;
}

const KEYWORD_TAGS = ['name', 'cuisine', 'shop', 'craft', 'amenity'];

export function keywordFilters(keyword: string): string[] {
  const word = String(keyword ?? '')
    .toLowerCase()
    .replace(/s$/, '')
    .replace(/[\\"^$.|?*+()[\]{}]/g, '')
    .trim();
  if (!word) return [];
  return KEYWORD_TAGS.map((tag) => `["${tag}"~"${word}",i]`);
}

function filtersOf(group: OverpassGroup): readonly string[] {
  if ('filters' in group && group.filters?.length) return group.filters;
  if ('industryId' in group) return OSM_FILTERS[group.industryId] ?? [];
  if ('keyword' in group) return keywordFilters(group.keyword);
  return [];
}

const FILTER = /^\["([^"]+)"(=|~)"((?:[^"\\]|\\.)*)"(,i)?\]$/;

/** A tag test for one filter; an unreadable filter never matches. */
export function filterMatcher(filter: string): (tags: Record<string, string>) => boolean {
  const m = FILTER.exec(filter.trim());
  if (!m) return () => false;
  const [, key, op, value, insensitive] = m;
  if (op === '=') return (tags) => tags[key] === value;
  let re: RegExp;
  try {
    re = new RegExp(value, insensitive ? 'i' : '');
  } catch {
    return () => false;
  }
  return (tags) => typeof tags[key] === 'string' && re.test(tags[key]);
}

export interface OverpassPlan {
  query: string;
  timeoutMs: number;
  groups: { group: OverpassGroup; filters: readonly string[] }[];
}

export function overpassPlan(groups: readonly OverpassGroup[], opts: OverpassOptions): OverpassPlan | null {
  const kept = groups.map((group) => ({ group, filters: filtersOf(group) })).filter((g) => g.filters.length > 0);
  if (!kept.length) return null;
  const metres = Math.round(Math.min(opts.radiusKm, MAX_RADIUS_KM) * 1000);
  const extra = opts.radiusKm > 50 ? 60 : 0;
  const limit = Math.max(opts.maxResults * 3, 60);
  const n = kept.length;
  const serverTimeout = Math.min(60 + extra + 15 * (n - 1), 210);
  const blocks = kept.map(({ filters }, i) =>
    [
      '(',
      ...filters.map((f) => `nwr${f}["name"](around:${metres},${opts.lat},${opts.lng});`),
      `)->.g${i};`,
      `.g${i} out center tags ${limit};`,
    ].join('\n'),
  );
  return {
    query: `[out:json][timeout:${serverTimeout}];\n${blocks.join('\n')}`,
    timeoutMs: Math.min(45000 + extra * 1000 + 15000 * (n - 1), 180000),
    groups: kept,
  };
}

interface OsmElement {
  type: string;
  id: number;
  lat?: number;
  lon?: number;
  center?: { lat: number; lon: number };
  tags?: Record<string, string>;
}

const first = (tags: Record<string, string>, ...keys: string[]) => {
  for (const k of keys) {
    const v = tags[k]?.trim();
    if (v) return v;
  }
  return '';
};

const SOCIAL_TAGS: [string, string[]][] = [
  ['instagram', ['contact:instagram', 'instagram']],
  ['facebook', ['contact:facebook', 'facebook']],
  ['tiktok', ['contact:tiktok', 'tiktok']],
  ['linkedin', ['contact:linkedin']],
  ['x', ['contact:twitter', 'contact:x', 'twitter']],
  ['youtube', ['contact:youtube']],
  ['pinterest', ['contact:pinterest']],
  ['yelp', ['contact:yelp']],
];

export function osmFind(el: OsmElement, searchState = ''): Place | null {
  const tags = el.tags ?? {};
  const name = tags.name?.trim();
  if (!name || tags['disused:shop'] || tags['disused:amenity'] || tags.opening_hours === 'closed') return null;
  const lat = el.lat ?? el.center?.lat;
  const lng = el.lon ?? el.center?.lon;
  const street = [tags['addr:housenumber'], tags['addr:street']].filter((x) => x?.trim()).join(' ');
  const city = first(tags, 'addr:city');
  const postcode = first(tags, 'addr:postcode');
  const known = street || city || postcode || tags['addr:state'];
  const state = [first(tags, 'addr:state') || searchState, postcode].filter(Boolean).join(' ');
  const parts = [street, city, state].filter(Boolean);
  let website = first(tags, 'website', 'contact:website', 'url');
  if (website && !/^[a-z][a-z0-9+.-]*:/i.test(website)) website = `https://${website}`;
  const kind = first(tags, 'amenity', 'shop', 'tourism', 'leisure', 'craft', 'office');
  const socials: Record<string, string> = {};
  for (const [platform, keys] of SOCIAL_TAGS) {
    const v = first(tags, ...keys);
    if (v) socials[platform] = v;
  }
  return {
    id: `osm:${el.type}/${el.id}`,
    source: 'osm',
    displayName: { text: name },
    formattedAddress: known && parts.length ? `${parts.join(', ')}, USA` : '',
    location: typeof lat === 'number' && typeof lng === 'number' ? { latitude: lat, longitude: lng } : null,
    websiteUri: website,
    nationalPhoneNumber: first(tags, 'phone', 'contact:phone'),
    types: [kind, tags.cuisine].filter((x): x is string => !!x),
    email: first(tags, 'email', 'contact:email').toLowerCase(),
    startDate: first(tags, 'start_date', 'opening_date'),
    socials,
    googleMapsUri: `https://www.openstreetmap.org/${el.type}/${el.id}`,
  };
}

export async function searchOverpass(
  groups: readonly OverpassGroup[],
  opts: OverpassOptions,
): Promise<{ industry: string; places: Place[] }[]> {
  const plan = overpassPlan(groups, opts);
  if (!plan) return [];
  const elements = await runOverpass(plan.query, plan.timeoutMs, opts.contact);
  const tests = plan.groups.map((g) => g.filters.map(filterMatcher));
  const buckets: Place[][] = plan.groups.map(() => []);
  const seen = new Set<string>();
  for (const el of elements) {
    const key = `${el.type}/${el.id}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const tags = el.tags ?? {};
    const at = tests.findIndex((fs) => fs.some((f) => f(tags)));
    if (at < 0) continue;
    const find = osmFind(el, opts.state);
    if (find) buckets[at].push(find);
  }
  return plan.groups.map(({ group }, i) => {
    const once = new Set<string>();
    const places = buckets[i].filter((p) => {
      const k = `${String(p.displayName?.text).toLowerCase()}|${p.formattedAddress}`;
      if (once.has(k)) return false;
      once.add(k);
      return true;
    });
    const ordered = [...places.filter((p) => p.websiteUri), ...places.filter((p) => !p.websiteUri)];
    return { industry: group.industry, places: ordered.slice(0, opts.maxResults) };
  });
}

const BUSY = "OpenStreetMap's search server is busy right now. Try again in a minute.";
const SLOW =
  "OpenStreetMap's servers didn't answer in time. Their public servers are overloaded right now; try again in a few minutes, or turn on Google places in Settings.";

// A search that ran out of time or was called off; libcurl's and the system's words ("timed out") are
// other programs' and read as such.
const slowFailure = (e: unknown) =>
  kindOf(e) === 'timeout' ||
  kindOf(e) === 'cancelled' ||
  (e instanceof Error && e.name === 'AbortError') ||
  /time[- ]?out|timed out/i.test(errorText(e));

// Servers that recently failed to answer in time, with when they may be asked first again.
const coolDown = new Map<string, number>();

export async function runOverpass(query: string, timeoutMs: number, contact?: string): Promise<OsmElement[]> {
  const at = Date.now();
  const cooling = (s: string) => (coolDown.get(s) ?? 0) > at;
  const order = [...OVERPASS_SERVERS.filter((s) => !cooling(s)), ...OVERPASS_SERVERS.filter(cooling)];
  const attempts = [...order, order[0]];
  let last = '';
  for (let k = 0; k < attempts.length; k++) {
    if (k > 0) await sleep(1500 * Math.min(k, 3));
    const server = attempts[k];
    const abort = new AbortController();
    try {
      const res = await withTimeout(
        httpFetch(server, {
          method: 'POST',
          headers: { 'User-Agent': overpassUserAgent(contact), 'Content-Type': 'application/x-www-form-urlencoded' },
          body: `data=${encodeURIComponent(query)}`,
          connectTimeout: 20000,
          signal: abort.signal,
        }),
        timeoutMs,
        'OpenStreetMap search',
      ).catch((e) => {
        abort.abort();
        throw e;
      });
      const text = await res.text();
      if (!res.ok || !text.trimStart().startsWith('{')) {
        last =
          /too busy|timeout|rate_limited/i.test(text) || res.status === 429 || res.status === 504
            ? BUSY
            : `OpenStreetMap search failed (${res.status}).`;
        continue;
      }
      let data: { elements?: OsmElement[]; remark?: string };
      try {
        data = JSON.parse(text);
      } catch {
        last = `OpenStreetMap search failed (${res.status}).`;
        continue;
      }
      const elements = Array.isArray(data.elements) ? data.elements : [];
      if (/timed out|out of memory/i.test(String(data.remark ?? '')) && !elements.length) {
        last = 'OpenStreetMap timed out on that search. Try a smaller radius.';
        continue;
      }
      return elements;
    } catch (e) {
      const message = errorText(e);
      if (slowFailure(e)) {
        coolDown.set(server, Date.now() + COOL_DOWN_MS);
        last = SLOW;
      } else {
        last = message;
      }
    }
  }
  throw new Error(last || 'OpenStreetMap search failed.');
}
