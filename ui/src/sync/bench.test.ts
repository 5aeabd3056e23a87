// The sync benchmark once on a tiny input, so that it keeps working.
import { expect, it } from 'vitest';
import { runSyncBench } from '../../../tests/bench/sync_engine';

it('the sync benchmark runs on a tiny input', async () => {
  const r = await runSyncBench(0.002);
  expect(r.applied).toBe(r.entries);
  expect(r.passMs).toBeGreaterThan(0);
});
