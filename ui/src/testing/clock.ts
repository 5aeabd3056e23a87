// A fake clock for retry waits: every wait is recorded and passes at once, so a test asserts the
// waits instead of sleeping through them. Install it with setClock from shell/clock.

import type { Clock } from '../shell/clock';

export interface FakeClock extends Clock {
  /** Every wait asked for, in milliseconds, in order. */
  waits: number[];
  /** The sum of all waits. */
  elapsed(): number;
}

export function createFakeClock(): FakeClock {
  const waits: number[] = [];
  return {
    waits,
    elapsed: () => waits.reduce((a, b) => a + b, 0),
    async sleep(ms) {
      waits.push(ms);
    },
  };
}
