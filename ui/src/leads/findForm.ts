// The Find leads form as data: a new form from the settings, genre buttons, the older saved form's
// conversion, the radius as typed, the one-line summary of a search and its cost line.

import type { Settings } from '../store/settings';
import { milesOf } from './area';
import {
  CATEGORIES,
  GENRES,
  categoryById,
  categoryLabel,
  eventKindLabel,
  eventSearchDefaults,
  genreById,
  genreLabel,
  industryLabel,
  signalById,
  signalLabel,
  type EventSearchPart,
} from './catalogs';
import { MILES_PER_KM } from './places';
import { googleCallEstimate, resolveSearch, type SearchInput } from './search';

export type SearchForm = SearchInput & { events: EventSearchPart };

export const MAX_RADIUS_MILES = 150;
export const DEFAULT_RADIUS_MILES = 30;
const kmOfMiles = (miles: number) => miles / MILES_PER_KM;

const FORM_SIGNAL_KINDS = new Set(['web', 'uspto', 'registry']);
const uniq = <T>(xs: readonly T[]) => [...new Set(xs)];

export function newSearchForm(s: Pick<Settings, 'industries' | 'customIndustries' | 'signals' | 'customSignals'>): SearchForm {
  const industries = [...(s.industries ?? [])];
  return {
    categories: industries.filter((id) => !!categoryById(id)),
    genres: [],
    industries,
    customIndustries: [...(s.customIndustries ?? [])],
    signals: (s.signals ?? []).filter((id) => FORM_SIGNAL_KINDS.has(signalById(id)?.kind ?? '')),
    customSignals: [...(s.customSignals ?? [])],
    area: '',
    radiusKm: kmOfMiles(DEFAULT_RADIUS_MILES),
    perQuery: 20,
    onlyFewReviews: false,
    onlyNoWebsite: false,
    mapSearch: true,
    events: eventSearchDefaults(),
    findPlaces: true,
    findEvents: false,
  };
}

/** A saved search as the form holds it: the event part completed from the defaults. */
export function formOf(input: SearchInput): SearchForm {
  return { ...input, events: { ...eventSearchDefaults(), ...(input.events ?? {}) } };
}

export const isOlderForm = (input: SearchInput) => !Array.isArray(input.categories);

/** The older form (without categories) in the category form, with the same businesses and events. */
export function convertOlder(input: SearchForm): SearchForm {
  if (!isOlderForm(input)) return input;
  const r = resolveSearch(input);
  const categories = CATEGORIES.filter(
    (c) => (c.industry && r.industries.includes(c.industry)) || (c.eventKind && r.eventTypes.includes(c.eventKind)),
  ).map((c) => c.id);
  return { ...input, categories, genres: [], findPlaces: r.findPlaces, findEvents: r.findEvents, mode: undefined };
}

/**
 * Turning a genre on adds its categories, business kinds and event kinds; turning it off removes those
 * that no other chosen genre brings too.
 */
export function toggleGenre(form: SearchForm, genreId: string, on: boolean): SearchForm {
  const g = genreById(genreId);
  if (!g) return form;
  const chosen = form.genres ?? [];
  const genres = on ? uniq([...chosen, genreId]) : chosen.filter((id) => id !== genreId);
  const categories = form.categories ?? [];
  const custom = form.customIndustries ?? [];
  const customTypes = form.events.customTypes ?? [];
  if (on) {
    return {
      ...form,
      genres,
      categories: uniq([...categories, ...g.categories]),
      customIndustries: uniq([...custom, ...g.extraBusinessKinds]),
      events: { ...form.events, customTypes: uniq([...customTypes, ...g.extraEventKinds]) },
    };
  }
  const others = genres.map(genreById).filter((x): x is NonNullable<typeof x> => !!x);
  const keep = (list: readonly string[], own: readonly string[], pick: (o: (typeof others)[number]) => readonly string[]) =>
    list.filter((x) => !own.includes(x) || others.some((o) => pick(o).includes(x)));
  return {
    ...form,
    genres,
    categories: keep(categories, g.categories, (o) => o.categories),
    customIndustries: keep(custom, g.extraBusinessKinds, (o) => o.extraBusinessKinds),
    events: { ...form.events, customTypes: keep(customTypes, g.extraEventKinds, (o) => o.extraEventKinds) },
  };
}

/** The stored radius of whole miles typed: 1 to 150, an unreadable value 30. */
export function radiusKmFromMiles(typed: string): number {
  const n = Math.round(Number(String(typed).trim()));
  if (!String(typed).trim() || !Number.isFinite(n) || n < 1) return kmOfMiles(DEFAULT_RADIUS_MILES);
  return kmOfMiles(Math.min(MAX_RADIUS_MILES, n));
}

export const radiusMiles = (km: number | undefined) => milesOf(Number(km) || kmOfMiles(DEFAULT_RADIUS_MILES));

const list = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && !!x.trim()) : []);

export function searchSummary(input: SearchInput): string {
  const parts: string[] = [];
  const events = input.events ?? {};
  const customTypes = list(events.customTypes);
  const sources = list(events.sources ?? eventSearchDefaults().sources);
  const signals = [...list(input.signals).map(signalLabel), ...list(input.customSignals)];
  const mapOn = input.mapSearch !== false;
  if (!isOlderForm(input)) {
    const r = resolveSearch(input);
    const what = [...list(input.categories).map(categoryLabel), ...list(input.customIndustries), ...customTypes];
    if (((mapOn && r.findPlaces) || r.findEvents) && what.length) {
      const genres = list(input.genres).map(genreLabel);
      const kinds = r.findPlaces && r.findEvents ? 'businesses + events' : r.findEvents ? 'events' : 'businesses';
      parts.push(`${genres.length ? `${genres.join(', ')} · ` : ''}${kinds}: ${what.join(', ')}`);
    }
    const sig = [...(r.findPlaces ? signals : []), ...(r.findEvents ? sources : [])];
    if (sig.length) parts.push(`signals: ${sig.join(', ')}`);
  } else if (input.mode === 'events') {
    const kinds = [...list(events.types ?? eventSearchDefaults().types).map(eventKindLabel), ...customTypes];
    if (kinds.length) parts.push(`Events: ${kinds.join(', ')}`);
    if (sources.length) parts.push(`signals: ${sources.join(', ')}`);
  } else {
    const what = [...list(input.industries).map(industryLabel), ...list(input.customIndustries)];
    if (mapOn && what.length) parts.push(what.join(', '));
    if (signals.length) parts.push(`signals: ${signals.join(', ')}`);
  }
  parts.push(`${String(input.area ?? '').trim() || 'around home'}, ${radiusMiles(input.radiusKm)} mi`);
  return parts.join(' · ');
}

const counted = (n: number, word: string, plural = `${word}s`) => `${n} ${n === 1 ? word : plural}`;

/** What a search will cost, one sentence per part that costs or is free. */
export function costLine(form: SearchForm, google: boolean): string {
  const r = resolveSearch(form);
  const out: string[] = [];
  const ev = form.events;
  const sources = new Set(ev.sources ?? []);
  const kinds = r.eventTypes.length + list(ev.customTypes).length;
  if (r.findEvents) {
    if (sources.has('web') && kinds > 0) out.push(`${counted(kinds, 'event search', 'event searches')}, about ${5 * kinds}¢ of Claude usage.`);
    const sites = sources.has('platforms') ? list(ev.platforms).length : 0;
    if (sites > 0) out.push(`${counted(sites, 'listing-site search', 'listing-site searches')}, about ${5 * sites}¢.`);
    if (sources.has('eventbrite') || sources.has('venues')) out.push('Eventbrite listings and venue calendars are free.');
    if (sources.has('google')) out.push(`Google Events uses about ${2 * kinds} SerpApi searches.`);
    if (['ticketmaster', 'seatgeek', 'runsignup', 'nps'].some((s) => sources.has(s))) out.push('Ticketmaster, SeatGeek, RunSignup and park events are free.');
    if (sources.has('permits')) out.push('Permits are free in NYC, about 5¢ elsewhere.');
    const pages = sources.has('calendar') ? list(ev.calendarUrls).length : 0;
    if (pages > 0) out.push(`${counted(pages, 'calendar page')}, about 1¢ each.`);
  }
  if (r.findPlaces) {
    if (form.mapSearch !== false) {
      const k = google ? googleCallEstimate(form) : 0;
      out.push(k > 0 ? `Map search is free; Google adds about ${counted(k, 'call')}.` : 'Map search is free.');
    }
    const chosen = list(form.signals).map(signalById);
    const web = chosen.filter((s) => s?.kind === 'web').length + list(form.customSignals).length;
    if (web > 0) out.push(`${counted(web, 'web signal search', 'web signal searches')}, about ${5 * web}¢ of Claude usage.`);
    if (chosen.some((s) => s?.kind === 'uspto')) out.push('Trademarks are free.');
    if (chosen.some((s) => s?.kind === 'registry')) out.push('Business filings are free.');
  }
  return out.join(' ');
}

