// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { mountWithToasts, servicesFixture, until, type Mounted, type ServicesFixture } from '../testing';

let fx: ServicesFixture | null = null;
let page: Mounted | null = null;
afterEach(() => {
  page?.unmount();
  page = null;
  fx?.dispose();
  fx = null;
});


const OSM = { elements: [{ type: 'node', id: 1, lat: 39.75, lon: -104.98, tags: { name: 'Larimer Coffee', amenity: 'cafe', website: 'https://larimer.example' } }] };

async function setup() {
  fx = await servicesFixture({
    settings: { homeLat: 39.74, homeLng: -104.99, homeLabel: 'Denver, CO, USA', homeState: 'CO', industries: ['restaurants'], signals: [] },
    secrets: { claude_api_key: 'sk-ant-test' },
  });
  fx.http.on('POST', /overpass/, { status: 200, body: OSM });
  const { FindLeadsPage } = await import('./FindLeadsPage');
  const saved = await import('./saved');
  page = await mountWithToasts(<FindLeadsPage go={() => {}} />);
  const el = page.el;
  const button = (label: string) => [...el.querySelectorAll('button')].find((b) => b.textContent === label) as HTMLButtonElement | undefined;
  const click = (label: string) => act(() => button(label)!.click());
  await until(() => !!button('Search'), 'the form');
  return { el, button, click, saved };
}

describe('Find leads', () => {
  it('runs a search in the background and keeps "Search" disabled while half-price audits are submitted', async () => {
    const { el, button, click } = await setup();
    expect(el.querySelector('.cost-line')!.textContent).toBe('Map search is free.');
    expect(el.textContent).toContain('blank = home (Denver, CO)');
    expect(el.textContent).not.toContain('Only Google results with under 10 reviews');
    await click('Search');
    await until(() => el.textContent!.includes('Search finished'), 'the result');
    expect(el.querySelector('.search-tally')!.textContent).toBe('1 businesses matched, 1 new to your list.');

    let release!: () => void;
    fx!.http.on('GET', /larimer\.example/, { status: 404, body: '', until: new Promise<void>((r) => (release = r)) });
    await click('Audit at half price');
    await until(() => button('Search')!.disabled, 'Search disabled during the submission');
    expect(button('Audit new leads now')!.disabled).toBe(true);
    release();
    await until(() => !button('Search')!.disabled, 'Search enabled again');
  });

  it('converts an older saved search on its first edit, then saves it in the category form', async () => {
    const { saved } = await setup();
    await saved.saveSearch('Old events', { mode: 'events', industries: [], events: { types: ['galas'] }, radiusKm: 40 });
    await act(async () => {
      page!.unmount();
    });
    const { FindLeadsPage } = await import('./FindLeadsPage');
    page = await mountWithToasts(<FindLeadsPage go={() => {}} />);
    const root = page.el;
    const btn = (label: string) => [...root.querySelectorAll('button')].find((b) => b.textContent === label) as HTMLButtonElement;
    await until(() => !!btn('Load into the form'), 'the saved search');
    await act(() => btn('Load into the form').click());
    const check = (label: string) => [...root.querySelectorAll('label.check')].find((l) => l.textContent?.startsWith(label))?.querySelector('input') as HTMLInputElement;
    expect(check('Galas and nonprofit benefits').checked).toBe(false);
    await act(() => {
      check('Festivals and fairs').click();
    });
    expect(check('Galas and nonprofit benefits').checked).toBe(true);
    expect(check('Festivals and fairs').checked).toBe(true);
    expect(check('Upcoming events').checked).toBe(true);
    expect(check('Businesses and places').checked).toBe(false);
    await act(() => btn('Save this search').click());
    await act(() => btn('Save').click());
    const all = await saved.listSavedSearches();
    expect(all.map((s) => s.input.categories)).toEqual([undefined, ['galas', 'festivals']]);
  });

  it('"Run now" shows a failure that comes before the search starts', async () => {
    const { saved } = await setup();
    await saved.saveSearch('Cafes', { mode: 'places', industries: ['restaurants'], radiusKm: 40 });
    await fx!.handle.execute("CREATE TRIGGER stuck BEFORE UPDATE ON searches BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
    await act(async () => {
      page!.unmount();
    });
    const { FindLeadsPage } = await import('./FindLeadsPage');
    page = await mountWithToasts(<FindLeadsPage go={() => {}} />);
    const root = page.el;
    const btn = (label: string) => [...root.querySelectorAll('button')].find((b) => b.textContent === label) as HTMLButtonElement | undefined;
    await until(() => !!btn('Run now'), 'the saved search');
    await act(() => btn('Run now')!.click());
    await until(() => !!root.querySelector('.toast'), 'a toast');
    expect(root.querySelector('.toast')!.textContent).toContain('database is locked');
    await until(() => !btn('Run now')!.disabled, '"Run now" back');
  });
});
