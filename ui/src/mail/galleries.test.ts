import { afterEach, describe, expect, it, vi } from 'vitest';
import { mailFixture, type MailFixture } from './testing/fixture';
import type { GalleryIndexEntry } from '../store/settings';
import { galleryLabel } from '../kit/galleryNames';

// The real SQLite fixture is slow to open on a busy machine.
vi.setConfig({ testTimeout: 30000 });

let fx: MailFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
});

const photos = (n: number, prefix = 'p') => Array.from({ length: n }, (_, i) => `<img src="${prefix}${i}.jpg" alt="Crowd at the bar ${i}">`).join('');
const links = (...hrefs: string[]) => hrefs.map((h) => `<a href="${h}">x</a>`).join('');
const LONG_TITLE = 'Event and Nightlife Photography in Denver and Boulder by Kestr';

describe('scanGalleries', () => {
  it('finds sibling galleries one segment below a parent page and labels every gallery', async () => {
    const known = 'https://studio.test/photo-showcase/event-nightlife/';
    fx = await mailFixture({ settings: { styleUrls: [known] } });
    fx.http
      .on('GET', 'https://studio.test/photo-showcase/', {
        body: links('portraits/', '/photo-showcase/portraits/2024/', 'event-nightlife/#top', '/about/', 'https://elsewhere.test/photo-showcase/x/'),
      })
      .on('GET', 'https://studio.test/', { body: links('/photo-showcase/food/?ref=home') })
      .on('GET', 'https://studio.test/photo-showcase/portraits/', { body: `<title>Portraits | Studio</title>${photos(5)}` })
      .on('GET', 'https://studio.test/photo-showcase/food/', { body: photos(3) })
      .on('GET', known, { body: `<title>${LONG_TITLE}</title>${photos(4)}` });
    fx.claude({
      galleries: [
        { url: 'https://studio.test/photo-showcase/event-nightlife', label: 'Event and Nightlife', fits: ' clubs, bars, launch parties ' },
        { url: 'https://studio.test/photo-showcase/portraits/', label: 'portrait', fits: 'headshots' },
        { url: 'https://studio.test/unknown/', label: 'nothing', fits: '' },
      ],
    });
    const r = await fx.mail.scanGalleries();

    expect(r).toEqual({ added: ['https://studio.test/photo-showcase/portraits/'], described: 2 });
    expect(fx.http.requestsTo('GET', 'https://studio.test/photo-showcase/portraits/2024/')).toHaveLength(0);
    expect(await fx.setting('styleUrls')).toEqual([known, 'https://studio.test/photo-showcase/portraits/']);
    expect(await fx.setting('galleryIndex')).toEqual([
      { url: known, label: 'event & nightlife', title: 'Event and Nightlife', fits: 'clubs, bars, launch parties', photos: 4 },
      { url: 'https://studio.test/photo-showcase/portraits/', label: 'Portraits', title: 'Portraits', fits: 'headshots', photos: 5 },
    ]);
    expect(String(await fx.setting('galleryScanAt'))).toMatch(/^\d{4}-\d\d-\d\dT/);
    const [ask] = fx.claudeRequests();
    expect([ask.model, ask.max_tokens]).toEqual(['claude-haiku-5-5', 1500]);
    expect(String(ask.messages[0].content)).toContain('Image descriptions: Crowd at the bar 0; Crowd at the bar 1');
    expect(await fx.usageKinds()).toEqual(['gallery-index']);
  });

  it('on a site whose galleries sit at the root, takes only gallery-like folders', async () => {
    fx = await mailFixture({ settings: { styleUrls: ['https://site.test/weddings'] } });
    fx.http
      .on('GET', 'https://site.test/', { body: links('/portfolio/events/', '/work/a/b/', '/blog/', '/about/team/', '/galleries/food') })
      .on('GET', /^https:\/\/site\.test\/.+/, { body: `<title>Some gallery</title>${photos(6)}` });
    fx.claude({ galleries: [] });
    const r = await fx.mail.scanGalleries();
    expect(r.added).toEqual(['https://site.test/portfolio/events/', 'https://site.test/galleries/food/']);
    expect(fx.http.requestsTo('GET', 'https://site.test/blog/')).toHaveLength(0);
  });

  it('skips a scan within 7 days unless forced or an entry lacks its title', async () => {
    const entry: GalleryIndexEntry = { url: 'https://s.test/g/a/', label: 'a', title: 'A', fits: '', photos: 4 };
    const recent = new Date(Date.now() - 3 * 24 * 3600 * 1000).toISOString();
    fx = await mailFixture({ settings: { styleUrls: [entry.url], galleryIndex: [entry], galleryScanAt: recent } });
    fx.http.on('GET', /^https:\/\/s\.test\//, { body: photos(4) });
    fx.claude({ galleries: [{ url: entry.url, label: 'a gallery', fits: 'x' }] });
    expect(await fx.mail.scanGalleries()).toEqual({ added: [], described: 0 });
    expect(fx.http.requests).toHaveLength(0);

    expect((await fx.mail.scanGalleries({ force: true })).described).toBe(1);
    await fx.store.settings.saveSettings({ galleryIndex: [{ ...entry, title: '' }], galleryScanAt: new Date().toISOString() });
    const before = fx.http.requests.length;
    await fx.mail.scanGalleries();
    expect(fx.http.requests.length).toBeGreaterThan(before);
  });
});

describe('pickGallery and labels', () => {
  const lead = {
    name: 'The Barn',
    industry: 'Venue',
    event: { type: 'wedding', venue: 'The Barn' } as never,
    audit: { shootIdea: 'First dance under the lights' },
  };

  it.each([
    ['an address among the links', 'https://s.test/weddings', 'https://s.test/weddings/'],
    ['an address that is not a link', 'https://s.test/invented/', ''],
    ['null', null, ''],
  ])('answering %s gives the matching link or ""', async (_n, answer, expected) => {
    fx = await mailFixture({ settings: { styleUrls: ['https://s.test/weddings/', 'https://s.test/food/'] } });
    fx.claude({ url: answer });
    const s = await fx.store.settings.loadSettings();
    expect(await fx.mail.pickGallery(lead, s)).toBe(expected);
    const [ask] = fx.claudeRequests();
    expect([ask.model, ask.max_tokens]).toEqual(['claude-haiku-5-5', 200]);
    expect(String(ask.messages[0].content)).toBe(
      'Lead: The Barn\nKind: wedding event at The Barn\nShoot idea: First dance under the lights\nGALLERIES:\n- weddings: https://s.test/weddings/\n- food: https://s.test/food/',
    );
  });

  it('labels from the index, else from the address', async () => {
    fx = await mailFixture();
    const s = await fx.store.settings.saveSettings({
      styleUrls: ['https://s.test/food-and-drink/', 'https://s.test/x/'],
      galleryIndex: [{ url: 'https://s.test/x', label: 'bars AND clubs', title: 'X', fits: '', photos: 4 }],
    });
    expect(galleryLabel('https://s.test/food-and-drink/', s)).toBe('food & drink');
    expect(galleryLabel('https://s.test/x/', s)).toBe('bars & clubs');
    expect(fx.mail.galleryLines(s)).toEqual(['- food and drink: https://s.test/food-and-drink/', '- bars AND clubs: https://s.test/x/']);
    expect(await fx.mail.pickGallery(lead, { ...s, styleUrls: [] })).toBe('');
  });
});

describe('galleryUpkeep', () => {
  it('fills gear once, and leaves the back-fill flag unset while it cannot publish', async () => {
    const gallery = 'https://s.test/g/events/';
    fx = await mailFixture({ settings: { styleUrls: [gallery] } });
    fx.http.on('GET', /^https:\/\/s\.test\//, { body: `<title>Events</title>${photos(4)}` });
    fx.claude({ galleries: [{ url: gallery, label: 'events', fits: 'parties' }] });
    const photoReads = () => fx!.http.requests.filter((r) => r.headers.range).length;

    expect(await fx.mail.galleryUpkeep()).toEqual({ added: 0, gear: 0, backfilled: 0 });
    expect(photoReads()).toBe(4);
    expect(await fx.setting('gearFilled')).toBe(1);
    expect(await fx.setting('galleryBackfill')).toBeUndefined();

    await fx.mail.galleryUpkeep();
    expect(photoReads()).toBe(4);
    expect(fx.claudeRequests()).toHaveLength(1);
  });

  it('does nothing without gallery links', async () => {
    fx = await mailFixture();
    expect(await fx.mail.galleryUpkeep()).toEqual({ added: 0, gear: 0, backfilled: 0 });
    expect(await fx.setting('gearFilled')).toBeUndefined();
  });
});
