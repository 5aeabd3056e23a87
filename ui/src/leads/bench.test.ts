import { afterEach, expect, it } from 'vitest';
import { setIpcBridge } from '../shell/ipc';
import { createSqlFake } from '../store/testing/sqlFake';
import { runLeadsBench } from '../../../tests/bench/leads_store';

let dispose = () => {};
afterEach(() => dispose());

// The benchmark once on a tiny input, so it keeps working; its times are not checked.
it('runs the lead store benchmark on a tiny input', async () => {
  const fake = createSqlFake();
  dispose = () => fake.dispose();
  setIpcBridge(fake.bridge);
  const r = await runLeadsBench({ finds: 40, leads: 50, entries: 10 });
  // Finds 9, 19, 29 and 39 repeat earlier ones; the listed address of find 0 refuses it.
  expect(r.stored).toBe(35);
  expect(r.removed).toBeGreaterThan(0);
});
