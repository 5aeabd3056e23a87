// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { TILE_USER_AGENT, TileCache } from './mapTiles';
import { dotStyle, mapView, popupHtml, tooltipHtml, US_VIEW } from './LeadMap';
import { servicesFixture, type ServicesFixture } from '../testing/services';

const shown = (html: string) => {
  const el = document.createElement('div');
  el.innerHTML = html;
  return el;
};

describe('texts on the map', () => {
  const lead = { id: 'l"1', name: '<b>Bold</b> & <img src=x onerror=alert(1)>', industry: 'Cafes', audit: {}, score: 80, tags: [{ group: 'signal', value: '<i>new</i>', trigger: true }] };

  it('shows a name with markup literally in the pop-up and the tooltip', () => {
    const pop = shown(popupHtml(lead));
    expect(pop.querySelector('b')!.textContent).toBe('<b>Bold</b> & <img src=x onerror=alert(1)>');
    expect(pop.querySelectorAll('img, i').length).toBe(0);
    expect(pop.textContent).toContain('Cafes · score 80');
    expect(pop.textContent).toContain('<i>new</i>');
    expect(pop.querySelector('button')!.getAttribute('data-lead-id')).toBe('l"1');
    const tip = shown(tooltipHtml(lead));
    expect(tip.textContent).toBe(lead.name);
    expect(tip.children.length).toBe(0);
  });

  it('marks a lead without an audit', () => {
    expect(shown(popupHtml({ ...lead, audit: null })).textContent).toContain('Cafes · not audited');
  });

  it.each([
    [{ audit: {}, score: 80 }, { fill: '#e0457b', outline: '#a3164a', radius: 9, hollow: false }],
    [{ audit: {}, score: 45 }, { fill: '#f0a33c', outline: '#a86a10', radius: 8, hollow: false }],
    [{ audit: {}, score: 10 }, { fill: '#7fb5c9', outline: '#3f7f96', radius: 6, hollow: false }],
    [{ audit: null, score: 90 }, { fill: '#9a98a3', outline: '#6a6872', radius: 6, hollow: true }],
  ])('dot style %o', (l, style) => {
    expect(dotStyle(l)).toEqual(style);
  });
});

describe('the view', () => {
  it.each([
    ['no point shows the United States', [], US_VIEW],
    ['home only centres on it at zoom 13', [[39.7, -105]], { center: [39.7, -105], zoom: 13 }],
    ['many points are fitted', [[39.7, -105], [40, -104.5]], { fit: [[39.7, -105], [40, -104.5]] }],
  ] as const)('%s', (_, points, view) => {
    expect(mapView(points as unknown as [number, number][])).toEqual(view);
  });
});

describe('tiles', () => {
  let fx: ServicesFixture | null = null;
  afterEach(() => {
    fx?.dispose();
    fx = null;
  });

  it('the 801st tile evicts the first and releases its object URL', () => {
    const released: string[] = [];
    const cache = new TileCache(800, (u) => released.push(u));
    for (let i = 0; i < 800; i++) cache.set(`1/${i}/0`, `blob:${i}`);
    expect(released).toEqual([]);
    cache.set('1/800/0', 'blob:800');
    expect(released).toEqual(['blob:0']);
    expect(cache.size).toBe(800);
    expect(cache.get('1/0/0')).toBeUndefined();
    expect(cache.get('1/1/0')).toBe('blob:1');
  });

  it('fetches a tile once through the bridge with the map User-Agent; a failed tile is an error', async () => {
    fx = await servicesFixture();
    const { tileUrl } = await import('./mapTiles');
    fx.http.on('GET', 'https://tile.openstreetmap.org/3/2/1.png', { status: 200, headers: { 'content-type': 'image/png' }, body: new Uint8Array([137, 80, 78, 71]) });
    fx.http.on('GET', 'https://tile.openstreetmap.org/3/2/2.png', { status: 503, body: '' });
    const cache = new TileCache(10, () => {});
    const url = await tileUrl(3, 2, 1, cache);
    expect(url).toMatch(/^blob:/);
    expect(await tileUrl(3, 2, 1, cache)).toBe(url);
    expect(fx.http.requestsTo('GET', 'https://tile.openstreetmap.org/3/2/1.png').map((r) => r.headers['user-agent'])).toEqual([TILE_USER_AGENT]);
    expect(TILE_USER_AGENT).toBe('TOLVANDREKSA/1.0 (lead map; +https://tolvandreksa.com)');
    await expect(tileUrl(3, 2, 2, cache)).rejects.toThrow('tile 503');
    expect(cache.size).toBe(1);
  });
});
