// Open-times speed: a year of office hours at a 15-minute step against thousands of busy intervals
// given in no order, next to a plain enumeration of the same candidate starts (no busy check, no cap).
// Prints the ratio; asserts nothing about time.
//
//   cd ui && npx vite-node ../tests/bench/open_times_run.ts                 (full size)
//   cd ui && OPEN_TIMES_BENCH_SCALE=0.01 npx vite-node ../tests/bench/open_times_run.ts

import { DEFAULTS } from '../../ui/src/store/settings';
import { openSlots } from '../../ui/src/schedule/slots';
import { addDays, zoned, zonedDate } from '../../ui/src/kit/zones';

export interface OpenTimesSizes {
  days: number;
  busy: number;
}

export interface OpenTimesResult {
  slotsMs: number;
  peerMs: number;
  kept: number;
  candidates: number;
}

const ZONE = 'America/Denver';
const NOW = Date.parse('2026-01-05T14:00:00Z');
const settings = (days: number) => ({
  timezone: ZONE,
  availability: DEFAULTS.availability,
  bookingNoticeHours: 0,
  bookingDaysAhead: days,
  slotStepMin: 15,
});
const TYPE = { durationMin: 60, bufferMin: 15 };

// Busy intervals of 30 to 120 minutes inside the working day, shuffled; fixed seed, same every run.
function busyIntervals(count: number, days: number) {
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  const out: { start: string; end: string }[] = [];
  for (let i = 0; i < count; i++) {
    const start = NOW + Math.floor(next() * days) * 86_400_000 + Math.floor(next() * 32) * 900_000;
    out.push({ start: new Date(start).toISOString(), end: new Date(start + (2 + Math.floor(next() * 7)) * 900_000).toISOString() });
  }
  return out;
}

// The same days, office hours and step as openSlots walks, every candidate kept.
function enumerate(days: number): string[] {
  const s = settings(days);
  const today = zonedDate(NOW, ZONE);
  const out: string[] = [];
  for (let d = 0; d <= days; d++) {
    const date = addDays(today, d);
    const entry = s.availability.find((h) => h.day === date.weekday);
    if (!entry?.on) continue;
    const from = zoned(date.year, date.month, date.day, entry.start, ZONE);
    const to = zoned(date.year, date.month, date.day, entry.end, ZONE);
    for (let t = from; t + TYPE.durationMin * 60_000 <= to; t += s.slotStepMin * 60_000) out.push(new Date(t).toISOString());
  }
  return out;
}

const best = (fn: () => void, rounds: number) => {
  let ms = Infinity;
  for (let i = 0; i < rounds; i++) {
    const started = performance.now();
    fn();
    ms = Math.min(ms, performance.now() - started);
  }
  return ms;
};

export function runOpenTimesBench(sizes: OpenTimesSizes, rounds = 5): OpenTimesResult {
  const busy = busyIntervals(sizes.busy, sizes.days);
  let kept = 0;
  let candidates = 0;
  const slotsMs = best(() => {
    kept = openSlots(TYPE, settings(sizes.days), busy, NOW).length;
  }, rounds);
  const peerMs = best(() => {
    candidates = enumerate(sizes.days).length;
  }, rounds);
  return { slotsMs, peerMs, kept, candidates };
}

const FULL: OpenTimesSizes = { days: 365, busy: 5000 };

export function main(): void {
  const scale = Number(process.env.OPEN_TIMES_BENCH_SCALE ?? '1') || 1;
  const sizes = { days: Math.max(7, Math.round(FULL.days * scale)), busy: Math.max(10, Math.round(FULL.busy * scale)) };
  const r = runOpenTimesBench(sizes);
  const ms = (v: number) => `${v.toFixed(1)} ms`;
  console.log(
    `open times over ${sizes.days} days at a 15-minute step against ${sizes.busy} busy intervals: ${ms(r.slotsMs)} (${r.kept} kept); ` +
      `plain enumeration of the ${r.candidates} candidate starts: ${ms(r.peerMs)}; ratio ${(r.slotsMs / r.peerMs).toFixed(2)}`,
  );
}
