// The Clients page (every project by stage), the page of one project, and the Money page.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { createGallery, galleriesOf, type Gallery } from '../galleries/index';
import { Field, Notice, PageFrame, RowLink, Section, errorText, useBusy, useToast } from '../kit';
import { ConfirmButton } from '../kit/components';
import { NOTE_KINDS, addNote } from './notes';
import { studioReady } from '../publish';
import { bookShootFromPackage, moveShootBooking } from '../schedule/index';
import type { Go } from '../shell/nav';
import { COUNTS_EVENT } from '../store';
import { loadSettings, type Settings } from '../store/settings';
import { formatCents, listAllInstallments, moneyByProject, projectMoney, type InstallmentLine, type Money } from '../clients/business';
import { paymentCheckProblem } from '../clients/invoices';
import { InvoicesSection } from '../clients/invoicesSection';
import { ProposalSection, SessionsSection } from '../clients/projectSections';
import { checkPayments, runClientChecks, stripeMode } from './clientJobs';
import { BRIEF_QUESTIONS, briefFor, planShoot, projectBase, publishPortal, type ProjectBrief } from '../clients/portal';
import {
  BEFORE_DELIVERY,
  OPEN_STAGES,
  PROJECT_STATUSES,
  PROJECT_STATUS_LABELS,
  activityFor,
  createClient,
  createProject,
  findClientByEmail,
  getClient,
  getProject,
  listProjects,
  updateClient,
  updateProject,
  type Activity,
  type Client,
  type Project,
  type ProjectLine,
} from '../clients/records';
import { removeProject } from '../clients/removal';
import { CopyLink, StatusBadge } from '../kit/components';
import { Figure, GenreSelect, OutboxQueue } from '../clients/ui';
import { formatWhen, joinZoned, nextDay, splitZoned, studioZone, todayIn } from '../kit/when';

type PageProps = { go?: Go; id?: string; leadId?: string; onCount?: () => void };

export const RELOAD_AFTER_MS = 800;
export const ROWS_AT_ONCE = 150;

/** Calls `reload` once the change events have been quiet for a moment. */
function useCountsReload(reload: () => void) {
  const latest = useRef(reload);
  latest.current = reload;
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onCounts = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => latest.current(), RELOAD_AFTER_MS);
    };
    window.addEventListener(COUNTS_EVENT, onCounts);
    return () => {
      window.removeEventListener(COUNTS_EVENT, onCounts);
      if (timer) clearTimeout(timer);
    };
  }, []);
}

const statusLabel = (s: string) => (PROJECT_STATUS_LABELS as Record<string, string>)[s] ?? s;
const input = (set: (v: string) => void) => (e: Event) => set((e.target as HTMLInputElement).value);

// ---- Clients ----

export const NEED_NAME_AND_TITLE = "Add the client's name and a project title.";

function NewProjectForm({ onMade }: { onMade: (id: string) => void }) {
  const toast = useToast();
  const [name, setName] = useState('');
  const [email, setEmail] = useState('');
  const [title, setTitle] = useState('');
  const [genre, setGenre] = useState('');
  const [date, setDate] = useState('');
  const [location, setLocation] = useState('');
  const [busy, setBusy] = useState(false);
  const create = async () => {
    if (!name.trim() || !title.trim()) {
      toast(NEED_NAME_AND_TITLE, 'error');
      return;
    }
    setBusy(true);
    try {
      const found = email.trim() ? await findClientByEmail(email) : null;
      const client = found ?? (await createClient({ name: name.trim(), email: email.trim() }));
      const project = await createProject({
        clientId: client.id,
        title: title.trim(),
        genre,
        status: 'inquiry',
        shootStart: /^\d{4}-\d{2}-\d{2}$/.test(date) ? date : null,
        location: location.trim(),
      });
      for (const clear of [setName, setEmail, setTitle, setGenre, setDate, setLocation]) clear('');
      onMade(project.id);
    } catch (e) {
      toast(errorText(e), 'error');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Section title="New project">
      <div class="grid2">
        <Field label="Client name">
          <input type="text" value={name} onInput={input(setName)} />
        </Field>
        <Field label="Client email">
          <input type="email" value={email} onInput={input(setEmail)} />
        </Field>
        <Field label="Project title" hint="e.g. Spring Gala 2027">
          <input type="text" value={title} onInput={input(setTitle)} />
        </Field>
        <Field label="Kind of shoot">
          <GenreSelect value={genre} none="Not sure yet" onPick={setGenre} />
        </Field>
        <Field label="Shoot date" hint="optional">
          <input type="date" value={date} onInput={input(setDate)} />
        </Field>
        <Field label="Location" hint="optional">
          <input type="text" value={location} onInput={input(setLocation)} />
        </Field>
      </div>
      <div class="row">
        <button type="button" class="btn primary" disabled={busy} onClick={create}>
          Create project
        </button>
        <span class="muted small">Leads you've pitched can become projects too: open the lead and choose Start project.</span>
      </div>
    </Section>
  );
}

export function ClientsPage({ go }: PageProps) {
  const toast = useToast();
  const { busy, run } = useBusy();
  const [rows, setRows] = useState<ProjectLine[] | null>(null);
  const [money, setMoney] = useState<Map<string, Money>>(new Map());
  const [zone, setZone] = useState('UTC');
  const [filter, setFilter] = useState('open');
  const [adding, setAdding] = useState(false);
  const [limit, setLimit] = useState(ROWS_AT_ONCE);
  const load = useCallback(async () => {
    try {
      const [list, m, s] = await Promise.all([listProjects(), moneyByProject(), loadSettings()]);
      setRows(list);
      setMoney(m);
      setZone(studioZone(s));
    } catch (e) {
      toast(errorText(e), 'error');
      setRows((r) => r ?? []);
    }
  }, [toast]);
  useEffect(() => {
    load();
  }, [load]);
  useCountsReload(load);

  const checkNow = async () => {
    const messages = await run('Checking…', runClientChecks);
    if (messages === undefined) return;
    await load();
    toast(messages.length ? messages.join(' ') : 'Nothing new from clients.');
  };

  const all = rows ?? [];
  const counts = new Map<string, number>();
  for (const p of all) counts.set(p.status, (counts.get(p.status) ?? 0) + 1);
  const shown = all.filter((p) => (filter === 'all' ? true : filter === 'open' ? OPEN_STAGES.includes(p.status) : p.status === filter));
  // A long list goes onto the page in growing slices, so the first rows show at once and the window
  // keeps answering while the rest fill in.
  useEffect(() => {
    if (limit >= shown.length) return;
    const timer = setTimeout(() => setLimit((l) => Math.min(l * 2, l + 600)), 0);
    return () => clearTimeout(timer);
  }, [limit, shown.length]);
  const filters = [
    { id: 'open', label: 'Open' },
    ...PROJECT_STATUSES.map((s) => ({ id: s, label: counts.get(s) ? `${statusLabel(s)} (${counts.get(s)})` : statusLabel(s) })),
    { id: 'all', label: 'All' },
  ];
  return (
    <PageFrame
      title="Clients"
      sub="Every booked or hoped-for shoot, from first inquiry to delivered photos."
      actions={
        <>
          <button
            type="button"
            class="btn"
            disabled={busy !== null}
            title="Look for signatures, bookings, favorites and Stripe payments now instead of waiting for the next automatic check"
            onClick={checkNow}
          >
            {busy ?? 'Check now'}
          </button>
          <button type="button" class="btn primary" onClick={() => setAdding((a) => !a)}>
            {adding ? 'Close' : 'New project'}
          </button>
        </>
      }
    >
      {adding && (
        <NewProjectForm
          onMade={(id) => {
            setAdding(false);
            go?.({ page: 'project', id });
          }}
        />
      )}
      <OutboxQueue onChange={load} />
      <Section
        title="Projects"
        actions={
          <div class="seg" role="group" aria-label="Stage">
            {filters.map((f) => (
              <button
                type="button"
                key={f.id}
                class={f.id === filter ? 'on' : ''}
                aria-pressed={f.id === filter}
                onClick={() => {
                  setFilter(f.id);
                  setLimit(ROWS_AT_ONCE);
                }}
              >
                {f.label}
              </button>
            ))}
          </div>
        }
      >
        {rows === null ? (
          <p class="muted">Loading…</p>
        ) : !shown.length ? (
          <p class="empty">No projects here yet.</p>
        ) : (
          <table class="list projects">
            <thead>
              <tr>
                <th>Project</th>
                <th>Client</th>
                <th>Stage</th>
                <th>Shoot</th>
                <th class="num">Paid</th>
                <th class="num">Still due</th>
              </tr>
            </thead>
            <tbody>
              {shown.slice(0, limit).map((p) => {
                const m = money.get(p.id);
                const clash = p.clash && (p.status === 'inquiry' || p.status === 'proposal');
                return (
                  <tr key={p.id} class="click" onClick={() => go?.({ page: 'project', id: p.id })}>
                    <td>
                      <RowLink onOpen={() => go?.({ page: 'project', id: p.id })}>{p.title}</RowLink>
                    </td>
                    <td>{p.clientName}</td>
                    <td>
                      {statusLabel(p.status)}{' '}
                      {clash && (
                        <span class="badge clash" title={p.clash}>
                          Clash
                        </span>
                      )}
                    </td>
                    <td class="nowrap">{formatWhen(p.shootStart, zone)}</td>
                    <td class="num">{m && m.paid !== 0 ? formatCents(m.paid) : ''}</td>
                    <td class="num">{m && m.due !== 0 ? formatCents(m.due) : ''}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </Section>
    </PageFrame>
  );
}

// ---- Money ----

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
          <th></th>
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
  const [lines, setLines] = useState<InstallmentLine[] | null>(null);
  const [zone, setZone] = useState('UTC');
  const [mode, setMode] = useState<'test' | 'live' | null>(null);
  const load = useCallback(async () => {
    try {
      const [list, s, m] = await Promise.all([listAllInstallments(), loadSettings(), stripeMode()]);
      setLines(list);
      setZone(studioZone(s));
      setMode(m);
    } catch (e) {
      toast(errorText(e), 'error');
      setLines((l) => l ?? []);
    }
  }, [toast]);
  useEffect(() => {
    load();
  }, [load]);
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
    </PageFrame>
  );
}

// ---- one project ----

export const HOSTING_NOTICE = 'Client pages publish to your web host. Fill in Settings → Hosting first, then come back.';

interface ProjectData {
  project: Project;
  client: Client | null;
  money: Money;
  activity: Activity[];
  galleries: Gallery[];
  brief: ProjectBrief | null;
  settings: Settings;
}

async function loadProject(id: string): Promise<ProjectData | null> {
  const project = await getProject(id);
  if (!project) return null;
  const [client, money, activity, galleries, brief, settings] = await Promise.all([
    getClient(project.clientId),
    projectMoney(id),
    activityFor(id),
    galleriesOf(id).catch(() => [] as Gallery[]),
    briefFor(id),
    loadSettings(),
  ]);
  return { project, client, money, activity, galleries, brief, settings };
}

/** The shoot's stored start and end from the fields; an end not after the start falls on the next day. */
export function shootTimes(date: string, start: string, end: string, zone: string): { shootStart: string | null; shootEnd: string | null } {
  const shootStart = joinZoned(date, start, zone);
  if (!date || !end || !shootStart) return { shootStart, shootEnd: null };
  const endDay = start && end <= start ? nextDay(date) : date;
  return { shootStart, shootEnd: joinZoned(endDay, end, zone) };
}

function Details({ data, onSaved, onDeleted }: { data: ProjectData; onSaved: () => void; onDeleted: () => void }) {
  const toast = useToast();
  const { project, client, settings } = data;
  const zone = studioZone(settings);
  const s = splitZoned(project.shootStart, zone);
  const e = splitZoned(project.shootEnd, zone);
  const [f, setF] = useState({
    title: project.title,
    genre: project.genre,
    date: s.date,
    start: s.time,
    end: e.time,
    location: project.location,
    notes: project.notes,
    name: client?.name ?? '',
    email: client?.email ?? '',
    phone: client?.phone ?? '',
    company: client?.company ?? '',
  });
  const set = (k: keyof typeof f) => (ev: Event) => setF({ ...f, [k]: (ev.target as HTMLInputElement).value });
  const [busy, setBusy] = useState(false);
  const save = async () => {
    setBusy(true);
    try {
      const times = shootTimes(f.date, f.start, f.end, zone);
      await updateProject(project.id, {
        title: f.title.trim() || project.title,
        genre: f.genre,
        ...times,
        location: f.location,
        notes: f.notes,
      });
      if (client)
        await updateClient(client.id, { name: f.name.trim() || client.name, email: f.email.trim(), phone: f.phone, company: f.company });
      try {
        await moveShootBooking(project.id, project.shootStart, project.shootEnd);
      } catch (err) {
        console.warn('booking move', err);
      }
      try {
        await bookShootFromPackage(project.id);
      } catch (err) {
        console.warn('shoot booking', err);
      }
      if (project.portalUrl && studioReady(settings)) publishPortal(project.id).catch((err) => console.warn('project page', err));
      toast('Saved.');
      onSaved();
    } catch (err) {
      toast(errorText(err), 'error');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Section title="Details">
      <div class="grid2">
        <Field label="Project title">
          <input type="text" value={f.title} onInput={set('title')} />
        </Field>
        <Field label="Kind of shoot">
          <GenreSelect value={f.genre} none="Not set" onPick={(genre) => setF({ ...f, genre })} />
        </Field>
        <Field label="Shoot date">
          <input type="date" value={f.date} onInput={set('date')} />
        </Field>
        <div class="grid2">
          <Field label="Starts" hint="optional">
            <input type="time" value={f.start} onInput={set('start')} />
          </Field>
          <Field label="Ends" hint="optional">
            <input type="time" value={f.end} onInput={set('end')} />
          </Field>
        </div>
        <Field label="Location">
          <input type="text" value={f.location} onInput={set('location')} />
        </Field>
        <Field label="Notes" hint="just for you">
          <textarea rows={4} value={f.notes} onInput={set('notes')} />
        </Field>
      </div>
      <h4>Client</h4>
      <div class="grid2">
        <Field label="Name">
          <input type="text" value={f.name} onInput={set('name')} />
        </Field>
        <Field label="Email">
          <input type="email" value={f.email} onInput={set('email')} />
        </Field>
        <Field label="Phone">
          <input type="tel" value={f.phone} onInput={set('phone')} />
        </Field>
        <Field label="Company">
          <input type="text" value={f.company} onInput={set('company')} />
        </Field>
      </div>
      <div class="row">
        <button type="button" class="btn primary" disabled={busy} onClick={save}>
          Save
        </button>
        <span class="spacer" />
        <ConfirmButton
          className="btn ghost danger"
          label="Delete project"
          confirmLabel="Click again: also takes its pages and calendar entries down"
          onConfirm={() =>
            removeProject(project.id).then(onDeleted, (err) => toast(errorText(err), 'error'))
          }
        />
      </div>
    </Section>
  );
}

function BriefCard({ data, onChange }: { data: ProjectData; onChange: () => void }) {
  const { busy, run } = useBusy();
  const [open, setOpen] = useState(false);
  const { brief, project, settings } = data;
  const zone = studioZone(settings);
  if (!brief) {
    if (!BEFORE_DELIVERY.includes(project.status) || !project.portalUrl) return null;
    return (
      <Section title="Shoot brief">
        <p class="muted">Not filled in yet. It's on their project page, and the email a week before the shoot links to it.</p>
        <CopyLink url={`${projectBase(settings, project.slug)}/brief/`} />
      </Section>
    );
  }
  const plan = brief.plan;
  const answered = BRIEF_QUESTIONS.map((q) => {
    const a = brief.data[q.id];
    return { q: q.question, a: Array.isArray(a) ? a.join(', ') : String(a ?? '').trim() };
  }).filter((x) => x.a);
  return (
    <Section
      title="Shoot brief"
      actions={
        <>
          <button type="button" class="btn" onClick={() => setOpen(!open)}>
            {open ? 'Hide their answers' : 'Read their answers'}
          </button>
          <button type="button" class="btn" disabled={busy !== null} onClick={() => run('Writing…', () => planShoot(project.id)).then(onChange)}>
            {busy ?? (plan ? 'Redo the shot list' : 'Write the shot list')}
          </button>
        </>
      }
    >
      <p class="muted small">Sent {formatWhen(brief.submittedAt, zone)}.</p>
      {plan ? (
        <>
          <p>{plan.summary}</p>
          <h4>Shot list</h4>
          <ol class="tight">
            {plan.shotList.map((s, i) => (
              <li key={i}>{s}</li>
            ))}
          </ol>
          {plan.questions.length > 0 && (
            <>
              <h4>Worth settling before the day</h4>
              <ul class="tight">
                {plan.questions.map((s, i) => (
                  <li key={i}>{s}</li>
                ))}
              </ul>
            </>
          )}
        </>
      ) : (
        <p class="muted">The shot list is being written. It shows here in a minute.</p>
      )}
      {open && (
        <table class="list brief-answers">
          <tbody>
            {answered.map((x) => (
              <tr key={x.q}>
                <td>
                  <b>{x.q}</b>
                </td>
                <td class="pre">{x.a}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Section>
  );
}

function History({ data, onChange }: { data: ProjectData; onChange: () => void }) {
  const toast = useToast();
  const zone = studioZone(data.settings);
  const [logging, setLogging] = useState(false);
  const [kind, setKind] = useState(NOTE_KINDS[0].id);
  const [said, setSaid] = useState('');
  const save = async () => {
    try {
      await addNote({ projectId: data.project.id, kind, body: said.trim() });
      setSaid('');
      setLogging(false);
      onChange();
    } catch (e) {
      toast(errorText(e), 'error');
    }
  };
  return (
    <Section
      title="History"
      actions={
        !logging && (
          <button type="button" class="btn" onClick={() => setLogging(true)}>
            Log a call or note
          </button>
        )
      }
    >
      {logging && (
        <div class="stack">
          <select aria-label="What" value={kind} onChange={input(setKind)}>
            {NOTE_KINDS.map((k) => (
              <option key={k.id} value={k.id}>
                {k.label}
              </option>
            ))}
          </select>
          <Field label="What was said">
            <textarea rows={3} value={said} onInput={input(setSaid)} />
          </Field>
          <div class="row">
            <button type="button" class="btn primary" disabled={!said.trim()} onClick={save}>
              Save
            </button>
            <button type="button" class="btn ghost" onClick={() => setLogging(false)}>
              Cancel
            </button>
          </div>
        </div>
      )}
      <table class="list history">
        <tbody>
          {data.activity.map((a) => (
            <tr key={a.id}>
              <td class="nowrap muted small">{formatWhen(a.at, zone)}</td>
              <td>{a.text}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Section>
  );
}

export function ProjectPage({ go, id }: PageProps) {
  const toast = useToast();
  const { busy, run } = useBusy();
  const [data, setData] = useState<ProjectData | null | undefined>(undefined);
  const [editing, setEditing] = useState(false);
  const shown = useRef<string>('');
  const editingRef = useRef(false);
  editingRef.current = editing;
  const load = useCallback(async () => {
    if (!id) return setData(null);
    try {
      const d = await loadProject(id);
      shown.current = d?.activity[0]?.id ?? '';
      setData(d);
    } catch (e) {
      toast(errorText(e), 'error');
    }
  }, [id, toast]);
  useEffect(() => {
    load();
  }, [load]);
  useCountsReload(async () => {
    if (!id || editingRef.current) return;
    const newest = (await activityFor(id).catch(() => []))[0]?.id ?? '';
    if (newest !== shown.current) load();
  });

  const back = (
    <div>
      <button type="button" class="linkish" onClick={() => go?.({ page: 'clients' })}>
        ← Clients
      </button>
    </div>
  );
  if (data === undefined) return <PageFrame title="Project">{back}</PageFrame>;
  if (data === null)
    return (
      <PageFrame title="Project">
        {back}
        <p class="empty">This project is gone.</p>
      </PageFrame>
    );
  const { project, client, money, settings } = data;
  const zone = studioZone(settings);
  const ready = studioReady(settings);
  const line = [client?.name, client?.email, formatWhen(project.shootStart, zone), project.location].filter(Boolean).join(' · ');
  const newGallery = async () => {
    const n = data.galleries.length;
    const galleryId = await run('gallery', () => createGallery(project.id, n ? `${project.title} (${n + 1})` : project.title));
    if (galleryId) go?.({ page: 'gallery', id: galleryId });
  };
  return (
    <div class="page project-page">
      {back}
      <div class="page-head">
        <div>
          <h1>{project.title}</h1>
          <p>{line}</p>
        </div>
        <div class="row">
          <select
            aria-label="Stage"
            style={{ width: 'auto' }}
            value={project.status}
            onChange={(e) =>
              updateProject(project.id, { status: (e.target as HTMLSelectElement).value }).then(load, (err) => toast(errorText(err), 'error'))
            }
          >
            {PROJECT_STATUSES.map((s) => (
              <option key={s} value={s}>
                {statusLabel(s)}
              </option>
            ))}
          </select>
          <button type="button" class="btn" onClick={() => setEditing(!editing)}>
            {editing ? 'Cancel' : 'Edit details'}
          </button>
        </div>
      </div>
      {editing && (
        <Details
          data={data}
          onSaved={() => {
            setEditing(false);
            load();
          }}
          onDeleted={() => go?.({ page: 'clients' })}
        />
      )}
      {!ready && <Notice kind="warn">{HOSTING_NOTICE}</Notice>}
      <div class="grid4">
        <Figure label="Booked value">{formatCents(money.total)}</Figure>
        <Figure label="Paid">{formatCents(money.paid)}</Figure>
        <Figure label="Still due">{formatCents(money.due)}</Figure>
        <div class="card stat">
          <span class="muted small">Project page</span>
          {project.portalUrl ? <CopyLink url={project.portalUrl} label="Copy" /> : <span class="muted">Not published yet</span>}
          <button
            type="button"
            class="btn small"
            disabled={!ready || busy !== null}
            onClick={() => run('Publishing…', () => publishPortal(project.id), 'Project page updated.').then(load)}
          >
            {busy === 'Publishing…' ? busy : project.portalUrl ? 'Update' : 'Publish'}
          </button>
        </div>
      </div>
      <OutboxQueue projectId={project.id} onChange={load} />
      <ProposalSection project={project} onChange={load} />
      <InvoicesSection project={project} onChange={load} />
      <SessionsSection project={project} onChange={load} />
      <Section
        title="Galleries"
        actions={
          <button type="button" class="btn" disabled={busy !== null} onClick={newGallery}>
            New gallery
          </button>
        }
      >
        {data.galleries.length ? (
          <table class="list galleries">
            <tbody>
              {data.galleries.map((g) => (
                <tr key={g.id} class="click" onClick={() => go?.({ page: 'gallery', id: g.id })}>
                  <td>
                    <RowLink onOpen={() => go?.({ page: 'gallery', id: g.id })}>{g.title}</RowLink>
                  </td>
                  <td>
                    <StatusBadge s={g.status} />
                  </td>
                  <td class="muted small">{g.publishedAt ? `delivered ${formatWhen(g.publishedAt, zone, false)}` : ''}</td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : (
          <p class="muted">When the photos are ready, make a gallery and the client gets a page to view, favorite and download them.</p>
        )}
      </Section>
      <BriefCard data={data} onChange={load} />
      {project.notes.trim() && (
        <Section title="Notes">
          <p class="pre">{project.notes}</p>
        </Section>
      )}
      <History data={data} onChange={load} />
    </div>
  );
}
