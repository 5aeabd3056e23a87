// What every lead source is handed and answers: the search area, and the {found, added, note} tally.

import { knownZone, zonedDate } from '../kit/zones';
import { loadSettings } from '../store/settings';
import { MILES_PER_KM, haversineKm } from './places';

export interface SearchArea {
  areaLabel?: string;
  lat: number;
  lng: number;
  /** Two-letter state code, or empty when unknown. */
  state: string;
  radiusKm: number;
  industries?: readonly string[];
  customIndustries?: readonly string[];
}

export interface SourceResult {
  found: number;
  added: number;
  note?: string;
}

export type Progress = (line: string) => void;

export const milesOf = (km: number) => Math.round(km * MILES_PER_KM);

/** Kilometres from the saved home location; null when either position is unknown. */
export async function distanceFromHome(lat: number | null | undefined, lng: number | null | undefined): Promise<number | null> {
  if (typeof lat !== 'number' || typeof lng !== 'number') return null;
  const { homeLat, homeLng } = await loadSettings();
  if (typeof homeLat !== 'number' || typeof homeLng !== 'number') return null;
  return haversineKm(homeLat, homeLng, lat, lng);
}

/** A date as eight digits, year, month and day, in UTC. */
export const ymdDigits = (d: Date) => d.toISOString().slice(0, 10).replace(/-/g, '');
/** A date as YYYY-MM-DD in UTC. */
export const isoDay = (d: Date) => d.toISOString().slice(0, 10);
export const DAY_MS = 86_400_000;

const pad2 = (n: number) => String(n).padStart(2, '0');
/** A date as YYYY-MM-DD on this computer's calendar. */
export const localDay = (d: Date) => `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
/** Today as YYYY-MM-DD in the named zone (the Time zone setting), on this computer's calendar when it is unknown. */
export function todayInZone(zone: unknown, at = Date.now()): string {
  const z = typeof zone === 'string' ? zone.trim() : '';
  if (!knownZone(z)) return localDay(new Date(at));
  const d = zonedDate(at, z);
  return `${d.year}-${pad2(d.month)}-${pad2(d.day)}`;
}
/** A moment as YYYY-MM-DDTHH:MM in this computer's time zone. */
export const localDateTime = (d: Date) => `${localDay(d)}T${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
