// Event sources with public APIs: Ticketmaster, SeatGeek, Google's event listings through SerpApi,
// RunSignup's races and the National Park Service's calendar. Keys travel in the addresses, so every
// note is passed through the redaction before the runner shows or keeps it.

import { redact } from '../shell/redact';
import { loadSettings } from '../store/settings';
import { getSecret } from '../store/secrets';
import { localDay, milesOf, type SourceResult } from './area';
import { eventKindLabel } from './catalogs';
import { eventMax, eventWindow, kindFromWords, storeEvents, type EventArea, type EventWindow } from './eventIntake';
import {
  fetchJson,
  isObj,
  listOf as list,
  normEventDate,
  numOf,
  orNull,
  pageText,
  str,
  type FoundEvent,
  type Obj,
} from './eventPages';
import { reversePlace } from './geocode';
import { normName } from './keys';

export const TICKETMASTER_URL = 'https://app.ticketmaster.com/discovery/v2/events.json';
export const SEATGEEK_URL = 'https://api.seatgeek.com/2/events';
export const SERPAPI_URL = 'https://serpapi.com/search.json';
export const RUNSIGNUP_URL = 'https://runsignup.com/rest/races';
export const NPS_URL = 'https://developer.nps.gov/api/v1/events';
// The service's published key for trying the API without signing up; it is not a secret.
export const NPS_DEMO_KEY = 'DEMO_KEY';

export const BIG_PROMOTERS = [
  'live nation',
  'aeg',
  'ticketmaster',
  'msg entertainment',
  'nfl',
  'nba',
  'mlb',
  'nhl',
  'mls',
  'ncaa',
  'wwe',
  'ufc',
  'feld',
  'disney',
];
export const TICKETMASTER_CLASSES: Record<string, string> = { music: 'music', nightlife: 'Dance/Electronic', races: 'sports' };
export const SEATGEEK_TAXONOMIES: Record<string, string> = { music: 'concert', festivals: 'music_festival', nightlife: 'concert' };
const SEATGEEK_MAX_CAPACITY = 6000;

const obj = (v: unknown): Obj => (isObj(v) ? v : {});
const utcSeconds = (d: Date) => d.toISOString().slice(0, 19);
const rangeMiles = (area: EventArea) => Math.max(1, milesOf(area.radiusKm));
const pageSize = (area: EventArea) => Math.min(100, eventMax(area) * 3);
const withQuery = (url: string, params: Record<string, string>) => `${url}?${new URLSearchParams(params)}`;

function add(total: SourceResult, part: SourceResult) {
  total.found += part.found;
  total.added += part.added;
}

const withNote = (total: SourceResult, lines: string[], secrets: (string | null)[]): SourceResult =>
  lines.length ? { ...total, note: redact(lines.join(' '), secrets) } : total;

// ---- Ticketmaster ----

const isBigPromoter = (name: string) => {
  const n = name.toLowerCase();
  return BIG_PROMOTERS.some((p) => n.includes(p));
};

function ticketmasterEvent(e: Obj): FoundEvent {
  const dates = obj(e.dates);
  const start = obj(dates.start);
  const localTime = str(start.localTime);
  const venue = obj(list(obj(e._embedded).venues)[0]);
  const promoter = str(obj(e.promoter).name) || str(obj(list(e.promoters)[0]).name);
  const location = obj(venue.location);
  const cls = obj(list(e.classifications)[0]);
  const evidence = [str(obj(cls.segment).name), str(obj(cls.genre).name)].filter((x) => x && x !== 'Undefined').join(', ');
  return {
    name: str(e.name),
    start: `${str(start.localDate)}${localTime ? `T${localTime.slice(0, 5)}` : ''}`,
    end: orNull(str(obj(dates.end).localDate)),
    venue: orNull(str(venue.name)),
    address: orNull(str(obj(venue.address).line1)),
    city: orNull(str(obj(venue.city).name)),
    state: orNull(str(obj(venue.state).stateCode)),
    lat: numOf(location.latitude),
    lng: numOf(location.longitude),
    organizer: orNull(promoter || str(venue.name)),
    url: str(e.url) || `https://www.ticketmaster.com/event/${encodeURIComponent(str(e.id))}`,
    evidence: orNull(evidence),
  };
}

/** Ticketmaster's listings near the area for the kinds it classifies, plus a festival search. */
export async function findTicketmasterEvents(kinds: readonly string[], area: EventArea, weeksAhead: number): Promise<SourceResult> {
  const key = await getSecret('ticketmaster_api_key');
  if (!key) return { found: 0, added: 0, note: 'Ticketmaster: add a free key in Settings → Integrations.' };
  const searches: { kind: string; param: Record<string, string> }[] = [];
  for (const k of new Set(kinds)) {
    if (TICKETMASTER_CLASSES[k]) searches.push({ kind: k, param: { classificationName: TICKETMASTER_CLASSES[k] } });
  }
  if (kinds.includes('festivals')) searches.push({ kind: 'festivals', param: { keyword: 'festival' } });
  if (!searches.length) return { found: 0, added: 0, note: 'Ticketmaster: pick concerts, raves and club nights, races, or festivals to use it.' };

  const window = eventWindow(weeksAhead);
  const { skipBigPromoters } = await loadSettings();
  const total: SourceResult = { found: 0, added: 0 };
  const lines: string[] = [];
  for (const search of searches) {
    const url = withQuery(TICKETMASTER_URL, {
      apikey: key,
      latlong: `${area.lat},${area.lng}`,
      radius: String(rangeMiles(area)),
      unit: 'miles',
      startDateTime: `${utcSeconds(window.from)}Z`,
      endDateTime: `${utcSeconds(window.to)}Z`,
      countryCode: 'US',
      size: String(pageSize(area)),
      sort: 'date,asc',
      ...search.param,
    });
    const { status, json, error } = await fetchJson(url);
    if (status === 401) {
      return withNote(total, [...lines, 'Ticketmaster rejected the key. Check it in Settings → Integrations.'], [key]);
    }
    if (status === 0) {
      lines.push(`Ticketmaster: ${error ?? 'the request failed.'}`);
      continue;
    }
    if (status < 200 || status >= 300) {
      lines.push(`Ticketmaster answered ${status} for ${eventKindLabel(search.kind).toLowerCase()}.`);
      continue;
    }
    const seen = new Set<string>();
    const events: FoundEvent[] = [];
    for (const raw of list(obj(obj(json)._embedded).events)) {
      if (!isObj(raw)) continue;
      const promoter = str(obj(raw.promoter).name) || str(obj(list(raw.promoters)[0]).name);
      if (skipBigPromoters && promoter && isBigPromoter(promoter)) continue;
      const k = normName(raw.name);
      if (seen.has(k)) continue;
      seen.add(k);
      events.push(ticketmasterEvent(raw));
    }
    add(total, await storeEvents(events, () => search.kind, 'ticketmaster', area, window));
  }
  return withNote(total, lines, [key]);
}

// ---- SeatGeek ----

/** SeatGeek's concerts and music festivals near the area, skipping arena-sized venues. */
export async function findSeatGeekEvents(kinds: readonly string[], area: EventArea, weeksAhead: number): Promise<SourceResult> {
  const id = await getSecret('seatgeek_client_id');
  if (!id) return { found: 0, added: 0, note: 'SeatGeek: add a client ID in Settings → Integrations.' };
  const pairs = [...new Set(kinds)].filter((k) => SEATGEEK_TAXONOMIES[k]).map((k) => ({ kind: k, taxonomy: SEATGEEK_TAXONOMIES[k] }));
  if (!pairs.length) {
    return { found: 0, added: 0, note: 'SeatGeek covers concerts and music festivals; pick music, nightlife or festivals to use it.' };
  }
  const window = eventWindow(weeksAhead);
  const total: SourceResult = { found: 0, added: 0 };
  const lines: string[] = [];
  const seen = new Set<string>();
  for (const { kind, taxonomy } of pairs) {
    const url = withQuery(SEATGEEK_URL, {
      client_id: id,
      lat: String(area.lat),
      lon: String(area.lng),
      range: `${rangeMiles(area)}mi`,
      'datetime_utc.gte': utcSeconds(window.from),
      'datetime_utc.lte': utcSeconds(window.to),
      'taxonomies.name': taxonomy,
      per_page: String(pageSize(area)),
      sort: 'datetime_utc.asc',
    });
    const { status, json, error } = await fetchJson(url);
    if (status === 401 || status === 403) {
      return withNote(total, [...lines, 'SeatGeek rejected the client ID. Check it in Settings → Integrations.'], [id]);
    }
    if (status < 200 || status >= 300) {
      lines.push(status ? `SeatGeek answered ${status} for ${eventKindLabel(kind).toLowerCase()}.` : `SeatGeek: ${error ?? 'the request failed.'}`);
      continue;
    }
    const events: FoundEvent[] = [];
    for (const raw of list(obj(json).events)) {
      if (!isObj(raw)) continue;
      const venue = obj(raw.venue);
      const capacity = numOf(venue.capacity);
      if (capacity !== null && capacity > SEATGEEK_MAX_CAPACITY) continue;
      const title = str(raw.title);
      const k = normName(title);
      if (seen.has(k)) continue;
      seen.add(k);
      const location = obj(venue.location);
      events.push({
        name: title,
        start: normEventDate(raw.datetime_local),
        venue: orNull(str(venue.name)),
        organizer: orNull(str(venue.name)),
        address: orNull(str(venue.address)),
        city: orNull(str(venue.city)),
        state: orNull(str(venue.state)),
        lat: numOf(location.lat),
        lng: numOf(location.lon),
        url: orNull(str(raw.url)),
        evidence: `${taxonomy.replace('_', ' ')} on SeatGeek.`,
      });
    }
    add(total, await storeEvents(events, () => kind, 'seatgeek', area, window));
  }
  return withNote(total, lines, [id]);
}

// ---- Google Events through SerpApi ----

const MONTHS = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];
const STALE_DAYS = 14;

/** "Dec 20" as the next such date: this year's, or next year's once it is more than two weeks past. */
export function parseMonthDay(value: string | null | undefined): string {
  const m = /([a-z]{3})[a-z]*\.?\s+(\d{1,2})(?!\d)/.exec(String(value ?? '').toLowerCase());
  if (!m) return '';
  const month = MONTHS.indexOf(m[1]);
  const day = Number(m[2]);
  if (month < 0 || day < 1 || day > 31) return '';
  const now = new Date();
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  let date = new Date(now.getFullYear(), month, day);
  if (today.getTime() - date.getTime() > STALE_DAYS * 86_400_000) date = new Date(now.getFullYear() + 1, month, day);
  // A day past the month's end (Feb 30) rolls over; it is no date at all.
  if (date.getMonth() !== month) return '';
  return localDay(date);
}

export interface GoogleEventsEntry {
  /** An event kind id, or "custom". */
  type: string;
  words: string;
}

/** Google's event listings through SerpApi, one search per entry, two pages at most. */
export async function findGoogleEvents(entries: readonly GoogleEventsEntry[], area: EventArea, weeksAhead: number): Promise<SourceResult> {
  const key = await getSecret('serpapi_api_key');
  if (!key) return { found: 0, added: 0, note: 'Google Events: add a SerpApi key in Settings → Integrations.' };
  const place = String(area.areaLabel ?? '')
    .split(',')
    .slice(0, 2)
    .map((s) => s.trim())
    .filter(Boolean)
    .join(', ');
  const window: EventWindow = eventWindow(weeksAhead);
  const max = eventMax(area);
  const total: SourceResult = { found: 0, added: 0 };
  for (const entry of entries) {
    const events: FoundEvent[] = [];
    for (const start of [0, 10]) {
      const url = withQuery(SERPAPI_URL, {
        engine: 'google_events',
        q: `${entry.words} in ${place}`,
        hl: 'en',
        gl: 'us',
        api_key: key,
        start: String(start),
      });
      const { status, json, error } = await fetchJson(url);
      const data = obj(json);
      const failure = str(data.error) || (status === 0 ? error ?? 'the request failed.' : '');
      if (failure) return withNote(total, [`Google Events: ${failure}`], [key]);
      if (status < 200 || status >= 300) return withNote(total, [`Google Events answered ${status}.`], [key]);
      const results = list(data.events_results);
      for (const raw of results) {
        if (!isObj(raw) || events.length >= max) continue;
        const date = obj(raw.date);
        const venue = obj(raw.venue);
        const address = list(raw.address).map(str).filter(Boolean);
        const ticket = obj(list(raw.ticket_info)[0]);
        events.push({
          name: str(raw.title),
          start: parseMonthDay(str(date.start_date)),
          venue: orNull(str(venue.name) || address[0] || ''),
          address: orNull(address.join(', ')),
          url: str(raw.link) || str(ticket.link),
          evidence: orNull(str(raw.description).slice(0, 160) || str(date.when)),
        });
      }
      if (results.length < 10 || events.length >= max) break;
    }
    const kept = events.filter((e) => e.url && e.start);
    add(total, await storeEvents(kept, entry.type === 'custom' ? kindFromWords : () => entry.type, 'google-events', area, window));
  }
  return total;
}

// ---- RunSignup ----

const usDate = (v: unknown) => {
  const m = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(str(v));
  return m ? `${m[3]}-${m[1].padStart(2, '0')}-${m[2].padStart(2, '0')}` : '';
};
const ANNUAL = /\b\d+(?:st|nd|rd|th)\s+annual\b|\bannual\b/i;

/** Races near the area's ZIP code from RunSignup. */
export async function findRunSignupRaces(area: EventArea, weeksAhead: number): Promise<SourceResult> {
  const { zip } = await reversePlace(area.lat, area.lng);
  if (!zip) return { found: 0, added: 0, note: "RunSignup: couldn't find a ZIP code for the search area." };
  const window = eventWindow(weeksAhead);
  const url = withQuery(RUNSIGNUP_URL, {
    format: 'json',
    zipcode: zip,
    radius: String(Math.min(250, Math.max(5, milesOf(area.radiusKm)))),
    start_date: localDay(window.from),
    end_date: localDay(window.to),
    results_per_page: String(Math.min(200, eventMax(area) * 3)),
    sort: 'date ASC',
    events: 'F',
  });
  const { status, json } = await fetchJson(url);
  const races = obj(json).races;
  if (!Array.isArray(races)) return { found: 0, added: 0, note: `RunSignup answered ${status || 'nothing'}.` };
  const events: FoundEvent[] = [];
  for (const entry of races) {
    const race = obj(obj(entry).race);
    const name = str(race.name);
    const address = obj(race.address);
    events.push({
      name,
      start: usDate(race.next_date),
      end: orNull(usDate(race.next_end_date)),
      address: orNull(str(address.street)),
      city: orNull(str(address.city)),
      state: orNull(str(address.state)),
      organizerWebsite: orNull(str(race.external_race_url)),
      url: orNull(str(race.url)),
      recurring: ANNUAL.test(name),
      evidence: 'Race listed on RunSignup.',
    });
  }
  return storeEvents(events, () => 'races', 'runsignup', area, window);
}

// ---- National Park Service ----

/** Events in the parks of the area's state from the National Park Service's calendar. */
export async function findParkEvents(area: EventArea, weeksAhead: number): Promise<SourceResult> {
  const state = String(area.state ?? '').trim();
  if (!state) return { found: 0, added: 0, note: 'Park events: set a home state or type a city and state.' };
  const key = (await getSecret('nps_api_key')) || NPS_DEMO_KEY;
  const window = eventWindow(weeksAhead);
  const url = withQuery(NPS_URL, {
    stateCode: state,
    dateStart: localDay(window.from),
    dateEnd: localDay(window.to),
    pageSize: '200',
    api_key: key,
  });
  const { status, json } = await fetchJson(url);
  if (status === 429) {
    return { found: 0, added: 0, note: 'Park events: the shared demo key is used up for now. Add a free key in Settings → Integrations.' };
  }
  const data = obj(json).data;
  if (!Array.isArray(data)) return { found: 0, added: 0, note: `National Park Service answered ${status || 'nothing'}.` };
  const seen = new Set<string>();
  const events: FoundEvent[] = [];
  for (const raw of data) {
    if (!isObj(raw)) continue;
    const name = str(raw.title);
    const k = normName(name);
    if (!k || seen.has(k)) continue;
    seen.add(k);
    const info = str(raw.infourl);
    const park = str(raw.parkfullname);
    events.push({
      name,
      start: normEventDate(str(raw.date) || str(raw.datestart)),
      end: orNull(normEventDate(raw.dateend)),
      venue: orNull(str(raw.location) || park),
      lat: numOf(raw.latitude),
      lng: numOf(raw.longitude),
      organizer: orNull(str(raw.organizationname) || park),
      organizerEmail: orNull(str(raw.contactemailaddress)),
      organizerWebsite: orNull(info),
      url: info || `https://www.nps.gov/planyourvisit/event-details.htm?id=${encodeURIComponent(str(raw.eventid))}`,
      recurring: str(raw.isrecurring) === 'true',
      evidence: orNull(pageText(str(raw.description)).slice(0, 160)),
    });
  }
  return storeEvents(events, () => 'outdoor', 'nps', area, window);
}
