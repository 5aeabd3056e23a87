// A wall time becomes the instant Python's zoneinfo gives it (fold 0: the first of a repeated hour, the
// offset before the change for a skipped one), in the program and in the scripts of the published pages.
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { inquiryPageHtml } from '../clients/inquiry';
import { DEFAULTS, type Settings } from '../store/settings';
import { shootPage } from './bookingPages';
import type { SessionType } from './sessionTypes';
import { zoned } from '../kit/zones';

const CASES: [string, string, string][] = [
  // The nights the clocks go forward: the skipped half hour and its neighbours.
  ['America/Denver', '2026-03-08', '02:30'],
  ['America/Denver', '2026-03-08', '02:00'],
  ['America/Denver', '2026-03-08', '01:59'],
  ['America/Denver', '2026-03-08', '03:00'],
  ['America/New_York', '2026-03-08', '02:30'],
  ['America/New_York', '2026-03-08', '02:59'],
  ['Europe/Berlin', '2026-03-29', '02:30'],
  ['Europe/Berlin', '2026-03-29', '03:00'],
  ['Australia/Sydney', '2026-10-04', '02:30'],
  ['Australia/Sydney', '2026-10-04', '03:00'],
  // The nights they go back: the hour that happens twice, first time.
  ['America/Denver', '2026-11-01', '01:30'],
  ['America/New_York', '2026-11-01', '01:30'],
  ['Europe/Berlin', '2026-10-25', '02:30'],
  ['Australia/Sydney', '2026-04-05', '02:30'],
  ['Australia/Sydney', '2026-04-05', '12:00'],
];

const READ = `
import json, sys
from datetime import datetime, timezone
from zoneinfo import ZoneInfo
out = []
for zone, date, time in json.load(sys.stdin):
    local = datetime.fromisoformat(date + "T" + time).replace(tzinfo=ZoneInfo(zone), fold=0)
    out.append(local.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z"))
print(json.dumps(out))
`;
const expected: string[] = JSON.parse(execFileSync('/usr/bin/python3', ['-c', READ], { input: JSON.stringify(CASES), encoding: 'utf8' }));

const settings = (zone: string) => ({ ...DEFAULTS, timezone: zone, businessName: 'Field Photo' }) as Settings;
const shootType: SessionType = {
  id: 't1', name: 'Wedding', slug: 'wedding', durationMin: 60, bufferMin: 0, location: '', description: '',
  public: true, active: true, kind: 'shoot', createdAt: '2026-01-01T00:00:00Z',
};

/** The lines of a page's script from the first that starts with `from` through the one that starts with `to`. */
function scriptLines(html: string, from: string, to: string): string {
  const lines = html.split('\n');
  const a = lines.findIndex((l) => l.startsWith(from));
  const b = lines.findIndex((l, i) => i >= a && l.startsWith(to));
  expect(a, from).toBeGreaterThanOrEqual(0);
  expect(b, to).toBeGreaterThanOrEqual(0);
  return lines.slice(a, b + 1).join('\n');
}

// Each reader turns (zone, date, time) into milliseconds.
const readers: [string, (zone: string, date: string, time: string) => number][] = [
  ['zoned', (zone, date, time) => {
    const [y, m, d] = date.split('-').map(Number);
    return zoned(y, m, d, time, zone);
  }],
  ['the shoot request page', (zone, date, time) => {
    const code = scriptLines(shootPage(settings(zone), shootType), 'var parts=', 'function at(');
    return new Function('D', `${code}\nreturn at;`)({ tz: zone })(date, time);
  }],
  ['the inquiry form', (zone, date, time) => {
    const code = scriptLines(inquiryPageHtml(settings(zone), {} as never), 'var loaded=', 'function zoned(');
    return new Function('cfg', `${code}\nreturn zoned;`)({ zone })(date, time);
  }],
];

describe.each(readers)('a wall time read by %s', (_, read) => {
  it.each(CASES.map((c, i) => [...c, expected[i]]))('%s %s %s is %s', (zone, date, time, iso) => {
    expect(new Date(read(zone, date, time)).toISOString()).toBe(iso);
  });
});
