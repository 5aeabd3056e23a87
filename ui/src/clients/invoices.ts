// Invoices and their installments: numbering, schedules, Stripe pay links and polling, payments by hand,
// the invoice page on the photographer's host.

import { escapeHtml, pageShell, publishStudioFiles } from '../publish';
import { db, now, singleFlight, transaction, uid } from '../store';
import { loadSettings, saveSettings, type Settings } from '../store/settings';
import { formatCents, getInstallment, getInvoice, installmentsFor, percentOf, proposalsFor, rowToInstallment, splitDeposit, type Installment, type Invoice, type InvoiceItem, type Proposal } from './business';
import { fireTrigger, queueTemplateEmail } from './emails';
import { projectBase, publishPortal } from './portal';
import { activityWrite, getClient, getProject, logActivity, patch, patchWrite, projectListeners, updateProject, type Project } from './records';
import { all, insert, insertWrite } from '../store/rows';
import { stripe, stripeKey } from './stripe';
import { splitZoned, studioZone, todayIn } from '../kit/when';
import { errorText } from '../shell/redact';

export const NOTHING_TO_PAY = 'Nothing is left to pay on this invoice.';
export const ALREADY_COMPLETE = 'This payment is already complete. Thank you.';
const DAY = 86_400_000;

export interface ScheduleEntry {
  label: string;
  amountCents: number;
  dueDate: string | null;
}

export function totals(items: readonly InvoiceItem[], taxRate: number): { subtotal: number; tax: number; total: number } {
  const subtotal = items.reduce((s, it) => s + Math.round((Number(it.qty) || 0) * (Number(it.unitCents) || 0)), 0);
  const tax = percentOf(subtotal, Number(taxRate) || 0);
  return { subtotal, tax, total: subtotal + tax };
}

const addDays = (date: string, days: number) => new Date(Date.parse(`${date}T12:00:00Z`) + days * DAY).toISOString().slice(0, 10);

/** "June 14, 2026" of a "YYYY-MM-DD" or a time stamp. */
export function dayText(value: string | null | undefined, withYear = true): string {
  if (!value) return '';
  const at = Date.parse(value.length === 10 ? `${value}T12:00:00Z` : value);
  if (!Number.isFinite(at)) return '';
  return new Intl.DateTimeFormat('en-US', { month: 'long', day: 'numeric', ...(withYear ? { year: 'numeric' } : {}), timeZone: 'UTC' }).format(at);
}

// A number another invoice already carries (a lowered setting, a second computer) is passed over.
async function takeInvoiceNumber(): Promise<string> {
  const s = await loadSettings();
  const prefix = String(s.invoicePrefix ?? '');
  let n = Math.floor(Number(s.nextInvoiceNumber)) || 1001;
  if (n < 1) n = 1001;
  const handle = await db();
  const used = new Set((await handle.select<{ number: string }>('SELECT number FROM invoices')).map((r) => String(r.number)));
  while (used.has(prefix + n)) n += 1;
  await saveSettings({ nextInvoiceNumber: n + 1 });
  return prefix + n;
}

export async function createInvoice(input: { projectId: string; items: InvoiceItem[]; taxRate: number; schedule: ScheduleEntry[]; notes?: string }): Promise<string> {
  const t = totals(input.items, input.taxRate);
  const id = uid();
  const invoice = insertWrite('invoices', {
    id,
    project_id: input.projectId,
    number: await takeInvoiceNumber(),
    status: 'draft',
    items: JSON.stringify(input.items),
    tax_rate: Number(input.taxRate) || 0,
    subtotal_cents: t.subtotal,
    tax_cents: t.tax,
    total_cents: t.total,
    notes: input.notes ?? '',
    slug: uid(12),
    url: '',
    created_at: now(),
  });
  const schedule = input.schedule.length ? input.schedule.map((e) => ({ ...e })) : [{ label: 'Payment', amountCents: t.total, dueDate: null }];
  const before = schedule.slice(0, -1).reduce((s, e) => s + Math.round(Number(e.amountCents) || 0), 0);
  schedule[schedule.length - 1].amountCents = t.total - before;
  const installments = [...schedule.entries()].map(([sort, e]) =>
    insertWrite('installments', {
      id: uid(),
      invoice_id: id,
      label: e.label,
      amount_cents: Math.round(Number(e.amountCents) || 0),
      due_date: e.dueDate,
      status: 'due',
      method: '',
      paid_cents: 0,
      stripe_price_id: '',
      stripe_link_id: '',
      stripe_link_url: '',
      stripe_session_id: '',
      sort,
    }),
  );
  await transaction(await db(), [invoice, ...installments, activityWrite(input.projectId, 'invoice', `Invoice created for ${formatCents(t.total)}.`)]);
  return id;
}

// The shoot day less the notice, or when that has passed: today before the shoot, else two weeks out.
// The shoot's day is its calendar day in the studio's zone, as the contract words it.
function balanceDate(shootStart: string | null, days: number, today: string, zone: string): string {
  const shoot = splitZoned(shootStart, zone).date;
  const date = shoot ? addDays(shoot, -days) : '';
  if (date && date >= today) return date;
  return shoot && shoot > today ? today : addDays(today, 14);
}

export async function invoiceFromProposal(proposal: Proposal): Promise<string> {
  if (proposal.status !== 'accepted' || !proposal.accepted) throw new Error('The proposal has not been accepted.');
  const project = await getProject(proposal.projectId);
  const settings = await loadSettings();
  const choice = proposal.accepted;
  const items: InvoiceItem[] = [];
  const pkg = proposal.offer.packages.find((p) => p.id === choice.packageId);
  if (pkg) items.push({ name: pkg.name, description: pkg.description ?? '', qty: 1, unitCents: Number(pkg.priceCents) || 0 });
  for (const a of proposal.offer.addons)
    if (choice.addonIds.includes(a.id)) items.push({ name: a.name, description: a.description ?? '', qty: 1, unitCents: Number(a.priceCents) || 0 });
  const zone = studioZone(settings);
  const today = todayIn(zone);
  const due = balanceDate(project?.shootStart ?? null, proposal.balanceDaysBefore, today, zone);
  const { deposit, balance } = splitDeposit(choice.totalCents, proposal.depositPct);
  const schedule: ScheduleEntry[] = [];
  if (deposit > 0) schedule.push({ label: balance > 0 ? 'Retainer' : 'Payment in full', amountCents: deposit, dueDate: today });
  if (balance > 0) schedule.push({ label: deposit > 0 ? 'Balance' : 'Payment in full', amountCents: balance, dueDate: due });
  return createInvoice({ projectId: proposal.projectId, items, taxRate: proposal.taxRate, schedule });
}

export async function balanceDueFromShoot(project: Pick<Project, 'id' | 'shootStart'>): Promise<{ date: string; days: number } | null> {
  if (!project.shootStart) return null;
  const settings = await loadSettings();
  const accepted = (await proposalsFor(project.id)).find((p) => p.status === 'accepted');
  const days = accepted?.balanceDaysBefore ?? (Number.isFinite(Number(settings.balanceDaysBefore)) ? Number(settings.balanceDaysBefore) : 7);
  const zone = studioZone(settings);
  const shoot = splitZoned(project.shootStart, zone).date;
  if (!shoot) return null;
  const today = todayIn(zone);
  const date = addDays(shoot, -days);
  return { date: date < today ? today : date, days };
}

// ---- Stripe links ----

export async function ensurePayLinks(invoiceId: string): Promise<void> {
  if (!(await stripeKey())) return;
  const invoice = await getInvoice(invoiceId);
  if (!invoice) return;
  const project = await getProject(invoice.projectId);
  const settings = await loadSettings();
  const back = project ? `${projectBase(settings, project.slug)}/?paid=1` : '';
  for (const inst of await installmentsFor(invoiceId)) {
    if (inst.status !== 'due' || inst.amountCents <= 0 || inst.stripeLinkUrl) continue;
    const name = `${project?.title || 'Photography'}: ${inst.label} (invoice ${invoice.number})`;
    const price = await stripe<{ id: string }>('POST', '/prices', { currency: 'usd', unit_amount: inst.amountCents, product_data: { name } });
    const meta = { installment: inst.id, invoice: invoice.number };
    const link = await stripe<{ id: string; url: string }>('POST', '/payment_links', {
      line_items: [{ price: price.id, quantity: 1 }],
      metadata: meta,
      payment_intent_data: { description: name, metadata: meta },
      restrictions: { completed_sessions: { limit: 1 } },
      after_completion: { type: 'redirect', redirect: { url: back } },
      inactive_message: ALREADY_COMPLETE,
      submit_type: 'pay',
    });
    await patch('installments', inst.id, { stripePriceId: price.id, stripeLinkId: link.id, stripeLinkUrl: link.url }, false);
  }
}

async function deactivateLink(linkId: string): Promise<void> {
  if (!linkId) return;
  await stripe('POST', `/payment_links/${encodeURIComponent(linkId)}`, { active: false }).catch(() => {});
}

// ---- the page ----

export function invoiceHtml(settings: Settings, invoice: Invoice, installments: readonly Installment[], project: { title: string; slug: string }, client: { name: string; company: string; email: string } | null): string {
  const live = installments.filter((i) => i.status !== 'void');
  const paidInFull = installments.length > 0 && installments.every((i) => i.status === 'paid' || i.status === 'void');
  const e = escapeHtml;
  const rows = invoice.items
    .map((it) => `<tr><td>${e(it.name)}${it.description ? `<div class="muted">${e(it.description)}</div>` : ''}</td><td>${e(String(it.qty))}</td><td>${e(formatCents(Math.round(it.qty * it.unitCents)))}</td></tr>`)
    .join('\n');
  const sums = [
    `<tr><td colspan="2">Subtotal</td><td>${e(formatCents(invoice.subtotalCents))}</td></tr>`,
    invoice.taxCents ? `<tr><td colspan="2">Tax (${e(String(invoice.taxRate))}%)</td><td>${e(formatCents(invoice.taxCents))}</td></tr>` : '',
    `<tr><td colspan="2"><b>Total</b></td><td><b>${e(formatCents(invoice.totalCents))}</b></td></tr>`,
  ].join('');
  const state = (i: Installment) =>
    i.status === 'paid'
      ? 'Paid'
      : i.status === 'processing'
        ? 'Processing'
        : i.stripeLinkUrl
          ? `<a class="btn noprint" href="${e(i.stripeLinkUrl)}">Pay</a>`
          : 'Due';
  const schedule = live
    .map((i) => `<tr><td>${e(i.label)}</td><td>${i.status !== 'paid' && i.dueDate ? e(`Due ${dayText(i.dueDate)}`) : ''}</td><td>${e(formatCents(i.amountCents))}</td><td>${state(i)}</td></tr>`)
    .join('\n');
  const billed = client
    ? [client.name, client.company && client.company !== client.name ? client.company : '', client.email].filter(Boolean).map((x) => `<div>${e(x)}</div>`).join('')
    : '';
  const base = projectBase(settings, project.slug);
  const body = [
    '<style>@media print{.noprint{display:none!important}} table{width:100%;border-collapse:collapse} td,th{padding:6px 4px;text-align:left;border-bottom:1px solid rgba(127,127,127,.25)}</style>',
    `<h1>Invoice ${e(invoice.number)}${paidInFull ? ' <span class="pill good">Paid in full</span>' : ''}</h1>`,
    `<p class="muted">${e(project.title)} · Issued ${e(dayText(invoice.createdAt))}</p>`,
    `<div class="card"><b>Billed to</b>${billed}</div>`,
    `<table><tr><th>Item</th><th>Qty</th><th>Amount</th></tr>\n${rows}\n${sums}</table>`,
    `<h2>Payment schedule</h2><table>${schedule}</table>`,
    invoice.notes ? `<p>${e(invoice.notes)}</p>` : '',
    settings.paymentNote ? `<p class="muted">${e(String(settings.paymentNote))}</p>` : '',
    `<p class="noprint"><a class="btn ghost" href="${e(base + '/')}">Back to your project</a> <button class="btn ghost" onclick="window.print()">Print or save as PDF</button></p>`,
  ]
    .filter(Boolean)
    .join('\n');
  return pageShell(settings, { title: `Invoice ${invoice.number}`, body });
}

export async function publishInvoice(invoiceId: string): Promise<string> {
  await ensurePayLinks(invoiceId);
  const invoice = await getInvoice(invoiceId);
  if (!invoice) throw new Error('Invoice not found.');
  const project = await getProject(invoice.projectId);
  if (!project) throw new Error('Project not found.');
  const settings = await loadSettings();
  const client = await getClient(project.clientId);
  const html = invoiceHtml(settings, invoice, await installmentsFor(invoiceId), project, client);
  await publishStudioFiles([{ path: `${project.slug}/invoice-${invoice.slug}/index.html`, html }]);
  const url = `${projectBase(settings, project.slug)}/invoice-${invoice.slug}/`;
  await patch('invoices', invoiceId, invoice.status === 'draft' ? { url, status: 'sent', sentAt: now() } : { url }, false);
  await publishPortal(project.id);
  return url;
}

const republish = (invoiceId: string) => publishInvoice(invoiceId).catch((e) => console.warn('publish invoice:', e));

// ---- payments ----

async function deriveStatus(invoiceId: string): Promise<void> {
  const invoice = await getInvoice(invoiceId);
  if (!invoice || invoice.status === 'void' || invoice.status === 'draft') return;
  const live = (await installmentsFor(invoiceId)).filter((i) => i.status !== 'void');
  const paid = live.filter((i) => i.status === 'paid').length;
  const status = live.length && paid === live.length ? 'paid' : paid ? 'partial' : 'sent';
  if (status !== invoice.status) await patch('invoices', invoiceId, { status }, false);
  if (status === 'paid' && invoice.status !== 'paid') {
    await fireTrigger('paid_in_full', { projectId: invoice.projectId, amountCents: invoice.totalCents }, { key: invoice.id }).catch((e) => console.warn('paid in full:', e));
    for (const l of projectListeners()) await l.paidInFull?.(invoice.projectId).catch((e) => console.warn('unlock galleries:', e));
  } else if (paid) {
    for (const l of projectListeners()) await l.paidInPart?.(invoice.projectId).catch((e) => console.warn('proof pages:', e));
  }
}

export async function recordPayment(installmentId: string, p: { method: string; cents?: number; sessionId?: string }): Promise<void> {
  const inst = await getInstallment(installmentId);
  if (!inst || inst.status === 'paid') return;
  const cents = typeof p.cents === 'number' && Number.isFinite(p.cents) ? Math.round(p.cents) : inst.amountCents;
  const invoice = await getInvoice(inst.invoiceId);
  const paid = patchWrite('installments', inst.id, { status: 'paid', method: p.method, paidAt: now(), paidCents: cents, stripeSessionId: p.sessionId ?? inst.stripeSessionId }, false)!;
  const how = p.method === 'stripe' ? ' through Stripe' : ` (${p.method})`;
  const stored = await transaction(await db(), [
    // Paid once, whoever records it first.
    { sql: `${paid.sql} AND status <> 'paid'`, values: paid.values, guard: true },
    ...(invoice ? [activityWrite(invoice.projectId, 'payment', `${inst.label} of ${formatCents(cents)} paid${how}.`)] : []),
  ]);
  if (!stored) return;
  if (p.method !== 'stripe') await deactivateLink(inst.stripeLinkId);
  if (!invoice) return;
  const project = await getProject(invoice.projectId);
  if (project && (project.status === 'inquiry' || project.status === 'proposal')) await updateProject(project.id, { status: 'booked' });
  await fireTrigger('payment_received', { projectId: invoice.projectId, installmentId: inst.id, amountCents: cents }).catch((e) => console.warn('payment received:', e));
  await deriveStatus(invoice.id);
  await republish(invoice.id);
}

// The used link is dropped too, so the next publish makes a fresh one rather than "already complete".
export async function markUnpaid(installmentId: string): Promise<void> {
  const inst = await getInstallment(installmentId);
  if (!inst || inst.status !== 'paid') return;
  await deactivateLink(inst.stripeLinkId);
  const invoice = await getInvoice(inst.invoiceId);
  const open = invoice && invoice.status !== 'void';
  await transaction(await db(), [
    patchWrite(
      'installments',
      inst.id,
      { status: 'due', method: '', paidAt: null, paidCents: 0, stripePriceId: '', stripeLinkId: '', stripeLinkUrl: '', stripeSessionId: '' },
      false,
    )!,
    ...(open ? [patchWrite('invoices', invoice.id, { status: 'partial' }, false)!] : []),
  ]);
  if (!open) return;
  await deriveStatus(invoice.id);
  await republish(invoice.id);
}

export async function voidInvoice(invoiceId: string): Promise<void> {
  const invoice = await getInvoice(invoiceId);
  if (!invoice) return;
  for (const inst of await installmentsFor(invoiceId)) {
    if (inst.status === 'paid') continue;
    await deactivateLink(inst.stripeLinkId);
    await patch('installments', inst.id, { status: 'void' }, false);
  }
  await patch('invoices', invoiceId, { status: 'void' }, false);
  await logActivity(invoice.projectId, 'invoice', `Invoice ${invoice.number} voided.`);
  await publishPortal(invoice.projectId).catch((e) => console.warn('publish portal:', e));
}

export async function moveDueDate(installmentId: string, date: string): Promise<void> {
  const inst = await getInstallment(installmentId);
  if (!inst || inst.status === 'paid') return;
  if (!/^\d{4}-\d{2}-\d{2}$/.test(date)) throw new Error('Pick a due date.');
  await patch('installments', inst.id, { dueDate: date }, false);
  const invoice = await getInvoice(inst.invoiceId);
  if (!invoice) return;
  await logActivity(invoice.projectId, 'payment', `${inst.label} now due ${dayText(date, false)}.`);
  await republish(invoice.id);
}

export async function emailInvoice(invoiceId: string): Promise<void> {
  let invoice = await getInvoice(invoiceId);
  if (!invoice) throw new Error('Invoice not found.');
  if (!invoice.url) {
    await publishInvoice(invoiceId);
    invoice = (await getInvoice(invoiceId)) ?? invoice;
  }
  const open = (await installmentsFor(invoiceId)).find((i) => i.status === 'due' || i.status === 'processing');
  if (!open) throw new Error(NOTHING_TO_PAY);
  const queued = await queueTemplateEmail({
    context: { projectId: invoice.projectId, installmentId: open.id },
    templateId: 'tpl-invoice',
    mode: 'auto',
    dedupe: `invoice:${invoice.id}:${Date.now()}`,
  });
  if (!queued) throw new Error("Couldn't queue the email.");
  await logActivity(invoice.projectId, 'invoice', `Emailed invoice ${invoice.number}.`);
}

// ---- polling ----

interface Checkout {
  id: string;
  status: string;
  payment_status: string;
  amount_total?: number;
  payment_intent?: string | { status?: string } | null;
}

const FAILED_INTENT = ['requires_payment_method', 'canceled'];

// A bank payment that failed puts the installment back to due with a fresh link, so the client can pay again.
async function backToDue(inst: Installment): Promise<void> {
  await deactivateLink(inst.stripeLinkId);
  await patch('installments', inst.id, { status: 'due', stripePriceId: '', stripeLinkId: '', stripeLinkUrl: '', stripeSessionId: '' }, false);
  const invoice = await getInvoice(inst.invoiceId);
  if (!invoice) return;
  await logActivity(invoice.projectId, 'payment', `${inst.label}: the bank payment didn't go through; it is due again.`);
  await republish(invoice.id);
}

async function checkOne(inst: Installment): Promise<boolean> {
  if (inst.status === 'processing' && inst.stripeSessionId) {
    const s = await stripe<Checkout>('GET', `/checkout/sessions/${encodeURIComponent(inst.stripeSessionId)}`, { expand: ['payment_intent'] });
    if (s.payment_status === 'paid') {
      await recordPayment(inst.id, { method: 'stripe', sessionId: inst.stripeSessionId });
      return true;
    }
    const intent = typeof s.payment_intent === 'object' && s.payment_intent ? s.payment_intent.status ?? '' : '';
    if (FAILED_INTENT.includes(intent)) await backToDue(inst);
    return false;
  }
  const list = await stripe<{ data?: Checkout[] }>('GET', '/checkout/sessions', { payment_link: inst.stripeLinkId, limit: 10 });
  const complete = (list.data ?? []).filter((c) => c.status === 'complete');
  const paid = complete.find((c) => c.payment_status === 'paid' || c.payment_status === 'no_payment_required');
  if (paid) {
    await recordPayment(inst.id, { method: 'stripe', cents: typeof paid.amount_total === 'number' ? paid.amount_total : undefined, sessionId: paid.id });
    await deactivateLink(inst.stripeLinkId);
    return true;
  }
  if (complete.length) await patch('installments', inst.id, { status: 'processing', stripeSessionId: complete[0].id }, false);
  return false;
}

let lastProblem: string | null = null;

/** What went wrong with Stripe in the latest payment check, or null. */
export function paymentCheckProblem(): string | null {
  return lastProblem;
}

async function pollStripe(): Promise<number> {
  lastProblem = null;
  if (!(await stripeKey())) return 0;
  const open = await all(
    `SELECT i.* FROM installments i JOIN invoices v ON v.id = i.invoice_id
      WHERE i.stripe_link_id <> '' AND i.status IN ('due', 'processing') AND v.status IN ('sent', 'partial')
      ORDER BY i.sort ASC, i.rowid ASC`,
    [],
    rowToInstallment,
  );
  let count = 0;
  for (const r of open) {
    try {
      if (await checkOne(r)) count += 1;
    } catch (e) {
      console.warn('check payment:', errorText(e));
      lastProblem ??= errorText(e);
    }
  }
  return count;
}

export const checkPayments = singleFlight(pollStripe);
