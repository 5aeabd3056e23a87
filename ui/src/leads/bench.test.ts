import { afterAll, beforeAll, expect, it } from 'vitest';
import { setIpcBridge } from '../shell/ipc';
import { createSqlFake, type SqlFake } from '../store/testing/sqlFake';
import { createHttpFake } from '../testing/httpFake';
import { createSecretsFake } from '../testing/secretsFake';
import { runLeadsBench, runSearchBench } from '../../../tests/bench/leads_store';

// The benchmarks once on a tiny input, so they keep working; their times are not checked.
const http = createHttpFake();
let fake: SqlFake;
beforeAll(() => {
  fake = createSqlFake({ commands: { ...http.commands, ...createSecretsFake().commands } });
  setIpcBridge(fake.bridge);
});
afterAll(() => fake.dispose());

it('runs the lead store benchmark on a tiny input', async () => {
  const r = await runLeadsBench({ finds: 40, leads: 50, entries: 10 });
  // Finds 9, 19, 29 and 39 repeat earlier ones; the listed address of find 0 refuses it.
  expect(r.stored).toBe(35);
  expect(r.removed).toBeGreaterThan(0);
});

it('runs the whole-search benchmark on a tiny input', async () => {
  const r = await runSearchBench(http, 30);
  expect(r.added).toBe(30);
});
