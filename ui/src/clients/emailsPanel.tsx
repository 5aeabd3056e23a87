// Settings → Client emails: which e-mail goes out on which event or timer, how, and the templates' words.

import { useState } from 'preact/hooks';
import { Field, ReadFailed, errorText, useBusy, useDraft, useRead, useToast } from '../kit';
import { rewriteInVoice } from '../mail';
import { loadSettings } from '../store/settings';
import {
  TRIGGERS,
  deleteAutomation,
  listAutomations,
  listTemplates,
  saveAutomation,
  saveTemplate,
  triggerOf,
  type Automation,
  type EmailTemplate,
} from './emails';

export const FILL_INS =
  '{{first_name}} {{project}} {{shoot_date}} {{shoot_time_line}} {{location}} {{portal_link}} {{brief_link}} {{proposal_link}} {{amount}} {{installment}} {{due_date}} {{invoice_link}} {{booking_time}} {{booking_location_line}} {{reschedule_link}} {{gallery_link}} {{close_date}} {{review_line}} {{business}} {{your_name}}';

/** The words after the number: "days before", with "day" for one. */
export const offsetWords = (words: string, n: number) => (n === 1 ? words.replace(/^days\b/, 'day') : words);

type Draft = { id?: string; name: string; subject: string; body: string };

function Editor({ draft, onDone }: { draft: Draft; onDone: (saved: boolean) => void }) {
  const toast = useToast();
  const { busy, run } = useBusy();
  // Kept as typed, with the panel's open editor, until Save or Cancel.
  const [t, setT, dropT] = useDraft<Draft>(`email-template:${draft.id ?? 'new'}`, draft);
  const set = (k: keyof Draft) => (e: Event) => setT((now) => ({ ...now, [k]: (e.target as HTMLInputElement).value }));
  const done = (saved: boolean) => {
    dropT();
    onDone(saved);
  };
  const save = async () => {
    try {
      await saveTemplate(t);
      toast('Saved.');
      done(true);
    } catch (e) {
      toast(errorText(e), 'error');
    }
  };
  const rewrite = () =>
    run(
      'Rewriting…',
      async () => {
        const out = await rewriteInVoice(await loadSettings(), t.subject, t.body);
        setT((now) => ({ ...now, subject: out.subject, body: out.body }));
      },
      'Rewritten in your voice. Read it over, then Save.',
    );
  return (
    <div class="card template-editor stack">
      <Field label="Template name">
        <input type="text" value={t.name} onInput={set('name')} />
      </Field>
      <Field label="Subject">
        <input type="text" value={t.subject} onInput={set('subject')} />
      </Field>
      <Field label="Body">
        <textarea rows={10} value={t.body} onInput={set('body')} />
      </Field>
      <p class="muted small mono">Fill-ins: {FILL_INS}</p>
      <div class="row">
        <button type="button" class="btn primary" onClick={save}>
          Save
        </button>
        <button
          type="button"
          class="btn"
          disabled={!t.body.trim() || busy !== null}
          title="Keeps every {{placeholder}}; you review it before saving"
          onClick={rewrite}
        >
          {busy ?? 'Rewrite in my voice'}
        </button>
        <button type="button" class="btn ghost" onClick={() => done(false)}>
          Cancel
        </button>
      </div>
    </div>
  );
}

export function ClientEmailsPanel() {
  const toast = useToast();
  const read = useRead(async () => {
    const [automations, templates] = await Promise.all([listAutomations(), listTemplates()]);
    return { automations, templates };
  }, []);
  const automations: Automation[] = read.data?.automations ?? [];
  const templates: EmailTemplate[] = read.data?.templates ?? [];
  const [editing, setEditing] = useDraft<Draft | null>('email-template:editing', null);
  const [removing, setRemoving] = useState<string | null>(null);
  const load = read.reload;
  const change = async (a: Automation, fields: Partial<Automation>) => {
    try {
      await saveAutomation({ ...a, ...fields });
    } catch (e) {
      toast(errorText(e), 'error');
    }
    load();
  };
  const add = async (trigger: string) => {
    if (!trigger || !templates.length) return;
    await saveAutomation({ trigger, offsetDays: 0, templateId: templates[0].id, mode: 'ask' }).catch((e) => toast(errorText(e), 'error'));
    load();
  };
  const nameOf = (id: string) => templates.find((t) => t.id === id)?.name ?? '';
  return (
    <div class="stack client-emails">
      <p class="muted">
        Emails that go to clients as a project moves along. "Send" goes out on its own; "Ask first" waits on the Clients page for you to
        read, edit or skip. They come from your own mailbox, with no unsubscribe line, since these are clients and not pitches.
      </p>
      {read.failed && <ReadFailed what="the client emails" failed={read.failed} onRetry={() => void load()} />}
      {(read.data || !read.failed) && (
        <table class="list automations">
          <thead>
            <tr>
              <th>On</th>
              <th>When</th>
              <th>Email</th>
              <th>How</th>
              <th>
                <span class="sr-only">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {automations.map((a) => {
              const trigger = triggerOf(a.trigger);
              return (
                <tr key={a.id} class={a.enabled ? '' : 'dim'}>
                  <td>
                    <input type="checkbox" aria-label="On" checked={a.enabled} onChange={(e) => change(a, { enabled: (e.target as HTMLInputElement).checked })} />
                  </td>
                  <td>
                    {trigger?.timed ? (
                      <>
                        <span class="row" style={{ gap: '6px', flexWrap: 'nowrap' }}>
                          <input
                            type="number"
                            min={0}
                            max={90}
                            style={{ width: '64px' }}
                            aria-label="Days"
                            value={a.offsetDays}
                            onChange={(e) => change(a, { offsetDays: Math.min(90, Math.max(0, Math.round(Number((e.target as HTMLInputElement).value) || 0))) })}
                          />
                          <span>{offsetWords(trigger.words, a.offsetDays)}</span>
                        </span>
                        <span class="muted small">{trigger.label}</span>
                      </>
                    ) : (
                      (trigger?.label ?? a.trigger)
                    )}
                  </td>
                  <td>
                    <select aria-label="Email" style={{ minWidth: '11em' }} value={a.templateId} onChange={(e) => change(a, { templateId: (e.target as HTMLSelectElement).value })}>
                      {templates.map((t) => (
                        <option key={t.id} value={t.id}>
                          {t.name}
                        </option>
                      ))}
                    </select>
                  </td>
                  <td>
                    <div class="seg" role="group" aria-label="How" style={{ whiteSpace: 'nowrap' }}>
                      {[
                        ['auto', 'Send'],
                        ['ask', 'Ask first'],
                      ].map(([mode, label]) => (
                        <button type="button" key={mode} class={a.mode === mode ? 'on' : ''} aria-pressed={a.mode === mode} onClick={() => change(a, { mode })}>
                          {label}
                        </button>
                      ))}
                    </div>
                  </td>
                  <td>
                    <button
                      type="button"
                      class="linkish small"
                      onClick={() => {
                        const t = templates.find((x) => x.id === a.templateId);
                        if (t) setEditing({ id: t.id, name: t.name, subject: t.subject, body: t.body });
                      }}
                    >
                      Edit "{nameOf(a.templateId)}"
                    </button>{' '}
                    <button
                      type="button"
                      class={removing === a.id ? 'btn ghost danger small armed' : 'btn ghost small'}
                      aria-label="Remove"
                      onClick={() => {
                        if (removing !== a.id) return setRemoving(a.id);
                        setRemoving(null);
                        deleteAutomation(a.id).then(load, (e) => toast(errorText(e), 'error'));
                      }}
                    >
                      {removing === a.id ? 'Remove?' : '×'}
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <div class="row">
        <select aria-label="Add an automation" value="" onChange={(e) => add((e.target as HTMLSelectElement).value)}>
          <option value="">Add an automation…</option>
          {TRIGGERS.map((t) => (
            <option key={t.id} value={t.id}>
              {t.label}
            </option>
          ))}
        </select>
        <button type="button" class="btn" onClick={() => setEditing({ name: 'New email', subject: '', body: '' })}>
          New email template
        </button>
      </div>
      {editing && (
        <Editor
          key={editing.id ?? 'new'}
          draft={editing}
          onDone={(saved) => {
            setEditing(null);
            if (saved) load();
          }}
        />
      )}
    </div>
  );
}
