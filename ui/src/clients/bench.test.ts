// The timed client e-mail benchmark once on a small input, so that it keeps working.
import { expect, it } from 'vitest';
import { runTimedBench } from '../../../tests/bench/timed_automations';

it('the timed client e-mail benchmark runs on a small input and a second round queues nothing new', async () => {
  const r = await runTimedBench(800, 1);
  expect(r.firstQueued).toBeGreaterThan(0);
  expect(r.laterQueued).toBe(0);
}, 60_000);
