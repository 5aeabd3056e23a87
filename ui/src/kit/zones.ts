// Wall-clock arithmetic in a named time zone, on the engine's own zone data (no tables of our own).

const DAY_MS = 86_400_000;

/** The sentence for a zone name this computer's zone data doesn't hold. */
export function unknownZoneText(zone: string): string {
  const name = zone.trim() ? `"${zone}"` : 'an empty name';
  return `The time zone in Settings → Scheduling is ${name}, which this computer doesn't know. Use a name like America/Denver.`;
}

const formatters = new Map<string, Intl.DateTimeFormat>();

// One formatter per zone: building one is far dearer than using it.
function formatterFor(zone: string): Intl.DateTimeFormat {
  let f = formatters.get(zone);
  if (!f) {
    try {
      f = new Intl.DateTimeFormat('en-US', {
        timeZone: zone,
        hourCycle: 'h23',
        year: 'numeric',
        month: 'numeric',
        day: 'numeric',
        hour: 'numeric',
        minute: 'numeric',
        second: 'numeric',
      });
    } catch {
      throw new Error(unknownZoneText(zone));
    }
    formatters.set(zone, f);
  }
  return f;
}

/** True when the zone name is one the engine can compute with. */
export function knownZone(zone: string): boolean {
  if (typeof zone !== 'string' || !zone.trim()) return false;
  try {
    formatterFor(zone);
    return true;
  } catch {
    return false;
  }
}

interface WallClock {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
}

function wallClock(instant: number, zone: string): WallClock {
  const out: Record<string, number> = {};
  for (const p of formatterFor(zone).formatToParts(instant)) {
    if (p.type !== 'literal') out[p.type] = Number(p.value);
  }
  return {
    year: out.year,
    month: out.month,
    day: out.day,
    // Some engines still write midnight as 24 under h23.
    hour: out.hour % 24,
    minute: out.minute,
    second: out.second,
  };
}

/** Minutes east of UTC of the zone at that instant. */
export function zoneOffset(instant: number, zone: string): number {
  const whole = Math.floor(instant / 1000) * 1000;
  const c = wallClock(whole, zone);
  const asUtc = Date.UTC(c.year, c.month - 1, c.day, c.hour, c.minute, c.second);
  return Math.round((asUtc - whole) / 60_000);
}

/** Hours and minutes of an "HH:MM" text (24:00 allowed as the end of a day); null when it isn't one. */
export function parseClock(time: unknown): { hour: number; minute: number } | null {
  if (typeof time !== 'string') return null;
  const m = /^\s*(\d{1,2}):(\d{2})\s*$/.exec(time);
  if (!m) return null;
  const hour = Number(m[1]);
  const minute = Number(m[2]);
  if (minute > 59 || hour > 24 || (hour === 24 && minute > 0)) return null;
  return { hour, minute };
}

/**
 * The instant (ms since 1970) of a wall-clock time in the zone. A time the clocks go back over is its first
 * occurrence; a time the clocks skip is read with the offset before the change (02:30 becomes 03:30), as
 * calendar programs read it.
 */
export function zoned(year: number, month: number, day: number, time: string, zone: string): number {
  const clock = parseClock(time);
  if (!clock) throw new Error(`"${time}" isn't a time of day like 09:30.`);
  const c = Date.UTC(year, month - 1, day, clock.hour, clock.minute);
  const before = zoneOffset(c - DAY_MS, zone);
  const after = zoneOffset(c + DAY_MS, zone);
  for (const offset of [before, after]) {
    const t = c - offset * 60_000;
    if (zoneOffset(t, zone) === offset) return t;
  }
  return c - before * 60_000;
}

export interface ZonedDate {
  year: number;
  month: number;
  day: number;
  /** 0 Sunday to 6 Saturday. */
  weekday: number;
}

/** The calendar date of the instant in the zone. */
export function zonedDate(instant: number, zone: string): ZonedDate {
  const c = wallClock(instant, zone);
  return { year: c.year, month: c.month, day: c.day, weekday: new Date(Date.UTC(c.year, c.month - 1, c.day)).getUTCDay() };
}

/** The date `days` after the given one, reckoned at noon UTC so the weekday is that date's own. */
export function addDays(date: { year: number; month: number; day: number }, days: number): ZonedDate {
  const d = new Date(Date.UTC(date.year, date.month - 1, date.day, 12) + days * DAY_MS);
  return { year: d.getUTCFullYear(), month: d.getUTCMonth() + 1, day: d.getUTCDate(), weekday: d.getUTCDay() };
}
