// Found events become event leads: kept when inside the search window and area, placed on the map,
// and stored through the lead store with their kind, note and tags.

import { repairMojibake } from '../store/text';
import { distanceFromHome, type SearchArea, type SourceResult } from './area';
import { eventKindLabel } from './catalogs';
import { organizerSite, type FoundEvent } from './eventPages';
import { geocodeCached } from './geocode';
import { haversineKm } from './places';
import { normalizeSocialUrl } from './socials';
import { beginImport, endImport, eventPlaceId, readEventDate, shortDate, upsertFromPlace } from './store';
import type { EventRecord, Place, Tag } from './types';

/** What every event source is handed: the search area, how many events to store at most, the genres' focus. */
export interface EventArea extends SearchArea {
  /** Found events a source stores at most. */
  max?: number;
  /** The chosen genres' focus phrases joined by ", ". */
  focus?: string;
}

export interface EventWindow {
  from: Date;
  to: Date;
}

export const DEFAULT_EVENT_MAX = 25;
const TWO_DAYS_MS = 172_800_000;
const WEEK_MS = 7 * 86_400_000;
// Events a little past the radius are still worth a drive; farther ones are another city's.
const AREA_SLACK = 1.3;

export const eventMax = (area: EventArea) =>
  typeof area.max === 'number' && Number.isFinite(area.max) ? Math.max(0, Math.floor(area.max)) : DEFAULT_EVENT_MAX;

/** From two days ahead (too late to pitch sooner) to the chosen number of weeks ahead. */
export function eventWindow(weeksAhead: number): EventWindow {
  const now = Date.now();
  const weeks = Math.max(1, Number.isFinite(weeksAhead) ? weeksAhead : 1);
  return { from: new Date(now + TWO_DAYS_MS), to: new Date(now + weeks * WEEK_MS) };
}

// The first row that matches names the kind; the order matters (a DJ night in a park is nightlife).
const KIND_PATTERNS: [RegExp, string][] = [
  [/rave|club|dj\b|techno|house music|edm|afterparty|day party/, 'nightlife'],
  [/gala|benefit|fundrais|awards|charity/, 'galas'],
  [/conference|summit|expo|trade show|launch|networking/, 'conferences'],
  [/\b5k\b|10k|marathon|race|run\b|triathlon|ride|rodeo|car show|tournament/, 'races'],
  [/fashion|runway|model|casting/, 'fashion'],
  [/comic.?con|anime|cosplay|gaming|fan expo|renaissance|ren faire/, 'conventions'],
  [/pop.?up|activation|launch party|grand opening|sample sale|influencer|creator/, 'popups'],
  [/concert|live music|tour|band|orchestra/, 'music'],
  [/trail|park|garden|farm|hike|star party|nature/, 'outdoor'],
];

export function guessEventKind(text: string | null | undefined): string {
  const t = String(text ?? '').toLowerCase();
  return KIND_PATTERNS.find(([re]) => re.test(t))?.[1] ?? 'festivals';
}

/** The kind guessed from an event's own words. */
export const kindFromWords = (e: FoundEvent) => guessEventKind(`${e.name} ${e.evidence ?? ''}`);

const clean = (v: unknown) => (typeof v === 'string' ? repairMojibake(v).trim() : '');
const finite = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

function instagramOf(value: unknown): Record<string, string> {
  const handle = clean(value)
    .replace(/^@/, '')
    .replace(/^(?:https?:\/\/)?(?:www\.)?instagram\.com\//i, '')
    .split('/')[0]
    .trim();
  if (!handle) return {};
  const link = normalizeSocialUrl('instagram', handle);
  return link ? { instagram: link } : {};
}

async function placeOf(e: FoundEvent, venue: string, address: string, city: string, area: EventArea) {
  const lat = finite(e.lat);
  const lng = finite(e.lng);
  if (lat !== null && lng !== null) return { lat, lng };
  const where = [address, city, clean(e.state)].filter(Boolean).join(', ');
  const found = where ? await geocodeCached(where) : null;
  if (found) return found;
  return venue ? geocodeCached([venue, area.areaLabel ?? ''].filter(Boolean).join(', ')) : null;
}

/** Stores one found event as a lead: "skip" when it is not one to keep, "dupe" when it is known. */
export async function storeEvent(
  event: FoundEvent,
  kind: string,
  source: string,
  area: EventArea,
  window: EventWindow,
): Promise<'skip' | 'dupe' | 'added'> {
  const name = clean(event.name);
  const start = clean(event.start);
  if (!name || !start) return 'skip';
  const when = readEventDate(start);
  if (!when || when < window.from || when > window.to) return 'skip';

  const venue = clean(event.venue);
  const address = clean(event.address);
  const city = clean(event.city);
  const organizer = clean(event.organizer);
  const evidence = clean(event.evidence);
  const pos = await placeOf(event, venue, address, city, area);
  if (pos && haversineKm(area.lat, area.lng, pos.lat, pos.lng) > AREA_SLACK * area.radiusKm) return 'skip';

  const url = clean(event.url);
  const recurring = event.recurring === true;
  const record: EventRecord = {
    start,
    end: clean(event.end) || null,
    type: kind,
    venue,
    organizer,
    url,
    source,
    pastPhotosUrl: clean(event.pastPhotosUrl) || null,
    recurring,
  };
  // A feed's location often starts with the venue already.
  const placeText = venue && !address.toLowerCase().startsWith(venue.toLowerCase()) ? [venue, address] : [address || venue];
  const find: Place = {
    id: eventPlaceId(name, start),
    displayName: { text: name },
    formattedAddress: placeText.filter(Boolean).join(', '),
    location: pos ? { latitude: pos.lat, longitude: pos.lng } : null,
    websiteUri: organizerSite(event.organizerWebsite) || null,
    email: clean(event.organizerEmail) || null,
    socials: instagramOf(event.organizerInstagram),
    types: [kind],
    googleMapsUri: url,
    event: record,
  };
  const label = eventKindLabel(kind);
  const tags: Tag[] = [{ group: 'signal', value: label }];
  if (recurring) tags.push({ group: 'signal', value: 'Runs every year or month', trigger: true });
  const note = [
    `${label} on ${shortDate(when)}${venue ? ` at ${venue}` : ''}${organizer ? `, run by ${organizer}` : ''}.`,
    evidence,
    url ? `Listing: ${url}` : '',
  ]
    .join(' ')
    .replace(/\s+/g, ' ')
    .trim();
  const { isNew } = await upsertFromPlace(find, {
    industry: label,
    distanceKm: await distanceFromHome(pos?.lat, pos?.lng),
    stage: null,
    tags,
    note,
    contactName: organizer,
  });
  return isNew ? 'added' : 'dupe';
}

/** Stores the first `max` events, each with the kind `kindOf` gives it; found counts those kept. */
export async function storeEvents(
  events: readonly FoundEvent[],
  kindOf: (event: FoundEvent) => string,
  source: string,
  area: EventArea,
  window: EventWindow,
): Promise<SourceResult> {
  let found = 0;
  let added = 0;
  await beginImport();
  try {
    for (const event of events.slice(0, eventMax(area))) {
      if (!event || typeof event !== 'object') continue;
      const outcome = await storeEvent(event, kindOf(event), source, area, window);
      if (outcome !== 'skip') found += 1;
      if (outcome === 'added') added += 1;
    }
  } finally {
    endImport();
  }
  return { found, added };
}
