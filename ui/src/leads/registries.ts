// Businesses that just registered with their state or got a city license, read from the free open-data
// portals (Socrata) of a few states and cities, kept when recent and near the search area.

import { httpFetch } from '../shell/http';
import { withTimeout } from '../store/async';
import { loadSettings } from '../store/settings';
import { DAY_MS, distanceFromHome, isoDay, milesOf, type Progress, type SearchArea, type SourceResult } from './area';
import { geocodeCached } from './geocode';
import { haversineKm } from './places';
import { beginImport, endImport, upsertFromPlace } from './store';
import { titleCase } from './trademarks';
import { errorText } from '../shell/redact';

export interface RegistryRecord {
  key: string;
  name: string;
  address: string;
  city: string;
  state: string;
  zip: string;
  lat: number | null;
  lng: number | null;
  locate: string;
  phone: string;
  email: string;
  owner: string;
  industry: string;
  kind: string;
  date: string;
}

type Row = Record<string, unknown>;

export interface Registry {
  id: string;
  label: string;
  type: 'filing' | 'license';
  state: string;
  centre?: { lat: number; lng: number };
  host: string;
  dataset: string;
  dateColumn: string;
  /** Dates written as YYYYMMDD. */
  compactDates?: boolean;
  where?: string;
  note?: string;
  map: (row: Row) => Partial<RegistryRecord>;
}

/** A column as trimmed text; numbers count as their text. */
const col = (row: Row, ...names: string[]) => {
  for (const n of names) {
    const v = row[n];
    const t = typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : '';
    if (t) return t;
  }
  return '';
};

const num = (v: unknown) => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() ? Number(v) : NaN;
  return Number.isFinite(n) ? n : null;
};

/** A position from a geo column or from two plain columns; none for latitude 0 or a non-number. */
export function positionOf(geo: unknown, lngValue?: unknown): { lat: number | null; lng: number | null } {
  let lat: number | null = null;
  let lng: number | null = null;
  if (lngValue !== undefined) {
    lat = num(geo);
    lng = num(lngValue);
  } else if (geo && typeof geo === 'object') {
    const g = geo as { coordinates?: unknown; latitude?: unknown; longitude?: unknown };
    if (Array.isArray(g.coordinates) && g.coordinates.length >= 2) {
      lng = num(g.coordinates[0]);
      lat = num(g.coordinates[1]);
    } else {
      lat = num(g.latitude);
      lng = num(g.longitude);
    }
  }
  if (lat === null || lng === null || lat === 0) return { lat: null, lng: null };
  return { lat, lng };
}

const joined = (row: Row, a: string, b: string) => [col(row, a), col(row, b)].filter(Boolean).join(' ');

export const REGISTRIES: readonly Registry[] = [
  {
    id: 'co',
    label: 'Colorado Secretary of State filings',
    type: 'filing',
    state: 'CO',
    host: 'data.colorado.gov',
    dataset: '4ykn-tg5h',
    dateColumn: 'entityformdate',
    where: "principalstate='CO'",
    map: (r) => ({
      key: col(r, 'entityid'),
      name: col(r, 'entityname'),
      address: col(r, 'principaladdress1'),
      city: col(r, 'principalcity'),
      zip: col(r, 'principalzipcode'),
      state: 'CO',
      kind: col(r, 'entitytype'),
    }),
  },
  {
    id: 'ny',
    label: 'New York Department of State filings',
    type: 'filing',
    state: 'NY',
    host: 'data.ny.gov',
    dataset: 'n9v6-gdp6',
    dateColumn: 'initial_dos_filing_date',
    note: "New York lists the filing agent's address, so these are placed by county.",
    map: (r) => ({
      key: col(r, 'dos_id'),
      name: col(r, 'current_entity_name'),
      state: 'NY',
      locate: col(r, 'county') ? `${col(r, 'county')} County, NY` : '',
      kind: col(r, 'entity_type'),
    }),
  },
  {
    id: 'ct',
    label: 'Connecticut business registry',
    type: 'filing',
    state: 'CT',
    host: 'data.ct.gov',
    dataset: 'n7gp-d28j',
    dateColumn: 'date_registration',
    where: "billingstate='CT'",
    map: (r) => ({
      key: col(r, 'accountnumber', 'id'),
      name: col(r, 'name'),
      address: col(r, 'billingstreet'),
      city: col(r, 'billingcity'),
      zip: col(r, 'billingpostalcode'),
      state: 'CT',
      email: col(r, 'business_email_address').toLowerCase(),
      kind: col(r, 'business_type'),
      industry: col(r, 'naics_code').replace(/\s*[([]\s*\d+\s*[)\]]\s*$/, ''),
    }),
  },
  {
    id: 'or',
    label: 'Oregon business registry',
    type: 'filing',
    state: 'OR',
    host: 'data.oregon.gov',
    dataset: 'tckn-sxa6',
    dateColumn: 'registry_date',
    where: "associated_name_type='PRINCIPAL PLACE OF BUSINESS'",
    map: (r) => ({
      key: col(r, 'registry_number'),
      name: col(r, 'business_name'),
      address: col(r, 'address'),
      city: col(r, 'city'),
      zip: col(r, 'zip'),
      state: col(r, 'state') || 'OR',
      kind: col(r, 'entity_type'),
    }),
  },
  {
    id: 'pa',
    label: 'Pennsylvania business filings',
    type: 'filing',
    state: 'PA',
    host: 'data.pa.gov',
    dataset: 'xvd7-5r2c',
    dateColumn: 'creationdate',
    note: "Pennsylvania's feed usually runs a week or two behind.",
    map: (r) => ({
      key: col(r, 'filing_number'),
      name: col(r, 'business_name'),
      address: joined(r, 'address_line1', 'address_line2'),
      city: col(r, 'city'),
      zip: col(r, 'zip'),
      ...positionOf(r.georeferenced_latitude__longitude),
      state: col(r, 'state') || 'PA',
      kind: col(r, 'typeofbusinessregistration'),
    }),
  },
  {
    id: 'mesa',
    label: 'Mesa, AZ business licenses',
    type: 'license',
    state: 'AZ',
    centre: { lat: 33.4152, lng: -111.8315 },
    host: 'data.mesaaz.gov',
    dataset: 'rg88-ausd',
    dateColumn: 'business_start_date_in_mesa',
    map: (r) => ({
      key: col(r, 'record_id'),
      name: col(r, 'business_dba_name'),
      address: col(r, 'new_business_address'),
      zip: col(r, 'zip_code'),
      ...positionOf(r.new_location),
      state: 'AZ',
      phone: col(r, 'business_phone_number'),
      industry: col(r, 'naicscodesanddescriptions__2022_naics_title'),
      kind: col(r, 'business_type'),
    }),
  },
  {
    id: 'chicago',
    label: 'Chicago new business licenses',
    type: 'license',
    state: 'IL',
    centre: { lat: 41.8781, lng: -87.6298 },
    host: 'data.cityofchicago.org',
    dataset: 'r5kz-chrr',
    dateColumn: 'license_start_date',
    where: "application_type='ISSUE'",
    map: (r) => ({
      key: col(r, 'account_number', 'license_id'),
      name: col(r, 'doing_business_as_name', 'legal_name'),
      address: col(r, 'address'),
      city: col(r, 'city'),
      zip: col(r, 'zip_code'),
      ...positionOf(r.latitude, r.longitude),
      state: col(r, 'state') || 'IL',
      industry: col(r, 'business_activity').split('|')[0].trim() || col(r, 'license_description'),
    }),
  },
  {
    id: 'la',
    label: 'Los Angeles new business locations',
    type: 'license',
    state: 'CA',
    centre: { lat: 34.0522, lng: -118.2437 },
    host: 'data.lacity.org',
    dataset: '6rrh-rzua',
    dateColumn: 'location_start_date',
    map: (r) => ({
      key: col(r, 'location_account'),
      name: col(r, 'dba_name', 'business_name'),
      address: col(r, 'street_address'),
      city: col(r, 'city'),
      zip: col(r, 'zip_code'),
      ...positionOf(r.location_1),
      state: 'CA',
      industry: col(r, 'primary_naics_description'),
    }),
  },
  {
    id: 'seattle',
    label: 'Seattle business licenses',
    type: 'license',
    state: 'WA',
    centre: { lat: 47.6062, lng: -122.3321 },
    host: 'data.seattle.gov',
    dataset: 'wnbq-64tb',
    dateColumn: 'license_start_date',
    compactDates: true,
    map: (r) => ({
      key: col(r, 'city_account_number', 'ubi'),
      name: col(r, 'trade_name', 'business_legal_name'),
      address: col(r, 'street_address'),
      city: col(r, 'city'),
      zip: col(r, 'zip'),
      state: col(r, 'state') || 'WA',
      phone: col(r, 'business_phone'),
      industry: col(r, 'naics_description'),
    }),
  },
  {
    id: 'nola',
    label: 'New Orleans business licenses',
    type: 'license',
    state: 'LA',
    centre: { lat: 29.9511, lng: -90.0715 },
    host: 'data.nola.gov',
    dataset: 'hjcd-grvu',
    dateColumn: 'businessstartdate',
    map: (r) => ({
      key: col(r, 'businesslicensenumber'),
      name: col(r, 'businessname'),
      address: joined(r, 'address', 'suite'),
      city: col(r, 'city'),
      zip: col(r, 'zip'),
      ...positionOf(r.latitude, r.longitude),
      state: col(r, 'state') || 'LA',
      phone: col(r, 'phonenumber'),
      owner: col(r, 'ownername'),
      industry: col(r, 'businesstype'),
    }),
  },
  {
    id: 'norfolk',
    label: 'Norfolk, VA new businesses',
    type: 'license',
    state: 'VA',
    centre: { lat: 36.8508, lng: -76.2859 },
    host: 'data.norfolk.gov',
    dataset: 'dpi6-sct5',
    dateColumn: 'business_opened_date',
    map: (r) => ({
      key: col(r, 'trading_as_name') && col(r, 'location_address') ? `${col(r, 'trading_as_name')} ${col(r, 'location_address')}` : '',
      name: col(r, 'trading_as_name'),
      address: col(r, 'location_address'),
      ...positionOf(r.latitude, r.longitude),
      state: 'VA',
      owner: col(r, 'primary_owner'),
      industry: col(r, 'naics'),
    }),
  },
];

export const HOLDING_NAMES =
  /\b(?:holdings?|propert(?:y|ies)|investments?|investors?|capital|trust|realty|real estate holdings|acquisitions?|ventures?\s*\d|series\s+\w+|homeowners|hoa|condominium|apartment owner|land|leasing|equipment|parking|fund(?:\s+[ivxlcdm]+)?|spv|reit)\b|\d{4,}|^\s*company\s*\d/i;

export const COMPANY_OWNER = /\b(?:llc|inc|corp|company|l\.l\.c|ltd|lp|pllc|pc|group|partners|trust)\b|\bco\./i;

/** The feeds that reach the area: nearby city lists and the area's state registry, in table order. */
export function registriesFor(area: Pick<SearchArea, 'lat' | 'lng' | 'state' | 'radiusKm'>): Registry[] {
  const state = String(area.state ?? '').toUpperCase();
  return REGISTRIES.filter((r) =>
    r.centre ? haversineKm(area.lat, area.lng, r.centre.lat, r.centre.lng) <= area.radiusKm + 25 : r.state === state,
  );
}

export function registryCoverage(): { states: string[]; cities: string[] } {
  return {
    states: REGISTRIES.filter((r) => !r.centre).map((r) => r.state),
    cities: REGISTRIES.filter((r) => r.centre).map((r) => r.label.replace(/\s+(?:new\s+)?business.*$/i, '')),
  };
}

export function registryQueryUrl(feed: Registry, since: Date, until: Date): string {
  const day = (d: Date) => (feed.compactDates ? isoDay(d).replace(/-/g, '') : isoDay(d));
  const upper = feed.compactDates ? day(until) : `${day(until)}T23:59:59`;
  const where = [`${feed.dateColumn} between '${day(since)}' and '${upper}'`, feed.where].filter(Boolean).join(' AND ');
  const q = [
    `$where=${encodeURIComponent(where)}`,
    `$order=${encodeURIComponent(`${feed.dateColumn} DESC`)}`,
    '$limit=3000',
  ].join('&');
  return `https://${feed.host}/resource/${feed.dataset}.json?${q}`;
}

function recordOf(feed: Registry, row: Row): RegistryRecord {
  const m = feed.map(row);
  const raw = col(row, feed.dateColumn);
  const date = feed.compactDates && /^\d{8}/.test(raw) ? `${raw.slice(0, 4)}-${raw.slice(4, 6)}-${raw.slice(6, 8)}` : raw.slice(0, 10);
  return {
    key: '',
    name: '',
    address: '',
    city: '',
    state: feed.state,
    zip: '',
    lat: null,
    lng: null,
    locate: '',
    phone: '',
    email: '',
    owner: '',
    industry: '',
    kind: '',
    ...m,
    date,
  };
}

const clampInt = (v: unknown, lo: number, hi: number, fallback: number) => {
  const n = Math.round(Number(v));
  return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : fallback;
};

const allCaps = (s: string) => /\p{Lu}/u.test(s) && s === s.toUpperCase();

function placeText(r: RegistryRecord): string {
  if (r.locate) return r.locate;
  if (r.city) return `${titleCase(r.city)}, ${r.state}`;
  if (r.zip) return `${r.zip}, ${r.state}`;
  return '';
}

export async function findRegistryLeads(area: SearchArea, progress: Progress = () => {}): Promise<SourceResult> {
  const feeds = registriesFor(area);
  if (!feeds.length) {
    const { states, cities } = registryCoverage();
    return {
      found: 0,
      added: 0,
      note: `New business filings: no free feed covers ${area.areaLabel || 'this area'} yet. Covered now: ${states.join(', ')} statewide, plus ${cities.join(', ')}.`,
    };
  }
  const settings = await loadSettings();
  const days = clampInt(settings.registryLookbackDays, 1, 60, 14);
  const limit = clampInt(settings.registryMaxPerSearch, 5, Infinity, 25);
  const until = new Date();
  const since = new Date(until.getTime() - days * DAY_MS);
  const lines: string[] = [];
  let found = 0;
  let added = 0;

  await beginImport();
  try {
    for (const feed of feeds) {
      progress(`Reading ${feed.label}`);
      let rows: Row[];
      try {
        const res = await withTimeout(
          httpFetch(registryQueryUrl(feed, since, until), { headers: { Accept: 'application/json' } }),
          60000,
          feed.label,
        );
        if (!res.ok) throw new Error(`${feed.label} answered ${res.status}`);
        const data = await res.json<unknown>();
        if (!Array.isArray(data)) throw new Error(`${feed.label} answered something other than a list`);
        rows = data.filter((r): r is Row => !!r && typeof r === 'object');
      } catch (e) {
        lines.push(`${feed.label}: ${errorText(e)}`);
        continue;
      }

      const seen = new Set<string>();
      const records: RegistryRecord[] = [];
      for (const row of rows) {
        const r = recordOf(feed, row);
        if (!r.name || !r.key || seen.has(r.key) || HOLDING_NAMES.test(r.name)) continue;
        seen.add(r.key);
        records.push(r);
      }

      // Towns are looked up once for all their rows, the most frequent first.
      const tally = new Map<string, number>();
      for (const r of records) {
        if (r.lat !== null) continue;
        const t = placeText(r);
        if (t) tally.set(t, (tally.get(t) ?? 0) + 1);
      }
      const towns = [...tally.entries()].sort((a, b) => b[1] - a[1]).slice(0, 100).map(([t]) => t);
      const placed = new Map<string, { lat: number; lng: number } | null>();
      for (let i = 0; i < towns.length; i++) {
        if (i % 10 === 0) progress(`${feed.label}: placing towns on the map (${i + 1} of ${towns.length})`);
        placed.set(towns[i], await geocodeCached(towns[i]));
      }

      let taken = 0;
      for (const r of records) {
        if (taken >= limit) break;
        const pos = r.lat !== null && r.lng !== null ? { lat: r.lat, lng: r.lng } : placed.get(placeText(r)) ?? null;
        if (!pos || haversineKm(area.lat, area.lng, pos.lat, pos.lng) > area.radiusKm) continue;
        taken += 1;
        found += 1;
        const page = `https://${feed.host}/d/${feed.dataset}`;
        const hasAddress = !!(r.address || r.city || r.zip);
        const parts = [titleCase(r.address), titleCase(r.city), `${r.state} ${r.zip}`.trim()].filter(Boolean);
        const filing = feed.type === 'filing';
        const note = `${filing ? 'Registered' : 'Licensed'} ${r.date} (${feed.label}${r.kind ? `, ${r.kind.toLowerCase()}` : ''}).${feed.note ? ` ${feed.note}` : ''} ${page}`;
        const { isNew } = await upsertFromPlace(
          {
            id: `reg:${feed.id}:${r.key}`,
            source: 'registry',
            displayName: { text: allCaps(r.name) ? titleCase(r.name) : r.name },
            formattedAddress: hasAddress ? `${parts.join(', ')}, USA` : '',
            location: { latitude: pos.lat, longitude: pos.lng },
            nationalPhoneNumber: r.phone,
            email: r.email,
            types: [r.industry, r.kind].filter(Boolean),
            googleMapsUri: page,
            startDate: r.date,
          },
          {
            industry: r.industry ? titleCase(r.industry) : filing ? 'New business filing' : 'New business license',
            distanceKm: await distanceFromHome(pos.lat, pos.lng),
            stage: 'new',
            tags: [{ group: 'signal', value: filing ? 'New filing' : 'New license', trigger: true }],
            contactName: r.owner && !COMPANY_OWNER.test(r.owner) ? titleCase(r.owner) : '',
            note,
          },
        );
        if (isNew) added += 1;
      }
      if (!taken) lines.push(`${feed.label}: nothing new within ${milesOf(area.radiusKm)} miles in the last ${days} days.`);
    }
  } finally {
    endImport();
  }
  return lines.length ? { found, added, note: lines.join(' ') } : { found, added };
}
