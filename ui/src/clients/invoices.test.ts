import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing';

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const API = 'https://api.stripe.com/v1';
const KEY = 'sk_test_abc123secret';
let fx: ServicesFixture | null = null;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2026-05-10T18:00:00Z'));
});
afterEach(() => {
  vi.useRealTimers();
  fx?.dispose();
  fx = null;
});

async function setup(key: string | null = KEY, settings: Record<string, unknown> = {}) {
  fx = await servicesFixture({ secrets: key ? { stripe_secret_key: key } : {}, settings: { timezone: 'America/Denver', ...settings } });
  const clients = await import('./index');
  const inv = await import('./invoices');
  const stripe = await import('./stripe');
  const client = await clients.createClient({ name: 'Ada Lovelace', email: 'ada@example.org' });
  const project = async (shootStart: string | null = '2026-06-13', status = 'proposal') =>
    clients.createProject({ clientId: client.id, title: 'Spring Gala', status, genre: 'events', location: '', shootStart });
  const installments = async (invoiceId: string) => clients.installmentsFor(invoiceId);
  const lines = async (projectId: string) => (await clients.activityFor(projectId)).map((a) => a.text);
  return { clients, inv, stripe, project, installments, lines, fx: fx! };
}

const proposal = (projectId: string, depositPct: number, totalCents = 123456) =>
  ({
    id: 'pr1',
    projectId,
    status: 'accepted',
    offer: { packages: [{ id: 'p1', name: 'Full day', description: 'Eight hours', priceCents: totalCents }], addons: [] },
    accepted: { packageId: 'p1', addonIds: [], subtotalCents: totalCents, taxCents: 0, totalCents },
    depositPct,
    balanceDaysBefore: 7,
    taxRate: 0,
  }) as never;

describe('the Stripe client', () => {
  it('form-encodes nested parameters and leaves out empty ones', async () => {
    const { formEncode, keyMode } = await import('./stripe');
    expect(formEncode({ line_items: [{ price: 'price_1', quantity: 1 }], metadata: { invoice: 'TQ-1 &x' }, gone: null, active: false })).toBe(
      'line_items%5B0%5D%5Bprice%5D=price_1&line_items%5B0%5D%5Bquantity%5D=1&metadata%5Binvoice%5D=TQ-1%20%26x&active=false',
    );
    expect([keyMode(null), keyMode('sk_live_1'), keyMode('rk_live_1'), keyMode('sk_test_1')]).toEqual([null, 'live', 'live', 'test']);
  });

  it('sends the key as a bearer with the pinned version, and keeps it out of errors', async () => {
    const { stripe } = await setup();
    fx!.http.on('GET', `${API}/account`, { body: { settings: { dashboard: { display_name: 'Tolv Photo' } } } }, { status: 401, body: { error: { message: `Invalid API Key provided: ${KEY}` } } });
    expect(await stripe.testStripe()).toBe('Connected to Tolv Photo in test mode.');
    const [req] = fx!.http.requests;
    expect(req.headers).toMatchObject({ authorization: `Bearer ${KEY}`, 'stripe-version': '2024-06-20', 'content-type': 'application/x-www-form-urlencoded' });
    const err = await stripe.testStripe().catch((e: Error) => e.message);
    expect(err).toMatch(/^Stripe: Invalid API Key provided: /);
    expect(err).not.toContain(KEY);
  });

  it('without a key refuses explicit calls and polls nothing', async () => {
    const { stripe, inv } = await setup(null);
    await expect(stripe.testStripe()).rejects.toThrow('Add your Stripe secret key in Settings → Business and payments.');
    expect(await inv.checkPayments()).toBe(0);
    expect(await stripe.stripeMode()).toBeNull();
    expect(fx!.http.requests).toHaveLength(0);
  });
});

describe('invoices', () => {
  it.each([
    ['30 %, shoot in five weeks', 30, '2026-06-13', [['Retainer', 37000, '2026-05-10'], ['Balance', 86456, '2026-06-06']]],
    ['100 %', 100, '2026-06-13', [['Payment in full', 123456, '2026-05-10']]],
    ['0 %', 0, '2026-06-13', [['Payment in full', 123456, '2026-06-06']]],
    ['a shoot 3 days away', 30, '2026-05-13', [['Retainer', 37000, '2026-05-10'], ['Balance', 86456, '2026-05-10']]],
    ['no shoot', 30, null, [['Retainer', 37000, '2026-05-10'], ['Balance', 86456, '2026-05-24']]],
  ])('from a proposal of 1,234.56 dollars at %s', async (_, pct, shoot, expected) => {
    const { inv, project, installments, lines } = await setup();
    const p = await project(shoot as string | null);
    const id = await inv.invoiceFromProposal(proposal(p.id, pct as number));
    expect((await installments(id)).map((i) => [i.label, i.amountCents, i.dueDate])).toEqual(expected);
    expect(await lines(p.id)).toContain('Invoice created for $1,234.56.');
  });

  // Saturday 13 June 2026 in the studio's zone; the notice is 7 days, so the balance is due Saturday 6 June.
  it.each([
    ['an evening in Los Angeles', 'America/Los_Angeles', '2026-06-13T18:30:00-07:00'],
    ['an evening in Denver', 'America/Denver', '2026-06-13T19:00:00-06:00'],
    ['an evening in New York', 'America/New_York', '2026-06-13T21:00:00-04:00'],
    ['10 AM in New York', 'America/New_York', '2026-06-13T10:00:00-04:00'],
    ['10 AM in Los Angeles', 'America/Los_Angeles', '2026-06-13T10:00:00-07:00'],
  ])('a shoot on %s gets the contract balance date on the invoice, the button and the reminder', async (_, timezone, local) => {
    const { inv, project, installments } = await setup(KEY, { timezone });
    const p = await project(new Date(local).toISOString());
    const { balanceDueText } = await import('./proposals');
    expect(balanceDueText(p.shootStart, 7, timezone)).toBe('June 6, 2026');
    const id = await inv.invoiceFromProposal(proposal(p.id, 30));
    expect((await installments(id)).map((i) => [i.label, i.dueDate])).toEqual([['Retainer', '2026-05-10'], ['Balance', '2026-06-06']]);
    expect(await inv.balanceDueFromShoot(p)).toEqual({ date: '2026-06-06', days: 7 });

    const em = await import('./emails');
    await em.listAutomations();
    await fx!.handle.execute("UPDATE automations SET mode = 'ask', enabled = CASE WHEN id = 'auto-installment_due-3' THEN 1 ELSE 0 END");
    // Three days before the due day, at noon in the studio's zone.
    vi.setSystemTime(new Date(`2026-06-03T12:00:00${local.slice(-6)}`));
    await fx!.handle.execute("UPDATE invoices SET status = 'sent' WHERE id = $1", [id]);
    expect(await em.runTimedAutomations()).toBe(1);
    const [mail] = await fx!.handle.select<{ subject: string }>('SELECT subject FROM outbox');
    expect(mail.subject).toBe('Reminder: $864.56 due Saturday, June 6');
  });

  it('makes the last installment absorb the difference and skips numbers already used', async () => {
    const { inv, clients, project, installments } = await setup(KEY, { invoicePrefix: 'TQ-', nextInvoiceNumber: 1001 });
    const p = await project();
    const items = [{ name: 'Hours', description: '', qty: 2.5, unitCents: 10001 }];
    const a = await inv.createInvoice({ projectId: p.id, items, taxRate: 8, schedule: [{ label: 'Retainer', amountCents: 10000, dueDate: null }, { label: 'Balance', amountCents: 1, dueDate: null }] });
    const inv1 = (await clients.getInvoice(a))!;
    expect([inv1.number, inv1.subtotalCents, inv1.taxCents, inv1.totalCents]).toEqual(['TQ-1001', 25003, 2000, 27003]);
    expect((await installments(a)).map((i) => i.amountCents)).toEqual([10000, 17003]);
    await fx!.store.settings.saveSettings({ nextInvoiceNumber: 1001 });
    const b = await inv.createInvoice({ projectId: p.id, items, taxRate: 0, schedule: [] });
    expect((await clients.getInvoice(b))!.number).toBe('TQ-1002');
    expect((await installments(b)).map((i) => [i.label, i.amountCents, i.dueDate])).toEqual([['Payment', 25003, null]]);
  });

  it('pays by hand, marks unpaid with a fresh link, moves and voids', async () => {
    const { inv, clients, project, installments, lines } = await setup();
    const p = await project();
    const id = await inv.invoiceFromProposal(proposal(p.id, 30, 100000));
    await fx!.handle.execute("UPDATE invoices SET status = 'sent' WHERE id = $1", [id]);
    await fx!.handle.execute("UPDATE installments SET stripe_link_id = 'plink_1', stripe_link_url = 'https://buy.stripe.test/1' WHERE invoice_id = $1 AND sort = 0", [id]);
    fx!.http.on('POST', `${API}/payment_links/plink_1`, { body: {} });
    const [retainer, balance] = await installments(id);
    await inv.recordPayment(retainer.id, { method: 'cash' });
    expect(fx!.http.requestsTo('POST', `${API}/payment_links/plink_1`)[0].body).toBe('active=false');
    expect((await clients.getInvoice(id))!.status).toBe('partial');
    expect((await clients.getProject(p.id))!.status).toBe('booked');
    expect(await lines(p.id)).toContain('Retainer of $300 paid (cash).');
    await inv.markUnpaid(retainer.id);
    const back = (await installments(id))[0];
    expect([back.status, back.paidCents, back.stripeLinkId, back.stripeLinkUrl]).toEqual(['due', 0, '', '']);
    expect((await clients.getInvoice(id))!.status).toBe('sent');
    await inv.moveDueDate(balance.id, '2026-06-01');
    expect(await lines(p.id)).toContain('Balance now due June 1.');
    await inv.voidInvoice(id);
    expect((await installments(id)).map((i) => i.status)).toEqual(['void', 'void']);
    expect((await clients.getInvoice(id))!.status).toBe('void');
  });
});

describe('the invoice page', () => {
  it('styles the "Paid in full" badge with classes the page defines', async () => {
    const { inv, clients, project, installments } = await setup(null);
    const p = await project();
    const id = await inv.invoiceFromProposal(proposal(p.id, 100, 50000));
    await fx!.handle.execute("UPDATE installments SET status = 'paid', method = 'cash' WHERE invoice_id = $1", [id]);
    const { loadSettings } = await import('../store/settings');
    const html = inv.invoiceHtml(await loadSettings(), (await clients.getInvoice(id))!, await installments(id), p, null);
    const badge = /<span class="([^"]+)">Paid in full<\/span>/.exec(html);
    expect(badge).not.toBeNull();
    const css = [...html.matchAll(/<style>([\s\S]*?)<\/style>/g)].map((m) => m[1]).join('\n');
    const classes = badge![1].split(' ');
    expect(css).toContain(classes.map((c) => `.${c}`).join('') + '{');
    for (const c of classes) expect(css).toMatch(new RegExp(`\\.${c}[{.,\\s]`));
  });
});

describe('Stripe links and polling', () => {
  async function withInvoice(links = true) {
    const s = await setup();
    const p = await s.project();
    const id = await s.inv.createInvoice({ projectId: p.id, items: [{ name: 'Session', description: '', qty: 1, unitCents: 50000 }], taxRate: 0, schedule: [] });
    await fx!.handle.execute("UPDATE invoices SET status = 'sent' WHERE id = $1", [id]);
    if (links) await fx!.handle.execute("UPDATE installments SET stripe_link_id = 'plink_9', stripe_link_url = 'https://buy.stripe.test/9' WHERE invoice_id = $1", [id]);
    fx!.http.on('POST', `${API}/payment_links/plink_9`, { body: {} });
    return { ...s, p, id, inst: async () => (await s.installments(id))[0] };
  }

  it('makes each link once, with the installment as metadata', async () => {
    const { inv, id, inst } = await withInvoice(false);
    fx!.http.on('POST', `${API}/prices`, { body: { id: 'price_1' } }).on('POST', `${API}/payment_links`, { body: { id: 'plink_1', url: 'https://buy.stripe.test/1' } });
    await inv.ensurePayLinks(id);
    await inv.ensurePayLinks(id);
    expect(fx!.http.requestsTo('POST', `${API}/payment_links`)).toHaveLength(1);
    const i = await inst();
    expect([i.stripePriceId, i.stripeLinkId, i.stripeLinkUrl]).toEqual(['price_1', 'plink_1', 'https://buy.stripe.test/1']);
    const price = new URLSearchParams(fx!.http.requestsTo('POST', `${API}/prices`)[0].body!);
    expect(Object.fromEntries(price)).toMatchObject({ currency: 'usd', unit_amount: '50000', 'product_data[name]': 'Spring Gala: Payment (invoice TQ-1001)' });
    const link = new URLSearchParams(fx!.http.requestsTo('POST', `${API}/payment_links`)[0].body!);
    expect(Object.fromEntries(link)).toMatchObject({
      'line_items[0][price]': 'price_1',
      'metadata[installment]': i.id,
      'payment_intent_data[metadata][invoice]': 'TQ-1001',
      'restrictions[completed_sessions][limit]': '1',
      'after_completion[type]': 'redirect',
      submit_type: 'pay',
    });
  });

  const list = (...data: object[]) => ({ body: { data } });
  const session = (payment_status: string, status = 'complete', more = {}) => ({ id: 'cs_1', status, payment_status, amount_total: 50000, ...more });
  it.each([
    ['no checkout', [list()], [], 'due', 0],
    ['a paid checkout', [list(session('paid'))], [], 'paid', 1],
    ['no payment required', [list(session('no_payment_required'))], [], 'paid', 1],
    ['an open checkout only', [list(session('unpaid', 'open'))], [], 'due', 0],
    ['unpaid, then processing, then paid', [list(session('unpaid'))], [{ body: session('paid') }], 'paid', 1],
    ['processing, then the bank payment fails', [list(session('unpaid'))], [{ body: session('unpaid', 'complete', { payment_intent: { status: 'requires_payment_method' } }) }], 'due', 0],
    ['a 500 retried next round', [{ status: 500, body: {} }, list(session('paid'))], [], 'paid', 1],
  ])('%s', async (_, listing, single, status, paidCount) => {
    const { inv, inst, p, lines } = await withInvoice();
    fx!.http.on('GET', new RegExp(`^${API}/checkout/sessions\\?`), ...(listing as object[]));
    if (single.length) fx!.http.on('GET', new RegExp(`^${API}/checkout/sessions/cs_1`), ...(single as object[]));
    let total = 0;
    for (let round = 0; round < 2; round += 1) total += await inv.checkPayments();
    const i = await inst();
    expect([i.status, total]).toEqual([status, paidCount]);
    if (status === 'paid') expect([i.method, i.paidCents, i.stripeSessionId]).toEqual(['stripe', 50000, 'cs_1']);
    if (_.includes('fails')) {
      expect([i.stripeLinkId, i.stripeSessionId]).toEqual(['', '']);
      expect((await lines(p.id)).some((l) => l.includes("didn't go through"))).toBe(true);
    }
    const listed = fx!.http.requestsTo('GET', new RegExp(`^${API}/checkout/sessions\\?`))[0];
    expect(listed.url).toBe(`${API}/checkout/sessions?payment_link=plink_9&limit=10`);
  });

  it('polls single-flight and swallows a 401 per installment', async () => {
    const { inv, fx: f } = await withInvoice();
    let calls = 0;
    f.http.on('GET', new RegExp(`^${API}/checkout/sessions\\?`), () => (calls++ ? list(session('paid')) : { status: 401, body: { error: { message: 'Invalid API Key provided' } } }));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await inv.checkPayments()).toBe(0);
    expect(warn.mock.calls.some((c) => String(c[1]).startsWith('Stripe: Invalid API Key'))).toBe(true);
    const [a, b] = await Promise.all([inv.checkPayments(), inv.checkPayments()]);
    expect([a, b]).toEqual([1, 1]);
    expect(calls).toBe(2);
    warn.mockRestore();
  });
});
