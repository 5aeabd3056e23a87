import { afterEach, describe, expect, it, vi } from 'vitest';
import { exifJpeg } from '../../../tests/e2e/photos.mjs';
import { galleryImages, pageTitle, readExif } from './portfolio';
import { mailFixture, type MailFixture } from './testing/fixture';

// The real SQLite fixture is slow to open on a busy machine.
vi.setConfig({ testTimeout: 30000 });

let fx: MailFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
});

const PAGE = 'https://studio.test/portfolio/events/';

describe('galleryImages', () => {
  it('keeps the best-sized copy of each photo, in first-seen order', () => {
    const html = `
      <img src="/wp-content/uploads/photo-300x200.jpg" srcset="/wp-content/uploads/photo-1024x683.jpg 1024w, /wp-content/uploads/photo-scaled.jpg 2560w">
      <a href="crowd.JPG?ver=2"><img data-src="crowd-150x150.jpg"></a>
      <div style="" data-bg='https://i2.wp.com/cdn.test/a/night.webp?resize=300'></div>
      <script>var g = {"full":"https:\\/\\/cdn.test\\/big\\/stage-2400x1600.png"};</script>
      <img src="/wp-content/themes/x/hero.jpg"><img src="/img/site-logo.png"><img src="data:image/png;base64,AAAA">
      <img src="/img/spacer.gif"><a href="/about/">About</a><img src="/a.jpg?x=1&amp;w=900">`;
    expect(galleryImages(html, PAGE)).toEqual([
      'https://studio.test/wp-content/uploads/photo-1024x683.jpg',
      'https://studio.test/portfolio/events/crowd.JPG?ver=2',
      'https://cdn.test/a/night.webp',
      'https://studio.test/a.jpg?x=1&w=900',
      'https://cdn.test/big/stage-2400x1600.png',
    ]);
  });
});

describe('pageTitle', () => {
  it.each([
    ['<title>Event &amp; Nightlife | Kestrun Photo</title>', 'Event & Nightlife'],
    ['<title> Weddings \u2013 Studio </title><h1>Other</h1>', 'Weddings'],
    ['<title></title><h1>Portraits <em>2024</em></h1>', 'Portraits 2024'],
    ['<p>nothing</p>', 'fallback'],
  ])('%s', (html, title) => expect(pageTitle(html, 'fallback')).toBe(title));
});

describe('readExif', () => {
  const data = { model: 'NIKON Z 6_2', lens: 'NIKKOR Z 35mm f/1.8 S', fNumber: 1.8, focal: 35, iso: 3200 };
  it.each([
    ['little-endian', true],
    ['big-endian', false],
  ])('reads %s camera data', (_n, little) => {
    expect(readExif(exifJpeg({ ...data, little }))).toEqual(data);
  });

  it('gives nothing for a PNG, a JPEG without Exif or a cut-off block', () => {
    expect(readExif(new Uint8Array([0x89, 0x50, 0x4e, 0x47]))).toEqual({});
    expect(readExif(new Uint8Array([0xff, 0xd8, 0xff, 0xdb, 0x00, 0x04, 0, 0, 0xff, 0xd9]))).toEqual({});
    expect(readExif(exifJpeg(data).subarray(0, 60))).toEqual({});
  });
});

describe('buildShootingStyle', () => {
  // Images too small to use are fetched and set aside, so what was fetched shows each gallery's share.
  it.each([
    [6, 26],
    [20, 8],
  ])('gives each of %i galleries %i photos, then refuses when none could be loaded', async (galleries, each) => {
    const links = Array.from({ length: galleries }, (_, g) => `https://studio.test/g${g}/`);
    fx = await mailFixture({ settings: { styleUrls: links } });
    for (const link of links) {
      const imgs = Array.from({ length: 45 }, (_, i) => `<img src="shot${i}-1200x800.jpg">`).join('');
      fx.http.on('GET', link, { body: `<title>Gallery</title>${imgs}` });
    }
    fx.http.on('GET', /shot\d+-1200x800\.jpg$/, { body: 'tiny' });
    await expect(fx.mail.buildShootingStyle()).rejects.toThrow("The photos on those pages couldn't be loaded. Check the links open in a browser.");
    for (const link of links) expect(fx.http.requests.filter((r) => r.url.startsWith(`${link}shot`))).toHaveLength(each);
    expect(fx.claudeRequests()).toHaveLength(0);
  });

  it('refuses without links and when the pages show no photos', async () => {
    fx = await mailFixture();
    await expect(fx.mail.buildShootingStyle()).rejects.toThrow('Add at least one gallery link first.');
    await fx.store.settings.saveSettings({ styleUrls: ['studio.test/menu'] });
    fx.http.on('GET', 'https://studio.test/menu', { body: '<a href="/x">x</a>' });
    await expect(fx.mail.buildShootingStyle()).rejects.toThrow(/^No photos turned up on those pages\./);
    expect(await fx.setting('voiceStyle')).toBeUndefined();
  });
});
