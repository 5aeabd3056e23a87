// The Calendar page: requests that need a decision, the sessions coming up, and the session types.
import { useState } from 'preact/hooks';
import { CopyLink, StatusBadge } from '../kit/components';
import { MoveBooking } from './MoveBooking';
import { PageFrame } from '../kit/EmptyPage';
import { useBusy } from '../kit/busy';
import { ConfirmButton, Field, Notice, ReadFailed, RowLink, Section, Unread } from '../kit/components';
import { IS_MAC } from '../kit/platform';
import { useSettings } from '../kit/settingsHooks';
import { useRead } from '../kit/useRead';
import { useDraft } from '../kit/drafts';
import { useToast } from '../kit/toast';
import { studioReady } from '../publish/index';
import type { Settings } from '../store';
import type { Go } from '../shell/nav';
import { publishSlots, refreshedText } from './bookingPages';
import { upcomingBookings, type UpcomingBooking } from './bookingQueries';
import { cancelBooking, confirmRequested } from './bookingWrites';
import { calendarReady } from './calendar';
import { bookingUrl } from './calls';
import { mediumWhen, spanLabel } from './invite';
import { NumberField, typedNumber } from './panels';
import { deleteSessionType, listSessionTypes, saveSessionType, type SessionKind, type SessionType } from './sessionTypes';

const DAYS = 90;
const value = (e: Event) => (e.target as HTMLInputElement).value;

function Requests({ rows, zone, reload }: { rows: UpcomingBooking[]; zone: string; reload: () => void }) {
  const { busy, run } = useBusy();
  if (!rows.length) return null;
  return (
    <Section title="Needs a look">
      <p class="muted">
        Shoot requests always wait here for your yes. Calls land here only when something else took the spot or your calendar
        couldn't be checked. Confirm if it works, or cancel and offer another time.
      </p>
      <table class="list requests">
        <tbody>
          {rows.map((b) => (
            <tr key={b.id}>
              <td>
                <b>{b.name}</b>
              </td>
              <td>{b.title}</td>
              <td>{spanLabel(b.start, b.end, zone)}</td>
              <td class="num">
                <span class="row" style={{ justifyContent: 'flex-end' }}>
                  <button
                    type="button"
                    class="btn primary small"
                    disabled={busy !== null}
                    onClick={() => run('confirm', () => confirmRequested(b.id), 'Confirmed.').finally(reload)}
                  >
                    Confirm
                  </button>
                  <ConfirmButton
                    className="btn ghost small"
                    disabled={busy !== null}
                    label="Cancel"
                    confirmLabel="Click again to cancel"
                    onConfirm={() => run('cancel', () => cancelBooking(b.id)).finally(reload)}
                  />
                </span>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </Section>
  );
}

function ComingUp({ rows, zone, go, reload }: { rows: UpcomingBooking[]; zone: string; go?: Go; reload: () => void }) {
  return (
    <Section title="Coming up">
      {!rows.length ? (
        <p class="empty">Nothing booked in the next 90 days.</p>
      ) : (
        <table class="list coming-up">
          <tbody>
            {rows.map((b) => (
              <tr key={b.id} class={b.projectId ? 'click' : ''} onClick={() => b.projectId && go?.({ page: 'project', id: b.projectId })}>
                <td class="nowrap">{spanLabel(b.start, b.end, zone)}</td>
                <td>
                  {b.projectId ? <RowLink onOpen={() => go?.({ page: 'project', id: b.projectId! })}>{b.title}</RowLink> : <b>{b.title}</b>}
                  {b.name ? ` · ${b.name}` : ''}
                  {b.projectTitle && <div class="muted small">{b.projectTitle}</div>}
                </td>
                <td class="muted small">{b.location}</td>
                <td class="num" onClick={(e) => e.stopPropagation()}>
                  <MoveBooking id={b.id} start={b.start} tz={zone} onDone={reload} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Section>
  );
}

interface Draft {
  id?: string;
  name: string;
  kind: SessionKind;
  durationMin: number;
  bufferMin: number;
  location: string;
  description: string;
  public: boolean;
}

const NEW_TYPE: Draft = { name: '', kind: 'meeting', durationMin: 60, bufferMin: 30, location: '', description: '', public: false };

function TypeEditor({ start, onSaved }: { start: Draft; onSaved: () => Promise<void> }) {
  const toast = useToast();
  const { busy, run } = useBusy();
  // Kept as typed, per session type, until saved.
  const [d, setD, dropD] = useDraft<Draft>(`session-type:${start.id ?? 'new'}`, start);
  const set = (patch: Partial<Draft>) => setD((cur) => ({ ...cur, ...patch }));
  const shoot = d.kind === 'shoot';
  const choose = (kind: SessionKind) => set(kind === 'shoot' && d.durationMin < 120 ? { kind, durationMin: 240 } : { kind });
  const save = () => {
    const name = d.name.trim();
    if (!name) {
      toast('Give the session a name.', 'error');
      return;
    }
    run('save', () => saveSessionType({ ...d, name }), 'Saved.').then(async (id) => {
      if (id === undefined) return;
      dropD();
      await onSaved();
    });
  };
  return (
    <div class="stack type-editor">
      <div class="field">
        <span>What is it?</span>
        <div class="seg" role="group" aria-label="What is it?">
          <button type="button" class={shoot ? '' : 'on'} onClick={() => choose('meeting')}>
            Call or meeting
          </button>
          <button type="button" class={shoot ? 'on' : ''} onClick={() => choose('shoot')}>
            Shoot or event
          </button>
        </div>
      </div>
      <p class="muted">
        {shoot
          ? 'The client picks a date, a start and an end, past midnight or over several days if they need. It comes to you as a request to confirm.'
          : 'The client picks an open time inside your office hours, and it books itself if that time is still free.'}
      </p>
      <Field label="Name">
        <input type="text" value={d.name} placeholder="Portrait session" onInput={(e) => set({ name: value(e) })} />
      </Field>
      <div class="grid2">
        {shoot ? (
          <Field label="Usual length" hint="hours; a starting point">
            <NumberField
              min={0.5}
              step={0.5}
              value={Math.round((d.durationMin / 60) * 10) / 10}
              read={(t) => set({ durationMin: Math.round(typedNumber(t, 4, 0) * 60) })}
            />
          </Field>
        ) : (
          <Field label="Length" hint="minutes">
            <NumberField min={15} step={15} value={d.durationMin} read={(t) => set({ durationMin: Math.round(typedNumber(t, 60, 0)) })} />
          </Field>
        )}
        <Field label="Gap around it" hint="minutes">
          <NumberField min={0} step={15} value={d.bufferMin} read={(t) => set({ bufferMin: Math.round(typedNumber(t, 0, 0)) })} />
        </Field>
      </div>
      <Field label="Where">
        <input type="text" value={d.location} placeholder="Studio, phone call, on location…" onInput={(e) => set({ location: value(e) })} />
      </Field>
      <Field label="Description" hint="shown on the booking page">
        <textarea rows={3} value={d.description} onInput={(e) => set({ description: value(e) })} />
      </Field>
      <label class="check">
        <input type="checkbox" checked={d.public} onChange={(e) => set({ public: (e.target as HTMLInputElement).checked })} /> Anyone
        with the link can book (for your website)
      </label>
      <div class="row">
        <button type="button" class="btn primary" disabled={busy !== null} onClick={save}>
          Save
        </button>
      </div>
    </div>
  );
}

function typeLine(t: SessionType): string {
  const size = t.kind === 'shoot' ? `shoot · about ${Math.round((t.durationMin / 60) * 10) / 10} hr` : `${t.durationMin} min`;
  return size + (t.location ? ` · ${t.location}` : '');
}

function SessionTypes({ list, s, reload }: { list: SessionType[]; s: Settings; reload: () => Promise<unknown> }) {
  const { run } = useBusy();
  const [editing, setEditing] = useDraft<Draft | null>('session-type:editing', null);
  const ready = studioReady(s);
  const saved = async () => {
    setEditing(null);
    await reload();
    if (ready) await run('publish', () => publishSlots());
  };
  return (
    <Section
      title="Session types"
      actions={
        <button type="button" class="btn" onClick={() => setEditing(editing ? null : { ...NEW_TYPE })}>
          {editing ? 'Close' : 'New session type'}
        </button>
      }
    >
      <p class="muted">
        Each type gets its own booking page. Calls and meetings offer open times inside your office hours. Shoots let the client
        ask for any date and time, late nights and multi-day events included, and wait for you to confirm. Public ones can go on
        your website for anyone to use (a new inquiry is created); private ones only work from a client's project link.
      </p>
      {editing && <TypeEditor key={editing.id ?? 'new'} start={editing} onSaved={saved} />}
      {list.length > 0 && (
        <table class="list session-types">
          <tbody>
            {list.map((t) => (
              <tr key={t.id}>
                <td>
                  <b>{t.name}</b>
                  <div class="muted small">{typeLine(t)}</div>
                </td>
                <td>{t.public ? <StatusBadge s="published">public</StatusBadge> : <StatusBadge s="">clients only</StatusBadge>}</td>
                <td class="num">
                  <span class="row" style={{ justifyContent: 'flex-end' }}>
                    {t.public && ready && <CopyLink url={bookingUrl(s, t)} />}
                    <button
                      type="button"
                      class="btn ghost small"
                      onClick={() =>
                        setEditing({
                          id: t.id,
                          name: t.name,
                          kind: t.kind,
                          durationMin: t.durationMin,
                          bufferMin: t.bufferMin,
                          location: t.location,
                          description: t.description,
                          public: t.public,
                        })
                      }
                    >
                      Edit
                    </button>
                    <ConfirmButton
                      className="btn ghost small"
                      label="Remove"
                      confirmLabel="Click again to remove"
                      onConfirm={() => run('remove', () => deleteSessionType(t.id)).finally(reload)}
                    />
                  </span>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {s.slotsPublishedAt && Number.isFinite(Date.parse(s.slotsPublishedAt)) && (
        <p class="muted small">
          Open times last published {mediumWhen(Date.parse(s.slotsPublishedAt), s.timezone)}. They refresh every hour while
          TOLVANDREKSA is open, and after every booking.
        </p>
      )}
    </Section>
  );
}

export function CalendarPage({ go }: { go?: Go; id?: string; leadId?: string; onCount?: () => void }) {
  const [s, , settingsRead] = useSettings();
  const { busy, run } = useBusy();
  // A failed read says so with a retry, never that nothing is coming up.
  const read = useRead(async () => {
    const [bookings, types] = await Promise.all([upcomingBookings(DAYS), listSessionTypes()]);
    return { bookings, types };
  }, []);
  const bookings: UpcomingBooking[] | null = read.data?.bookings ?? null;
  const list: SessionType[] = read.data?.types ?? [];
  const reload = read.reload;
  if (!s)
    return (
      <PageFrame title="Calendar">
        <Unread what="your settings" read={settingsRead} />
      </PageFrame>
    );
  const zone = s.timezone;
  const none = s.calendarProvider === 'none';
  const sub =
    'Sessions booked through your pages and the ones you add yourself.' +
    (none ? ` Connect ${IS_MAC ? 'Google or Apple Calendar' : 'Google Calendar'} in Settings → Scheduling so open times skip your busy hours.` : '');
  const refresh = () => run('refresh', () => publishSlots(), refreshedText('refreshed')).finally(reload);
  return (
    <PageFrame
      title="Calendar"
      sub={sub}
      actions={
        <button type="button" class="btn" disabled={busy !== null || !studioReady(s)} onClick={refresh}>
          {busy === 'refresh' ? 'Refreshing…' : 'Refresh open times'}
        </button>
      }
    >
      <div class="stack">
        {!none && !calendarReady(s) && <Notice>Finish connecting your calendar in Settings → Scheduling.</Notice>}
        {read.failed && <ReadFailed what="your calendar" failed={read.failed} onRetry={() => void reload()} />}
        {bookings === null ? (
          !read.failed && <p class="muted">Loading…</p>
        ) : (
          <>
            <Requests rows={bookings.filter((b) => b.status === 'requested')} zone={zone} reload={reload} />
            <ComingUp rows={bookings.filter((b) => b.status === 'confirmed')} zone={zone} go={go} reload={reload} />
          </>
        )}
        {read.data && <SessionTypes list={list} s={s} reload={reload} />}
      </div>
    </PageFrame>
  );
}
