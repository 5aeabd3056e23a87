// The top of a lead's page: the venue and its other shows, why this lead, the Snapshot's views, moving the
// event and the Snapshot preview.

import { useEffect, useState } from 'preact/hooks';
import { Field, Notice, RowLink, Section, errorText, plural, useBusy, useDraft, useToast } from '../../kit';
import type { Settings } from '../../store';
import type { Go } from '../../shell/nav';
import { todayInZone } from '../../leads/area';
import { screenshotCache } from '../../leads/audit';
import { NO_MOVE_DATE, moveEvent, normEventChange } from '../../leads/eventMove';
import { statusLabel, updateLead } from '../../leads/store';
import type { Lead, Show } from '../../leads/types';
import { upsertVenueLead, type VenueGroup } from '../../leads';
import { formatSeconds, snapshotHtml, type SnapshotViews } from '../../publish';
import { shortDate, when } from './words';

export function VenueNotice({ lead, group, go }: { lead: Lead; group: VenueGroup | null; go?: Go }) {
  const { busy, run } = useBusy();
  if (!lead.event || !group) return null;
  const venueLead = group.venueLead;
  if (venueLead?.sentAt) {
    return (
      <Notice>
        You pitched {group.venue} itself on {shortDate(venueLead.sentAt.slice(0, 10))}, with this date in the email. Pitch this event too only if someone
        else runs it.
      </Notice>
    );
  }
  const others = group.events.filter((e) => e.id !== lead.id).length;
  return (
    <Notice>
      <div class="row">
        <span>
          {group.venue} has {plural(others, 'other event')} in your leads. Pitch this one to its organizer here, or pitch the venue for all of them.
        </span>
        {venueLead ? (
          <button type="button" class="btn sm" onClick={() => go?.({ page: 'lead', id: venueLead.id })}>
            Open venue lead
          </button>
        ) : (
          <button
            type="button"
            class="btn sm"
            disabled={!!busy}
            onClick={() => run('Making…', async () => go?.({ page: 'lead', id: await upsertVenueLead(group) }))}
          >
            Pitch the venue instead
          </button>
        )}
      </div>
    </Notice>
  );
}

export function Shows({ lead, group, zone, go }: { lead: Lead; group: VenueGroup | null; zone: unknown; go?: Go }) {
  if (lead.event) return null;
  const today = todayInZone(zone);
  const rows: { id: string; start: string; name: string; state: string }[] = group?.events.length
    ? group.events.map((e) => ({ id: e.id, start: e.event?.start ?? '', name: e.name, state: e.sentAt ? 'organizer pitched' : statusLabel(e.status) }))
    : lead.shows
        .filter((s: Show) => String(s.start).slice(0, 10) >= today)
        .sort((a, b) => a.start.localeCompare(b.start))
        .map((s) => ({ id: s.leadId, start: s.start, name: s.name, state: '' }));
  if (!rows.length) return null;
  return (
    <Section title={`Upcoming shows at ${lead.name}`}>
      <table class="list">
        <tbody>
          {rows.map((r) => (
            <tr class="click" key={r.id} onClick={() => go?.({ page: 'lead', id: r.id })}>
              <td class="nowrap">{shortDate(r.start)}</td>
              <td>
                <RowLink onOpen={() => go?.({ page: 'lead', id: r.id })}>{r.name}</RowLink>
              </td>
              <td class="muted">{r.state}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <p class="muted small">The pitch to the venue names the next few of these. Each one is still its own lead if you'd rather pitch a single night's organizer.</p>
    </Section>
  );
}

export function WhyMe({ lead, onSaved }: { lead: Lead; onSaved: () => void }) {
  const toast = useToast();
  const [value, setValue] = useState(lead.whyMe);
  useEffect(() => setValue(lead.whyMe), [lead.whyMe]);
  const save = async () => {
    const v = value.trim();
    if (v === lead.whyMe.trim()) return;
    try {
      await updateLead(lead.id, { whyMe: v });
      onSaved();
    } catch (e) {
      toast(errorText(e), 'error');
    }
  };
  return (
    <Field label="Why you want this one" hint="optional, in your own words; the pitch works it in">
      <textarea
        rows={2}
        value={value}
        placeholder={lead.event ? 'Been to this night twice, love how dark that room gets' : 'I eat here every week and the food deserves better photos'}
        onInput={(e) => setValue((e.target as HTMLTextAreaElement).value)}
        onBlur={save}
      />
    </Field>
  );
}

export function ViewsLine({ views }: { views: SnapshotViews | undefined }) {
  const format = formatSeconds;
  if (!views || !views.opens) return <p class="muted">Snapshot not viewed yet.</p>;
  return (
    <p class="muted">
      Snapshot viewed {plural(views.opens, 'time')}
      {views.seconds && format ? `, about ${format(views.seconds)} in total` : ''}. Last view {when(views.lastAt)}.
    </p>
  );
}

// ---- change the event ----

export function ChangeEvent({ lead, onClose, onMoved }: { lead: Lead; onClose: () => void; onMoved: () => void }) {
  const toast = useToast();
  const { busy, run } = useBusy();
  const ev = lead.event!;
  // Kept as typed, per lead, until the event is moved or the form closed.
  const [form, setForm, dropForm] = useDraft(`event-change:${lead.id}`, () => ({
    date: ev.start.slice(0, 10),
    start: ev.start.slice(11, 16),
    end: (ev.end ?? '').slice(11, 16),
    venue: ev.venue ?? '',
    address: lead.address,
  }));
  const close = () => {
    dropForm();
    onClose();
  };
  const set = (key: keyof typeof form) => (e: Event) => setForm((f) => ({ ...f, [key]: (e.target as HTMLInputElement).value }));
  const save = () =>
    run('Saving…', async () => {
      const change = normEventChange(form);
      if (!change?.date) throw new Error(NO_MOVE_DATE);
      const moved = await moveEvent(lead.id, change);
      close();
      toast(
        moved.note +
          (moved.republished ? ' The coverage page is updated.' : '') +
          (moved.clashes.length ? ` Heads up, that day you already have: ${moved.clashes.join(', ')}.` : ''),
      );
      onMoved();
    });
  return (
    <Section title="Change the event">
      <div class="grid3">
        <Field label="Date">
          <input type="date" value={form.date} onInput={set('date')} />
        </Field>
        <Field label="Starts" hint="optional">
          <input type="time" value={form.start} onInput={set('start')} />
        </Field>
        <Field label="Ends" hint="optional">
          <input type="time" value={form.end} onInput={set('end')} />
        </Field>
      </div>
      <div class="grid2">
        <Field label="Venue">
          <input type="text" value={form.venue} onInput={set('venue')} />
        </Field>
        <Field label="Address">
          <input type="text" value={form.address} onInput={set('address')} />
        </Field>
      </div>
      <p class="muted">Saving moves any project made from this lead, puts a live coverage page back up with the new details, and checks what else you have that day.</p>
      <div class="row">
        <button type="button" class="btn primary" disabled={!!busy || !form.date} onClick={save}>
          {busy ? 'Saving…' : 'Save the change'}
        </button>
        <button type="button" class="btn ghost" onClick={close}>
          Cancel
        </button>
      </div>
    </Section>
  );
}

// ---- the Snapshot preview ----

export function SnapshotPreview({ lead, settings }: { lead: Lead; settings: Settings }) {
  const [html, setHtml] = useState('');
  useEffect(() => {
    const shots = screenshotCache.get(lead.id);
    let page = snapshotHtml({ ...lead, snapshotSlug: lead.snapshotSlug || 'preview' }, settings, undefined, false, '#book-a-call');
    if (shots?.desktop) page = page.split('desktop.jpg').join(shots.desktop);
    if (shots?.mobile) page = page.split('mobile.jpg').join(shots.mobile);
    setHtml(page);
  }, [lead, settings]);
  // The page is built from web pages and AI answers: it runs no script and gets no origin of the app's.
  return <iframe class="mail-frame snapshot-preview" title="Snapshot preview" sandbox="" srcdoc={html} style={{ height: '640px' }} />;
}
