import { expect, it } from 'vitest';
import { runWritingBench } from '../../../tests/bench/writing';

// The benchmark once on a tiny input, so it keeps working; its times are not checked.
it('runs the writing benchmark on a tiny input', () => {
  const r = runWritingBench(3);
  expect(r.rounds).toBe(3);
  expect(r.score).toBeGreaterThanOrEqual(0);
  expect(r.score).toBeLessThan(100);
  expect(r.words).toBeGreaterThan(150 + 15 * 90);
});
