import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { formatCents, parseMoneyToCents, percentOf, splitDeposit } from './business';
import { clientsFixture, type ClientsFixture } from './testing/fixture';

describe('money helpers', () => {
  it.each([
    [123456, 30, 37000, 86456],
    [123456, 100, 123456, 0],
    [123456, 150, 123456, 0],
    [123456, 0, 0, 123456],
    [123456, -5, 0, 123456],
    [10050, 50, 5000, 5050],
    [15000, 50, 7500, 7500],
  ])('splitDeposit(%i, %d) gives %i and %i', (total, pct, deposit, balance) => {
    expect(splitDeposit(total, pct)).toEqual({ deposit, balance });
  });

  it.each([
    [100000, '$1,000'],
    [5, '$0.05'],
    [125050, '$1,250.50'],
    [123456789, '$1,234,567.89'],
    [0, '$0'],
    [-500, '-$5'],
  ])('formatCents(%i) is %s', (cents, shown) => {
    expect(formatCents(cents)).toBe(shown);
  });

  it.each([
    ['$1,250.5', 125050],
    ['', 0],
    ['abc', 0],
    ['1.2.3', 0],
    ['  $ 40 ', 4000],
    ['1.005', 101],
    ['USD 19.99', 1999],
  ])('parseMoneyToCents(%j) is %i', (typed, cents) => {
    expect(parseMoneyToCents(typed)).toBe(cents);
  });

  it('percentOf rounds to whole cents', () => {
    expect(percentOf(12345, 8.25)).toBe(1018);
  });
});

describe('business records', () => {
  let fx: ClientsFixture;
  beforeEach(async () => {
    fx = await clientsFixture();
  });
  afterEach(() => {
    fx.fake.dispose();
  });

  const invoice = (id: string, projectId: string, status = 'sent', created = '2026-01-01T00:00:00.000Z') =>
    fx.put('invoices', { id, project_id: projectId, number: id.toUpperCase(), status, slug: 's', created_at: created });
  const part = (id: string, invoiceId: string, amount: number, more: Record<string, string | number | null> = {}) =>
    fx.put('installments', { id, invoice_id: invoiceId, label: 'Payment', amount_cents: amount, ...more });

  it('projectMoney leaves void invoices and installments out and counts a paid one without an amount in full', async () => {
    await invoice('void1', 'P1', 'void');
    await part('a', 'void1', 50000, { status: 'paid', paid_cents: 50000 });
    expect(await fx.clients.projectMoney('P1')).toEqual({ total: 0, paid: 0, due: 0 });

    await invoice('inv2', 'P2');
    await part('b', 'inv2', 30000, { status: 'paid', paid_cents: 0 });
    await part('c', 'inv2', 20000, { status: 'paid', paid_cents: 15000 });
    await part('d', 'inv2', 70000);
    await part('e', 'inv2', 99900, { status: 'void' });
    await part('f', 'inv2', 1000, { status: 'processing' });
    expect(await fx.clients.projectMoney('P2')).toEqual({ total: 121000, paid: 45000, due: 76000 });
    expect(await fx.clients.projectMoney('none')).toEqual({ total: 0, paid: 0, due: 0 });
  });

  it('lists every live installment with its invoice, project and client, undated ones last', async () => {
    const client = await fx.clients.createClient({ name: 'Ada', email: 'ada@x.test' });
    const p = await fx.clients.createProject({ clientId: client.id, title: 'Gala' });
    await invoice('inv1', p.id);
    await invoice('inv2', 'gone-project', 'partial');
    await invoice('void1', p.id, 'void');
    await part('later', 'inv1', 100, { due_date: '2026-05-01', sort: 1 });
    await part('undated', 'inv1', 100, { due_date: null, sort: 2 });
    await part('sooner', 'inv2', 100, { due_date: '2026-02-01' });
    await part('voided', 'inv1', 100, { due_date: '2026-01-01', status: 'void' });
    await part('dead', 'void1', 100, { due_date: '2026-01-01' });
    const lines = await fx.clients.listAllInstallments();
    expect(lines.map((l) => l.id)).toEqual(['sooner', 'later', 'undated']);
    expect(lines[1]).toMatchObject({ invoiceNumber: 'INV1', projectId: p.id, projectTitle: 'Gala', clientName: 'Ada', clientEmail: 'ada@x.test', status: 'due', paidCents: 0, method: '' });
    expect(lines[0]).toMatchObject({ projectId: 'gone-project', projectTitle: '', clientName: '', clientEmail: '' });
  });

  it('reads proposals with the stated defaults for empty or broken JSON, newest first', async () => {
    await fx.put('proposals', { id: 'old', project_id: 'P', slug: 'slug-old', created_at: '2026-01-01T00:00:00.000Z', offer: 'not json', accepted: '' });
    await fx.put('proposals', {
      id: 'new',
      project_id: 'P',
      slug: 'slug-new',
      created_at: '2026-02-01T00:00:00.000Z',
      offer: JSON.stringify({ packages: [{ id: 'k', name: 'Half day', priceCents: 90000 }], addons: 'oops' }),
      accepted: JSON.stringify({ packageId: 'k', addonIds: [], subtotalCents: 90000, taxCents: 0, totalCents: 90000 }),
      deposit_pct: 50,
    });
    await fx.put('invoices', { id: 'i', project_id: 'P', number: '1', slug: 's', created_at: 'x', items: '{"not":"a list"}' });
    const list = await fx.clients.proposalsFor('P');
    expect(list.map((p) => p.id)).toEqual(['new', 'old']);
    expect(list[1]).toMatchObject({ status: 'draft', offer: { packages: [], addons: [] }, accepted: null, depositPct: 30, balanceDaysBefore: 7, taxRate: 0, contractTemplateId: null, expiresAt: null });
    expect(list[0].offer).toEqual({ packages: [{ id: 'k', name: 'Half day', priceCents: 90000 }], addons: [] });
    expect(list[0]).toMatchObject({ depositPct: 50, accepted: { packageId: 'k', totalCents: 90000 } });
    expect((await fx.clients.proposalBySlug('slug-old'))?.id).toBe('old');
    expect(await fx.clients.getProposal('missing')).toBeNull();
    expect((await fx.clients.getInvoice('i'))?.items).toEqual([]);
  });

  it('gives signatures in signing order, installments by position and invoices oldest first', async () => {
    await fx.put('signatures', { id: 's2', proposal_id: 'pr', signer: 'studio', name: 'Me', signed_at: '2026-01-02T00:00:00.000Z', doc_hash: 'h', user_agent: 'TOLVANDREKSA' });
    await fx.put('signatures', { id: 's1', proposal_id: 'pr', signer: 'client', name: 'You', signed_at: '2026-01-01T00:00:00.000Z', doc_hash: 'h' });
    expect((await fx.clients.signaturesFor('pr')).map((s) => [s.id, s.signer, s.ip])).toEqual([['s1', 'client', ''], ['s2', 'studio', '']]);
    await invoice('late', 'P', 'sent', '2026-03-01T00:00:00.000Z');
    await invoice('early', 'P', 'sent', '2026-01-01T00:00:00.000Z');
    expect((await fx.clients.invoicesFor('P')).map((i) => i.id)).toEqual(['early', 'late']);
    await part('x1', 'early', 100, { sort: 1, label: 'Balance' });
    await part('x0', 'early', 100, { sort: 0, label: 'Retainer' });
    expect((await fx.clients.installmentsFor('early')).map((i) => i.label)).toEqual(['Retainer', 'Balance']);
    expect((await fx.clients.getInstallment('x1'))?.dueDate).toBeNull();
  });
});
