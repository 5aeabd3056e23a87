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

const eventually = (check: () => boolean, what: string) => until(check, what, () => view?.el.textContent);
const input = (el: Element, value: string) =>
  act(() => {
    (el as HTMLInputElement).value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
const click = (b: HTMLButtonElement) => act(() => b.click());
const field = (root: Element, label: string) =>
  [...root.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent?.trim().startsWith(label))!.querySelector('input,select,textarea') as HTMLInputElement;
const has = (text: string) => () => view?.el.textContent?.includes(text) ?? false;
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

describe('Help me price this', () => {
  it('opens the assistant from the service editor and fills the price it hands back', async () => {
    fx = await servicesFixture({ secrets: { claude_api_key: 'sk-ant-test' }, settings: { homeLabel: 'Denver, Colorado' } });
    fx.http.on('POST', 'https://api.anthropic.com/v1/messages', {
      body: { content: [{ type: 'text', text: JSON.stringify({ market: { low: 700, typical: 950, high: 1400, notes: '' }, recommended: 1140, rationale: 'Headshots here run high.', warnings: [] }) }], usage: { input_tokens: 10, output_tokens: 10 } },
    });
    const { ServicesPricingPanel } = await import('./businessPanels');
    view = await mountWithToasts(<ServicesPricingPanel />);
    await eventually(() => Boolean(button(view!.el, 'New package')), 'the list');
    await click(button(view.el, 'New package'));
    await eventually(() => Boolean(button(view!.el, 'Help me price this')), 'the editor');
    await input(field(view.el, "What's included"), '2 hours · 40 edited photos');
    await click(button(view.el, 'Help me price this'));
    await eventually(has('Pricing assistant'), 'the assistant');
    expect(view.el.querySelector('.pricing-assistant .muted')?.textContent).toBe('New package');
    expect([field(view.el, 'Hours of shooting').value, field(view.el, 'Edited photos').value]).toEqual(['2', '40']);
    expect(view.el.textContent).toContain('blank means near Denver, Colorado');

    await click(button(view.el, 'Work out a price'));
    await eventually(has('Work it out again'), 'the result');
    expect(view.el.textContent).toContain('Headshots here run high.');
    expect([...view.el.querySelectorAll('.pricing-result .stat b')].map((b) => b.textContent)).toEqual(['$1,150', '$900', '$900', '$700–$1,400']);
    const sent = fx.http.requests[0].json<{ messages: { content: string }[] }>().messages[0].content;
    expect(sent).toContain('"final_images": 40');

    await click(button(view.el, 'Use $900'));
    expect(view.el.textContent).not.toContain('Pricing assistant');
    expect(field(view.el, 'Price').value).toBe('900.00');
  });
});

describe('Pricing profile', () => {
  it('shows the floor an hour, keeps the card percent under 100 and stores 0 for a cleared field', async () => {
    fx = await servicesFixture();
    const { PricingProfilePanel } = await import('./pricingPanel');
    view = await mountWithToasts(<PricingProfilePanel />);
    await eventually(has('has to bring in'), 'the panel');
    expect(view.el.querySelector('.notice')?.textContent).toBe(
      'Right now an hour of your time has to bring in $115.06. That covers $660 a month in overhead, 30% for tax and $75,000 a year take-home over 1,000 billable hours.',
    );
    await input(field(view.el, 'Percent'), '100');
    await input(field(view.el, 'Years of paid work'), '');
    await input(field(view.el, 'Take-home pay goal'), '90000');
    await eventually(has('has to bring in $136.49'), 'the new floor');
    await click(button(view.el, 'Save'));
    await eventually(has('Saved.'), 'saved');
    const { pricing } = await fx.store.settings.loadSettings();
    expect([pricing.cardFeePct, pricing.years, pricing.takeHomeGoal]).toEqual([99.9, 0, 90000]);
  });
});
