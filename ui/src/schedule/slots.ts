// Open times: start times inside office hours, in the photographer's zone, that keep clear of busy
// intervals widened by the session's gap.

import { db, type Settings } from '../store';
import { busyTimes, type BusyInterval, type CalendarSettings } from './calendar';
import type { SessionType } from './sessionTypes';
import { addDays, knownZone, parseClock, unknownZoneText, zoned, zonedDate } from '../kit/zones';

const MAX_SLOTS = 800;

type SlotSettings = Pick<Settings, 'timezone' | 'availability' | 'bookingNoticeHours' | 'bookingDaysAhead' | 'slotStepMin'>;

const numberOr = (v: unknown, fallback: number) => {
  const n = Number(v);
  return v !== null && v !== '' && Number.isFinite(n) ? n : fallback;
};

/** Busy intervals widened by `gap` ms, unreadable ones dropped, sorted and merged where they touch. */
export function mergedBusy(busy: readonly { start: unknown; end: unknown }[], gap: number): [number, number][] {
  const spans: [number, number][] = [];
  for (const b of busy) {
    const s = typeof b?.start === 'string' ? Date.parse(b.start) : NaN;
    const e = typeof b?.end === 'string' ? Date.parse(b.end) : NaN;
    if (!Number.isFinite(s) || !Number.isFinite(e)) continue;
    spans.push([s - gap, e + gap]);
  }
  spans.sort((x, y) => x[0] - y[0]);
  const out: [number, number][] = [];
  for (const span of spans) {
    const last = out[out.length - 1];
    if (last && span[0] <= last[1]) last[1] = Math.max(last[1], span[1]);
    else out.push([span[0], span[1]]);
  }
  return out;
}

/** ISO start times open for the type, earliest first, at most 800. */
export function openSlots(
  type: Pick<SessionType, 'durationMin' | 'bufferMin'>,
  settings: SlotSettings,
  busy: readonly { start: unknown; end: unknown }[],
  now: number,
): string[] {
  const zone = settings.timezone;
  if (!knownZone(zone)) throw new Error(unknownZoneText(String(zone ?? '')));
  const earliest = now + numberOr(settings.bookingNoticeHours, 0) * 3_600_000;
  const step = Math.max(10, numberOr(settings.slotStepMin, 0) || 30) * 60_000;
  const length = numberOr(type.durationMin, 60) * 60_000;
  const gap = numberOr(type.bufferMin, 0) * 60_000;
  const days = Math.max(0, Math.floor(numberOr(settings.bookingDaysAhead, 45)));
  const spans = mergedBusy(busy, gap);
  const hours = Array.isArray(settings.availability) ? settings.availability : [];

  const today = zonedDate(now, zone);
  const out: string[] = [];
  // Candidates only move forward in time, so one pointer walks the merged spans once.
  let at = 0;
  for (let d = 0; d <= days; d++) {
    const date = addDays(today, d);
    const entry = hours.find((h) => h && Number(h.day) === date.weekday);
    if (!entry || !entry.on) continue;
    if (!parseClock(entry.start) || !parseClock(entry.end)) continue;
    const from = zoned(date.year, date.month, date.day, entry.start, zone);
    const to = zoned(date.year, date.month, date.day, entry.end, zone);
    for (let t = from; t + length <= to; t += step) {
      if (t < earliest) continue;
      while (at < spans.length && spans[at][1] <= t) at++;
      if (at < spans.length && spans[at][0] < t + length) continue;
      out.push(new Date(t).toISOString());
      if (out.length >= MAX_SLOTS) return out;
    }
  }
  return out;
}

/** The calendar's busy times followed by every booking not cancelled that overlaps the range. */
export async function busyForSlots(settings: CalendarSettings, from: string, to: string): Promise<BusyInterval[]> {
  let calendar: BusyInterval[];
  try {
    calendar = await busyTimes(from, to, settings);
  } catch {
    throw new Error("Couldn't read your calendar, so open times weren't updated.");
  }
  const handle = await db();
  const rows = await handle.select<{ start: string; end: string }>(
    `SELECT start, "end" FROM bookings WHERE COALESCE(status, '') <> 'cancelled' AND start < $2 AND "end" > $1 ORDER BY start`,
    [from, to],
  );
  return [...calendar, ...rows.map((r) => ({ start: r.start, end: r.end }))];
}
