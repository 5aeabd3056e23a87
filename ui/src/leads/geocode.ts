// Typed places to positions and positions to towns, through OpenStreetMap's Nominatim. Forward lookups
// are spaced to the service's one-a-second rule and kept in the database, so sources share them.

import { httpFetch } from '../shell/http';
import { sleep } from '../shell/clock';
import { db, now } from '../store/db';
import { withTimeout } from '../store/async';
import { loadSettings } from '../store/settings';
import { overpassUserAgent } from './places';

export const NOMINATIM_SEARCH_URL = 'https://nominatim.openstreetmap.org/search';
export const NOMINATIM_REVERSE_URL = 'https://nominatim.openstreetmap.org/reverse';
export const NOT_FOUND = "Couldn't find that place in the US. Try a city and state, or a ZIP.";
const SPACING_MS = 1100;

export interface GeocodeResult {
  label: string;
  lat: number;
  lng: number;
  state: string;
}

interface NominatimHit {
  lat?: string;
  lon?: string;
  display_name?: string;
  address?: Record<string, string>;
}

async function contact(): Promise<string> {
  try {
    return (await loadSettings()).fromEmail;
  } catch {
    return '';
  }
}

const subdivision = (address: Record<string, string> | undefined) =>
  address?.['ISO3166-2-lvl4'] ?? address?.['ISO3166-2-lvl3'] ?? '';

async function lookUp(text: string, agent: string): Promise<GeocodeResult> {
  const url = `${NOMINATIM_SEARCH_URL}?format=jsonv2&addressdetails=1&limit=1&countrycodes=us&q=${encodeURIComponent(text)}`;
  const res = await withTimeout(
    httpFetch(url, { headers: { 'User-Agent': agent, 'Accept-Language': 'en' } }),
    20000,
    'OpenStreetMap address search',
  );
  if (!res.ok) throw new Error(`OpenStreetMap address search failed (${res.status}).`);
  let hits: NominatimHit[] = [];
  try {
    hits = await res.json<NominatimHit[]>();
  } catch {
    hits = [];
  }
  const hit = Array.isArray(hits) ? hits[0] : undefined;
  const lat = Number(hit?.lat);
  const lng = Number(hit?.lon);
  if (!hit || !Number.isFinite(lat) || !Number.isFinite(lng)) throw new Error(NOT_FOUND);
  const code = subdivision(hit.address);
  return {
    label: String(hit.display_name ?? '')
      .split(',')
      .slice(0, 3)
      .map((s) => s.trim())
      .join(', '),
    lat,
    lng,
    state: code.startsWith('US-') ? code.slice(3) : code || (hit.address?.state ?? ''),
  };
}

/** The first place Nominatim finds; when the whole text isn't found, leading comma parts are dropped. */
export async function geocodePlace(text: string): Promise<GeocodeResult> {
  const parts = String(text ?? '')
    .split(',')
    .map((p) => p.trim())
    .filter(Boolean);
  const agent = overpassUserAgent(await contact());
  const tries = Math.max(1, parts.length - 1);
  let last: unknown = new Error(NOT_FOUND);
  for (let s = 0; s < tries; s++) {
    if (s > 0) await sleep(SPACING_MS);
    try {
      return await lookUp(s === 0 ? String(text).trim() : parts.slice(s).join(', '), agent);
    } catch (e) {
      if (!(e instanceof Error) || e.message !== NOT_FOUND) throw e;
      last = e;
    }
  }
  throw last;
}

// When the last uncached lookup started, across every caller.
let lastLookup = 0;

/**
 * A position from the cache or from Nominatim; null when unknown. Only "not found" is remembered:
 * a time-out, a refusal or a lost network says nothing about the place, so it is asked again later.
 */
export async function geocodeCached(text: string): Promise<{ lat: number; lng: number } | null> {
  const key = String(text ?? '').trim().toLowerCase();
  if (!key) return null;
  try {
    const handle = await db();
    const rows = await handle.select<{ lat: number | null; lng: number | null }>('SELECT lat, lng FROM geocache WHERE q = $1', [key]);
    if (rows[0]) return rows[0].lat == null || rows[0].lng == null ? null : { lat: rows[0].lat, lng: rows[0].lng };

    const wait = lastLookup + SPACING_MS - Date.now();
    if (lastLookup && wait > 0) await sleep(wait);
    lastLookup = Date.now();
    let found: { lat: number; lng: number } | null;
    try {
      const r = await geocodePlace(text);
      found = { lat: r.lat, lng: r.lng };
    } catch (e) {
      if (!(e instanceof Error) || e.message !== NOT_FOUND) return null;
      found = null;
    }
    await handle.execute('INSERT OR REPLACE INTO geocache (q, lat, lng, created_at) VALUES ($1, $2, $3, $4)', [
      key,
      found?.lat ?? null,
      found?.lng ?? null,
      now(),
    ]);
    return found;
  } catch {
    return null;
  }
}

export interface ReverseResult {
  zip: string | null;
  city: string | null;
  state: string | null;
}

const reverseKept = new Map<string, ReverseResult>();

export async function reversePlace(lat: number, lng: number): Promise<ReverseResult> {
  const key = `${lat.toFixed(3)},${lng.toFixed(3)}`;
  const kept = reverseKept.get(key);
  if (kept) return kept;
  let out: ReverseResult = { zip: null, city: null, state: null };
  try {
    const from = await contact();
    const res = await withTimeout(
      httpFetch(`${NOMINATIM_REVERSE_URL}?format=jsonv2&zoom=12&lat=${lat}&lon=${lng}`, {
        headers: { 'User-Agent': `TOLVANDREKSA/1.1 (event finder${from ? `; ${from}` : ''})`, 'Accept-Language': 'en' },
        connectTimeout: 15000,
      }),
      30000,
      'OpenStreetMap address lookup',
    );
    if (res.ok) {
      const data = await res.json<NominatimHit>();
      const a = data?.address ?? {};
      const code = subdivision(a);
      out = {
        zip: a.postcode ? a.postcode.slice(0, 5) : null,
        city: a.city || a.town || a.village || a.hamlet || null,
        state: code.startsWith('US-') ? code.slice(3) : null,
      };
    }
  } catch {
    // A failed lookup leaves all three unknown.
  }
  reverseKept.set(key, out);
  return out;
}
