// The studio log benchmark once on a tiny input, so that it keeps working.
import { expect, it, vi } from 'vitest';
import { runStudioBench } from '../../../tests/bench/studio_log';

it('the studio log benchmark runs on a tiny input', async () => {
  const r = await runStudioBench(0.002);
  expect(r.lines).toBeGreaterThan(0);
  expect(r.dispatched).toBe(r.lines);
});

it('the views poll benchmark runs on a tiny input', async () => {
  const { runViewsBench } = await import('../../../tests/bench/snapshot_views');
  const r = await runViewsBench(0.01);
  expect(r.lines).toBeGreaterThan(0);
  expect(r.slugs).toBe(10);
});

it('the theme benchmarks run on a tiny input', async () => {
  // Its own store, not the one the views benchmark opened.
  vi.resetModules();
  const { runThemeBench } = await import('../../../tests/bench/theme_site');
  const r = await runThemeBench(0.01);
  expect(r.pages).toBe(2);
  expect(r.sheetBytes).toBeGreaterThan(0);
});
