// The project page's invoices and payments: invoices by hand, publishing and e-mailing them, payments
// recorded another way and undone, pay links, and the balance date moved to match the shoot.

import { useState } from 'preact/hooks';
import { ConfirmButton, Field, ReadFailed, Section, useBusy, useDraftForm, useRead } from '../kit';
import { studioReady } from '../publish';
import { loadSettings, type Settings } from '../store/settings';
import { formatCents, installmentsFor, invoicesFor, parseMoneyToCents, percentOf, splitDeposit, type Installment, type Invoice } from './business';
import { balanceDueFromShoot, createInvoice, dayText, emailInvoice, markUnpaid, moveDueDate, publishInvoice, recordPayment, voidInvoice, type ScheduleEntry } from './invoices';
import type { Project } from './records';
import { CopyLink, StatusBadge } from '../kit/components';
import { splitZoned, studioZone, todayIn } from '../kit/when';

export const PAYMENT_METHODS = ['cash', 'check', 'Venmo', 'Zelle', 'PayPal', 'bank transfer', 'other'] as const;

const value = (e: Event) => (e.target as HTMLInputElement).value;

export interface InvoiceRequest {
  items: { name: string; description: string; qty: number; unitCents: number }[];
  taxRate: number;
  schedule: ScheduleEntry[];
  notes: string;
}

interface Line {
  name: string;
  qty: string;
  price: string;
}

/** `zone` is the studio's time zone, in which "today" is reckoned; the computer's own without it. */
export function NewInvoiceForm({ project, defaults, busy, onCreate, zone }: { project: Project; defaults: { tax: number; dep: number }; busy: boolean; onCreate: (r: InvoiceRequest) => void; zone?: string }) {
  // Kept as typed, per project, until the invoice is made.
  const [form, putForm, dropForm] = useDraftForm(`invoice-form:${project.id}`, () => ({ lines: [{ name: project.title, qty: '1', price: '' }] as Line[], tax: String(defaults.tax), two: false, dep: String(defaults.dep || 30), due: (() => todayIn(zone ?? studioZone({})))(), balanceDue: (() => splitZoned(project.shootStart, zone ?? studioZone({})).date)(), notes: '' }));
  const { lines, tax, two, dep, due, balanceDue, notes } = form;
  const setLines = (v: Line[] | ((cur: Line[]) => Line[])) => putForm({ lines: typeof v === 'function' ? v(lines) : v });
  const setTax = (v: typeof tax) => putForm({ tax: v });
  const setTwo = (v: typeof two) => putForm({ two: v });
  const setDep = (v: typeof dep) => putForm({ dep: v });
  const setDue = (v: typeof due) => putForm({ due: v });
  const setBalanceDue = (v: typeof balanceDue) => putForm({ balanceDue: v });
  const setNotes = (v: typeof notes) => putForm({ notes: v });
  const items = lines
    .map((l) => ({ name: l.name.trim(), description: '', qty: Math.max(1, Number(l.qty) || 1), unitCents: parseMoneyToCents(l.price) }))
    .filter((l) => l.name && l.unitCents > 0);
  const subtotal = items.reduce((s, it) => s + Math.round(it.qty * it.unitCents), 0);
  const taxRate = Number(tax) || 0;
  const total = subtotal + percentOf(subtotal, taxRate);
  const pct = Math.min(99, Math.max(1, Number(dep) || 0));
  const split = splitDeposit(total, pct);
  const put = (i: number, p: Partial<Line>) => setLines((cur) => cur.map((l, j) => (j === i ? { ...l, ...p } : l)));
  const submit = () => {
    const schedule: ScheduleEntry[] =
      two && split.balance > 0
        ? [
            { label: 'Retainer', amountCents: split.deposit, dueDate: due || null },
            { label: 'Balance', amountCents: split.balance, dueDate: balanceDue || null },
          ]
        : [{ label: 'Payment', amountCents: total, dueDate: due || null }];
    dropForm();
    onCreate({ items, taxRate, schedule, notes });
  };
  return (
    <div class="card">
      {lines.map((l, i) => (
        <div class="row" key={i}>
          <Field label="Item">
            <input type="text" value={l.name} onInput={(e) => put(i, { name: value(e) })} />
          </Field>
          <Field label="Qty">
            <input type="number" min="1" value={l.qty} style={{ width: '5em' }} onInput={(e) => put(i, { qty: value(e) })} />
          </Field>
          <Field label="Price each">
            <input type="text" placeholder="0.00" value={l.price} style={{ width: '8em' }} onInput={(e) => put(i, { price: value(e) })} />
          </Field>
          {lines.length > 1 && (
            <button type="button" class="btn ghost small" onClick={() => setLines((cur) => cur.filter((_, j) => j !== i))}>
              Remove
            </button>
          )}
        </div>
      ))}
      <button type="button" class="btn ghost small" onClick={() => setLines((cur) => [...cur, { name: '', qty: '1', price: '' }])}>
        Add a line
      </button>
      <div class="grid3">
        <Field label="Sales tax" hint="%">
          <input type="number" step="0.01" min="0" value={tax} onInput={(e) => setTax(value(e))} />
        </Field>
        <Field label="Payments">
          <select value={two ? 'two' : 'one'} onChange={(e) => setTwo((e.target as HTMLSelectElement).value === 'two')}>
            <option value="one">One payment</option>
            <option value="two">Retainer, then balance</option>
          </select>
        </Field>
        <Field label={two ? 'Retainer due' : 'Due'}>
          <input type="date" value={due} onInput={(e) => setDue(value(e))} />
        </Field>
        {two && (
          <>
            <Field label="Balance due">
              <input type="date" value={balanceDue} onInput={(e) => setBalanceDue(value(e))} />
            </Field>
            <Field label="Retainer" hint="%">
              <input type="number" min="1" max="99" value={dep} onInput={(e) => setDep(value(e))} />
            </Field>
          </>
        )}
      </div>
      <Field label="Note on the invoice" hint="optional">
        <input type="text" value={notes} onInput={(e) => setNotes(value(e))} />
      </Field>
      <div class="row">
        <button type="button" class="btn primary" disabled={total <= 0 || busy} onClick={submit}>
          Create invoice for {formatCents(total)}
        </button>
        {two && split.balance > 0 && total > 0 && (
          <span class="muted">
            {formatCents(split.deposit)} now, {formatCents(split.balance)} later
          </span>
        )}
      </div>
    </div>
  );
}

function InstallmentRow({ inst, shootDate, invoiceVoid, run, busy }: { inst: Installment; shootDate: { date: string; days: number } | null; invoiceVoid: boolean; run: ReturnType<typeof useBusy>['run']; busy: boolean }) {
  const [paying, setPaying] = useState(false);
  const [method, setMethod] = useState<string>(PAYMENT_METHODS[0]);
  const badge = inst.status === 'paid' ? `paid · ${inst.method}` : inst.status === 'processing' ? 'bank transfer clearing' : inst.status;
  const open = !invoiceVoid && inst.status === 'due';
  return (
    <tr class={inst.status === 'void' ? 'faded' : ''}>
      <td>{inst.label}</td>
      <td>{formatCents(inst.amountCents)}</td>
      <td class="muted small">
        {inst.dueDate ? `due ${dayText(inst.dueDate)}` : ''}
        {open && inst.label === 'Balance' && shootDate && inst.dueDate !== shootDate.date && (
          <button
            type="button"
            class="btn ghost small"
            title="The contract you both signed set the current date; move it only if the client agrees"
            disabled={busy}
            onClick={() => run('move', () => moveDueDate(inst.id, shootDate.date), 'Due date moved.')}
          >
            Make it {dayText(shootDate.date)} ({shootDate.days} days before the shoot)
          </button>
        )}
      </td>
      <td>
        <StatusBadge s={inst.status}>{badge}</StatusBadge>
      </td>
      <td class="row">
        {open && inst.stripeLinkUrl && <CopyLink url={inst.stripeLinkUrl} label="Copy pay link" />}
        {open && !paying && (
          <button type="button" class="btn small" onClick={() => setPaying(true)}>
            Paid another way
          </button>
        )}
        {open && paying && (
          <>
            <select aria-label="Method" value={method} onChange={(e) => setMethod((e.target as HTMLSelectElement).value)}>
              {PAYMENT_METHODS.map((m) => (
                <option key={m} value={m}>
                  {m}
                </option>
              ))}
            </select>
            <button type="button" class="btn small primary" disabled={busy} onClick={() => run('pay', () => recordPayment(inst.id, { method }), 'Marked paid.')}>
              Mark paid
            </button>
            <button type="button" class="btn small" onClick={() => setPaying(false)}>
              Cancel
            </button>
          </>
        )}
        {!invoiceVoid && inst.status === 'paid' && inst.method !== 'stripe' && (
          <ConfirmButton className="btn small" label="Undo" confirmLabel="Click again to undo" onConfirm={() => run('undo', () => markUnpaid(inst.id))} />
        )}
      </td>
    </tr>
  );
}

export function InvoicesSection({ project, onChange }: { project: Project; onChange?: () => void }) {
  const { busy, run: runBusy } = useBusy();
  const [open, setOpen] = useState(false);
  const read = useRead(async () => {
    const invoices = await invoicesFor(project.id);
    return {
      list: await Promise.all(invoices.map(async (i) => ({ ...i, installments: await installmentsFor(i.id) }))),
      settings: await loadSettings(),
      shootDate: await balanceDueFromShoot(project),
    };
  }, [project.id, project.shootStart]);
  const list: (Invoice & { installments: Installment[] })[] = read.data?.list ?? [];
  const settings: Settings | null = read.data?.settings ?? null;
  const shootDate = read.data?.shootDate ?? null;
  const run: typeof runBusy = (label, action, success) =>
    runBusy(label, action, success).finally(() => {
      void read.reload();
      onChange?.();
    });
  const ready = settings ? studioReady(settings) : false;
  const create = (r: InvoiceRequest) =>
    run(
      'create',
      async () => {
        const id = await createInvoice({ projectId: project.id, ...r });
        if (ready) await publishInvoice(id);
        setOpen(false);
      },
      'Invoice created.',
    );
  return (
    <Section
      title="Invoices and payments"
      actions={
        <button type="button" class="btn" onClick={() => setOpen(!open)}>
          {open ? 'Close' : 'New invoice'}
        </button>
      }
    >
      {open && settings && (
        <NewInvoiceForm project={project} defaults={{ tax: Number(settings.taxRate) || 0, dep: Number(settings.depositPct) || 0 }} busy={busy !== null} onCreate={create} zone={studioZone(settings)} />
      )}
      {read.failed && <ReadFailed what="this project's invoices" failed={read.failed} onRetry={() => void read.reload()} />}
      {!open && !list.length && read.data && !read.failed && (
        <p class="muted">The retainer invoice is created for you when the client signs. You can also make one by hand for extras or a quick job.</p>
      )}
      {list.map((inv) => {
        const isVoid = inv.status === 'void';
        return (
          <div class={isVoid ? 'card faded' : 'card'} key={inv.id}>
            <div class="row">
              <b>Invoice {inv.number}</b>
              <StatusBadge s={inv.status} />
              <span class="muted small">
                {formatCents(inv.totalCents)} · {dayText(inv.createdAt)}
              </span>
              <span class="spacer" />
              {inv.url && <CopyLink url={inv.url} />}
              {!isVoid && inv.status !== 'paid' && (
                <>
                  <button type="button" class="btn small" disabled={!ready || busy !== null} onClick={() => run('publish', () => publishInvoice(inv.id), 'Invoice page updated.')}>
                    {inv.url ? 'Update page' : 'Publish'}
                  </button>
                  <button type="button" class="btn small" disabled={!ready || busy !== null} onClick={() => run('email', () => emailInvoice(inv.id), 'Invoice emailed.')}>
                    Email it
                  </button>
                  <ConfirmButton className="btn small" label="Void" confirmLabel="Click again to void" onConfirm={() => run('void', () => voidInvoice(inv.id))} />
                </>
              )}
            </div>
            <table class="list">
              <tbody>
                {inv.installments.map((i) => (
                  <InstallmentRow key={i.id} inst={i} shootDate={shootDate} invoiceVoid={isVoid} run={run} busy={busy !== null} />
                ))}
              </tbody>
            </table>
          </div>
        );
      })}
      {settings?.paymentNote && <p class="muted small">{settings.paymentNote}</p>}
    </Section>
  );
}
