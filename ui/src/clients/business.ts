// Proposals, signatures, invoices and installments as records, their reads, and the money helpers. Money
// is integer US cents throughout; the Parts that own proposals and invoices write them.

import { isList, isRecord, jsonColumn, numberColumn, textColumn as text } from '../store/columns';
import { money, type Offer } from './contractScript.js';
import { all, one, type Row } from '../store/rows';

export { splitDeposit } from './contractScript.js';

const orNull = (v: unknown) => (v === null || v === undefined ? null : String(v));
const numberOr = (v: unknown, fallback: number) => numberColumn(v) ?? fallback;

export interface AcceptedChoice {
  packageId: string | null;
  addonIds: string[];
  subtotalCents: number;
  taxCents: number;
  totalCents: number;
}

export interface Proposal {
  id: string;
  projectId: string;
  slug: string;
  status: string;
  intro: string;
  offer: Offer;
  contractTemplateId: string | null;
  depositPct: number;
  balanceDaysBefore: number;
  taxRate: number;
  expiresAt: string | null;
  accepted: AcceptedChoice | null;
  contractText: string;
  contractHash: string;
  url: string;
  createdAt: string;
  sentAt: string | null;
  viewedAt: string | null;
  acceptedAt: string | null;
}

export interface Signature {
  id: string;
  proposalId: string;
  signer: string;
  name: string;
  email: string;
  signedAt: string;
  ip: string;
  userAgent: string;
  docHash: string;
  consent: string;
}

export interface InvoiceItem {
  name: string;
  description: string;
  qty: number;
  unitCents: number;
}

export interface Invoice {
  id: string;
  projectId: string;
  number: string;
  status: string;
  items: InvoiceItem[];
  taxRate: number;
  subtotalCents: number;
  taxCents: number;
  totalCents: number;
  notes: string;
  slug: string;
  url: string;
  createdAt: string;
  sentAt: string | null;
}

export interface Installment {
  id: string;
  invoiceId: string;
  label: string;
  amountCents: number;
  dueDate: string | null;
  status: string;
  method: string;
  paidAt: string | null;
  paidCents: number;
  stripePriceId: string;
  stripeLinkId: string;
  stripeLinkUrl: string;
  stripeSessionId: string;
  sort: number;
}

export interface InstallmentLine extends Installment {
  invoiceNumber: string;
  invoiceCreatedAt: string;
  projectId: string;
  projectTitle: string;
  clientName: string;
  clientEmail: string;
}

// An offer keeps only its two lists; anything else in the column is not an offer.
function offerOf(v: unknown): Offer {
  const o = jsonColumn<Record<string, unknown>>(v, {}, isRecord);
  return {
    packages: isList(o.packages) ? (o.packages as Offer['packages']) : [],
    addons: isList(o.addons) ? (o.addons as Offer['addons']) : [],
  };
}

export function rowToProposal(r: Row): Proposal {
  return {
    id: text(r.id),
    projectId: text(r.project_id),
    slug: text(r.slug),
    status: text(r.status, 'draft'),
    intro: text(r.intro),
    offer: offerOf(r.offer),
    contractTemplateId: orNull(r.contract_template_id),
    depositPct: numberOr(r.deposit_pct, 30),
    balanceDaysBefore: numberOr(r.balance_days_before, 7),
    taxRate: numberOr(r.tax_rate, 0),
    expiresAt: orNull(r.expires_at),
    accepted: jsonColumn<AcceptedChoice | null>(r.accepted, null, isRecord),
    contractText: text(r.contract_text),
    contractHash: text(r.contract_hash),
    url: text(r.url),
    createdAt: text(r.created_at),
    sentAt: orNull(r.sent_at),
    viewedAt: orNull(r.viewed_at),
    acceptedAt: orNull(r.accepted_at),
  };
}

export function rowToSignature(r: Row): Signature {
  return {
    id: text(r.id),
    proposalId: text(r.proposal_id),
    signer: text(r.signer),
    name: text(r.name),
    email: text(r.email),
    signedAt: text(r.signed_at),
    ip: text(r.ip),
    userAgent: text(r.user_agent),
    docHash: text(r.doc_hash),
    consent: text(r.consent),
  };
}

export function rowToInvoice(r: Row): Invoice {
  return {
    id: text(r.id),
    projectId: text(r.project_id),
    number: text(r.number),
    status: text(r.status, 'draft'),
    items: jsonColumn<InvoiceItem[]>(r.items, [], isList),
    taxRate: numberOr(r.tax_rate, 0),
    subtotalCents: numberOr(r.subtotal_cents, 0),
    taxCents: numberOr(r.tax_cents, 0),
    totalCents: numberOr(r.total_cents, 0),
    notes: text(r.notes),
    slug: text(r.slug),
    url: text(r.url),
    createdAt: text(r.created_at),
    sentAt: orNull(r.sent_at),
  };
}

export function rowToInstallment(r: Row): Installment {
  return {
    id: text(r.id),
    invoiceId: text(r.invoice_id),
    label: text(r.label),
    amountCents: numberOr(r.amount_cents, 0),
    dueDate: orNull(r.due_date),
    status: text(r.status, 'due'),
    method: text(r.method),
    paidAt: orNull(r.paid_at),
    paidCents: numberOr(r.paid_cents, 0),
    stripePriceId: text(r.stripe_price_id),
    stripeLinkId: text(r.stripe_link_id),
    stripeLinkUrl: text(r.stripe_link_url),
    stripeSessionId: text(r.stripe_session_id),
    sort: numberOr(r.sort, 0),
  };
}

export const proposalsFor = (projectId: string) =>
  all('SELECT * FROM proposals WHERE project_id = $1 ORDER BY created_at DESC, rowid DESC', [projectId], rowToProposal);
export const getProposal = (id: string) => one('SELECT * FROM proposals WHERE id = $1', [id], rowToProposal);
export const proposalBySlug = (slug: string) => one('SELECT * FROM proposals WHERE slug = $1', [slug], rowToProposal);
/** In signing order. */
export const signaturesFor = (proposalId: string) =>
  all('SELECT * FROM signatures WHERE proposal_id = $1 ORDER BY signed_at ASC, rowid ASC', [proposalId], rowToSignature);
/** Oldest first. */
export const invoicesFor = (projectId: string) =>
  all('SELECT * FROM invoices WHERE project_id = $1 ORDER BY created_at ASC, rowid ASC', [projectId], rowToInvoice);
export const getInvoice = (id: string) => one('SELECT * FROM invoices WHERE id = $1', [id], rowToInvoice);
export const installmentsFor = (invoiceId: string) =>
  all('SELECT * FROM installments WHERE invoice_id = $1 ORDER BY sort ASC, rowid ASC', [invoiceId], rowToInstallment);
export const getInstallment = (id: string) => one('SELECT * FROM installments WHERE id = $1', [id], rowToInstallment);

/**
 * Every installment of the invoices that are not void (void installments left out too), with its invoice,
 * project and client; undated ones last.
 */
export function listAllInstallments(): Promise<InstallmentLine[]> {
  return all(
    `SELECT i.*, v.number AS invoice_number, v.created_at AS invoice_created_at, v.project_id AS line_project_id,
            p.title AS project_title, c.name AS client_name, c.email AS client_email
       FROM installments i
       JOIN invoices v ON v.id = i.invoice_id
       LEFT JOIN projects p ON p.id = v.project_id
       LEFT JOIN clients c ON c.id = p.client_id
      WHERE i.status IS NOT 'void' AND v.status IS NOT 'void'
      ORDER BY COALESCE(NULLIF(i.due_date, ''), '9999') ASC, i.sort ASC, i.rowid ASC`,
    [],
    (r): InstallmentLine => ({
      ...rowToInstallment(r),
      invoiceNumber: text(r.invoice_number),
      invoiceCreatedAt: text(r.invoice_created_at),
      projectId: text(r.line_project_id),
      projectTitle: text(r.project_title),
      clientName: text(r.client_name),
      clientEmail: text(r.client_email),
    }),
  );
}

// A paid installment recorded without an amount counts in full.
const MONEY_SUMS = `COALESCE(SUM(i.amount_cents), 0) AS total,
            COALESCE(SUM(CASE WHEN i.status = 'paid'
                              THEN CASE WHEN COALESCE(i.paid_cents, 0) = 0 THEN i.amount_cents ELSE i.paid_cents END
                              ELSE 0 END), 0) AS paid`;

export interface Money {
  total: number;
  paid: number;
  due: number;
}

const moneyOf = (r: Row | null): Money => {
  const total = Number(r?.total ?? 0);
  const paid = Number(r?.paid ?? 0);
  return { total, paid, due: total - paid };
};

/** What the project's installments come to. */
export async function projectMoney(projectId: string): Promise<Money> {
  const r = await one(
    `SELECT ${MONEY_SUMS}
       FROM installments i
       JOIN invoices v ON v.id = i.invoice_id
      WHERE v.project_id = $1 AND i.status IS NOT 'void' AND v.status IS NOT 'void'`,
    [projectId],
    (x) => x,
  );
  return moneyOf(r);
}

/** `projectMoney` of every project with installments, in one query. */
export async function moneyByProject(): Promise<Map<string, Money>> {
  const rows = await all(
    `SELECT v.project_id AS project_id, ${MONEY_SUMS}
       FROM installments i
       JOIN invoices v ON v.id = i.invoice_id
      WHERE i.status IS NOT 'void' AND v.status IS NOT 'void'
      GROUP BY v.project_id`,
    [],
    (x) => x,
  );
  return new Map(rows.map((r) => [text(r.project_id), moneyOf(r)]));
}

/** US dollars, "$1,250" for whole dollars and "$1,250.50" otherwise. */
export function formatCents(cents: number): string {
  return money(cents);
}

/** Cents from what the user typed: everything but digits and "." is dropped; no number gives 0. */
export function parseMoneyToCents(typed: string | null | undefined): number {
  const dollars = Number(String(typed ?? '').replace(/[^0-9.]/g, ''));
  if (!Number.isFinite(dollars)) return 0;
  // Through 15 significant digits first, so 1.005 dollars is 101 cents and not 100.
  return Math.round(Number((dollars * 100).toPrecision(15)));
}

export function percentOf(cents: number, percent: number): number {
  return Math.round((cents * percent) / 100);
}
