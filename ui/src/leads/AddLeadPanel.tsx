// The "Add a lead" panel: a pasted link fills the empty fields of the form, the user checks it and saves.

import { useRef, useState } from 'preact/hooks';
import { Field, errorText, useDraft, useToast } from '../kit';
import type { Go } from '../shell/nav';
import { aiReady } from '../ai';
import { addLeadByHand, emptyLeadForm, readLeadLink, type LeadForm } from './addLead';
import { CATEGORIES, EVENT_KINDS } from './catalogs';


const looksLikeLink = (t: string) => /^(?:https?:\/\/|www\.)\S+$/i.test(t.trim());
const andJoin = (xs: string[]) => (xs.length < 2 ? xs.join('') : `${xs.slice(0, -1).join(', ')} and ${xs[xs.length - 1]}`);
const categoryOf = (label: string) => CATEGORIES.find((c) => c.label === label || c.id === label);
const fits = (label: string, kind: string) => {
  const c = categoryOf(label);
  return !!c && (kind === 'event' ? !!c.eventKind : !!c.industry);
};

export function AddLeadPanel({ go, onClose }: { go: Go; onClose: () => void }) {
  const toast = useToast();
  // Kept as typed until the lead is saved or the panel closed.
  const [link, setLink, dropLink] = useDraft('add-lead:link', '');
  const [form, setForm, dropForm] = useDraft<LeadForm>('add-lead:form', emptyLeadForm);
  const [kindChosen, setKindChosen, dropKind] = useDraft('add-lead:kind-chosen', false);
  const forget = () => {
    dropLink();
    dropForm();
    dropKind();
  };
  const [reading, setReading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [line, setLine] = useState('');
  // What is typed while a page is read stays: the answer fills the fields as they are when it arrives.
  const formRef = useRef(form);
  formRef.current = form;
  const set = (patch: Partial<LeadForm>) => setForm((f) => ({ ...f, ...patch }));
  const setEvent = (patch: Partial<LeadForm['event']>) => setForm((f) => ({ ...f, event: { ...f.event, ...patch } }));

  async function read(value = link) {
    setReading(true);
    setLine('');
    try {
      const r = await readLeadLink(value, {
        categories: CATEGORIES.map((c) => c.label),
        useClaude: await aiReady(),
        wantEvents: true,
        kind: kindChosen ? form.kind : undefined,
      });
      let filled = 0;
      {
        const f = formRef.current;
        const next: LeadForm = { ...f, event: { ...f.event }, socials: { ...r.socials, ...f.socials } };
        const take = <K extends 'name' | 'website' | 'email' | 'phone' | 'address' | 'contactName'>(k: K, v: string) => {
          if (v && !next[k]) {
            next[k] = v;
            filled += 1;
          }
        };
        if (r.kind && !kindChosen && !f.name && r.kind !== f.kind) {
          next.kind = r.kind;
          filled += 1;
        }
        take('name', r.name);
        if (!next.category && r.category && fits(r.category, next.kind)) {
          next.category = categoryOf(r.category)!.label;
          filled += 1;
        }
        take('website', r.website);
        take('email', r.email);
        take('phone', r.phone);
        take('address', r.address);
        take('contactName', r.contactName);
        if (!next.instagram && r.socials.instagram) {
          next.instagram = r.socials.instagram;
          filled += 1;
        }
        if (!next.notes) {
          next.notes = r.description ? `${r.description}\nFrom ${value.trim()}` : `From ${value.trim()}`;
        }
        if (r.event) {
          for (const k of ['start', 'end', 'venue', 'organizer', 'url'] as const) {
            if (r.event[k] && !next.event[k]) {
              next.event[k] = r.event[k];
              filled += 1;
            }
          }
          if (r.event.recurring && !next.event.recurring) next.event.recurring = true;
          if (!next.event.type) next.event.type = categoryOf(next.category)?.eventKind ?? '';
        }
        setForm(next);
      }
      setLine(
        filled
          ? `Filled ${filled} field${filled === 1 ? '' : 's'}${r.how.length ? ` from ${andJoin(r.how)}` : ''}. Check them before saving${r.email ? '' : '; no contact email turned up'}.`
          : "Couldn't find anything new on that page.",
      );
    } catch (e) {
      setLine(errorText(e));
    } finally {
      setReading(false);
    }
  }

  async function save() {
    setSaving(true);
    try {
      const { lead, isNew } = await addLeadByHand(form);
      if (!isNew) toast(`${lead.name} was already saved, so I added what was new to it.`);
      forget();
      go({ page: 'lead', id: lead.id });
      onClose();
    } catch (e) {
      toast(errorText(e), 'error');
    } finally {
      setSaving(false);
    }
  }

  const isEvent = form.kind === 'event';
  const choices = CATEGORIES.filter((c) => (isEvent ? c.eventKind : c.industry));
  const input = (value: string, onInput: (v: string) => void, extra: Record<string, unknown> = {}) => (
    <input class="input" value={value} onInput={(e) => onInput((e.target as HTMLInputElement).value)} {...extra} />
  );

  return (
    <div class="card add-lead stack">
      <div class="card-head">
        <h2>Add a lead</h2>
        <button type="button" class="btn ghost" onClick={() => (forget(), onClose())}>
          Close
        </button>
      </div>
      <Field label="Paste a link" hint="an event listing, a website or an Instagram profile; I'll fill in what I can">
        <div class="row">
          <input
            class="input"
            style={{ flex: 1 }}
            type="url"
            placeholder="https://…"
            value={link}
            onInput={(e) => setLink((e.target as HTMLInputElement).value)}
            onPaste={(e) => {
              const t = e.clipboardData?.getData('text') ?? '';
              if (looksLikeLink(t)) {
                e.preventDefault();
                setLink(t.trim());
                void read(t.trim());
              }
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                void read();
              }
            }}
          />
          <button type="button" class="btn" disabled={reading} onClick={() => read()}>
            {reading ? 'Reading…' : 'Fill in'}
          </button>
        </div>
      </Field>
      {line && <p class="muted read-line">{line}</p>}
      <div class="seg" role="group">
        {(['business', 'event'] as const).map((k) => (
          <button
            type="button"
            key={k}
            class={form.kind === k ? 'on' : ''}
            onClick={() => {
              setKindChosen(true);
              set({ kind: k, category: '' });
            }}
          >
            {k === 'business' ? 'Business or person' : 'Event'}
          </button>
        ))}
      </div>
      <div class="row" style={{ alignItems: 'flex-start' }}>
        <Field label={isEvent ? 'Event name' : 'Business or person'}>{input(form.name, (v) => set({ name: v }))}</Field>
        <Field label="Category">
          <select
            class="input"
            value={form.category}
            onChange={(e) => {
              const label = (e.target as HTMLSelectElement).value;
              setForm((f) => ({ ...f, category: label, event: { ...f.event, type: categoryOf(label)?.eventKind ?? '' } }));
            }}
          >
            <option value="">Pick one…</option>
            {choices.map((c) => (
              <option key={c.id} value={c.label}>
                {c.label}
              </option>
            ))}
          </select>
        </Field>
      </div>
      {isEvent && (
        <>
          <div class="row" style={{ alignItems: 'flex-start' }}>
            <Field label="Date">{input(form.event.start, (v) => setEvent({ start: v }), { type: 'date' })}</Field>
            <Field label="Ends" hint="optional">
              {input(form.event.end, (v) => setEvent({ end: v }), { type: 'date' })}
            </Field>
            <Field label="Kind of event" hint="for the pitch">
              <select class="input" value={form.event.type} onChange={(e) => setEvent({ type: (e.target as HTMLSelectElement).value })}>
                <option value="">Same as category</option>
                {EVENT_KINDS.map((k) => (
                  <option key={k.id} value={k.id}>
                    {k.label}
                  </option>
                ))}
              </select>
            </Field>
            <label class="check">
              <input type="checkbox" checked={form.event.recurring} onChange={(e) => setEvent({ recurring: (e.target as HTMLInputElement).checked })} />
              Has run before
            </label>
          </div>
          <div class="row" style={{ alignItems: 'flex-start' }}>
            <Field label="Venue">{input(form.event.venue, (v) => setEvent({ venue: v }))}</Field>
            <Field label="Organizer" hint="who you'd pitch">
              {input(form.event.organizer, (v) => setEvent({ organizer: v }))}
            </Field>
            <Field label="Listing or ticket link">{input(form.event.url, (v) => setEvent({ url: v }))}</Field>
          </div>
        </>
      )}
      <div class="row" style={{ alignItems: 'flex-start' }}>
        <Field label="Contact name">{input(form.contactName, (v) => set({ contactName: v }))}</Field>
        <Field label="Email">{input(form.email, (v) => set({ email: v }), { type: 'email' })}</Field>
        <Field label="Phone">{input(form.phone, (v) => set({ phone: v }))}</Field>
      </div>
      <div class="row" style={{ alignItems: 'flex-start' }}>
        <Field label="Website">{input(form.website, (v) => set({ website: v }))}</Field>
        <Field label="Instagram">{input(form.instagram, (v) => set({ instagram: v }), { placeholder: '@handle' })}</Field>
        {isEvent ? (
          <Field label="Address" hint="blank uses the venue">
            {input(form.address, (v) => set({ address: v }))}
          </Field>
        ) : (
          <Field label="Address or city" hint="for distance and the map">
            {input(form.address, (v) => set({ address: v }))}
          </Field>
        )}
      </div>
      <Field label="Notes" hint="how you found them, what they need">
        <textarea class="input" rows={3} value={form.notes} onInput={(e) => set({ notes: (e.target as HTMLTextAreaElement).value })} />
      </Field>
      <div class="row">
        <button type="button" class="btn primary" disabled={saving || !form.name.trim()} onClick={save}>
          Save and open
        </button>
        <span class="muted small">With a website or Instagram, you can run the photo audit from the lead page like any other lead.</span>
      </div>
    </div>
  );
}
