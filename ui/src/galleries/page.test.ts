// @vitest-environment happy-dom
// The client's gallery page run in happy-dom, and the records it sends back, on the real SQLite.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { clientsFixture, type ClientsFixture } from '../clients/testing/fixture';
import type { Gallery, GalleryPhoto } from './records';

let fx: ClientsFixture;
let g: typeof import('./index');
let settings: import('../store').Settings;

beforeEach(async () => {
  fx = await clientsFixture();
  g = await import('./index');
  settings = await (await import('../store/settings')).loadSettings();
});
afterEach(() => fx.fake.dispose());

const gallery = (more: Partial<Gallery> = {}): Gallery => ({
  id: 'G', projectId: 'P', slug: 'slug1', title: 'Spring gala', status: 'published', downloads: 'full', message: '',
  expiresAt: null, url: '', sourceFolder: '', createdAt: '', publishedAt: null, unlockPending: false, lock: 'auto',
  variant: 'clean:abc:p1600t1200', zip: '', ...more,
});
const photo = (id: string, w: number | null, h: number | null, name = `${id}.jpeg`): GalleryPhoto => ({
  id, galleryId: 'G', fileName: name, localPath: `/x/${name}`, width: w, height: h, uploaded: true, favorites: 0, sort: 0, srcSig: '1:2',
});
const six = [photo('a', 1600, 1067), photo('b', 1067, 1600), photo('c', null, null), photo('d', 1600, 1600), photo('e', 1600, 900), photo('f', 900, 1600)];

type Posted = { url: string; body: { s: string; k: string; d: Record<string, unknown> } };

/** Runs the page's script in this window; answers what it posted. */
function open(html: string, width = 1400): Posted[] {
  const posted: Posted[] = [];
  Object.defineProperty(window, 'innerWidth', { value: width, configurable: true });
  (globalThis as { fetch: unknown }).fetch = (url: string, init: { body: string }) => {
    posted.push({ url, body: JSON.parse(init.body) });
    return Promise.resolve({ ok: true });
  };
  const body = html.slice(html.indexOf('<body'), html.lastIndexOf('</body>'));
  const scripts = [...body.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  document.body.innerHTML = body.replace(/<script>[\s\S]*?<\/script>/g, '').replace(/^<body[^>]*>/, '');
  new Function(scripts.join('\n'))();
  return posted;
}
const $ = (id: string) => document.getElementById(id)!;
/** The photos of each column, top to bottom, from where the page put them. */
function columns(): string[] {
  const figs = [...document.querySelectorAll('#grid figure')] as HTMLElement[];
  const out: string[] = [];
  for (const f of figs.filter((f) => !f.hidden)) out[Number(f.style.gridColumn) - 1] = (out[Number(f.style.gridColumn) - 1] ?? '') + f.dataset.id;
  return out;
}

describe('galleryHtml', () => {
  beforeEach(() => {
    sessionStorage.clear();
    localStorage.clear();
  });

  it('lays photos out in 1, 2 or 4 columns by window width, shortest column first', () => {
    const html = g.galleryHtml(settings, gallery(), six, 'https://h/p/', { locked: false, dueCents: 0 });
    open(html, 600);
    expect(columns()).toEqual(['abcdef']);
    open(html, 900);
    expect(columns()).toEqual(['acd', 'bef']);
    open(html, 1400);
    // c (3 × 2) is a hair shorter than a (1600 × 1067), so e goes under c.
    expect(columns()).toEqual(['af', 'b', 'ce', 'd']);
    // The page keeps them in photo order, so Tab goes along the rows, not down each column.
    expect([...document.querySelectorAll('#grid button')].map((b) => `${(b.closest('figure') as HTMLElement).dataset.id}${b.className === 'gopen' ? '' : '♡'}`).join(' ')).toBe('a a♡ b b♡ c c♡ d d♡ e e♡ f f♡');
    // An unknown size is laid out as 3 × 2.
    expect((document.querySelector('[data-id=c] div') as HTMLElement).style.paddingTop).toMatch(/^66\.66/);
  });

  it('the lightbox wraps and downloads the full size; hearts post on and off and count', async () => {
    const posted = open(g.galleryHtml(settings, gallery(), six, 'https://h/p/', { locked: false, dueCents: 0 }));
    expect(posted.map((p) => [p.url, p.body.k, p.body.d])).toEqual([['../../_studio/c.php', 'view', { t: 'gallery' }]]);
    (document.querySelector('[data-id=a] img') as HTMLElement).click();
    $('lbprev').click();
    expect($('lbimg').getAttribute('src')).toBe('l-f.jpg?v=abc' + g.signatureOf('1:2').slice(0, 6));
    expect($('lbdl').getAttribute('href')).toMatch(/^f-f\.jpg/);
    expect($('lbdl').getAttribute('download')).toBe('f.jpg');
    $('lbnext').click();
    $('lbfav').click();
    expect($('lbfav').textContent).toBe('♥ Favorite');
    expect($('favn').textContent).toBe('1 favorite');
    expect($('favs').hidden).toBe(false);
    (document.querySelector('[data-id=a] .gheart') as HTMLElement).click();
    expect(posted.slice(1).map((p) => p.body.d)).toEqual([{ id: 'a', on: true }, { id: 'a', on: false }]);
    expect($('favn').textContent).toBe('0 favorites');
    expect(JSON.parse(localStorage.getItem('fslug1')!)).toEqual({ a: false });
  });

  it.each([
    ['open', { locked: false, dueCents: 0 }],
    ['locked', { locked: true, dueCents: 50000 }],
  ])('by keyboard (%s): each photo is a named button, hearts say whose they are, focus goes into the lightbox and back', (_, lock) => {
    open(g.galleryHtml(settings, gallery(), six, 'https://h/p/', lock));
    const opener = document.querySelector('[data-id=b] .gopen') as HTMLButtonElement;
    expect(opener.tagName).toBe('BUTTON');
    for (const b of document.querySelectorAll('.gopen')) expect(b.getAttribute('aria-label')).toBe(`Open ${(b.closest('figure') as HTMLElement).dataset.id}.jpg`);
    const heart = document.querySelector('[data-id=b] .gheart') as HTMLButtonElement;
    expect([heart.getAttribute('aria-label'), heart.getAttribute('aria-pressed')]).toEqual(['Favorite b.jpg', 'false']);
    heart.click();
    expect(heart.getAttribute('aria-pressed')).toBe('true');
    opener.focus();
    opener.click();
    expect($('lb').hidden).toBe(false);
    expect(document.activeElement).toBe($('lbclose'));
    expect($('lbimg').getAttribute('alt')).toBe('b.jpg');
    expect($('lbfav').getAttribute('aria-pressed')).toBe('true');
    // Tab stays inside the lightbox: from its last button to its first.
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true }));
    expect(document.activeElement).toBe($('lbprev'));
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect($('lb').hidden).toBe(true);
    expect(document.activeElement).toBe(opener);
  });

  it('a locked gallery shows the proof note, no downloads; an expired one only the closed sentence', () => {
    const locked = g.galleryHtml(settings, gallery({ zip: '{"sig":"x","bytes":5,"v":"1"}' }), six, 'https://h/p/', { locked: true, dueCents: 50000 });
    expect(locked).toContain('as soon as the balance of $500 is paid.');
    expect(locked).toContain('Pay the balance');
    expect(locked).not.toContain('Download all');
    open(locked);
    (document.querySelector('[data-id=a] img') as HTMLElement).click();
    expect($('lbdl').hidden).toBe(true);
    const byHand = g.galleryHtml(settings, gallery({ lock: 'locked' }), six, 'https://h/p/', { locked: true, dueCents: 0 });
    expect(byHand).toContain('as soon as the balance is paid.');

    const posted = open(g.galleryHtml(settings, gallery({ expiresAt: '2020-01-01T00:00:00Z' }), six, 'https://h/p/', { locked: false, dueCents: 0 }));
    expect($('grid').textContent).toBe('This gallery has closed. Reply to my email if you need the photos again.');
    expect(posted).toEqual([]);
  });

  it('shows Download all only with a recorded zip; names holding </script> stay inside the script', () => {
    const paid = { locked: false, dueCents: 0 };
    expect(g.galleryHtml(settings, gallery(), six, 'u', paid)).not.toContain('Download all');
    const html = g.galleryHtml(settings, gallery({ title: 'A/B', zip: '{"sig":"x","bytes":1234567890,"v":"k1"}' }), [photo('a', 2, 1, '</script><b>x.jpg')], 'u', paid);
    expect(html).toContain('All 1 at full resolution in one zip (1.2 GB).');
    expect(html).toContain('href="photos.zip?v=k1" download="A-B.zip"');
    expect(html.match(/<\/script>/g)).toHaveLength(1);
    expect(html).toContain('\\u003c/script>\\u003cb>x.jpg');
  });

  it.each([
    [1_234_567_890, '1.2 GB'],
    [400_000, '1 MB'],
    [12_600_000, '13 MB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(g.sizeText(bytes)).toBe(text);
  });
});

describe('records from the page', () => {
  async function seeded() {
    const c = await fx.clients.createClient({ name: 'Ada', email: 'a@example.com' });
    const p = await fx.clients.createProject({ clientId: c.id, title: 'Spring gala', status: 'inquiry' });
    const id = await g.createGallery(p.id, 'Spring gala');
    const slug = (await g.getGallery(id))!.slug;
    await fx.put('gallery_photos', { id: 'ph1', gallery_id: id, file_name: 'a.jpg', local_path: '/x/a.jpg', favorites: 0 });
    return { id, slug, projectId: p.id };
  }
  const event = (s: string, k: string, d: Record<string, unknown>) => ({ at: '2026-01-01T00:00:00Z', s, k, d });
  const favs = async (id: string) => (await g.galleryPhotos(id))[0].favorites;

  it('hearts count up and down, never below 0; unknown galleries and photos and odd ids change nothing', async () => {
    const x = await seeded();
    await g.handleFav(event(x.slug, 'fav', { id: 'ph1', on: false }));
    expect(await favs(x.id)).toBe(0);
    await g.handleFav(event(x.slug, 'fav', { id: 'ph1', on: true }));
    // An unknown gallery may still be on its way by sync: the line is kept for the next read.
    await expect(g.handleFav(event('nope', 'fav', { id: 'ph1', on: true }))).rejects.toMatchObject({ unknownPage: true, what: 'gallery' });
    await g.handleFav(event(x.slug, 'fav', { id: 'other', on: true }));
    for (const id of [{ toString: 1 }, ['ph1'], { id: 'ph1' }, null])
      await g.handleFav(event(x.slug, 'fav', { id, on: true } as never));
    expect(await favs(x.id)).toBe(1);
  });

  it('the first opening of a gallery is logged once', async () => {
    const x = await seeded();
    await g.handleGalleryView(event(x.slug, 'view', { t: 'gallery' }));
    await g.handleGalleryView(event(x.slug, 'view', { t: 'gallery' }));
    await g.handleGalleryView(event(x.slug, 'view', { t: 'portal' }));
    const lines = (await fx.clients.activityFor(x.projectId)).filter((a) => a.kind === 'gallery').map((a) => a.text);
    expect(lines).toEqual(['The client opened Spring gala.']);
  });
});
