// Reading event pages without the AI: the page fetcher every event source uses, page text, the hosts
// that never count as an organizer's own site, and the readers of calendar feeds, embedded event data
// and the two calendar systems many venue and city sites run.

import { httpFetch } from '../shell/http';
import { errorText, redact } from '../shell/redact';
import { withTimeout } from '../store/async';
import { DAY_MS, localDateTime, localDay } from './area';

/** An event as every source hands it to the intake; only name and start are required. */
export interface FoundEvent {
  name: string;
  /** "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM". */
  start: string;
  end?: string | null;
  venue?: string | null;
  address?: string | null;
  city?: string | null;
  state?: string | null;
  lat?: number | null;
  lng?: number | null;
  organizer?: string | null;
  organizerEmail?: string | null;
  organizerWebsite?: string | null;
  organizerInstagram?: string | null;
  /** The listing page. */
  url?: string | null;
  recurring?: boolean;
  pastPhotosUrl?: string | null;
  evidence?: string | null;
}

export const PAGE_USER_AGENT =
  'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_6) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.6 Safari/605.1.15';
const PAGE_ACCEPT = 'text/html,application/json,text/calendar,*/*';
const CONNECT_TIMEOUT_MS = 12_000;

export interface FetchedPage {
  text: string;
  status: number;
  /** The address after redirects. */
  finalUrl: string;
}

/**
 * One GET as a browser would send it; null on any failure (bad address, network, time limit). A non-200
 * answer is handed back with its status, for the caller to judge.
 */
export async function fetchPage(url: string, timeoutMs = 25_000): Promise<FetchedPage | null> {
  const stop = new AbortController();
  try {
    const res = await withTimeout(
      httpFetch(url, {
        headers: { 'User-Agent': PAGE_USER_AGENT, Accept: PAGE_ACCEPT },
        connectTimeout: CONNECT_TIMEOUT_MS,
        signal: stop.signal,
      }),
      timeoutMs,
      'The page',
    );
    const text = await withTimeout(res.text(), timeoutMs, 'The page');
    return { text, status: res.status, finalUrl: res.url || url };
  } catch {
    // A request still running past its limit is cancelled, so it does not hold the bridge.
    stop.abort();
    return null;
  }
}

/** The visible words of an HTML fragment: tags as spaces, the common entities read, white space collapsed. */
export function pageText(html: string | null | undefined): string {
  return String(html ?? '')
    .replace(/<[^>]*>/g, ' ')
    .replace(/&amp;/g, '&')
    .replace(/&#8217;|&rsquo;/g, "'")
    .replace(/&#8211;|&ndash;/g, '-')
    .replace(/&nbsp;/g, ' ')
    .replace(/&quot;/g, '"')
    .replace(/\s+/g, ' ')
    .trim();
}

// Ticketing, social, listing and link pages: never an organizer's own site. A name ending in "." stands
// for every country domain of that name (eventbrite.com, eventbrite.co.uk, …).
export const NOT_ORGANIZER_HOSTS: readonly string[] = [
  'posh.vip',
  'facebook.com',
  'fb.com',
  'fb.me',
  'instagram.com',
  'eventbrite.',
  'ticketmaster.',
  'livenation.com',
  'ra.co',
  'residentadvisor.net',
  'dice.fm',
  '19hz.info',
  'edmtrain.com',
  'shotgun.live',
  'lu.ma',
  'luma.com',
  'bandsintown.com',
  'songkick.com',
  'allevents.in',
  'runsignup.com',
  'ultrasignup.com',
  'raceentry.com',
  'bikereg.com',
  'givesmart.com',
  'onecause.com',
  'tixr.com',
  'seetickets.',
  'etix.com',
  'universe.com',
  'linktr.ee',
  'meetup.com',
  'axs.com',
  'tiktok.com',
  'x.com',
  'twitter.com',
  'google.com',
  'goo.gl',
  'yelp.com',
];

// A country domain: "com", "co.uk", "com.au", "ca", "de" …
const COUNTRY_TAIL = /^(?:[a-z]{2,3})(?:\.[a-z]{2})?$/;

function listedHost(host: string): boolean {
  const labels = host.split('.');
  // The host itself and every parent domain of it.
  for (let i = 0; i < labels.length - 1; i++) {
    const tail = labels.slice(i).join('.');
    for (const entry of NOT_ORGANIZER_HOSTS) {
      if (entry.endsWith('.')) {
        if (tail.startsWith(entry) && COUNTRY_TAIL.test(tail.slice(entry.length))) return true;
      } else if (tail === entry) return true;
    }
  }
  return false;
}

/** The address when it can be an organizer's own site; empty for ticketing and social hosts or a bad address. */
export function organizerSite(url: string | null | undefined): string {
  const v = String(url ?? '').trim();
  if (!v) return '';
  let parsed: URL;
  try {
    parsed = new URL(/^[a-z][a-z0-9+.-]*:/i.test(v) ? v : `https://${v}`);
  } catch {
    return '';
  }
  // Only web addresses: a website is opened as a link.
  if (parsed.protocol !== 'https:' && parsed.protocol !== 'http:') return '';
  const host = parsed.hostname.toLowerCase().replace(/^www\./, '').replace(/\.$/, '');
  if (!host || listedHost(host)) return '';
  return v;
}

// ---- Dates ----

const ICS_DATE = /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})?(Z)?)?(?!\d)/i;
const ISO_DATE = /^(\d{4}-\d{2}-\d{2})(?:[ T](\d{2}:\d{2})(:\d{2}(?:\.\d+)?)?\s*(Z)?)?/i;

/**
 * A start or end as "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM"; empty when unreadable. The program reads a time
 * without a zone as local, so a time given in UTC, and any other text read as a date, are written in
 * this computer's time zone; a time with its own offset or none keeps the wall time it was written in.
 */
export function normEventDate(value: unknown): string {
  if (value === null || value === undefined) return '';
  const v = String(value).trim();
  if (!v) return '';
  const ics = ICS_DATE.exec(v);
  if (ics) {
    const [, y, mo, d, h, mi, sec, utc] = ics;
    if (h === undefined) return `${y}-${mo}-${d}`;
    if (utc) return localDateTime(new Date(Date.UTC(+y, +mo - 1, +d, +h, +mi, +(sec ?? 0))));
    return `${y}-${mo}-${d}T${h}:${mi}`;
  }
  const iso = ISO_DATE.exec(v);
  if (iso) {
    const [, day, time, sec, utc] = iso;
    if (!time) return day;
    if (utc) {
      const t = new Date(`${day}T${time}${sec ?? ''}Z`);
      return Number.isNaN(t.getTime()) ? '' : localDateTime(t);
    }
    return `${day}T${time}`;
  }
  const t = new Date(v.replace(/\s+/g, ' '));
  return Number.isNaN(t.getTime()) ? '' : localDateTime(t);
}

// ---- Calendar feeds ----

const unescapeIcs = (v: string) => v.replace(/\\([nN,;\\])/g, (_, c: string) => (c === 'n' || c === 'N' ? ' ' : c)).trim();

/** The events of an ICS feed; a broken feed gives what could be read, never an error. */
export function readIcs(text: string, fallbackUrl: string): FoundEvent[] {
  const lines = String(text ?? '')
    .replace(/\r?\n[ \t]/g, '')
    .split(/\r?\n/);
  const out: FoundEvent[] = [];
  let props: Map<string, string> | null = null;
  for (const line of lines) {
    const bare = line.trim();
    if (/^BEGIN:VEVENT$/i.test(bare)) {
      props = new Map();
      continue;
    }
    if (/^END:VEVENT$/i.test(bare)) {
      if (props) {
        const event = icsEvent(props, fallbackUrl);
        if (event) out.push(event);
      }
      props = null;
      continue;
    }
    if (!props) continue;
    const colon = line.indexOf(':');
    if (colon < 0) continue;
    const name = line.slice(0, colon).split(';')[0].trim().toUpperCase();
    if (!name || props.has(name)) continue;
    props.set(name, name === 'ORGANIZER' ? line : line.slice(colon + 1));
  }
  return out;
}

function icsEvent(props: Map<string, string>, fallbackUrl: string): FoundEvent | null {
  const summary = props.get('SUMMARY');
  const dtstart = props.get('DTSTART');
  if (summary === undefined || dtstart === undefined) return null;
  const name = unescapeIcs(summary);
  const start = normEventDate(unescapeIcs(dtstart));
  if (!name || !start) return null;
  const location = unescapeIcs(props.get('LOCATION') ?? '');
  const organizerLine = props.get('ORGANIZER') ?? '';
  const cn = /;CN=(?:"([^"]*)"|([^;:]*))/i.exec(organizerLine);
  const mail = /mailto:([^\s;"]+)/i.exec(organizerLine);
  return {
    name,
    start,
    end: normEventDate(unescapeIcs(props.get('DTEND') ?? '')) || null,
    venue: location ? location.split(',')[0].trim() : null,
    address: location || null,
    organizer: cn ? unescapeIcs(cn[1] ?? cn[2] ?? '') || null : null,
    organizerEmail: mail ? mail[1] : null,
    url: unescapeIcs(props.get('URL') ?? '') || fallbackUrl,
    evidence: unescapeIcs(props.get('DESCRIPTION') ?? '').slice(0, 160) || null,
  };
}

// ---- Event data embedded in pages ----

// Readers of loosely shaped answers (page data, API answers), shared by the event sources.
export type Obj = Record<string, unknown>;
export const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);
export const firstOf = (v: unknown): unknown => (Array.isArray(v) ? v[0] : v);
/** Trimmed text; a number counts as its text. */
export const str = (v: unknown): string => (typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : '');
/** A number, or a text that reads as one; null otherwise. */
export const numOf = (v: unknown): number | null => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() ? Number(v) : NaN;
  return Number.isFinite(n) ? n : null;
};
export const orNull = (s: string) => s || null;

const LD_SCRIPT = /<script\b[^>]*\btype\s*=\s*["']?application\/ld\+json["']?[^>]*>([\s\S]*?)<\/script\s*>/gi;
// Deeper than any real page nests its data; stops a hostile page from running the walk away.
const MAX_DEPTH = 12;

function isEventType(type: unknown): boolean {
  const types = Array.isArray(type) ? type : [type];
  return types.some((t) => typeof t === 'string' && t.endsWith('Event'));
}

/** The events a page embeds as JSON-LD, read against the page's address. */
export function readJsonLd(html: string, pageUrl: string): FoundEvent[] {
  const out: FoundEvent[] = [];
  const walk = (node: unknown, depth: number) => {
    if (depth > MAX_DEPTH) return;
    if (Array.isArray(node)) {
      for (const n of node) walk(n, depth + 1);
      return;
    }
    if (!isObj(node)) return;
    if (isEventType(node['@type'])) {
      const event = ldEvent(node, pageUrl);
      if (event) out.push(event);
    }
    if (node['@graph'] !== undefined) walk(node['@graph'], depth + 1);
    const items = node.itemListElement;
    if (Array.isArray(items)) for (const it of items) walk(isObj(it) && it.item !== undefined ? it.item : it, depth + 1);
    if (node.subEvent !== undefined) walk(node.subEvent, depth + 1);
  };
  for (const m of String(html ?? '').matchAll(LD_SCRIPT)) {
    let data: unknown;
    try {
      data = JSON.parse(m[1].trim());
    } catch {
      continue;
    }
    walk(data, 0);
  }
  return out;
}

function ldEvent(o: Obj, pageUrl: string): FoundEvent | null {
  const name = pageText(str(o.name));
  const start = normEventDate(str(o.startDate));
  if (!name || !start) return null;
  const loc = firstOf(o.location);
  const place = isObj(loc) ? loc : {};
  const addr = place.address;
  const parts = isObj(addr) ? addr : {};
  const city = str(parts.addressLocality);
  const state = str(parts.addressRegion);
  const address =
    typeof addr === 'string' ? addr.trim() : [str(parts.streetAddress), city, state].filter(Boolean).join(', ');
  const geo = isObj(place.geo) ? place.geo : {};
  const org = firstOf(o.organizer);
  const organizer = isObj(org) ? org : {};
  return {
    name,
    start,
    end: orNull(normEventDate(str(o.endDate))),
    venue: orNull(isObj(loc) ? pageText(str(place.name)) : typeof loc === 'string' ? loc.trim() : ''),
    address: orNull(address),
    city: orNull(city),
    state: orNull(state),
    lat: numOf(geo.latitude),
    lng: numOf(geo.longitude),
    organizer: orNull(isObj(org) ? pageText(str(organizer.name)) : typeof org === 'string' ? org.trim() : ''),
    organizerWebsite: orNull(str(organizer.url)),
    organizerEmail: orNull(str(organizer.email).replace(/^mailto:/i, '')),
    url: str(o.url) || pageUrl,
    evidence: orNull(pageText(str(o.description)).slice(0, 160)),
  };
}

// ---- Calendar systems of event sites ----

const jsonAnswer = (page: FetchedPage | null): Obj | null => {
  if (!page || page.status !== 200 || !page.text.trimStart().startsWith('{')) return null;
  try {
    const data: unknown = JSON.parse(page.text);
    return isObj(data) ? data : null;
  } catch {
    return null;
  }
};
export const listOf = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** The events of a site's WordPress events calendar between two days ("YYYY-MM-DD"). */
export async function readWordPressEvents(origin: string, from: string, to: string): Promise<FoundEvent[]> {
  const url = `${origin}/wp-json/tribe/events/v1/events?start_date=${encodeURIComponent(from)}&end_date=${encodeURIComponent(to)}&per_page=50`;
  const data = jsonAnswer(await fetchPage(url));
  if (!data) return [];
  const out: FoundEvent[] = [];
  for (const e of listOf(data.events)) {
    if (!isObj(e)) continue;
    const name = pageText(str(e.title));
    const start = normEventDate(str(e.start_date));
    if (!name || !start) continue;
    const v = isObj(e.venue) ? e.venue : {};
    const org = firstOf(e.organizer);
    const o = isObj(org) ? org : {};
    out.push({
      name,
      start,
      end: orNull(normEventDate(str(e.end_date))),
      venue: orNull(pageText(str(v.venue))),
      address: orNull(str(v.address)),
      city: orNull(str(v.city)),
      state: orNull(str(v.state) || str(v.stateprovince)),
      lat: numOf(v.geo_lat),
      lng: numOf(v.geo_lng),
      organizer: orNull(pageText(str(o.organizer))),
      organizerEmail: orNull(pageText(str(o.email)).replace(/&#64;/g, '@')),
      organizerWebsite: orNull(str(o.website)),
      url: orNull(str(e.url)),
      evidence: orNull(pageText(str(e.description)).slice(0, 160)),
    });
  }
  return out;
}

export const LOCALIST_MAX_DAYS = 370;

/** The events of a site's Localist calendar for the coming days. */
export async function readLocalistEvents(origin: string, days: number): Promise<FoundEvent[]> {
  const span = Math.max(1, Math.min(Math.ceil(days), LOCALIST_MAX_DAYS));
  const data = jsonAnswer(await fetchPage(`${origin}/api/2/events?days=${span}&pp=100`));
  if (!data) return [];
  const out: FoundEvent[] = [];
  for (const entry of listOf(data.events)) {
    const e = isObj(entry) && isObj(entry.event) ? entry.event : null;
    if (!e) continue;
    const first = firstOf(e.event_instances);
    const inst = isObj(first) && isObj(first.event_instance) ? first.event_instance : {};
    const name = str(e.title);
    const start = normEventDate(str(inst.start) || str(e.first_date));
    if (!name || !start) continue;
    const geo = isObj(e.geo) ? e.geo : {};
    const dept = firstOf(e.departments);
    out.push({
      name,
      start,
      end: orNull(normEventDate(str(inst.end))),
      venue: orNull(str(e.location_name)),
      address: orNull(str(e.address)),
      city: orNull(str(geo.city)),
      state: orNull(str(geo.state)),
      lat: numOf(geo.latitude),
      lng: numOf(geo.longitude),
      organizer: orNull(isObj(dept) ? str(dept.name) : ''),
      organizerWebsite: orNull(str(e.url)),
      url: orNull(str(e.localist_url)),
      evidence: orNull(str(e.description_text).slice(0, 160)),
    });
  }
  return out;
}

// ---- One page, every way it may publish its events ----

export interface EventPageReading {
  events: FoundEvent[];
  /** How the events were read; empty when the page held none. */
  how: string;
  /** The page's HTML (empty for a feed), for a caller that falls back to the AI. */
  html: string;
}

const isFeedAddress = (u: URL) =>
  /\.ics$/i.test(u.pathname) || (/(^|\.)google\.com$/i.test(u.hostname) && /calendar\/ical\//i.test(u.pathname));
const httpsOfWebcal = (url: string) => url.replace(/^webcal:/i, 'https:');
const isFeed = (page: FetchedPage | null) => !!page && page.status === 200 && page.text.includes('BEGIN:VCALENDAR');

/** The first calendar-feed link of a page, resolved against its address. */
export function feedLinkOf(html: string, base: string): string {
  const hrefs = [...String(html ?? '').matchAll(/href\s*=\s*["']([^"']+)["']/gi)].map((m) => m[1].replace(/&amp;/g, '&').trim());
  const pick =
    hrefs.find((h) => /^(?:webcal|https?):/i.test(h) && h.toLowerCase().includes('.ics')) ??
    hrefs.find((h) => h.includes('?ical=1')) ??
    hrefs.find((h) => /calendar\.google\.com\/calendar\/ical\//i.test(h));
  if (!pick) return '';
  try {
    return new URL(httpsOfWebcal(pick), base).href;
  } catch {
    return '';
  }
}

/**
 * The events of one page: a feed, the site's calendar system, the page's embedded data, or a feed it
 * links to, the first that yields events. Null when the address is bad or the page could not be read.
 */
export async function readEventPage(url: string, from: Date, to: Date): Promise<EventPageReading | null> {
  let address: URL;
  try {
    address = new URL(httpsOfWebcal(String(url ?? '').trim()));
  } catch {
    return null;
  }
  if (address.protocol !== 'https:' && address.protocol !== 'http:') return null;
  const asked = address.href;

  // A feed address that gave no feed is read as the page: it is not asked twice.
  const page = await fetchPage(asked);
  if (isFeedAddress(address) && isFeed(page)) return { events: readIcs(page!.text, asked), how: 'calendar feed', html: '' };
  if (!page || page.status !== 200) return null;
  const html = page.text;
  let origin: string;
  try {
    origin = new URL(page.finalUrl).origin;
  } catch {
    origin = address.origin;
  }

  if (/wp-content|wp-json|tribe-events|tribe_events/i.test(html)) {
    const events = await readWordPressEvents(origin, localDay(from), localDay(to));
    if (events.length) return { events, how: 'WordPress events calendar', html };
  }
  if (/localist/i.test(html)) {
    const events = await readLocalistEvents(origin, (to.getTime() - Date.now()) / DAY_MS);
    if (events.length) return { events, how: 'Localist calendar', html };
  }
  const embedded = readJsonLd(html, page.finalUrl || asked);
  if (embedded.length) return { events: embedded, how: 'event data on the page', html };

  const feed = feedLinkOf(html, page.finalUrl || asked);
  if (feed) {
    const feedPage = await fetchPage(feed);
    if (isFeed(feedPage)) {
      const events = readIcs(feedPage!.text, String(url).trim());
      if (events.length) return { events, how: 'calendar feed', html };
    }
  }
  return { events: [], how: '', html };
}

// ---- JSON answers of open APIs ----

export interface JsonAnswer {
  /** 0 when the request failed. */
  status: number;
  /** Null when the answer was not JSON. */
  json: unknown;
  /** Why a failed request failed, keys cut out. */
  error?: string;
}

/** One GET of a JSON API; never throws. */
export async function fetchJson(url: string, headers: Record<string, string> = {}, timeoutMs = 30_000): Promise<JsonAnswer> {
  const stop = new AbortController();
  try {
    const res = await withTimeout(
      httpFetch(url, { headers: { Accept: 'application/json', ...headers }, connectTimeout: 15_000, signal: stop.signal }),
      timeoutMs,
      'The request',
    );
    const text = await withTimeout(res.text(), timeoutMs, 'The request');
    let json: unknown = null;
    try {
      json = JSON.parse(text);
    } catch {
      json = null;
    }
    return { status: res.status, json };
  } catch (e) {
    stop.abort();
    return { status: 0, json: null, error: errorText(e) };
  }
}
