import { expect, it } from 'vitest';
import { runOpenTimesBench } from '../../../tests/bench/open_times';

// The benchmark once on a small input, so it keeps working; its times are not checked.
it('runs the open-times benchmark on a small input', () => {
  const r = runOpenTimesBench({ days: 14, busy: 40 }, 1);
  // Eleven working days (today and two weeks on) of 29 starts each, 09:00 to 16:00.
  expect(r.candidates).toBe(319);
  expect(r.kept).toBeGreaterThan(0);
  expect(r.kept).toBeLessThan(r.candidates);
});
