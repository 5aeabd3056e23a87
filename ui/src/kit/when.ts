// Dates and times of client records as people read them, in the studio's time zone. A value of exactly ten
// characters is a whole day ("YYYY-MM-DD") and is shown as that calendar date wherever the reader is.

import { knownZone, zoned, zonedDate } from './zones';

const DAY_ONLY = /^\d{4}-\d{2}-\d{2}$/;

export const isWholeDay = (value: string | null | undefined): boolean => String(value ?? '').length === 10;

/** The zone of the `timezone` setting when this computer knows it, else the computer's own. */
export function studioZone(settings: { timezone?: unknown }): string {
  const zone = String(settings.timezone ?? '').trim();
  if (knownZone(zone)) return zone;
  return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
}

const formats = new Map<string, Intl.DateTimeFormat>();

function fmt(zone: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = zone + JSON.stringify(options);
  let f = formats.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat('en-US', { ...options, timeZone: zone });
    formats.set(key, f);
  }
  return f;
}

// A whole day becomes noon UTC of that date, shown in UTC: the calendar date itself.
function instantOf(value: string, zone: string): { at: number; zone: string } | null {
  if (isWholeDay(value)) {
    if (!DAY_ONLY.test(value)) return null;
    return { at: Date.parse(`${value}T12:00:00Z`), zone: 'UTC' };
  }
  const at = Date.parse(value);
  return Number.isFinite(at) ? { at, zone } : null;
}

const TIME: Intl.DateTimeFormatOptions = { hour: 'numeric', minute: '2-digit' };

/** "4:00 PM" of an instant in the zone. */
export function clockText(value: string, zone: string): string {
  const i = instantOf(value, zone);
  return i && !isWholeDay(value) ? fmt(i.zone, TIME).format(i.at) : '';
}

/** "Saturday, June 14" (with the year when asked); empty for an empty or unreadable value. */
export function longDate(value: string | null | undefined, zone: string, withYear = false): string {
  const i = value ? instantOf(value, zone) : null;
  if (!i) return '';
  const options: Intl.DateTimeFormatOptions = { weekday: 'long', month: 'long', day: 'numeric' };
  if (withYear) options.year = 'numeric';
  return fmt(i.zone, options).format(i.at);
}

/** The long date with " at " and the time when the value carries one. */
export function longWhen(value: string | null | undefined, zone: string, withYear = false): string {
  const day = longDate(value, zone, withYear);
  if (!day || isWholeDay(value)) return day;
  return `${day} at ${clockText(String(value), zone)}`;
}

/** "Sat, Jun 14, 2025" for a whole day; else "Sat, Jun 14, 4:00 PM" (or with the year in place of the time). */
export function formatWhen(value: string | null | undefined, timeZone: string, withTime = true): string {
  if (!value) return '';
  const i = instantOf(value, timeZone);
  if (!i) return String(value);
  if (isWholeDay(value))
    return fmt('UTC', { weekday: 'short', month: 'short', day: 'numeric', year: 'numeric' }).format(i.at);
  const options: Intl.DateTimeFormatOptions = withTime
    ? { weekday: 'short', month: 'short', day: 'numeric', ...TIME }
    : { weekday: 'short', month: 'short', day: 'numeric', year: 'numeric' };
  return fmt(i.zone, options).format(i.at);
}

const pad = (n: number) => String(n).padStart(2, '0');

/** The date and 24-hour time of a stored value as the zone's wall clock; both empty without a value. */
export function splitZoned(value: string | null | undefined, timeZone: string): { date: string; time: string } {
  if (!value) return { date: '', time: '' };
  if (isWholeDay(value)) return { date: value, time: '' };
  const at = Date.parse(value);
  if (!Number.isFinite(at)) return { date: '', time: '' };
  const d = zonedDate(at, timeZone);
  const parts = fmt(timeZone, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).formatToParts(at);
  const hour = Number(parts.find((p) => p.type === 'hour')?.value ?? 0) % 24;
  const minute = Number(parts.find((p) => p.type === 'minute')?.value ?? 0);
  return { date: `${d.year}-${pad(d.month)}-${pad(d.day)}`, time: `${pad(hour)}:${pad(minute)}` };
}

/** Null without a date; the whole day without a time; else the instant of that wall-clock time in the zone. */
export function joinZoned(date: string, time: string, timeZone: string): string | null {
  const day = String(date ?? '').trim();
  if (!DAY_ONLY.test(day)) return null;
  const clock = String(time ?? '').trim();
  if (!clock) return day;
  const [y, m, d] = day.split('-').map(Number);
  return new Date(zoned(y, m, d, clock, timeZone)).toISOString();
}

/** The date after "YYYY-MM-DD". */
export function nextDay(date: string): string {
  const d = new Date(Date.parse(`${date}T12:00:00Z`) + 86_400_000);
  return d.toISOString().slice(0, 10);
}

/** Today's date "YYYY-MM-DD" in the zone. */
export function todayIn(timeZone: string, at = Date.now()): string {
  const d = zonedDate(at, timeZone);
  return `${d.year}-${pad(d.month)}-${pad(d.day)}`;
}

/** The instant of 09:00 in the zone on a whole day, else the value's own instant; NaN when unreadable. */
export function momentOf(value: string, timeZone: string): number {
  if (isWholeDay(value)) {
    if (!DAY_ONLY.test(value)) return NaN;
    const [y, m, d] = value.split('-').map(Number);
    return zoned(y, m, d, '09:00', timeZone);
  }
  return Date.parse(value);
}
