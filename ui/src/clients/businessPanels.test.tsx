// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountWithToasts, servicesFixture, until, type Mounted, type ServicesFixture } from '../testing';

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let fx: ServicesFixture | null = null;
let view: Mounted | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  fx?.dispose();
  fx = null;
});

// The save goes through the real store, which can take longer than one wait.
async function eventually(check: () => boolean, what: string) {
  for (let i = 0; i < 10; i++) if (await until(check, what).then(() => true, () => false)) return;
  throw new Error(`never happened: ${what}: ${view?.el.textContent}`);
}
const input = (el: Element, value: string) =>
  act(() => {
    (el as HTMLInputElement).value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
const click = (b: HTMLButtonElement) => act(() => b.click());
const field = (root: Element, label: string) =>
  [...root.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent?.trim().startsWith(label))!.querySelector('input,select')!;
const button = (root: Element, text: string) => [...root.querySelectorAll('button')].reverse().find((b) => b.textContent?.trim() === text) as HTMLButtonElement;

describe('Business and payments', () => {
  it('stores the fallbacks of cleared number fields and shows the key mode', async () => {
    fx = await servicesFixture({ secrets: { stripe_secret_key: 'sk_test_1' } });
    const { BusinessPaymentsPanel } = await import('./businessPanels');
    view = await mountWithToasts(<BusinessPaymentsPanel />);
    await eventually(() => view!.el.textContent?.includes('Test key saved.') ?? false, 'the mode');
    await input(field(view.el, 'Proposals stay open'), '');
    await input(field(view.el, 'Next invoice number'), 'abc');
    await input(field(view.el, 'Retainer'), '140');
    await click(button(view.el, 'Save'));
    await eventually(() => view!.el.textContent?.includes('Saved.') ?? false, 'saved');
    const s = await fx.store.settings.loadSettings();
    expect([s.proposalDaysValid, s.nextInvoiceNumber, s.depositPct]).toEqual([14, 1, 100]);
    expect(button(view.el, 'Test Stripe').disabled).toBe(false);
  });
});

describe('Services and pricing', () => {
  it('needs a name and reads a typed price as cents', async () => {
    fx = await servicesFixture();
    const { ServicesPricingPanel } = await import('./businessPanels');
    const { listServices } = await import('./records');
    view = await mountWithToasts(<ServicesPricingPanel />);
    await eventually(() => Boolean(button(view!.el, 'New package')), 'the list');
    await click(button(view.el, 'New package'));
    await eventually(() => Boolean(button(view!.el, 'Save')), 'the editor');
    await input(field(view.el, 'Price'), '$1,250.00');
    await click(button(view.el, 'Save'));
    await eventually(() => view!.el.textContent?.includes('Give it a name.') ?? false, 'the name error');
    expect(await listServices(true)).toHaveLength(0);
    await input(field(view.el, 'Name'), '  Half day ');
    await click(button(view.el, 'Save'));
    await eventually(() => view!.el.textContent?.includes('$1,250') ?? false, 'the row');
    const [saved] = await listServices(true);
    expect([saved.name, saved.priceCents, saved.kind]).toEqual(['Half day', 125000, 'package']);
  });
});
