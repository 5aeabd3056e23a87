import { afterEach, expect, it } from 'vitest';
import { benchBridge, report, runCheckFolderBench } from '../../../tests/bench/check_folder';

let dispose = () => {};
afterEach(() => dispose());

// The Check folder benchmark once on a tiny input, so it keeps working; its times are not checked.
it('runs the Check folder benchmark on a tiny input', async () => {
  dispose = benchBridge(20).dispose;
  const r = await runCheckFolderBench(20);
  // Every file is added on the first check and none on the second.
  expect([r.added, r.addedAgain]).toEqual([20, 0]);
  expect(report(r)).toContain('ratio');
}, 120_000);
