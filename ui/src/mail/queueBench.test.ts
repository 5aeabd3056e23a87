import { afterEach, expect, it } from 'vitest';
import { benchBridge, runQueueBench, scaled } from '../../../tests/bench/queue';

let dispose = () => {};
afterEach(() => dispose());

// The queue benchmark once on a tiny input, so it keeps working; its times are not checked.
it('runs the queue benchmark on a tiny input', async () => {
  dispose = benchBridge().dispose;
  const r = await runQueueBench(scaled(0.002));
  expect(r.shown).toBe(r.drafts);
  // Every lead without a queued follow-up is due; the round drafts at most ten.
  expect(r.drafted).toBe(Math.min(10, r.pitched - r.queued));
}, 120_000);
