// One lead search: the area, a fixed order of steps (map searches, event sources, signal sources), one
// import bracket around them all, progress after every step and one note line per problem.

import { sleep } from '../shell/clock';
import { errorText, redact } from '../shell/redact';
import { db, now, uid } from '../store/db';
import { getSecret, type SecretName } from '../store/secrets';
import { loadSettings } from '../store/settings';
import { distanceFromHome, type SearchArea, type SourceResult } from './area';
import {
  EVENT_SEARCH_DEFAULTS,
  categoryById,
  eventKindLabel,
  genreById,
  industryById,
  listingSiteLabel,
  signalById,
  type EventSearchPart,
} from './catalogs';
import {
  findGoogleEvents,
  findParkEvents,
  findRunSignupRaces,
  findSeatGeekEvents,
  findTicketmasterEvents,
} from './eventApis';
import type { EventArea } from './eventIntake';
import {
  findPermitEvents,
  readCalendarPage,
  readEventbrite,
  readVenueCalendars,
  searchEventKind,
  searchListingSite,
} from './eventSearches';
import { geocodePlace } from './geocode';
import { MAX_RADIUS_KM, searchGooglePlaces, searchOverpass, type OverpassGroup } from './places';
import { findRegistryLeads } from './registries';
import { beginImport, endImport, upsertFromPlace } from './store';
import { findTrademarkLeads } from './trademarks';
import type { Place } from './types';
import { findSignalLeads } from './webSignals';

/** What the Find leads page builds and a saved search keeps as JSON. */
export interface SearchInput {
  categories?: string[];
  genres?: string[];
  findPlaces?: boolean;
  findEvents?: boolean;
  industries?: string[];
  mode?: string;
  customIndustries?: string[];
  area?: string;
  radiusKm?: number;
  perQuery?: number;
  mapSearch?: boolean;
  onlyFewReviews?: boolean;
  onlyNoWebsite?: boolean;
  signals?: string[];
  customSignals?: string[];
  events?: Partial<EventSearchPart>;
}

export interface SearchProgress {
  done: number;
  total: number;
  found: number;
  added: number;
  current: string;
}

export interface SearchRunResult {
  added: number;
  found: number;
  notes: string[];
  mapFailed: number;
  mapTotal: number;
}

export interface ResolvedSearch {
  industries: string[];
  eventTypes: string[];
  findPlaces: boolean;
  findEvents: boolean;
}

export const NO_AREA = 'Set a home location in Settings, or type an area to search.';
export const NO_EVENT_STEP = 'Pick something with events in it, and at least one place to look (or paste a calendar link).';
export const NOTHING_ON = 'Turn on businesses, events, or both.';
export const NO_KIND = 'Pick at least one kind of client.';
export const NO_SIGNAL = 'Pick at least one signal, or turn the map search back on.';

const OSM_SPACING_MS = 1200;
const GOOGLE_PAGE = 20;
// Keys some sources carry in the address; their values are cut from every note.
const SOURCE_KEYS: readonly SecretName[] = [
  'google_api_key',
  'pagespeed_api_key',
  'uspto_api_key',
  'hunter_api_key',
  'ticketmaster_api_key',
  'seatgeek_client_id',
  'serpapi_api_key',
  'nps_api_key',
  'claude_api_key',
];

const list = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const texts = (v: unknown) => list(v).map((s) => s.trim()).filter(Boolean);
const unique = <T>(xs: readonly T[]) => [...new Set(xs)];

export function resolveSearch(input: SearchInput): ResolvedSearch {
  if (Array.isArray(input.categories)) {
    const cats = list(input.categories).map(categoryById).filter((c) => !!c);
    return {
      industries: unique(cats.map((c) => c!.industry).filter((x): x is string => !!x)),
      eventTypes: unique(cats.map((c) => c!.eventKind).filter((x): x is string => !!x)),
      findPlaces: input.findPlaces ?? true,
      findEvents: input.findEvents ?? false,
    };
  }
  const events = input.mode === 'events';
  return {
    industries: list(input.industries),
    eventTypes: list(input.events?.types ?? EVENT_SEARCH_DEFAULTS.types),
    findPlaces: !events,
    findEvents: events,
  };
}

const pages = (perQuery: number | undefined) => Math.ceil((Number(perQuery) || GOOGLE_PAGE) / GOOGLE_PAGE);

export function googleCallEstimate(input: SearchInput): number {
  const r = resolveSearch(input);
  if (!r.findPlaces) return 0;
  const phrases = r.industries.reduce((n, id) => n + (industryById(id)?.queries.length ?? 0), 0);
  return (texts(input.customIndustries).length + phrases) * pages(input.perQuery);
}

interface Area {
  label: string;
  lat: number;
  lng: number;
  state: string;
}

interface MapStep {
  label: string;
  osm: boolean;
  run(area: Area): Promise<{ industry: string; places: Place[] }[]>;
}

interface SourceStep {
  label: string;
  run(area: Area, progress: (line: string) => void): Promise<SourceResult>;
}

export interface SearchPlan {
  mapSteps: MapStep[];
  steps: SourceStep[];
}

interface PlanContext {
  google: boolean;
  keys: { ticketmaster: boolean; seatgeek: boolean; serpapi: boolean };
  homeState: string;
  fromEmail: string;
  signalMax: number;
  eventMax: number;
}

/** The steps of a search in their running order, or the sentence that makes it unusable. */
export function planSearch(input: SearchInput, ctx: PlanContext): SearchPlan | string {
  const r = resolveSearch(input);
  const radiusKm = Number(input.radiusKm) || 40;
  const placesKm = Math.min(radiusKm, MAX_RADIUS_KM);
  const perQuery = Number(input.perQuery) || GOOGLE_PAGE;
  const customIndustries = texts(input.customIndustries);
  const mapOn = input.mapSearch !== false;

  const mapSteps: MapStep[] = [];
  if (mapOn && r.findPlaces) {
    const groups: OverpassGroup[] = [];
    const googleSteps: MapStep[] = [];
    const google = (phrase: string, industry: string): MapStep => ({
      label: `${phrase} (Google)`,
      osm: false,
      run: async (area) => [
        {
          industry,
          places: await searchGooglePlaces({ query: `${phrase} near ${area.label}`, lat: area.lat, lng: area.lng, radiusKm: placesKm, maxResults: perQuery }),
        },
      ],
    });
    for (const id of r.industries) {
      const ind = industryById(id);
      if (!ind) continue;
      groups.push({ industry: ind.label, industryId: ind.id });
      if (ctx.google) for (const q of ind.queries) googleSteps.push(google(q, ind.label));
    }
    for (const text of customIndustries) {
      groups.push({ industry: text, keyword: text });
      if (ctx.google) googleSteps.push(google(text, text));
    }
    for (let i = 0; i < groups.length; i += 3) {
      const run = groups.slice(i, i + 3);
      mapSteps.push({
        label: `${run.map((g) => g.industry).join(', ')} (OpenStreetMap)`,
        osm: true,
        run: (area) =>
          searchOverpass(run, { lat: area.lat, lng: area.lng, radiusKm: placesKm, maxResults: perQuery, state: area.state, contact: ctx.fromEmail }),
      });
    }
    mapSteps.push(...googleSteps);
  }

  const signalArea = (area: Area): SearchArea => ({
    areaLabel: area.label,
    lat: area.lat,
    lng: area.lng,
    state: area.state || ctx.homeState,
    radiusKm: placesKm,
    industries: r.industries,
    customIndustries,
  });

  const eventSteps: SourceStep[] = [];
  if (r.findEvents) {
    const ev: EventSearchPart = { ...EVENT_SEARCH_DEFAULTS, ...(input.events ?? {}) } as EventSearchPart;
    const sources = list(ev.sources);
    const kinds = r.eventTypes;
    const customKinds = texts(ev.customTypes);
    const weeks = Number(ev.weeksAhead) || EVENT_SEARCH_DEFAULTS.weeksAhead;
    const focus = list(input.genres)
      .map((g) => genreById(g)?.focus)
      .filter((f): f is string => !!f)
      .join(', ');
    const eventArea = (area: Area): EventArea => ({
      areaLabel: area.label,
      lat: area.lat,
      lng: area.lng,
      state: area.state,
      radiusKm,
      max: ctx.eventMax,
      focus,
    });
    const step = (label: string, run: (a: EventArea, p: (line: string) => void) => Promise<SourceResult>) =>
      eventSteps.push({ label, run: (area, p) => run(eventArea(area), p) });
    const has = (id: string) => sources.includes(id);
    const platforms = has('platforms') ? list(ev.platforms) : [];
    const byClaude = (site: string) =>
      step(`${listingSiteLabel(site)} (searched by Claude, no key)`, (a) => searchListingSite(site, kinds, customKinds, a, weeks));

    if (has('web')) {
      for (const k of kinds) step(`Event listings: ${eventKindLabel(k).toLowerCase()}`, (a) => searchEventKind(k, false, a, weeks));
      for (const k of customKinds) step(`Event listings: ${k}`, (a) => searchEventKind(k, true, a, weeks));
    }
    for (const site of platforms) step(`${listingSiteLabel(site)} listings`, (a) => searchListingSite(site, kinds, customKinds, a, weeks));
    if (has('eventbrite')) step('Eventbrite listings', (a, p) => readEventbrite(kinds, customKinds, a, weeks, p));
    if (has('venues')) step('Venue calendars', (a, p) => readVenueCalendars(kinds, a, weeks, p));
    if (has('ticketmaster')) {
      if (ctx.keys.ticketmaster) step('Ticketmaster listings', (a) => findTicketmasterEvents(kinds, a, weeks));
      else if (!platforms.includes('ticketmaster')) byClaude('ticketmaster');
    }
    if (has('seatgeek')) {
      if (ctx.keys.seatgeek) step('SeatGeek listings', (a) => findSeatGeekEvents(kinds, a, weeks));
      else if (!platforms.includes('seatgeek')) byClaude('seatgeek');
    }
    if (has('google')) {
      if (ctx.keys.serpapi) {
        const entries = [
          ...kinds.map((k) => ({ type: k, words: eventKindLabel(k).toLowerCase() })),
          ...customKinds.map((k) => ({ type: 'custom', words: k })),
        ];
        step('Google Events', (a) => findGoogleEvents(entries, a, weeks));
      } else if (!platforms.includes('google')) byClaude('google');
    }
    if (has('runsignup') && (kinds.includes('races') || kinds.includes('outdoor'))) step('RunSignup races', (a) => findRunSignupRaces(a, weeks));
    if (has('nps') && (kinds.includes('outdoor') || kinds.includes('festivals'))) step('National Park Service events', (a) => findParkEvents(a, weeks));
    if (has('permits')) step('City event permits', (a) => findPermitEvents(a, weeks));
    if (has('calendar')) {
      for (const raw of texts(ev.calendarUrls)) {
        const url = raw.startsWith('http') ? raw : `https://${raw}`;
        step(`Calendar page: ${url}`, (a) => readCalendarPage(url, a, weeks));
      }
    }
  }

  const signalSteps: SourceStep[] = [];
  if (r.findPlaces) {
    const web = (label: string, signal: { id: string; custom?: string }) =>
      signalSteps.push({ label: `Searching the web: ${label}`, run: (a) => findSignalLeads(signal, signalArea(a), ctx.signalMax) });
    for (const id of list(input.signals)) {
      const s = signalById(id);
      if (!s) continue;
      if (s.kind === 'web') web(s.label.toLowerCase(), { id });
      else if (s.kind === 'uspto') signalSteps.push({ label: 'USPTO trademark filings', run: (a, p) => findTrademarkLeads(signalArea(a), p) });
      else if (s.kind === 'registry')
        signalSteps.push({ label: 'New business filings and licenses', run: (a, p) => findRegistryLeads(signalArea(a), p) });
    }
    for (const text of texts(input.customSignals)) web(text, { id: 'custom', custom: text });
  }

  if (!r.findPlaces && !r.findEvents) return NOTHING_ON;
  if (r.findEvents && !eventSteps.length && !r.findPlaces) return NO_EVENT_STEP;
  const all = mapSteps.length + eventSteps.length + signalSteps.length;
  if (r.findPlaces && mapOn && !all) return NO_KIND;
  if (r.findPlaces && !mapOn && !all) return NO_SIGNAL;
  return { mapSteps, steps: [...eventSteps, ...signalSteps] };
}

async function planContext(): Promise<PlanContext & { home: Area | null }> {
  const s = await loadSettings();
  const has = async (k: SecretName) => !!(await getSecret(k));
  const home =
    typeof s.homeLat === 'number' && typeof s.homeLng === 'number'
      ? { label: s.homeLabel, lat: s.homeLat, lng: s.homeLng, state: s.homeState }
      : null;
  return {
    home,
    google: !!s.useGooglePlaces && (await has('google_api_key')),
    keys: { ticketmaster: await has('ticketmaster_api_key'), seatgeek: await has('seatgeek_client_id'), serpapi: await has('serpapi_api_key') },
    homeState: s.homeState,
    fromEmail: s.fromEmail,
    signalMax: s.signalMaxPerSearch,
    eventMax: s.eventMaxPerSearch,
  };
}

/** A note as it may be kept and shown: key-bearing addresses and the sources' key values cut out. */
async function cleaner(): Promise<(text: string) => string> {
  const secrets = await Promise.all(SOURCE_KEYS.map((k) => getSecret(k).catch(() => null)));
  return (text) => redact(text, secrets);
}

export async function runLeadSearch(
  input: SearchInput,
  onProgress: (p: SearchProgress) => void = () => {},
  options: { savedId?: string | null } = {},
): Promise<SearchRunResult> {
  const ctx = await planContext();
  const typed = String(input.area ?? '').trim();
  if (!typed && !ctx.home) throw new Error(NO_AREA);
  const plan = planSearch(input, ctx);
  if (typeof plan === 'string') throw new Error(plan);
  let area: Area;
  if (typed) {
    const g = await geocodePlace(typed);
    area = { label: g.label, lat: g.lat, lng: g.lng, state: g.state };
  } else {
    area = ctx.home!;
  }
  const clean = await cleaner();

  const { mapSteps, steps } = plan;
  const total = mapSteps.length + steps.length;
  let found = 0;
  let added = 0;
  let failed = 0;
  let mapMessage = '';
  let osmDown = false;
  const notes: string[] = [];
  const progress = (done: number, current: string) => onProgress({ done, total, found, added, current });

  await beginImport();
  try {
    for (const [i, step] of mapSteps.entries()) {
      progress(i, step.label);
      if (step.osm && osmDown) {
        failed += 1;
        continue;
      }
      let groups: { industry: string; places: Place[] }[];
      try {
        groups = await step.run(area);
      } catch (e) {
        failed += 1;
        mapMessage = clean(errorText(e));
        if (step.osm) osmDown = true;
        continue;
      }
      for (const g of groups) {
        for (const p of g.places) {
          if (input.onlyFewReviews && p.source === 'google' && (p.userRatingCount ?? 0) >= 10) continue;
          if (input.onlyNoWebsite && p.websiteUri) continue;
          found += 1;
          const distanceKm = await distanceFromHome(p.location?.latitude, p.location?.longitude);
          const res = await upsertFromPlace(p, { industry: g.industry, distanceKm });
          if (res.isNew) added += 1;
        }
      }
      if (step.osm && i < mapSteps.length - 1) await sleep(OSM_SPACING_MS);
    }
    for (const [j, step] of steps.entries()) {
      const done = mapSteps.length + j;
      progress(done, step.label);
      try {
        const res = await step.run(area, (line) => progress(done, line));
        found += res.found;
        added += res.added;
        if (res.note) notes.push(clean(res.note));
      } catch (e) {
        notes.push(clean(`${step.label}: ${errorText(e)}`));
      }
    }
  } finally {
    endImport();
  }
  progress(total, '');

  if (failed > 0) {
    notes.unshift(
      failed === mapSteps.length
        ? `The map search was skipped: ${mapMessage}`
        : `${failed} of ${mapSteps.length} map searches didn't finish: ${mapMessage}`,
    );
  }
  const handle = await db();
  await handle.execute('INSERT INTO search_runs (id, search_id, at, found, added) VALUES ($1, $2, $3, $4, $5)', [
    uid(),
    options.savedId ?? null,
    now(),
    found,
    added,
  ]);
  return { added, found, notes, mapFailed: failed, mapTotal: mapSteps.length };
}
