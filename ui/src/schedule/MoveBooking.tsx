// Moving a booking to a new date and time from a page that lists it.

import { useEffect, useState } from 'preact/hooks';
import { errorText } from '../kit/text';
import { useDraftForm } from '../kit/drafts';
import { joinZoned, splitZoned } from '../kit/when';
import { moveClashes } from './bookingQueries';
import { rescheduleBooking } from './bookingWrites';

/** "Move": picks a new date and time for a booking, warns about a clash, and moves it with an updated invite. */
export function MoveBooking({ id, start, tz, onDone }: { id: string; start: string; tz: string; onDone?: () => void }) {
  const first = splitZoned(start, tz);
  // A move being chosen stays open with its date and time until it is done.
  const [form, put, dropForm] = useDraftForm(`move-booking:${id}`, () => ({ open: false, date: first.date, time: first.time }));
  const { open, date, time } = form;
  const setOpen = (v: typeof open) => put({ open: v });
  const setDate = (v: typeof date) => put({ date: v });
  const setTime = (v: typeof time) => put({ time: v });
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
      dropForm();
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
