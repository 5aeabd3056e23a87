// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buttonMatching, mountWithToasts, servicesFixture, until, type Mounted, type ServicesFixture } from '../testing';

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let fx: ServicesFixture | null = null;
let view: Mounted | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  fx?.dispose();
  fx = null;
});

const type = (el: Element, value: string) =>
  act(() => {
    (el as HTMLInputElement).value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
const choose = (el: Element, value: string) =>
  act(() => {
    (el as HTMLSelectElement).value = value;
    el.dispatchEvent(new Event('change', { bubbles: true }));
  });
const button = buttonMatching;

describe('the new invoice form', () => {
  it.each([
    ['1000', '30', '$300 now, $700 later', 'Create invoice for $1,000'],
    ['100.50', '99', '$99 now, $1.50 later', 'Create invoice for $100.50'],
  ])('splits $%s at %s percent', async (price, pct, line, label) => {
    fx = await servicesFixture();
    const { NewInvoiceForm } = await import('./invoicesSection');
    const onCreate = vi.fn();
    const project = { id: 'p', title: 'Spring Gala', shootStart: '2026-06-13' } as never;
    view = await mountWithToasts(<NewInvoiceForm project={project} defaults={{ tax: 0, dep: 30 }} busy={false} onCreate={onCreate} />);
    const el = view.el;
    expect(button(el, /^Create invoice/)!.disabled).toBe(true);
    await act(() => button(el, /^Add a line$/)!.click());
    const inputs = () => [...el.querySelectorAll('input[placeholder="0.00"]')];
    await type(inputs()[0], price);
    await type(el.querySelectorAll('input[type=text]')[2], 'No price, left out');
    await choose(el.querySelector('select')!, 'two');
    await type(el.querySelector('input[max="99"]')!, pct);
    await until(() => el.textContent!.includes(line), line);
    const create = button(el, /^Create invoice/)!;
    expect(create.textContent).toBe(label);
    await act(() => create.click());
    const req = onCreate.mock.calls[0][0];
    expect(req.items.map((i: { name: string }) => i.name)).toEqual(['Spring Gala']);
    expect(req.schedule.map((s: { label: string; dueDate: string }) => [s.label, s.dueDate])).toEqual([
      ['Retainer', expect.stringMatching(/^\d{4}-\d\d-\d\d$/)],
      ['Balance', '2026-06-13'],
    ]);
  });
});
