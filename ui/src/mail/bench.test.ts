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

it('runs the do-not-contact import benchmark on a tiny input', async () => {
  const { createSqlFake } = await import('../store/testing/sqlFake');
  const { freshStore } = await import('../store/testing/fresh');
  const fake = createSqlFake();
  await freshStore(fake.bridge);
  try {
    const { runSuppressionBench } = await import('../../../tests/bench/suppression_import');
    const r = await runSuppressionBench({ lines: 30, leads: 60 });
    // Every third line names a lead, one of each kind in turn.
    expect(r.removed).toBe(10);
    expect(r.added).toBe(34);
  } finally {
    fake.dispose();
  }
}, 30000);
