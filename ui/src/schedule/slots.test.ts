import { describe, expect, it } from 'vitest';
import { DEFAULTS, type OfficeDay } from '../store/settings';
import { openSlots } from './slots';
import { zoned, zonedDate, zoneOffset } from '../kit/zones';

const Z = (iso: string) => Date.parse(iso);
const allWeek = (start = '09:00', end = '17:00'): OfficeDay[] => [0, 1, 2, 3, 4, 5, 6].map((day) => ({ day, on: true, start, end }));

describe('zoneOffset on both change days', () => {
  const cases: [string, string, number][] = [
    ['America/Denver', '2026-03-08T08:59:59.999Z', -420],
    ['America/Denver', '2026-03-08T09:00:00Z', -360],
    ['America/Denver', '2026-11-01T07:59:59Z', -360],
    ['America/Denver', '2026-11-01T08:00:00Z', -420],
    ['Europe/Berlin', '2026-03-29T00:59:59Z', 60],
    ['Europe/Berlin', '2026-03-29T01:00:00Z', 120],
    ['Europe/Berlin', '2026-10-25T00:59:59Z', 120],
    ['Europe/Berlin', '2026-10-25T01:00:00Z', 60],
    // Lord Howe moves by half an hour.
    ['Australia/Lord_Howe', '2026-04-04T14:59:59Z', 660],
    ['Australia/Lord_Howe', '2026-04-04T15:00:00Z', 630],
    ['Australia/Lord_Howe', '2026-10-03T15:29:59Z', 630],
    ['Australia/Lord_Howe', '2026-10-03T15:30:00Z', 660],
  ];
  it.each(cases)('%s at %s is %d minutes', (zone, at, minutes) => {
    expect(zoneOffset(Z(at), zone)).toBe(minutes);
  });
});

describe('zoned lands wall-clock times on the right side of a change', () => {
  const cases: [string, [number, number, number, string], string][] = [
    ['America/Denver', [2026, 3, 7, '09:00'], '2026-03-07T16:00:00.000Z'],
    ['America/Denver', [2026, 3, 8, '09:00'], '2026-03-08T15:00:00.000Z'],
    ['America/Denver', [2026, 3, 8, '01:59'], '2026-03-08T08:59:00.000Z'],
    ['America/Denver', [2026, 3, 8, '03:00'], '2026-03-08T09:00:00.000Z'],
    ['America/Denver', [2026, 11, 1, '09:00'], '2026-11-01T16:00:00.000Z'],
    // 01:30 happens twice that night; the first (daylight) one is taken.
    ['America/Denver', [2026, 11, 1, '01:30'], '2026-11-01T07:30:00.000Z'],
    ['Europe/Berlin', [2026, 3, 29, '09:00'], '2026-03-29T07:00:00.000Z'],
    ['Europe/Berlin', [2026, 10, 25, '09:00'], '2026-10-25T08:00:00.000Z'],
    ['Australia/Lord_Howe', [2026, 4, 4, '09:00'], '2026-04-03T22:00:00.000Z'],
    ['Australia/Lord_Howe', [2026, 4, 5, '09:00'], '2026-04-04T22:30:00.000Z'],
    ['Australia/Lord_Howe', [2026, 10, 4, '09:00'], '2026-10-03T22:00:00.000Z'],
    ['Australia/Lord_Howe', [2026, 10, 4, '17:00'], '2026-10-04T06:00:00.000Z'],
  ];
  it.each(cases)('%s %j', (zone, [y, m, d, t], iso) => {
    expect(new Date(zoned(y, m, d, t, zone)).toISOString()).toBe(iso);
  });

  it('zonedDate gives the date and weekday in the zone, not on this computer', () => {
    // 02:00 UTC on a Saturday is still Friday evening in Denver and Saturday noon on Lord Howe.
    expect(zonedDate(Z('2026-03-07T02:00:00Z'), 'America/Denver')).toEqual({ year: 2026, month: 3, day: 6, weekday: 5 });
    expect(zonedDate(Z('2026-03-07T02:00:00Z'), 'Australia/Lord_Howe')).toEqual({ year: 2026, month: 3, day: 7, weekday: 6 });
  });
});

const base = {
  timezone: 'America/Denver',
  availability: DEFAULTS.availability,
  bookingNoticeHours: 0,
  bookingDaysAhead: 0,
  slotStepMin: 30,
};
const hour = { durationMin: 60, bufferMin: 0 };
// Monday 2026-03-16, 06:00 in Denver.
const MONDAY = Z('2026-03-16T12:00:00Z');
const local = (iso: string) =>
  new Intl.DateTimeFormat('en-GB', { timeZone: 'America/Denver', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(Z(iso));

describe('openSlots', () => {
  it('a free day from 09:00 to 17:00 gives 15 hourly-length starts, the last at 16:00', () => {
    const slots = openSlots(hour, base, [], MONDAY);
    expect(slots).toHaveLength(15);
    expect(local(slots[0])).toBe('09:00');
    expect(local(slots[14])).toBe('16:00');
  });

  it('a busy hour widened by a 30-minute gap removes the starts from 11:00 to 13:00', () => {
    const busy = [{ start: '2026-03-16T18:00:00Z', end: '2026-03-16T19:00:00Z' }]; // 12:00 to 13:00 local
    const slots = openSlots({ durationMin: 60, bufferMin: 30 }, base, busy, MONDAY).map(local);
    expect(slots).toEqual(['09:00', '09:30', '10:00', '10:30', '13:30', '14:00', '14:30', '15:00', '15:30', '16:00']);
  });

  it('overlapping, nested and unsorted busy intervals are all kept clear; unreadable ones are dropped', () => {
    const busy = [
      { start: '2026-03-16T21:00:00Z', end: '2026-03-16T21:30:00Z' }, // 15:00-15:30
      { start: 'whenever', end: '2026-03-16T20:00:00Z' },
      { start: '2026-03-16T16:00:00Z', end: '2026-03-16T18:00:00Z' }, // 10:00-12:00
      { start: '2026-03-16T16:30:00Z', end: '2026-03-16T17:00:00Z' }, // inside the one above
      { start: '2026-03-16T17:30:00Z', end: '2026-03-16T19:00:00Z' }, // overlaps its end: 11:30-13:00
      { start: null, end: null },
    ];
    const slots = openSlots(hour, base, busy as { start: string; end: string }[], MONDAY).map(local);
    expect(slots).toEqual(['09:00', '13:00', '13:30', '14:00', '15:30', '16:00']);
  });

  const days: [string, Partial<typeof base>, number][] = [
    ['notice of 24 hours leaves nothing today', { bookingNoticeHours: 24 }, 0],
    ['notice of 30 hours leaves tomorrow from noon on', { bookingNoticeHours: 30, bookingDaysAhead: 1 }, 9],
    ['a day set off gives nothing', { availability: DEFAULTS.availability.map((d) => (d.day === 1 ? { ...d, on: false } : d)) }, 0],
    ['an empty start gives nothing', { availability: DEFAULTS.availability.map((d) => (d.day === 1 ? { ...d, start: '' } : d)) }, 0],
    ['a start that is not a time gives nothing', { availability: DEFAULTS.availability.map((d) => (d.day === 1 ? { ...d, start: '9 am' } : d)) }, 0],
    ['a missing weekday entry gives nothing', { availability: DEFAULTS.availability.filter((d) => d.day !== 1) }, 0],
    ['a step of 5 minutes is taken as 10', { slotStepMin: 5 }, 43],
    ['no step set means 30', { slotStepMin: 0 }, 15],
    ['a week ahead covers the five working days', { bookingDaysAhead: 6 }, 75],
  ];
  it.each(days)('%s', (_what, patch, count) => {
    expect(openSlots(hour, { ...base, ...patch }, [], MONDAY)).toHaveLength(count);
  });

  it('stops at 800 starts', () => {
    const slots = openSlots({ durationMin: 15, bufferMin: 0 }, { ...base, availability: allWeek('00:00', '24:00'), slotStepMin: 10, bookingDaysAhead: 30 }, [], MONDAY);
    expect(slots).toHaveLength(800);
  });

  const changeDays: [string, [number, number, number], string[]][] = [
    ['America/Denver', [2026, 3, 7], ['2026-03-07T16:00:00.000Z', '2026-03-08T15:00:00.000Z', '2026-03-09T15:00:00.000Z']],
    ['America/Denver', [2026, 10, 31], ['2026-10-31T15:00:00.000Z', '2026-11-01T16:00:00.000Z', '2026-11-02T16:00:00.000Z']],
    ['Europe/Berlin', [2026, 3, 28], ['2026-03-28T08:00:00.000Z', '2026-03-29T07:00:00.000Z', '2026-03-30T07:00:00.000Z']],
    ['Europe/Berlin', [2026, 10, 24], ['2026-10-24T07:00:00.000Z', '2026-10-25T08:00:00.000Z', '2026-10-26T08:00:00.000Z']],
    ['Australia/Lord_Howe', [2026, 4, 4], ['2026-04-03T22:00:00.000Z', '2026-04-04T22:30:00.000Z', '2026-04-05T22:30:00.000Z']],
    ['Australia/Lord_Howe', [2026, 10, 3], ['2026-10-02T22:30:00.000Z', '2026-10-03T22:00:00.000Z', '2026-10-04T22:00:00.000Z']],
  ];
  it.each(changeDays)('%s: office hours start at 09:00 local on the day before, of and after the change from %j', (zone, [y, m, d], firsts) => {
    const now = zoned(y, m, d, '00:30', zone);
    const settings = { ...base, timezone: zone, availability: allWeek(), slotStepMin: 60, bookingDaysAhead: 2 };
    const slots = openSlots(hour, settings, [], now);
    expect(slots).toHaveLength(24);
    expect([slots[0], slots[8], slots[16]]).toEqual(firsts);
    // Each day runs exactly to 16:00 local, eight hours after its first start.
    for (const i of [0, 8, 16]) expect(Z(slots[i + 7]) - Z(slots[i])).toBe(7 * 3_600_000);
  });

  it("office hours follow the Time zone setting, whatever the computer's own zone is", () => {
    const before = process.env.TZ;
    // Monday 2026-03-16, 00:30 in Los Angeles (PDT, UTC-7).
    const now = Z('2026-03-16T07:30:00Z');
    const settings = { ...base, timezone: 'America/Los_Angeles', availability: allWeek(), slotStepMin: 60, bookingDaysAhead: 0 };
    try {
      for (const computer of ['UTC', 'Asia/Tokyo', 'America/Denver']) {
        process.env.TZ = computer;
        const slots = openSlots(hour, settings, [], now);
        expect([slots[0], slots[slots.length - 1]], computer).toEqual(['2026-03-16T16:00:00.000Z', '2026-03-16T23:00:00.000Z']);
      }
    } finally {
      process.env.TZ = before;
    }
  });

  it('an unknown time zone fails with a sentence naming Settings → Scheduling', () => {
    for (const timezone of ['Mars/Olympus', 'Denver time', '']) {
      expect(() => openSlots(hour, { ...base, timezone }, [], MONDAY)).toThrowError(/Settings → Scheduling/);
    }
    expect(() => openSlots(hour, { ...base, timezone: 'Mars/Olympus' }, [], MONDAY)).toThrowError(
      'The time zone in Settings → Scheduling is "Mars/Olympus", which this computer doesn\'t know. Use a name like America/Denver.',
    );
  });
});
