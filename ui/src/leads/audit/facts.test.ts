import { afterEach, describe, expect, it } from 'vitest';
import type { ServicesOptions } from '../../testing/services';
import { auditFixture, type AuditFixture } from '../testing/audit';
import { jpegOf, pngOf, webpOf } from '../testing/images';

const SITE = 'https://www.harborgrill.com/';
const PAGESPEED = /^https:\/\/www\.googleapis\.com\/pagespeedonline\/v5\/runPagespeed\?/;
const SPEED_KEY = 'AIzaTest000000000000fakespeedkey';
const GOOGLE_KEY = 'AIzaTest000000000000fakeplaceskey';

let af: AuditFixture | null = null;
afterEach(() => {
  af?.dispose();
  af = null;
});

async function setup(options: ServicesOptions = {}) {
  af = await auditFixture(options);
  const facts = await import('./facts');
  const images = await import('./images');
  const { rowToLead } = await import('../store');
  return { ...af, facts, images, rowToLead };
}

const page = (html: string, extra: Record<string, unknown> = {}) => ({ headers: { 'content-type': 'text/html' }, body: html, ...extra });

const WIX = `<html><head><title> Harbor Grill </title><meta content=" Fresh fish, every day " name="description">
<link rel="shortcut icon" href="/favicon.ico">
<link href="https://fonts.googleapis.com/css2?family=Playfair+Display:wght@400;700&amp;family=Lato&amp;display=swap" rel="stylesheet">
<style>body{font-family:"Open Sans", sans-serif;color:#AABBCC} h1{font-family: inherit; background:#aabbcc} p{font-family: var(--body)} .a{color:#123456}</style>
<script>var _wixCssImports = []; var hidden = "script text";</script></head>
<body><img src="/media/harbor-logo.svg" alt="Harbor Grill"> <p>Fish&nbsp;&amp;&nbsp;chips, it&#39;s here.</p>
© 2019–2024 Harbor Grill. <a href="mailto:Ann%40HarborGrill.com?subject=Hi">Mail</a> Info@harborgrill.com sprite@2x.png errors@sentry.io you@example.com
<a href="https://www.instagram.com/harborgrill/">IG</a></body></html>`;

const GENERATOR = `<html><head><meta name="generator" content="Hugo 0.120"></head><body><svg class="site-logo"></svg> Copyright 2021 Shop</body></html>`;

const PLAIN_WP = `<html><body><link rel="stylesheet" href="/wp-content/themes/x.css"><img class="logo" src="/logo.png" width="200" height="90">copyright 2016-2018</body></html>`;

describe('site facts from the page', () => {
  it.each([
    [
      'a Wix page',
      WIX,
      {
        platform: 'Wix',
        hasFavicon: true,
        copyrightYear: 2024,
        logoFound: true,
        logoIsSvg: true,
        fontFamilies: ['Playfair Display', 'Lato', 'Open Sans'],
        colorCount: 2,
        emails: ['ann@harborgrill.com', 'info@harborgrill.com'],
        title: 'Harbor Grill',
        metaDescription: 'Fresh fish, every day',
        socials: { instagram: 'https://www.instagram.com/harborgrill' },
      },
    ],
    ['a generator tag and an svg logo', GENERATOR, { platform: 'Hugo 0.120', copyrightYear: 2021, logoFound: true, logoIsSvg: true, hasFavicon: false, emails: ['shop@harborgrill.com'] }],
    ['WordPress with an image logo', PLAIN_WP, { platform: 'WordPress', copyrightYear: 2018, logoFound: true, logoIsSvg: false, fontFamilies: [], emails: [] }],
    ['a page with none of it', '<p>Hello</p>', { platform: null, copyrightYear: null, logoFound: false, logoIsSvg: null, colorCount: 0, title: '' }],
  ])('%s', async (_name, html, expected) => {
    const { facts, http } = await setup();
    http.on('GET', SITE, page(html));
    http.on('GET', 'https://www.harborgrill.com/contact', html === GENERATOR ? page('Write to <a href="mailto:shop@harborgrill.com">us</a>') : page('nothing', { status: 404 }));
    const got = await facts.collectSiteFacts('www.harborgrill.com/');
    expect(got).toMatchObject({ requestedUrl: SITE, finalUrl: SITE, reachable: true, https: true, status: 200, ...expected });
    // Only a page without addresses asks for its contact page.
    expect(http.requestsTo('GET', 'https://www.harborgrill.com/contact').length).toBe(html === WIX ? 0 : 1);
  });

  it('keeps the visible words only', async () => {
    const { facts, http } = await setup();
    http.on('GET', SITE, page(WIX));
    const { text } = await facts.collectSiteFacts(SITE);
    expect(text).toContain("Fish & chips, it's here.");
    expect(text).not.toContain('script text');
    expect(text).not.toContain('font-family');
  });

  it('still gives facts for a site that answers 403, and empty ones for one that cannot be reached', async () => {
    const { facts, http } = await setup();
    http.on('GET', SITE, page('<title>Forbidden</title>', { status: 403 }));
    http.on('GET', 'https://www.harborgrill.com/contact', page('', { status: 403 }));
    expect(await facts.collectSiteFacts(SITE)).toMatchObject({ reachable: false, status: 403, title: 'Forbidden', finalUrl: SITE });
    expect(await facts.collectSiteFacts('http://gone.example.net')).toMatchObject({
      requestedUrl: 'http://gone.example.net',
      reachable: false,
      https: false,
      status: null,
      finalUrl: null,
      emails: [],
    });
  });
});

describe('photo facts', () => {
  const PHOTOS = `<html><head><meta property="og:image" content="/images/hero.jpg?w=2000&amp;h=1000"></head><body>
<img src="/img/tiny.jpg" width="50" height="50">
<img class="site-logo" src="/img/brand.png" width="300" height="100">
<img srcset="/img/room-800.jpg 800w, /img/room-1600.jpg 1600w" src="/img/room-400.jpg" alt="The room">
<img srcset="/img/bar.jpg 1x, /img/bar@2x.jpg 2x" alt="">
<img data-src="/img/DSC_01234.jpg">
<img src="/icons/cart.png">
<img src="data:image/png;base64,AAAA">
<img src="/img/anim.gif">
<div style="background-image: url('/img/patio.webp')"></div>
<img src="https://images.unsplash.com/photo-1500.jpg" alt="x">
<a href="/our-gallery">Gallery</a></body></html>`;

  it('measures the first six candidates from their headers, skips a 20,000 × 20,000 PNG undecoded and cuts an oversized body', async () => {
    const { facts, http, decoder, rowToLead } = await setup({ settings: { useGooglePlaces: true }, secrets: { google_api_key: GOOGLE_KEY } });
    const img = (path: string, bytes: Uint8Array, type = 'image/jpeg') =>
      http.on('GET', `https://www.harborgrill.com${path}`, { headers: { 'content-type': type }, body: bytes, chunkSize: 1_000_000 });
    http.on('GET', SITE, page(PHOTOS));
    http.on('GET', 'https://www.harborgrill.com/images/hero.jpg?w=2000&h=1000', { headers: { 'content-type': 'image/jpeg' }, body: jpegOf(2400, 1600) });
    img('/img/room-1600.jpg', pngOf(1600, 900), 'image/png');
    img('/img/bar@2x.jpg', webpOf(800, 600), 'image/webp');
    img('/img/DSC_01234.jpg', pngOf(20000, 20000), 'image/png');
    http.on('GET', 'https://images.unsplash.com/photo-1500.jpg', { headers: { 'content-type': 'image/jpeg' }, body: jpegOf(200, 150) });
    img('/img/patio.webp', webpOf(3000, 2000, 25_000_100), 'image/webp');
    http.on('GET', 'https://places.googleapis.com/v1/places/ChIJ123', {
      body: {
        photos: [
          { authorAttributions: [{ displayName: 'Harbor Grill' }] },
          { authorAttributions: [{ displayName: 'HARBOR GRILL NJ' }] },
          { authorAttributions: [{ displayName: 'Joe' }] },
          { authorAttributions: [{ displayName: 'Har' }] },
        ],
      },
    });

    const lead = rowToLead({ id: 'L1', name: 'Harbor Grill', place_id: 'ChIJ123' });
    const got = await facts.collectSiteFacts(SITE, lead);
    expect(got.photos).toEqual({
      imageCount: 6,
      stockSources: ['Unsplash'],
      measuredCount: 3,
      lowResCount: 1,
      maxLongSide: 2400,
      cameraFileNames: 1,
      missingAlt: 2,
      hasGallery: true,
      listingPhotoCount: 4,
      listingOwnerPhotoCount: 2,
    });
    expect(decoder.calls).toEqual([
      { type: 'image/jpeg', width: 2400, height: 1600 },
      { type: 'image/png', width: 1600, height: 900 },
      { type: 'image/webp', width: 800, height: 600 },
    ]);
    expect(got.sampleImages).toHaveLength(3);
    const asked = http.requests.map((r) => r.url);
    for (const never of ['/img/tiny.jpg', '/img/brand.png', '/icons/cart.png', '/img/anim.gif']) {
      expect(asked.some((u) => u.includes(never))).toBe(false);
    }
    expect(http.requestsTo('GET', 'https://www.harborgrill.com/img/patio.webp')[0].cancelled).toBe(true);
    expect(http.requestsTo('GET', 'https://places.googleapis.com/v1/places/ChIJ123')[0].headers).toMatchObject({
      'x-goog-api-key': GOOGLE_KEY,
      'x-goog-fieldmask': 'photos',
    });
  });

  it.each([
    ['PNG', pngOf(640, 480), { width: 640, height: 480 }],
    ['JPEG', jpegOf(4032, 3024), { width: 4032, height: 3024 }],
    ['WebP', webpOf(1920, 1080), { width: 1920, height: 1080 }],
    ['text', new TextEncoder().encode('<html>not an image at all</html>'), null],
  ])('reads the size of a %s header', async (_name, bytes, size) => {
    const { images } = await setup();
    expect(images.imageSize(bytes)).toEqual(size);
  });
});

describe('PageSpeed', () => {
  const speed = (score: number) => ({
    body: { lighthouseResult: { categories: { performance: { score } }, audits: { 'final-screenshot': { details: { data: 'data:image/jpeg;base64,U0hPVA==' } } } } },
  });

  it.each([
    ['429 with the key, then success without one', 429, true, null],
    ['429 with the key and without', 429, false, "Google's shared free quota for screenshots is used up. Add a free PageSpeed key in Settings → Integrations."],
    ['500 with the key, then success without one', 500, true, null],
  ])('%s', async (_name, status, recovers, problem) => {
    const { facts, http } = await setup({ secrets: { pagespeed_api_key: SPEED_KEY } });
    http.on('GET', PAGESPEED, (req) => (new URL(req.url).searchParams.has('key') || !recovers ? { status, body: {} } : speed(0.874)));
    const result = await facts.pageSpeed(SITE, 'mobile');
    expect(result).toEqual(recovers ? { score: 87, screenshot: 'data:image/jpeg;base64,U0hPVA==' } : { score: null, screenshot: null });
    expect(facts.pageSpeedProblem).toBe(problem);
    const [first, second] = http.requestsTo('GET', PAGESPEED).map((r) => Object.fromEntries(new URL(r.url).searchParams));
    expect(first).toEqual({ url: SITE, strategy: 'mobile', category: 'performance', key: SPEED_KEY });
    expect(second).toEqual({ url: SITE, strategy: 'mobile', category: 'performance' });
  });

  it('names the key in the problem and the limit hit by the key', async () => {
    const { facts, http } = await setup({ secrets: { pagespeed_api_key: SPEED_KEY } });
    let status = 429;
    http.on('GET', PAGESPEED, (req) => (new URL(req.url).searchParams.has('key') ? { status, body: {} } : { fail: 'offline' }));
    await facts.pageSpeed(SITE, 'desktop');
    expect(facts.pageSpeedProblem).toBe('Your PageSpeed key hit its daily limit.');
    status = 503;
    await facts.pageSpeed(SITE, 'desktop');
    expect(facts.pageSpeedProblem).toBe('Google PageSpeed answered 503 with your key.');
  });
});
