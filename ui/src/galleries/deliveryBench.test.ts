import { expect, it } from 'vitest';
import { corpusSample, report, runDeliveryBench } from '../../../tests/bench/gallery_delivery';
import { hostedGalleries } from './testing';

const hosted = hostedGalleries();

// The delivery benchmark: a few corpus photos in the suite so it keeps working (its times are not checked);
// ./scripts/bench sets DELIVERY_BENCH_PHOTOS for the full run on camera-sized photos.
it('runs the delivery benchmark', async () => {
  const full = Number(process.env.DELIVERY_BENCH_PHOTOS ?? 0);
  const photos = full || 3;
  const r = await runDeliveryBench(hosted, {
    photos,
    rounds: Number(process.env.DELIVERY_BENCH_ROUNDS ?? 0) || (full ? 3 : 1),
    sample: full ? null : corpusSample(),
  });
  console.log(report(r));
  expect([r.sent, r.onHost]).toEqual([photos, photos * 2]);
}, 1_800_000);
