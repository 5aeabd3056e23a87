// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import type { FunctionComponent } from 'preact';
import { act } from 'preact/test-utils';
import { servicesFixture, type ServicesFixture, type ServicesOptions } from '../testing/services';
import { mountWithToasts, until, type Mounted } from '../testing/panel';

const SEARCH = 'https://nominatim.openstreetmap.org/search';
const PLACES = 'https://places.googleapis.com/v1/places:searchText';
const USPTO_KEY = 'uspto-test-0000000000000000fake';

let fx: ServicesFixture | null = null;
let mounted: Mounted | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  fx?.dispose();
  fx = null;
});

type PanelName = 'HomeAndAreaPanel' | 'IndustriesAndSignalsPanel' | 'IntegrationsPanel' | 'ScoringWeightsPanel';

async function mount(name: PanelName, options: ServicesOptions = {}, before?: (fx: ServicesFixture) => Promise<unknown>) {
  fx = await servicesFixture(options);
  if (before) await before(fx);
  const panels = await import('./panels');
  const Panel = panels[name] as FunctionComponent;
  mounted = await mountWithToasts(<Panel />);
  const { el } = mounted;
  await until(() => !!el.querySelector('button.btn.primary'), 'the panel');
  const fieldOf = (label: string) => {
    const f = [...el.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent?.startsWith(label));
    if (!f) throw new Error(`no field ${label}`);
    return f as HTMLElement;
  };
  const input = (label: string) => fieldOf(label).querySelector('input, select') as HTMLInputElement;
  const type = async (label: string, value: string) => {
    const i = input(label);
    await act(() => {
      i.value = value;
      i.dispatchEvent(new Event('input', { bubbles: true }));
    });
  };
  const check = async (label: string) => {
    const box = [...el.querySelectorAll('label.check')].find((l) => l.textContent?.startsWith(label))?.querySelector('input');
    if (!box) throw new Error(`no check box ${label}`);
    await act(() => box.click());
  };
  const button = (text: string) => [...el.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement | undefined;
  const saveButton = () => el.querySelector('button.btn.primary') as HTMLButtonElement;
  const save = async () => {
    await act(() => saveButton().click());
    await until(() => saveButton().disabled, 'saved');
  };
  const toast = () => el.querySelector('.toast')?.textContent ?? '';
  const stored = () => fx!.store.settings.reloadSettings();
  return { el, fx: fx!, fieldOf, input, type, check, button, save, saveButton, toast, stored };
}

describe('Home and area', () => {
  it('finds the home place, stores it at once, marks the step and clears the field', async () => {
    const p = await mount('HomeAndAreaPanel', { settings: { fromEmail: 'me@studio.example' } });
    p.fx.http.on('GET', SEARCH, {
      body: [{ lat: '40.0583', lon: '-74.1371', display_name: 'Brick, Ocean County, New Jersey, United States', address: { 'ISO3166-2-lvl4': 'US-NJ' } }],
    });
    expect(p.fieldOf('Home address or city').textContent).toContain('e.g. Brick, NJ');
    expect(p.button('Find')!.disabled).toBe(true);
    await p.type('Home address or city', 'Brick, NJ');
    await act(() => p.button('Find')!.click());
    await until(() => p.toast() === 'Home set to Brick, Ocean County, New Jersey', 'the toast');
    expect(await p.stored()).toMatchObject({
      homeLabel: 'Brick, Ocean County, New Jersey',
      homeLat: 40.0583,
      homeLng: -74.1371,
      homeState: 'NJ',
      setupDone: { home: true },
    });
    expect(p.input('Home address or city').value).toBe('');
    expect(p.fieldOf('Home address or city').textContent).toContain('Current: Brick, Ocean County, New Jersey');
    expect(p.fx.http.requests[0].headers['user-agent']).toContain('me@studio.example');
  });

  it('keeps home as it was when the place is not found', async () => {
    const p = await mount('HomeAndAreaPanel', { settings: { homeLabel: 'Brick, NJ', homeLat: 40, homeLng: -74, homeState: 'NJ' } });
    p.fx.http.on('GET', SEARCH, { body: [] });
    await p.type('Home address or city', 'Xyzzy');
    await act(() => p.button('Find')!.click());
    await until(() => p.el.querySelector('.toast.error') !== null, 'the error');
    expect(p.toast()).toBe("Couldn't find that place in the US. Try a city and state, or a ZIP.");
    expect(await p.stored()).toMatchObject({ homeLabel: 'Brick, NJ', homeLat: 40, homeLng: -74, homeState: 'NJ', setupDone: {} });
    expect(p.input('Home address or city').value).toBe('Xyzzy');
  });

  it.each([
    ['30', 30],
    ['0', 25],
    ['abc', 25],
    ['', 25],
    ['-4', 25],
    ['500', 120],
  ])('a radius typed as %j stores %d miles', async (typed, miles) => {
    const { radiusKmOf } = await import('./panels');
    expect(radiusKmOf(typed) * 0.621371).toBeCloseTo(miles, 6);
  });

  it('shows the radius in miles and stores what was typed in kilometres', async () => {
    const p = await mount('HomeAndAreaPanel');
    expect(p.input('Local radius (miles)').value).toBe('25');
    await p.type('Local radius (miles)', '0');
    await p.save();
    expect((await p.stored()).radiusKm).toBeCloseTo(25 / 0.621371, 6);
    await p.type('Local radius (miles)', '60');
    await p.save();
    expect((await p.stored()).radiusKm).toBeCloseTo(60 / 0.621371, 6);
  });
});

describe('Industries and signals', () => {
  it('edits the search defaults and marks "targets" on save', async () => {
    const p = await mount('IndustriesAndSignalsPanel');
    await p.check('Restaurants, cafes and bars');
    await p.check('Salons, spas and studios');
    await p.check('New trademark filing');
    const lookback = p.input('Trademark lookback') as unknown as HTMLSelectElement;
    expect([...lookback.options].map((o) => o.textContent)).toEqual(['last 3 days', 'last 7 days', 'last 14 days', 'last 30 days']);
    await act(() => {
      lookback.value = '30';
      lookback.dispatchEvent(new Event('change', { bubbles: true }));
    });
    const size = p.input('Results per signal search') as unknown as HTMLSelectElement;
    expect([...size.options].map((o) => o.textContent)).toEqual(['up to 5', 'up to 8', 'up to 12', 'up to 20']);
    expect(p.el.textContent).toContain('New trademark filing · free, needs a USPTO key');
    await p.save();
    expect(await p.stored()).toMatchObject({
      industries: ['hospitality', 'venues', 'wellness'],
      signals: ['few-reviews', 'no-website', 'trademark'],
      usptoLookbackDays: 30,
      setupDone: { targets: true },
    });
  });
});

describe('Integrations', () => {
  it('saves and removes a key, shows the Google key only while Places is on, and marks "integrations" on save', async () => {
    const p = await mount('IntegrationsPanel');
    expect([...p.el.querySelectorAll('th')].map((t) => t.textContent)).toEqual(['Source', 'Status', 'Used for']);
    expect(p.el.querySelector('tbody')!.textContent).toContain('Google Places APIOff');
    await p.type('USPTO API key', USPTO_KEY);
    const uspto = p.fieldOf('USPTO API key');
    await act(() => ([...uspto.querySelectorAll('button')].find((b) => b.textContent === 'Save') as HTMLButtonElement).click());
    await until(() => p.fx.secrets.values.get('uspto_api_key') === USPTO_KEY, 'the key stored');
    await until(() => !!uspto.querySelector('button.danger'), 'the Remove button');
    expect(p.el.textContent).not.toContain(USPTO_KEY);
    await act(() => (uspto.querySelector('button.danger') as HTMLButtonElement).click());
    await until(() => !p.fx.secrets.values.has('uspto_api_key'), 'the key removed');

    expect(() => p.fieldOf('Google API key')).toThrow();
    await p.check('Also search Google Places');
    expect(p.fieldOf('Google API key')).toBeTruthy();
    expect(p.el.querySelector('tbody')!.textContent).toContain('Google Places APIOn');
    await p.save();
    expect(await p.stored()).toMatchObject({ useGooglePlaces: true, setupDone: { integrations: true } });
  });

  it('tests the Google key and toasts the answer or the failure', async () => {
    const p = await mount('IntegrationsPanel', { settings: { useGooglePlaces: true }, secrets: { google_api_key: 'AIzaTest000000000000fakeplaceskey' } });
    p.fx.http.on('POST', PLACES, { body: { places: [{ displayName: { text: 'Cafe' } }] } }, { status: 400, body: { error: { message: 'API key not valid. Please pass a valid API key.' } } });
    await act(() => p.button('Test Google key')!.click());
    await until(() => p.toast() === 'Places API is working.', 'the answer');
    await act(() => p.button('Test Google key')!.click());
    await until(() => p.toast() === 'API key not valid. Please pass a valid API key.', 'the failure');
  });
});

describe('Scoring weights', () => {
  const audited = async (f: ServicesFixture) => {
    const rows: [number, string | null, string][] = [
      [20, '2026-11-01T00:00:00.000Z', 'sent'],
      [30, null, 'replied'],
      [35, null, 'new'],
      [70, null, 'new'],
    ];
    let i = 0;
    for (const [score, sentAt, status] of rows) {
      i += 1;
      await f.handle.execute(
        "INSERT INTO leads (id, name, score, sent_at, status, audit, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, '{}', 'x', 'x')",
        [`l${i}`, `Lead ${i}`, score, sentAt, status],
      );
    }
    await f.handle.execute("INSERT INTO leads (id, name, score, status, created_at, updated_at) VALUES ('u1', 'Unaudited', 5, 'new', 'x', 'x')");
  };

  it('previews a minimum on the reviewed leads and stores it clamped to 0..95', async () => {
    const p = await mount('ScoringWeightsPanel', {}, audited);
    expect(p.fieldOf('Keep leads that score at least').textContent).toContain('0 keeps everything (the default)');
    await p.type('Keep leads that score at least', '40');
    await until(() => p.el.textContent!.includes('At 40,'), 'the preview');
    expect(p.el.textContent).toContain('At 40, 3 of your 4 reviewed leads would have been closed, including 2 you pitched. It only applies to new reviews from here on.');
    expect(p.fieldOf('Keep leads that score at least').textContent).toContain('out of 100 · 0 keeps everything');
    await p.type('Keep leads that score at least', '25');
    expect(p.el.textContent).toContain('At 25, 1 of your 4 reviewed leads would have been closed, including 1 you pitched.');
    await p.type('Keep leads that score at least', '35');
    expect(p.el.textContent).toContain('At 35, 2 of your 4 reviewed leads would have been closed, including 2 you pitched.');
    for (const [typed, kept] of [['97', 95], ['-5', 0], ['x', 0], ['45', 45]] as const) {
      await p.type('Keep leads that score at least', typed);
      await p.save();
      expect((await p.stored()).minLeadScore).toBe(kept);
    }
    expect(p.el.textContent).toContain('New weights apply the next time a lead is audited.');
  });

  it('shows each weight and stores the slider position', async () => {
    const p = await mount('ScoringWeightsPanel');
    expect(p.fieldOf('Gap size').textContent).toContain('× 1.0');
    await p.type('Stage', '0.3');
    expect(p.fieldOf('Stage').textContent).toContain('× 0.3');
    expect(p.el.textContent).not.toContain('reviewed leads would have been closed');
    await p.save();
    expect(await p.stored()).toMatchObject({ weightGap: 1, weightStage: 0.3, weightDistance: 1 });
  });
});
