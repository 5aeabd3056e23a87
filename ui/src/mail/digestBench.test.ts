import { afterEach, expect, it } from 'vitest';
import { benchBridge, report, runDigestBench, scaled } from '../../../tests/bench/digest';

let dispose = () => {};
afterEach(() => dispose());

// The digest benchmark once on a tiny input, so it keeps working; its times are not checked.
it('runs the digest benchmark on a tiny input', async () => {
  dispose = benchBridge().dispose;
  const r = await runDigestBench(scaled(0.001));
  // Every joined address belongs to a lead by address or by domain; each lead is tagged once.
  expect(r.tagged).toBe(Math.min(r.joined, r.leads));
  expect(r.waiting).toBeGreaterThan(0);
  expect(report(r)).toContain('ratio');
}, 120_000);
