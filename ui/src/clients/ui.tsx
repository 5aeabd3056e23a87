// Small pieces the client pages share: the genre picker, figures, the waiting client e-mails.

import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { ReadFailed, errorText, useDraft, useRead, useToast } from '../kit';
import { GENRES } from '../leads/catalogs';
import { listOutbox, sendOutboxItem, skipOutboxItem, type OutboxItem } from './emails';

import { StatusBadge } from '../kit/components';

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

function OutboxCard({ item, onChange }: { item: OutboxItem; onChange: () => void }) {
  const toast = useToast();
  // An edit left open comes back with the page, until the e-mail is sent or skipped.
  const [edit, setEdit, dropEdit] = useDraft(`outbox:${item.id}`, { editing: false, subject: item.subject, body: item.body });
  const { editing, subject, body } = edit;
  const setEditing = (on: boolean) => setEdit((e) => ({ ...e, editing: on }));
  const setSubject = (v: string) => setEdit((e) => ({ ...e, subject: v }));
  const setBody = (v: string) => setEdit((e) => ({ ...e, body: v }));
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
          onClick={() => act('send', async () => (await sendOutboxItem(item.id, editing ? { subject, body } : undefined), dropEdit()), 'Sent.')}
        >
          {busy === 'send' ? 'Sending…' : 'Send'}
        </button>
        {!editing && (
          <button type="button" class="btn" disabled={busy !== null} onClick={() => setEditing(true)}>
            Edit
          </button>
        )}
        <button type="button" class="btn ghost" disabled={busy !== null} onClick={() => act('skip', async () => (await skipOutboxItem(item.id), dropEdit()), null)}>
          Skip
        </button>
      </div>
    </div>
  );
}

export const OUTBOX_REFRESH_MS = 15_000;

/** The client e-mails waiting for the photographer: pending first, then failed; nothing when there are none. */
export function OutboxQueue({ projectId, onChange }: { projectId?: string; onChange?: () => void }) {
  const read = useRead(async () => {
    const [pending, failed] = await Promise.all([listOutbox('pending', projectId), listOutbox('failed', projectId)]);
    return [...pending, ...failed];
  }, [projectId]);
  const items: OutboxItem[] = read.data ?? [];
  const load = read.reload;
  useEffect(() => {
    const timer = setInterval(() => void load(), OUTBOX_REFRESH_MS);
    return () => clearInterval(timer);
  }, [load]);
  // Waiting e-mails that can't be read are not "none waiting": the card says so.
  if (!items.length && !read.failed) return null;
  return (
    <section class="card outbox">
      <div class="card-head">
        <h2 class="card-title">{items.length ? `Client emails waiting for you (${items.length})` : 'Client emails waiting for you'}</h2>
      </div>
      {read.failed && <ReadFailed what="the client emails waiting for you" failed={read.failed} onRetry={() => void load()} />}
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
