// The timed client e-mail and contract PDF benchmarks once on a small input, so that they keep working.
import { expect, it } from 'vitest';
import { runTimedBench } from '../../../tests/bench/timed_automations';

it('the timed client e-mail benchmark runs on a small input and a second round queues nothing new', async () => {
  const r = await runTimedBench(800, 1);
  expect(r.firstQueued).toBeGreaterThan(0);
  expect(r.laterQueued).toBe(0);
}, 60_000);

it('the contract PDF benchmark lays out a small agreement', async () => {
  const { runContractBench } = await import('../../../tests/bench/contract_pdf');
  const r = await runContractBench(0.02);
  expect(r.pages).toBeGreaterThan(0);
  expect(r.plainMs).toBeGreaterThan(0);
}, 60_000);
