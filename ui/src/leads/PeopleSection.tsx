// The "People" section of a lead: the people saved on it, a form to add or edit one, and the people its
// replies mention who are not saved yet.

import { useEffect, useState } from 'preact/hooks';
import { ConfirmButton, Field, ReadFailed, Section, useBusy, useDraft, useRead, useToast } from '../kit';
import {
  addContact,
  contactSourceLabel,
  listContacts,
  removeContact,
  suggestContacts,
  updateContact,
  type Contact,
  type SuggestedContact,
} from './contacts';

interface Form {
  name: string;
  role: string;
  email: string;
  phone: string;
}

const EMPTY_FORM: Form = { name: '', role: '', email: '', phone: '' };

export function PeopleSection({ leadId, leadEmail = '' }: { leadId: string; leadEmail?: string }) {
  const toast = useToast();
  const { busy, run } = useBusy();
  const read = useRead(() => listContacts(leadId), [leadId]);
  const contacts: Contact[] = read.data ?? [];
  const reload = read.reload;
  const [suggestions, setSuggestions] = useState<SuggestedContact[]>([]);
  // The people its emails name, read once; "Find people in their emails" reads the signatures too.
  const spotted = useRead(() => suggestContacts(leadId), [leadId]);
  useEffect(() => {
    if (spotted.data) setSuggestions(spotted.data);
  }, [spotted.data]);
  // A person being added or edited stays, per lead, until saved or cancelled.
  const [form, setForm] = useDraft<Form | null>(`person:${leadId}:form`, null);
  const [editing, setEditing] = useDraft<string | null>(`person:${leadId}:editing`, null);

  const readEmails = () =>
    run('Reading…', async () => {
      const found = await suggestContacts(leadId, { readSignatures: true });
      setSuggestions(found);
      toast(found.length ? `Found ${found.length} ${found.length === 1 ? 'person' : 'people'} to add.` : 'No one new in their emails.');
    });

  const save = () =>
    run('Saving…', async () => {
      if (!form) return;
      if (editing) await updateContact(editing, form);
      else await addContact(leadId, { ...form, source: 'manual' });
      setForm(null);
      setEditing(null);
      await reload();
    });

  const addSuggestion = (s: SuggestedContact) =>
    run('Saving…', async () => {
      await addContact(leadId, s);
      setSuggestions((list) => list.filter((x) => x !== s));
      await reload();
    });

  const remove = (id: string) =>
    run('Removing…', async () => {
      await removeContact(id);
      await reload();
    });

  const set = (key: keyof Form) => (e: Event) => setForm((f) => ({ ...(f ?? EMPTY_FORM), [key]: (e.target as HTMLInputElement).value }));

  const actions = (
    <>
      <button
        type="button"
        class="btn ghost"
        disabled={!!busy}
        title="Reads the replies for names, titles and numbers in signatures"
        onClick={readEmails}
      >
        {busy === 'Reading…' ? 'Reading…' : 'Find people in their emails'}
      </button>
      <button
        type="button"
        class="btn"
        onClick={() => {
          setEditing(null);
          setForm(form ? null : { ...EMPTY_FORM });
        }}
      >
        {form ? 'Cancel' : 'Add a person'}
      </button>
    </>
  );

  return (
    <Section title="People" actions={actions}>
      {read.failed && <ReadFailed what="the people of this lead" failed={read.failed} onRetry={() => void reload()} />}
      {spotted.failed && <ReadFailed what="the people named in their emails" failed={spotted.failed} onRetry={() => void spotted.reload()} />}
      {!contacts.length && !form && !suggestions.length && read.data && !read.failed && (
        <p class="muted">
          Only the lead's own address so far{leadEmail ? ` (${leadEmail})` : ''}. Add whoever calls or writes from somewhere else, so
          their mail lands here too.
        </p>
      )}
      {contacts.map((c) => (
        <div class="stack contact" key={c.id} style={{ gap: '2px', marginBottom: '10px' }}>
          <div class="row">
            <strong>{c.name || c.email || c.phone}</strong>
            <span class="badge">{contactSourceLabel(c.source)}</span>
            <button
              type="button"
              class="btn ghost small"
              onClick={() => {
                setEditing(c.id);
                setForm({ name: c.name, role: c.role, email: c.email, phone: c.phone });
              }}
            >
              Edit
            </button>
            <ConfirmButton className="btn ghost small danger" label="Remove" confirmLabel="Click again to remove" onConfirm={() => remove(c.id)} />
          </div>
          {c.role && <div class="muted">{c.role}</div>}
          <div class="muted">{[c.email, c.phone].filter(Boolean).join(' · ') || 'No email or phone yet'}</div>
        </div>
      ))}
      {form && (
        <div class="stack" style={{ gap: '8px' }}>
          <Field label="Name">
            <input type="text" value={form.name} onInput={set('name')} />
          </Field>
          <Field label="Role" hint="optional">
            <input type="text" value={form.role} placeholder="President, planner…" onInput={set('role')} />
          </Field>
          <Field label="Email">
            <input type="email" value={form.email} onInput={set('email')} />
          </Field>
          <Field label="Phone">
            <input type="tel" value={form.phone} onInput={set('phone')} />
          </Field>
          <div class="row">
            <button type="button" class="btn primary" disabled={!!busy} onClick={save}>
              {editing ? 'Save changes' : 'Add'}
            </button>
          </div>
        </div>
      )}
      {suggestions.length > 0 && (
        <div class="stack" style={{ gap: '6px', marginTop: '10px' }}>
          <h3 class="subhead">Spotted in their emails</h3>
          {suggestions.map((s) => (
            <div class="row suggestion" key={`${s.email}|${s.name}|${s.source}`}>
              <span>
                <strong>{s.name || s.email}</strong> <span class="muted">{s.why}</span>
              </span>
              <button type="button" class="btn small" disabled={!!busy} onClick={() => addSuggestion(s)}>
                Add
              </button>
            </div>
          ))}
        </div>
      )}
    </Section>
  );
}

