// The CSV export benchmark once on a small input, so that it keeps working.
import { expect, it } from 'vitest';
import { runExportBench } from '../../../tests/bench/leads_export';

it('the CSV export benchmark runs on a small input', async () => {
  const r = await runExportBench(60, 1);
  expect(r.leads).toBe(60);
  expect(r.bytes).toBeGreaterThan(60 * 100);
}, 60_000);
