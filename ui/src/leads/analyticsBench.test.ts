import { afterEach, expect, it } from 'vitest';
import { setIpcBridge } from '../shell/ipc';
import { createSqlFake } from '../store/testing/sqlFake';
import { runAnalyticsBench } from '../../../tests/bench/lead_analytics';

let dispose = () => {};
afterEach(() => dispose());

// The benchmark once on a tiny input, so it keeps working; its times are not checked.
it('runs the lead figures benchmark on a tiny input', async () => {
  const fake = createSqlFake();
  dispose = () => fake.dispose();
  setIpcBridge(fake.bridge);
  const r = await runAnalyticsBench({ leads: 30, history: 20, old: 18 });
  expect(r.rows).toBe(50);
  expect(r.figures).toBe(50);
  // Of the 18 old leads, pitched ones numbered 0 and 9 are marked replied and 12 was answered yesterday: they stay.
  expect(r.pruned).toBe(15);
});
