// Small pieces the client pages share: status badges, copy-and-open links, the waiting client e-mails.

import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useState } from 'preact/hooks';
import { errorText, useToast } from '../kit';
import { GENRES } from '../leads/catalogs';
import { openExternal } from '../shell/links';
import { moveClashes, rescheduleBooking } from '../schedule/index';
import { listOutbox, sendOutboxItem, skipOutboxItem, type OutboxItem } from './emails';
import { joinZoned, splitZoned } from './when';

const TONES: Readonly<Record<string, string>> = {
  accepted: 'good',
  paid: 'good',
  confirmed: 'good',
  published: 'good',
  sent: 'stage',
  viewed: 'medium',
  partial: 'medium',
  processing: 'medium',
  pending: 'medium',
  requested: 'high',
};

/** A badge with the status word (or the children), coloured by status; plain for the rest. */
/** A kind of shoot, or `none` for no genre. */
export function GenreSelect({ value, none, onPick }: { value: string; none: string; onPick: (genre: string) => void }) {
  return (
    <select value={value} onChange={(e) => onPick((e.target as HTMLSelectElement).value)}>
      <option value="">{none}</option>
      {GENRES.map((g) => (
        <option key={g.id} value={g.id}>
          {g.label}
        </option>
      ))}
    </select>
  );
}

/** One figure of a row of figures: a small label over a big value. */
export function Figure({ label, children }: { label: string; children?: ComponentChildren }) {
  return (
    <div class="card stat">
      <span class="muted small">{label}</span>
      <b>{children}</b>
    </div>
  );
}

export function StatusBadge({ s, children, title }: { s: string; children?: ComponentChildren; title?: string }) {
  const tone = TONES[s];
  return (
    <span class={tone ? `badge ${tone}` : 'badge'} title={title}>
      {children ?? s}
    </span>
  );
}

/** Puts the text on the clipboard, the old way when the web view keeps the new one to itself. */
export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // Some web views keep the clipboard API to user gestures they recognise; the old way still works.
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  const ok = document.execCommand('copy');
  area.remove();
  if (!ok) throw new Error("Couldn't copy the link. Select it and copy it by hand.");
}

/** "Copy link" and "Open" for an address; nothing without one. */
export function CopyLink({ url, label = 'Copy link' }: { url: string | null | undefined; label?: string }) {
  const toast = useToast();
  if (!url) return null;
  return (
    <span class="row" style={{ gap: '6px', display: 'inline-flex' }}>
      <button
        type="button"
        class="btn ghost small"
        title={url}
        onClick={() => copyText(url).then(() => toast('Link copied.'), (e) => toast(errorText(e), 'error'))}
      >
        {label}
      </button>
      <button type="button" class="btn ghost small" onClick={() => openExternal(url)}>
        Open
      </button>
    </span>
  );
}

function OutboxCard({ item, onChange }: { item: OutboxItem; onChange: () => void }) {
  const toast = useToast();
  const [editing, setEditing] = useState(false);
  const [subject, setSubject] = useState(item.subject);
  const [body, setBody] = useState(item.body);
  const [busy, setBusy] = useState<string | null>(null);
  const act = async (label: string, action: () => Promise<void>, done: string | null) => {
    setBusy(label);
    try {
      await action();
      if (done) toast(done);
    } catch (e) {
      toast(errorText(e), 'error');
    } finally {
      setBusy(null);
      onChange();
    }
  };
  return (
    <div class="card outbox-item">
      {!editing && <b>{item.subject}</b>}
      <div class="row small muted">
        <span>to {item.toEmail}</span>
        {item.attachIcs && <StatusBadge s="invite">calendar invite</StatusBadge>}
        {item.status === 'failed' && <StatusBadge s="requested">didn't send: {item.error}</StatusBadge>}
      </div>
      {editing ? (
        <div class="stack">
          <input type="text" aria-label="Subject" value={subject} onInput={(e) => setSubject((e.target as HTMLInputElement).value)} />
          <textarea rows={8} aria-label="Body" value={body} onInput={(e) => setBody((e.target as HTMLTextAreaElement).value)} />
        </div>
      ) : (
        <div class="pre small">{item.body}</div>
      )}
      <div class="row">
        <button
          type="button"
          class="btn primary"
          disabled={busy !== null}
          onClick={() => act('send', () => sendOutboxItem(item.id, editing ? { subject, body } : undefined), 'Sent.')}
        >
          {busy === 'send' ? 'Sending…' : 'Send'}
        </button>
        {!editing && (
          <button type="button" class="btn" disabled={busy !== null} onClick={() => setEditing(true)}>
            Edit
          </button>
        )}
        <button type="button" class="btn ghost" disabled={busy !== null} onClick={() => act('skip', () => skipOutboxItem(item.id), null)}>
          Skip
        </button>
      </div>
    </div>
  );
}

export const OUTBOX_REFRESH_MS = 15_000;

/** The client e-mails waiting for the photographer: pending first, then failed; nothing when there are none. */
export function OutboxQueue({ projectId, onChange }: { projectId?: string; onChange?: () => void }) {
  const [items, setItems] = useState<OutboxItem[]>([]);
  const load = useCallback(async () => {
    try {
      const [pending, failed] = await Promise.all([listOutbox('pending', projectId), listOutbox('failed', projectId)]);
      setItems([...pending, ...failed]);
    } catch (e) {
      console.warn('outbox:', e);
    }
  }, [projectId]);
  useEffect(() => {
    load();
    const timer = setInterval(load, OUTBOX_REFRESH_MS);
    return () => clearInterval(timer);
  }, [load]);
  if (!items.length) return null;
  return (
    <section class="card outbox">
      <div class="card-head">
        <h3>Client emails waiting for you ({items.length})</h3>
      </div>
      <div class="stack">
        {items.map((item) => (
          <OutboxCard
            key={item.id}
            item={item}
            onChange={() => {
              load();
              onChange?.();
            }}
          />
        ))}
      </div>
    </section>
  );
}

/** "Move": picks a new date and time for a booking, warns about a clash, and moves it with an updated invite. */
export function MoveBooking({ id, start, tz, onDone }: { id: string; start: string; tz: string; onDone?: () => void }) {
  const [open, setOpen] = useState(false);
  const first = splitZoned(start, tz);
  const [date, setDate] = useState(first.date);
  const [time, setTime] = useState(first.time);
  const [clash, setClash] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const target = (() => {
    try {
      return joinZoned(date, time, tz);
    } catch {
      return null;
    }
  })();
  useEffect(() => {
    if (!open || !target) return setClash(false);
    let live = true;
    moveClashes(id, target).then(
      (c) => live && setClash(c),
      () => live && setClash(false),
    );
    return () => {
      live = false;
    };
  }, [open, id, target]);
  if (!open)
    return (
      <button type="button" class="btn ghost small" onClick={() => setOpen(true)}>
        Move
      </button>
    );
  const move = async () => {
    if (!target) return;
    setBusy(true);
    setError('');
    try {
      await rescheduleBooking(id, target);
      setOpen(false);
      onDone?.();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="stack move-booking">
      <div class="row">
        <input type="date" aria-label="New date" value={date} onInput={(e) => setDate((e.target as HTMLInputElement).value)} />
        <input type="time" aria-label="New time" value={time} onInput={(e) => setTime((e.target as HTMLInputElement).value)} />
      </div>
      {clash && <p class="warn small">Something else is on your calendar then.</p>}
      <div class="row">
        <button
          type="button"
          class="btn primary"
          disabled={busy || !target}
          title="Moves your calendar entry and emails them the updated invite"
          onClick={move}
        >
          {busy ? 'Moving…' : 'Move and email them'}
        </button>
        <button type="button" class="btn ghost" disabled={busy} onClick={() => setOpen(false)}>
          Cancel
        </button>
        {error && <span class="bad small">{error}</span>}
      </div>
    </div>
  );
}
