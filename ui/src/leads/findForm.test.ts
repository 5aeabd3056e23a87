import { describe, expect, it } from 'vitest';
import { convertOlder, costLine, formOf, newSearchForm, radiusKmFromMiles, radiusMiles, searchSummary, toggleGenre, type SearchForm } from './findForm';

const SETTINGS = { industries: ['restaurants', 'hospitality', 'photographers'], customIndustries: [], signals: ['few-reviews', 'opening', 'trademark'], customSignals: [] };
const blank = (): SearchForm => ({ ...newSearchForm(SETTINGS), categories: [] });

describe('a new form', () => {
  it('takes the category industries and only the web, trademark and registry signals from the settings', () => {
    const f = newSearchForm(SETTINGS);
    expect(f.categories).toEqual(['restaurants', 'hospitality']);
    expect(f.signals).toEqual(['opening', 'trademark']);
    expect(radiusMiles(f.radiusKm)).toBe(30);
    expect(f).toMatchObject({ perQuery: 20, mapSearch: true, findPlaces: true, findEvents: false, area: '' });
  });
});

describe('genre buttons', () => {
  it('turning off one of two genres keeps what the other also brings', () => {
    // Both bring "products"; "brands" alone brings "retail", "popups" and two business kinds.
    let f = toggleGenre(blank(), 'food', true);
    f = toggleGenre(f, 'brands', true);
    expect(f.categories).toEqual(['restaurants', 'products', 'retail', 'popups']);
    expect(f.customIndustries).toEqual(['e-commerce brand', 'cosmetics brand']);
    expect(f.events.customTypes).toEqual(['food and wine festivals, chef dinners']);
    f = toggleGenre(f, 'brands', false);
    expect(f.genres).toEqual(['food']);
    expect(f.categories).toEqual(['restaurants', 'products']);
    expect(f.customIndustries).toEqual([]);
    expect(f.events.customTypes).toEqual(['food and wine festivals, chef dinners']);
  });

  it('keeps a category the user ticked that no genre brought', () => {
    const f = toggleGenre(toggleGenre({ ...blank(), categories: ['galas'] }, 'food', true), 'food', false);
    expect(f.categories).toEqual(['galas']);
  });
});

describe('an older saved search', () => {
  it('turns into the category form with the same businesses and events', () => {
    const events = formOf({ mode: 'events', industries: [], events: { types: ['music', 'galas'] }, radiusKm: 40 });
    expect(convertOlder(events)).toMatchObject({ categories: ['music', 'galas'], findPlaces: false, findEvents: true });
    const places = formOf({ industries: ['restaurants', 'music'] });
    expect(convertOlder(places)).toMatchObject({ categories: ['restaurants', 'music'], findPlaces: true, findEvents: false });
  });
});

describe('radius', () => {
  it.each([
    ['500', 150],
    ['0', 30],
    ['abc', 30],
    ['', 30],
    ['12.4', 12],
    ['1', 1],
  ])('%s miles is stored as %s', (typed, miles) => {
    expect(radiusMiles(radiusKmFromMiles(typed))).toBe(miles);
  });
});

describe('searchSummary', () => {
  it.each([
    [
      'the category form',
      { genres: ['food'], categories: ['restaurants'], customIndustries: ['food truck'], findPlaces: true, findEvents: true, signals: ['opening'], events: { sources: ['web'] }, area: 'Mesa, AZ', radiusKm: 16.0934 },
      'Food and drink · businesses + events: Restaurants, cafes and bars, food truck · signals: Grand opening or coming soon, web · Mesa, AZ, 10 mi',
    ],
    ['the older events form', { mode: 'events', events: { types: ['galas'], customTypes: ['drag brunches'], sources: ['eventbrite'] }, radiusKm: 40.2335 }, 'Events: Galas and nonprofit benefits, drag brunches · signals: eventbrite · around home, 25 mi'],
    ['the older places form', { industries: ['restaurants'], signals: ['trademark'], radiusKm: 40.2335 }, 'Restaurants, cafes and bars · signals: New trademark filing · around home, 25 mi'],
    ['nothing picked', { categories: [], mapSearch: false, radiusKm: 40.2335 }, 'around home, 25 mi'],
  ])('%s', (_, input, text) => {
    expect(searchSummary(input)).toBe(text);
  });
});

describe('the cost line', () => {
  const form = (patch: Partial<SearchForm>, events: Partial<SearchForm['events']> = {}): SearchForm => {
    const f = { ...blank(), ...patch };
    return { ...f, events: { ...f.events, ...events } };
  };
  it.each<[string, SearchForm, boolean, string]>([
    ['Google off', form({ categories: ['restaurants'], signals: [] }), false, 'Map search is free.'],
    ['Google on', form({ categories: ['restaurants'], signals: [], perQuery: 40 }), true, 'Map search is free; Google adds about 6 calls.'],
    [
      'signals',
      form({ categories: ['restaurants'], signals: ['opening', 'trademark', 'registration'], customSignals: ['second location'], mapSearch: false }),
      false,
      '2 web signal searches, about 10¢ of Claude usage. Trademarks are free. Business filings are free.',
    ],
    [
      'events from every source',
      form(
        { categories: ['galas'], findPlaces: false, findEvents: true },
        { customTypes: ['drag brunches'], sources: ['web', 'platforms', 'venues', 'google', 'nps', 'permits', 'calendar'], platforms: ['posh'], calendarUrls: ['https://a.example/cal'] },
      ),
      false,
      '2 event searches, about 10¢ of Claude usage. 1 listing-site search, about 5¢. Eventbrite listings and venue calendars are free. Google Events uses about 4 SerpApi searches. Ticketmaster, SeatGeek, RunSignup and park events are free. Permits are free in NYC, about 5¢ elsewhere. 1 calendar page, about 1¢ each.',
    ],
    ['one event kind', form({ categories: ['galas'], findPlaces: false, findEvents: true }, { sources: ['web'] }), false, '1 event search, about 5¢ of Claude usage.'],
  ])('%s', (_, f, google, text) => {
    expect(costLine(f, google)).toBe(text);
  });
});
