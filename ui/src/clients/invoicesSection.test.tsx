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

describe('the invoices section', () => {
  it('offers "Undo" on a payment by hand, but not on a voided invoice', async () => {
    fx = await servicesFixture({ settings: { timezone: 'America/Denver' } });
    const clients = await import('./index');
    const c = await clients.createClient({ name: 'Ada', email: '' });
    const project = await clients.createProject({ clientId: c.id, title: 'Gala' });
    for (const [id, number, status] of [['live', '1001', 'partial'], ['gone', '1002', 'void']])
      await fx.handle.execute('INSERT INTO invoices (id, project_id, number, status, slug, created_at) VALUES ($1, $2, $3, $4, $1, $5)', [id, project.id, number, status, `2026-05-0${number.slice(-1)}`]);
    await fx.handle.execute(
      "INSERT INTO installments (id, invoice_id, label, amount_cents, status, method, paid_at, paid_cents, sort) VALUES ('a', 'live', 'Retainer', 30000, 'paid', 'cash', '2026-05-01', 30000, 0), ('b', 'gone', 'Retainer', 20000, 'paid', 'cash', '2026-05-02', 20000, 0)",
    );
    const { InvoicesSection } = await import('./invoicesSection');
    view = await mountWithToasts(<InvoicesSection project={project} />);
    const el = view.el;
    const card = (number: string) => [...el.querySelectorAll('b')].find((b) => b.textContent === `Invoice ${number}`)?.closest('.card');
    await until(() => !!card('1001') && !!card('1002'), 'both invoices');
    expect(button(card('1001')!, /^Undo$/)).toBeTruthy();
    expect(button(card('1002')!, /^Undo$/)).toBeFalsy();
  });
});

describe('a failed read of the invoices', () => {
  it('says so with a retry where the invoices would be, never the empty sentence; the retry shows them', async () => {
    let failing = true;
    const { mountShell } = await import('../testing/mount');
    const m = await mountShell({
      wrap: (b) => ({
        ...b,
        invoke: (cmd, args) =>
          failing && cmd === 'plugin:sql|select' && JSON.stringify(args).includes('FROM invoices') ? Promise.reject('database is locked') : b.invoke(cmd, args),
      }),
    });
    try {
      await m.settings.saveSettings({ timezone: 'America/Denver' });
      const clients = await import('./index');
      const c = await clients.createClient({ name: 'Ada', email: '' });
      const project = await clients.createProject({ clientId: c.id, title: 'Gala' });
      const { db } = await import('../store');
      await (await db()).execute("INSERT INTO invoices (id, project_id, number, status, slug, created_at) VALUES ('i1', $1, '1001', 'sent', 'i1', '2026-05-01')", [project.id]);
      const { InvoicesSection } = await import('./invoicesSection');
      await m.show(<InvoicesSection project={project} />);
      const el = m.root;
      await m.waitFor(() => !!el.querySelector('.read-failed'), 'the failed read');
      expect(el.querySelector('.read-failed')!.textContent).toContain("Couldn't read this project's invoices: database is locked");
      expect(el.textContent).not.toContain('The retainer invoice is created for you');
      failing = false;
      await m.click(button(el.querySelector('.read-failed')!, /^Try again$/));
      await m.waitFor(() => el.textContent!.includes('Invoice 1001'), 'the invoice after the retry');
      expect(el.querySelector('.read-failed')).toBeNull();
    } finally {
      m.dispose();
    }
  });
});

describe('the new invoice form\'s today', () => {
  afterEach(() => vi.useRealTimers());

  it('is today in the studio\'s zone, not on this computer\'s calendar', async () => {
    // Noon UTC on the 16th is already the 17th on Kiritimati, and still the 16th from UTC-10 to UTC+12.
    vi.useFakeTimers({ toFake: ['Date'], shouldAdvanceTime: true });
    vi.setSystemTime(new Date('2026-12-16T12:00:00Z'));
    fx = await servicesFixture();
    const { NewInvoiceForm } = await import('./invoicesSection');
    const project = { id: 'p', title: 'Spring Gala', shootStart: null } as never;
    view = await mountWithToasts(<NewInvoiceForm project={project} defaults={{ tax: 0, dep: 30 }} busy={false} onCreate={() => {}} zone="Pacific/Kiritimati" />);
    expect((view.el.querySelector('input[type=date]') as HTMLInputElement).value).toBe('2026-12-17');
  });
});

describe('the new invoice form\'s balance date', () => {
  it.each([
    ['an evening in Los Angeles', 'America/Los_Angeles', '2026-06-14T01:30:00.000Z'],
    ['an evening in New York', 'America/New_York', '2026-06-14T01:00:00.000Z'],
    ['10 AM in Denver', 'America/Denver', '2026-06-13T16:00:00.000Z'],
  ])('is the shoot\'s day in the studio\'s zone for %s', async (_, zone, shootStart) => {
    fx = await servicesFixture();
    const { NewInvoiceForm } = await import('./invoicesSection');
    const project = { id: 'p', title: 'Spring Gala', shootStart } as never;
    view = await mountWithToasts(<NewInvoiceForm project={project} defaults={{ tax: 0, dep: 30 }} busy={false} onCreate={() => {}} zone={zone} />);
    await choose(view.el.querySelector('select')!, 'two');
    const dates = [...view.el.querySelectorAll('input[type=date]')].map((i) => (i as HTMLInputElement).value);
    expect(dates[1]).toBe('2026-06-13');
  });
});
