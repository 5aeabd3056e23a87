import { afterEach, describe, expect, it, vi } from 'vitest';
import { exifJpeg } from '../../../tests/e2e/photos.mjs';
import { DEFAULTS, type GearEntry, type Settings } from '../store/settings';
import { gearForPrompt } from '../ai/gear';
import { gearWords, lensKey } from './gear';
import { mailFixture, type MailFixture } from './testing/fixture';

// The real SQLite fixture is slow to open on a busy machine.
vi.setConfig({ testTimeout: 30000 });

let fx: MailFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
});

const withGear = (gear: Partial<GearEntry>[]) => ({ ...DEFAULTS, gear }) as unknown as Settings;

describe('the kit block and gear words', () => {
  it('lists kinds in order and notes what is missing on one line', () => {
    const block = gearForPrompt(withGear([{ kind: 'lens', name: 'Sony FE 35mm F1.8' }, { kind: 'body', name: 'Sony A7 IV' }, { kind: 'other', name: ' ' }]));
    expect(block.split('\n').slice(0, 4)).toEqual([
      "SENDER'S KIT (private, for planning only):",
      '- Camera body: Sony A7 IV',
      '- Lens: Sony FE 35mm F1.8',
      '- no lighting kit listed, so plan for available light; no drone',
    ]);
    expect(gearForPrompt(withGear([{ kind: 'lighting', name: '' }]))).toBe('');
    expect(gearWords(withGear([{ kind: 'body', name: 'Sony A7 IV' }, { kind: 'lighting', name: 'Godox AD200 Pro' }]))).toEqual(['sony', 'ad200', 'godox']);
  });

  it('merges the ways one lens is written', () => {
    expect(lensKey('EF24-70mm f/2.8L II USM')).toBe(lensKey('24.0-70.0 mm f/2.8'));
    expect(lensKey('24.0-70.0 mm f/2.8')).toBe('24-70mm f2.8');
    expect(lensKey('Some Odd Lens')).toBe('someoddlens');
  });
});

describe('gearFromPhotos', () => {
  const GALLERY = 'https://studio.test/portfolio/events/';
  const page = (n: number) => Array.from({ length: n }, (_, i) => `<img src="p${i}-1200x800.jpg">`).join('');

  it('reads only the first bytes of each photo, even from a host that ignores Range', async () => {
    fx = await mailFixture({ settings: { styleUrls: [GALLERY, 'https://other.test/broken/'], gear: [{ id: 'g1', kind: 'body', name: 'Canon EOS R6', source: 'photos', shots: 1 }] } });
    fx.http.on('GET', GALLERY, { body: page(20) });
    fx.http.on('GET', 'https://other.test/broken/', { status: 500, body: 'no' });
    const photos: Record<number, Uint8Array> = {
      0: exifJpeg({ model: 'ILCE-7M3', lens: 'FE 24-70mm F2.8 GM', little: true, size: 1_000_000 }),
      1: exifJpeg({ model: 'ILCE-7M3', lens: '24.0-70.0 mm f/2.8', little: false }),
      2: exifJpeg({ model: 'Canon EOS R6', lens: '----' }),
      3: exifJpeg({ model: 'Canon EOS R6', lens: 'RF50mm F1.8 STM' }),
    };
    fx.http.on('GET', /p\d+-1200x800\.jpg$/, (r) => {
      const i = Number(/p(\d+)-/.exec(r.url)![1]);
      return { body: photos[i] ?? new Uint8Array([0xff, 0xd8, 0xff, 0xd9]), chunkSize: 65536 };
    });
    const seen: [number, number][] = [];
    const r = await fx.mail.gearFromPhotos((done, total) => seen.push([done, total]));

    const reads = fx.http.requests.filter((q) => q.url.includes('-1200x800'));
    expect(reads).toHaveLength(15);
    expect(new Set(reads.map((q) => q.headers.range))).toEqual(new Set(['bytes=0-196607']));
    expect(reads[0].cancelled).toBe(true);
    expect(fx.http.openBodies()).toBe(0);
    expect(seen.at(-1)).toEqual([15, 15]);
    expect(r).toEqual({ added: ['Sony A7M3', 'FE 24-70mm F2.8 GM', 'RF50mm F1.8 STM'], photos: 4 });
    const gear = (await fx.setting('gear')) as GearEntry[];
    expect(gear.map((g) => [g.kind, g.name, g.source, g.shots])).toEqual([
      ['body', 'Canon EOS R6', 'photos', 2],
      ['body', 'Sony A7M3', 'photos', 2],
      ['lens', 'FE 24-70mm F2.8 GM', 'photos', 2],
      ['lens', 'RF50mm F1.8 STM', 'photos', 1],
    ]);
  });

  it('refuses without a gallery link', async () => {
    fx = await mailFixture();
    await expect(fx.mail.gearFromPhotos()).rejects.toThrow('Add a gallery link first, so there are photos to read.');
  });
});
