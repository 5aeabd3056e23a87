// The cards of one project's page: its details, the shoot brief and the history.

import { useState } from 'preact/hooks';
import type { Gallery } from '../../galleries/index';
import { Field, Section, errorText, useBusy, useDraft, useDraftForm, useToast } from '../../kit';
import { ConfirmButton } from '../../kit/components';
import { NOTE_KINDS, addNote } from '../../clients/notes';
import { studioReady } from '../../publish';
import { bookShootFromPackage, moveShootBooking } from '../../schedule/index';
import type { Settings } from '../../store/settings';
import type { Money } from '../../clients/business';
import { BRIEF_QUESTIONS, planShoot, projectBase, publishPortal, type ProjectBrief } from '../../clients/portal';
import { BEFORE_DELIVERY, updateClient, updateProject, type Activity, type Client, type Project } from '../../clients/records';
import { removeProject } from '../../clients/removal';
import { CopyLink } from '../../kit/components';
import { GenreSelect } from '../../clients/ui';
import { formatWhen, joinZoned, nextDay, splitZoned, studioZone } from '../../kit/when';
import { input } from './shared';

export interface ProjectData {
  project: Project;
  client: Client | null;
  money: Money;
  activity: Activity[];
  galleries: Gallery[];
  brief: ProjectBrief | null;
  settings: Settings;
}

/** The shoot's stored start and end from the fields; an end not after the start falls on the next day. */
export function shootTimes(date: string, start: string, end: string, zone: string): { shootStart: string | null; shootEnd: string | null } {
  const shootStart = joinZoned(date, start, zone);
  if (!date || !end || !shootStart) return { shootStart, shootEnd: null };
  const endDay = start && end <= start ? nextDay(date) : date;
  return { shootStart, shootEnd: joinZoned(endDay, end, zone) };
}

export function Details({ data, onSaved, onDeleted }: { data: ProjectData; onSaved: () => void; onDeleted: () => void }) {
  const toast = useToast();
  const { project, client, settings } = data;
  const zone = studioZone(settings);
  const s = splitZoned(project.shootStart, zone);
  const e = splitZoned(project.shootEnd, zone);
  // Kept as typed, per project, until saved.
  const [f, setF, dropF] = useDraft(`project-details:${project.id}`, () => ({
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
  }));
  const set = (k: keyof typeof f) => (ev: Event) => setF((now) => ({ ...now, [k]: (ev.target as HTMLInputElement).value }));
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
      dropF();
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
      <h3 class="subhead">Client</h3>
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

export function BriefCard({ data, onChange }: { data: ProjectData; onChange: () => void }) {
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
          <h3 class="subhead">Shot list</h3>
          <ol class="tight">
            {plan.shotList.map((s, i) => (
              <li key={i}>{s}</li>
            ))}
          </ol>
          {plan.questions.length > 0 && (
            <>
              <h3 class="subhead">Worth settling before the day</h3>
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

export function History({ data, onChange }: { data: ProjectData; onChange: () => void }) {
  const toast = useToast();
  const zone = studioZone(data.settings);
  const [form, put, dropForm] = useDraftForm(`project-note:${data.project.id}`, () => ({ logging: false, kind: NOTE_KINDS[0].id, said: '' }));
  const { logging, kind, said } = form;
  const setLogging = (v: typeof logging) => put({ logging: v });
  const setKind = (v: typeof kind) => put({ kind: v });
  const setSaid = (v: typeof said) => put({ said: v });
  const save = async () => {
    try {
      await addNote({ projectId: data.project.id, kind, body: said.trim() });
      dropForm();
      put({ logging: false, kind: NOTE_KINDS[0].id, said: '' });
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
