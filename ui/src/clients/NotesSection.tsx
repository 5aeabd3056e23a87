// "Calls and notes" on a lead: log what was said, see the AI's reading, tick what to apply.

import { useEffect, useState } from 'preact/hooks';
import { ConfirmButton, Field, Notice, ReadFailed, Section, Unread, useBusy, useDraft, useRead } from '../kit';
import type { Go } from '../shell/nav';
import { localDateTime } from '../leads/area';
import { eventChangeLabel } from '../leads/eventMove';
import { NOTE_KINDS, NOTE_STATUS_CHOICES, addNote, applyNote, deleteNote, kindLabel, listNotes, proposeNoteActions, type Note, type NoteActions, type NoteContact } from './notes';

const WHEN: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' };

function noteTime(at: string): string {
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? at : d.toLocaleString('en-US', WHEN);
}

const personText = (c: NoteContact) =>
  `Save ${[c.name || c.email || c.phone, c.role].filter(Boolean).join(', ')}${c.phone || c.email ? ` (${[c.phone, c.email].filter(Boolean).join(', ')})` : ''}`;

interface Outcome {
  clashes: string[];
  projectId: string;
}

function Proposal({ note, onApplied }: { note: Note; onApplied: (outcome: Outcome) => void }) {
  const { busy, run } = useBusy();
  const [actions, setActions] = useState<NoteActions | null>(null);
  const [picked, setPicked] = useState<boolean[]>([]);
  const [moveOn, setMoveOn] = useState(false);
  const [offerClient, setOfferClient] = useState(false);
  const read = useRead(() => proposeNoteActions(note), [note]);
  useEffect(() => {
    const a = read.data;
    if (!a) return;
    setActions(a);
    setPicked(a.contacts.map(() => true));
    setMoveOn(!!a.eventChange);
    setOfferClient(a.makeClient);
  }, [read.data]);

  if (!actions) return <Unread what="what this note changes" read={read} />;
  const change = actions.eventChange ?? note.parsed?.eventChange ?? null;
  const set = (patch: Partial<NoteActions>) => setActions({ ...actions, ...patch });
  const box = (label: string, on: boolean, flip: (v: boolean) => void) => (
    <label class="check">
      <input type="checkbox" checked={on} onChange={(e) => flip((e.target as HTMLInputElement).checked)} />
      {label}
    </label>
  );

  const apply = () =>
    run('Updating…', async () => {
      const result = await applyNote(note.id, {
        ...actions,
        eventChange: moveOn ? change : null,
        contacts: actions.contacts.filter((_, i) => picked[i]),
      });
      onApplied(result);
    });

  return (
    <div class="stack" style={{ gap: '6px' }}>
      <strong>Bring the lead up to date</strong>
      {change && box(`Move the event to ${eventChangeLabel(change)}`, moveOn, setMoveOn)}
      {actions.contacts.map((c, i) =>
        box(personText(c), picked[i] ?? false, (v) => setPicked((p) => p.map((x, j) => (j === i ? v : x)))),
      )}
      {box('Withdraw any queued follow-ups and drafts', actions.stopFollowUps, (v) => set({ stopFollowUps: v }))}
      {box('Mark open replies as handled (the call answered them)', actions.clearReplies, (v) => set({ clearReplies: v }))}
      {offerClient &&
        box("They're going ahead: make them a client and start the project", actions.makeClient, (v) => set({ makeClient: v }))}
      {!actions.makeClient && (
        <Field label="Lead status">
          <select value={actions.status} onChange={(e) => set({ status: (e.target as HTMLSelectElement).value })}>
            {NOTE_STATUS_CHOICES.map((s) => (
              <option key={s.value} value={s.value}>
                {s.label}
              </option>
            ))}
          </select>
        </Field>
      )}
      <div class="row">
        <button type="button" class="btn primary" disabled={!!busy} onClick={apply}>
          {busy ? 'Updating…' : 'Update the lead'}
        </button>
      </div>
    </div>
  );
}

export function NotesSection({ leadId, go, onChange }: { leadId: string; go?: Go; onChange?: () => void }) {
  const { busy, run } = useBusy();
  const read = useRead(() => listNotes({ leadId }), [leadId]);
  const notes: Note[] = read.data ?? [];
  const reload = read.reload;
  // The form as typed, kept per lead until it is saved or cancelled.
  const [form, setForm] = useDraft(`note:${leadId}`, { open: false, kind: 'call', when: '', body: '' });
  const { open, kind, when, body } = form;
  const put = (patch: Partial<typeof form>) => setForm((f) => ({ ...f, ...patch }));
  const setKind = (v: string) => put({ kind: v });
  const setWhen = (v: string) => put({ when: v });
  const setBody = (v: string) => put({ body: v });
  const [outcomes, setOutcomes] = useState<Record<string, Outcome>>({});

  const toggle = () => setForm(open ? { open: false, kind: 'call', when: '', body: '' } : { open: true, kind: 'call', when: localDateTime(new Date()), body: '' });

  const save = () =>
    run('Reading it…', async () => {
      const d = new Date(when);
      await addNote({ leadId, kind, at: Number.isNaN(d.getTime()) ? undefined : d.toISOString(), body });
      setForm({ open: false, kind: 'call', when: '', body: '' });
      await reload();
    });

  const applied = (id: string) => async (outcome: Outcome) => {
    setOutcomes((o) => ({ ...o, [id]: outcome }));
    await reload();
    onChange?.();
  };

  return (
    <Section
      title="Calls and notes"
      actions={
        <button type="button" class="btn" onClick={toggle}>
          {open ? 'Cancel' : 'Log a call or note'}
        </button>
      }
    >
      {open && (
        <div class="stack" style={{ gap: '8px', marginBottom: '12px' }}>
          <div class="grid2">
            <Field label="What">
              <select value={kind} onChange={(e) => setKind((e.target as HTMLSelectElement).value)}>
                {NOTE_KINDS.map((k) => (
                  <option key={k.id} value={k.id}>
                    {k.label}
                  </option>
                ))}
              </select>
            </Field>
            <Field label="When">
              <input type="datetime-local" value={when} onInput={(e) => setWhen((e.target as HTMLInputElement).value)} />
            </Field>
          </div>
          <Field label="What was said" hint="who, what changed, what's next">
            <textarea
              rows={4}
              value={body}
              placeholder="Ann called: they moved it to the 20th, same room, starts at 8. Her partner Bo handles the door. Wants a price by Friday."
              onInput={(e) => setBody((e.target as HTMLTextAreaElement).value)}
            />
          </Field>
          <div class="row">
            <button type="button" class="btn primary" disabled={!!busy || !body.trim()} onClick={save}>
              {busy ? 'Reading it…' : 'Save and read it'}
            </button>
          </div>
        </div>
      )}
      {read.failed && <ReadFailed what="the calls and notes" failed={read.failed} onRetry={() => void reload()} />}
      {!notes.length && !open && read.data && !read.failed && (
        <p class="muted">
          When they call or text instead of writing back, log it here. The app reads it for a new date, new people and where things stand, then
          offers to update the lead and clear the emails that no longer fit.
        </p>
      )}
      <div class="stack" style={{ gap: '10px' }}>
        {notes.map((n) => (
          <div class="finding note" key={n.id}>
            <div class="row">
              <span class="badge">{kindLabel(n.kind)}</span>
              <span class="muted">{noteTime(n.at)}</span>
              <span class="spacer" />
              <ConfirmButton
                className="btn ghost sm danger"
                label="Delete"
                confirmLabel="Click again to delete"
                onConfirm={() => run('Deleting…', async () => (await deleteNote(n.id), await reload()))}
              />
            </div>
            {n.summary && <strong>{n.summary}</strong>}
            <div class="pre">{n.body}</div>
            {n.parsed?.nextStep && <div class="muted">Next: {n.parsed.nextStep}</div>}
            {n.applied ? <div class="ok">Done: {n.applied}</div> : <Proposal note={n} onApplied={applied(n.id)} />}
            {outcomes[n.id]?.clashes.length ? <Notice kind="error">That day you already have: {outcomes[n.id].clashes.join(', ')}.</Notice> : null}
            {outcomes[n.id]?.projectId && (
              <div class="row">
                <button type="button" class="btn sm" onClick={() => go?.({ page: 'project', id: outcomes[n.id].projectId })}>
                  Open the project
                </button>
              </div>
            )}
          </div>
        ))}
      </div>
    </Section>
  );
}
