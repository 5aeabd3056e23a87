// The Money page: what's owed and what's come in.

import { StuckJobs } from '../../kit/StuckJobs';
import { PageFrame, ReadFailed, RowLink, Section, useBusy, useRead, useToast } from '../../kit';
import type { Go } from '../../shell/nav';
import { loadSettings } from '../../store/settings';
import { formatCents, listAllInstallments, type InstallmentLine } from '../../clients/business';
import { paymentCheckProblem } from '../../clients/invoices';
import { checkPayments, stripeMode } from '../clientJobs';
import { StatusBadge } from '../../kit/components';
import { Figure } from '../../clients/ui';
import { formatWhen, studioZone, todayIn } from '../../kit/when';
import type { PageProps } from './shared';

export interface MoneyView {
  outstanding: InstallmentLine[];
  overdue: InstallmentLine[];
  received: InstallmentLine[];
  figures: { outstanding: number; overdue: number; month: number; year: number };
}

const paidAmount = (i: InstallmentLine) => (i.paidCents ? i.paidCents : i.amountCents);

/** What's owed and what's come in, with today, the month and the year in the studio's zone. */
export function moneyView(lines: readonly InstallmentLine[], zone: string, at = Date.now()): MoneyView {
  const today = todayIn(zone, at);
  const outstanding = lines.filter((i) => i.status === 'due' || i.status === 'processing');
  const overdue = outstanding.filter((i) => i.dueDate && i.dueDate.slice(0, 10) < today);
  const received = lines
    .filter((i) => i.status === 'paid' && i.paidAt)
    .sort((a, b) => String(b.paidAt).localeCompare(String(a.paidAt)));
  const paidDay = (i: InstallmentLine) => {
    const t = Date.parse(String(i.paidAt));
    return Number.isFinite(t) ? todayIn(zone, t) : String(i.paidAt).slice(0, 10);
  };
  const sum = (list: InstallmentLine[], amount: (i: InstallmentLine) => number) => list.reduce((n, i) => n + amount(i), 0);
  return {
    outstanding,
    overdue,
    received,
    figures: {
      outstanding: sum(outstanding, (i) => i.amountCents),
      overdue: sum(overdue, (i) => i.amountCents),
      month: sum(received.filter((i) => paidDay(i).startsWith(today.slice(0, 7))), paidAmount),
      year: sum(received.filter((i) => paidDay(i).startsWith(today.slice(0, 4))), paidAmount),
    },
  };
}

function MoneyTable({ lines, paid, overdue, zone, go }: { lines: InstallmentLine[]; paid: boolean; overdue: Set<string>; zone: string; go?: Go }) {
  return (
    <table class="list money">
      <thead>
        <tr>
          <th>Client</th>
          <th>Project</th>
          <th>Invoice</th>
          <th>{paid ? 'Paid' : 'Due'}</th>
          <th>{paid ? 'Method' : 'Status'}</th>
          <th class="num">Amount</th>
        </tr>
      </thead>
      <tbody>
        {lines.map((i) => (
          <tr key={i.id} class="click" onClick={() => go?.({ page: 'project', id: i.projectId })}>
            <td>{i.clientName}</td>
            <td>
              <RowLink onOpen={() => go?.({ page: 'project', id: i.projectId })}>{i.projectTitle}</RowLink>
            </td>
            <td>
              {i.invoiceNumber} · {i.label}
            </td>
            <td class="nowrap">{paid ? formatWhen(i.paidAt, zone, false) : i.dueDate ? formatWhen(i.dueDate, zone, false) : 'on receipt'}</td>
            <td>
              {paid ? (
                <span class="muted small">{i.method}</span>
              ) : overdue.has(i.id) ? (
                <StatusBadge s="requested">overdue</StatusBadge>
              ) : i.status === 'processing' ? (
                <StatusBadge s="processing">clearing</StatusBadge>
              ) : (
                <StatusBadge s="due">due</StatusBadge>
              )}
            </td>
            <td class="num">{formatCents(paid ? paidAmount(i) : i.amountCents)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function MoneyPage({ go }: PageProps) {
  const toast = useToast();
  const { busy, run } = useBusy();
  // The payments, the studio's zone and Stripe's mode; a failed read says so, never "Nothing outstanding".
  const read = useRead(async () => {
    const [list, s, m] = await Promise.all([listAllInstallments(), loadSettings(), stripeMode()]);
    return { list, zone: studioZone(s), mode: m };
  }, []);
  const lines: InstallmentLine[] | null = read.data?.list ?? null;
  const zone = read.data?.zone ?? 'UTC';
  const mode = read.data?.mode ?? null;
  const load = read.reload;
  const check = async () => {
    const n = await run('Checking…', checkPayments);
    if (n === undefined) return;
    // The check swallows each installment's Stripe error; with nothing found, "No new payments." would hide it.
    const problem = paymentCheckProblem();
    if (n === 0 && problem) toast(problem, 'error');
    else toast(n > 0 ? `${n} new ${n === 1 ? 'payment' : 'payments'} recorded.` : 'No new payments.');
    await load();
  };
  const stripeLine =
    mode === 'test'
      ? ' Stripe is in test mode, so no real money moves yet.'
      : mode === null
        ? ' Add your Stripe key in Settings → Business and payments to take card and bank payments.'
        : '';
  const view = moneyView(lines ?? [], zone);
  const overdue = new Set(view.overdue.map((i) => i.id));
  return (
    <PageFrame
      title="Money"
      sub={`What's owed and what's come in.${stripeLine}`}
      actions={
        <button type="button" class="btn" disabled={mode === null || busy !== null} onClick={check}>
          {busy ?? 'Check Stripe now'}
        </button>
      }
    >
      <StuckJobs jobs={['mainGate', 'payments']} />
      {read.failed && <ReadFailed what="the payments" failed={read.failed} onRetry={() => void read.reload()} />}
      {(read.data || !read.failed) && (
        <>
          <div class="grid4">
            <Figure label="Outstanding">{formatCents(view.figures.outstanding)}</Figure>
            <Figure label="Overdue">{formatCents(view.figures.overdue)}</Figure>
            <Figure label="Paid this month">{formatCents(view.figures.month)}</Figure>
            <Figure label="Paid this year">{formatCents(view.figures.year)}</Figure>
          </div>
          <Section title="Waiting on">
            {view.outstanding.length ? (
              <MoneyTable lines={view.outstanding} paid={false} overdue={overdue} zone={zone} go={go} />
            ) : (
              <p class="muted">{lines === null ? 'Loading…' : 'Nothing outstanding.'}</p>
            )}
          </Section>
          <Section title="Received">
            {view.received.length ? (
              <MoneyTable lines={view.received.slice(0, 50)} paid overdue={overdue} zone={zone} go={go} />
            ) : (
              <p class="muted">{lines === null ? 'Loading…' : 'No payments yet.'}</p>
            )}
          </Section>
        </>
      )}
    </PageFrame>
  );
}
