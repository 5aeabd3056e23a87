// @vitest-environment happy-dom
// @vitest-environment-options {"happyDOM":{"settings":{"disableIframePageLoading":true}}}
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { mountWithToasts, until, type Mounted } from '../testing/panel';
import { AUDIT, snapshotFixture, type SnapshotFixture } from '../publish/testing/snapshotFixture';
import { pickerValue, withOverride } from './ThemePanel';

let f: SnapshotFixture | null = null;
let mounted: Mounted | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  f?.fx.dispose();
  f = null;
});

// Publishing a page takes longer than one wait of the shared helper.
async function slowly(check: () => boolean, what: string) {
  for (let i = 0; i < 20 && !check(); i++) await until(check, what).catch(() => {});
  if (!check()) throw new Error(`never happened: ${what}`);
}

const CLAUDE = 'https://api.anthropic.com/v1/messages';

describe('field rules', () => {
  it.each([
    ['#A1B2C3', '#A1B2C3'],
    ['#abc', '#aabbcc'],
    ['var(--accent)', '#000000'],
    ['', '#000000'],
  ])('the picker shows %s as %s', (v, shown) => expect(pickerValue(v)).toBe(shown));

  it.each([
    ['fontSize', '17', { fontSize: 17 }],
    ['fontSize', '', {}],
    ['fontSize', 'abc', {}],
    ['ink', '  #111111 ', { ink: '#111111' }],
    ['ink', '  ', {}],
  ] as const)('%s typed as %j stores %j', (token, raw, expected) => {
    expect(withOverride({ fontSize: 15, ink: '#222222' }, token, raw)).toEqual({
      ...(token === 'fontSize' ? { ink: '#222222' } : { fontSize: 15 }),
      ...expected,
    });
  });
});

async function mount(settings: Record<string, unknown> = {}) {
  f = await snapshotFixture({ settings });
  const { ThemePanel } = await import('./ThemePanel');
  mounted = await mountWithToasts(<ThemePanel />);
  const { el } = mounted;
  await until(() => !!el.querySelector('.theme-group'), 'the panel');
  const group = (name: string) => [...el.querySelectorAll('details.theme-group')].find((d) => d.querySelector('summary b')?.textContent === name)!;
  const field = (groupName: string, label: string) => {
    const l = [...group(groupName).querySelectorAll('label.field')].find((x) => x.querySelector('span')?.textContent?.trim().startsWith(label));
    if (!l) throw new Error(`no field ${label}`);
    return l as HTMLLabelElement;
  };
  const input = (groupName: string, label: string) => field(groupName, label).querySelector('input[type=text], input[type=number], textarea') as HTMLInputElement;
  const type = async (groupName: string, label: string, value: string) => {
    const i = input(groupName, label);
    await act(() => {
      i.value = value;
      i.dispatchEvent(new Event('input', { bubbles: true }));
    });
  };
  const button = (text: string) => [...el.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
  const click = (text: string) => act(() => button(text).click());
  const toast = () => [...el.querySelectorAll('.toast')].map((x) => x.textContent).join(' | ');
  const saved = async () => JSON.parse((await f!.fx.handle.select<{ value: string }>("SELECT value FROM settings WHERE key = 'theme'", []))[0]?.value ?? '{}');
  return { el, group, field, input, type, button, click, toast, saved };
}

describe('ThemePanel', () => {
  it('a cleared number field drops its override and its reset link', async () => {
    const p = await mount();
    await p.type('Typography', 'Text size', '18');
    expect(p.field('Typography', 'Text size').querySelector('.theme-reset')).not.toBeNull();
    expect(p.group('Typography').querySelector('summary')!.textContent).toBe('Typography · changed');
    await p.type('Typography', 'Text size', '');
    expect(p.input('Typography', 'Text size').value).toBe('16');
    expect(p.field('Typography', 'Text size').querySelector('.theme-reset')).toBeNull();
    expect(p.group('Typography').querySelector('summary')!.textContent).toBe('Typography');
  });

  it("a saved btnBg marks the main button group, and its reset removes every button token, btnCss too", async () => {
    const p = await mount({ theme: { btnBg: '#123456', btnCss: 'letter-spacing:1px', ink: '#101010' } });
    expect(p.group('Main button').querySelector('summary')!.textContent).toBe('Main button · changed');
    await p.click('Reset main button to built-in');
    await p.click('Save');
    await until(() => p.button('Save').disabled, 'the save');
    expect(await p.saved()).toEqual({ ink: '#101010' });
  });

  it('shows a suggestion in the preview only, and "Use this" merges it keeping the set logo', async () => {
    const p = await mount({ logoUrl: 'https://mine.test/logo.png', snapshotBaseUrl: 'https://studio.test/photo-review/' });
    f!.fx.http
      .on('GET', 'https://studio.test/', { body: '<style>body{color:#333}</style><img class="logo" src="/l.png">' })
      .on('POST', CLAUDE, { body: { content: [{ type: 'text', text: JSON.stringify({ theme: { ink: '#333333' }, accent: '#ff0000', notes: 'Dark grey text.' }) }], usage: {} } });
    const site = () => (p.el.querySelector('input[aria-label="Your website"]') as HTMLInputElement).value;
    await until(() => site() === 'https://studio.test', 'the address from the settings');
    await p.click('Design with AI');
    await until(() => !!p.button('Use this'), 'the suggestion');
    expect(p.el.textContent).toContain("Here's a suggestion. It's only in the preview for now.");
    expect(p.el.textContent).toContain('Dark grey text. The preview below shows it. It changes 1 fields, your accent color.');
    expect(p.el.textContent).toContain('with the AI suggestion on top');
    await p.click('Discard');
    expect(p.button('Use this')).toBeUndefined();
    await p.click('Design with AI');
    await until(() => !!p.button('Use this'), 'the suggestion again');
    await p.click('Use this');
    expect(p.toast()).toContain('Added to your theme. Look it over, then Save to put it live.');
    expect(p.input('Colors', 'Text').value).toBe('#333333');
    expect(p.input('Brand', 'Logo URL').value).toBe('https://mine.test/logo.png');
    expect(p.input('Brand', 'Accent color').value).toBe('#ff0000');
  });

  it('the minimal preset asks twice, then saving republishes the live pages and counts them', async () => {
    const p = await mount();
    await f!.addLead({ snapshot_slug: 'aaaaaaaaaaaaaaaaaaa1', snapshot_url: 'https://example.com/photo-review/aaaaaaaaaaaaaaaaaaa1/', audit: JSON.stringify(AUDIT) });
    await p.click('Use minimal black and white');
    expect(p.button('Click again to replace your colors')).toBeDefined();
    await p.click('Click again to replace your colors');
    expect(p.toast()).toContain('Minimal colors are in the preview. Save to put them live.');
    await p.click('Save');
    // The Snapshot and the booking pages (none without session types) both go through.
    await slowly(() => p.toast().includes('updated to the new look'), 'the republish toast');
    expect(p.toast()).toBe('2 live pages updated to the new look.');
    expect(f!.text('aaaaaaaaaaaaaaaaaaa1/index.html')).toContain('#000000');
    expect((await p.saved()).bg).toBe('#ffffff');
  });
});
