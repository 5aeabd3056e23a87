// The Clients page: every project by stage, and a new project.

import { useEffect, useState } from 'preact/hooks';
import { Field, PageFrame, ReadFailed, RowLink, Section, errorText, useBusy, useDraftForm, useRead, useToast } from '../../kit';
import { loadSettings } from '../../store/settings';
import { formatCents, moneyByProject, type Money } from '../../clients/business';
import { clientRound, clientRoundProblem } from '../clientJobs';
import { CLIENT_JOBS, JobNotices } from '../JobNotices';
import {
  OPEN_STAGES,
  PROJECT_STATUSES,
  createClient,
  createProject,
  findClientByEmail,
  listProjects,
  type ProjectLine,
} from '../../clients/records';
import { GenreSelect, OutboxQueue } from '../../clients/ui';
import { formatWhen, studioZone } from '../../kit/when';
import { ROWS_AT_ONCE, input, statusLabel, useCountsReload, type PageProps } from './shared';

export const NEED_NAME_AND_TITLE = "Add the client's name and a project title.";

function NewProjectForm({ onMade }: { onMade: (id: string) => void }) {
  const toast = useToast();
  // Kept as typed until the project is made.
  const [form, put] = useDraftForm('new-project', () => ({ name: '', email: '', title: '', genre: '', date: '', location: '' }));
  const { name, email, title, genre, date, location } = form;
  const setName = (v: typeof name) => put({ name: v });
  const setEmail = (v: typeof email) => put({ email: v });
  const setTitle = (v: typeof title) => put({ title: v });
  const setGenre = (v: typeof genre) => put({ genre: v });
  const setDate = (v: typeof date) => put({ date: v });
  const setLocation = (v: typeof location) => put({ location: v });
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

const NO_MONEY = new Map<string, Money>();

export function ClientsPage({ go }: PageProps) {
  const toast = useToast();
  const { busy, run } = useBusy();
  // A failed read says so where the projects would be, never "No projects here yet."
  const read = useRead(async () => {
    const [list, money, s] = await Promise.all([listProjects(), moneyByProject(), loadSettings()]);
    return { list, money, zone: studioZone(s) };
  }, []);
  const rows: ProjectLine[] | null = read.data?.list ?? null;
  const money: Map<string, Money> = read.data?.money ?? NO_MONEY;
  const zone = read.data?.zone ?? 'UTC';
  const [filter, setFilter] = useState('open');
  const [adding, setAdding] = useState(false);
  const [limit, setLimit] = useState(ROWS_AT_ONCE);
  const load = read.reload;
  useCountsReload(load);

  const checkNow = async () => {
    const round = await run('Checking…', clientRound);
    if (round === undefined) return;
    await load();
    // A check that failed says so, never "nothing new".
    const problem = clientRoundProblem(round);
    if (round.messages.length) toast(round.messages.join(' '));
    if (problem) toast(problem, 'error');
    else if (!round.messages.length) toast('Nothing new from clients.');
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
      <JobNotices jobs={CLIENT_JOBS} />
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
        {read.failed && <ReadFailed what="the projects" failed={read.failed} onRetry={() => void load()} />}
        {rows === null ? (
          !read.failed && <p class="muted">Loading…</p>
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
