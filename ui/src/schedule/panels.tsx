// Settings → Scheduling (also a setup step): the calendar connection, office hours, booking rules and
// the ways calls happen.

import { useEffect, useState } from 'preact/hooks';
import { useBusy } from '../kit/busy';
import { Field, SaveRow, SecretField, Unread } from '../kit/components';
import { IS_MAC } from '../kit/platform';
import { useSettingsForm } from '../kit/settingsHooks';
import { studioReady } from '../publish/index';
import type { OfficeDay, Settings } from '../store';
import {
  connectGoogleCalendar,
  disconnectGoogleCalendar,
  googleCalendarConnected,
  listCalendars,
  type CalendarEntry,
} from './calendar';
import { publishSlots, refreshedText } from './bookingPages';
import { knownZone, unknownZoneText } from '../kit/zones';

const PROVIDERS: { id: Settings['calendarProvider']; label: string }[] = [
  { id: 'none', label: 'None' },
  { id: 'google', label: 'Google Calendar' },
  ...(IS_MAC ? [{ id: 'apple' as const, label: 'Apple Calendar' }] : []),
];

const DAY_NAMES = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const WEEK_FROM_MONDAY = [1, 2, 3, 4, 5, 6, 0];

/** All seven days, a missing entry as off from 09:00 to 17:00. */
export function officeWeek(availability: readonly OfficeDay[] | null | undefined): OfficeDay[] {
  const list = Array.isArray(availability) ? availability : [];
  return [0, 1, 2, 3, 4, 5, 6].map((day) => {
    const found = list.find((d) => d && Number(d.day) === day);
    return found ? { ...found, day } : { day, on: false, start: '09:00', end: '17:00' };
  });
}

/** A typed number, or the fallback for text that isn't one. */
export function typedNumber(typed: string, fallback: number, min = -Infinity, max = Infinity): number {
  const n = Number(typed);
  if (typed.trim() === '' || !Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, n));
}

const value = (e: Event) => (e.target as HTMLInputElement).value;

/** A number field that shows what is typed until it loses focus; `read` stores what the text means. */
export function NumberField({ value: stored, read, ...limits }: { value: number; read: (typed: string) => void; min?: number; max?: number; step?: number }) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <input
      type="number"
      {...limits}
      value={typed ?? String(stored)}
      onInput={(e) => {
        setTyped(value(e));
        read(value(e));
      }}
      onBlur={() => setTyped(null)}
    />
  );
}
const checked = (e: Event) => (e.target as HTMLInputElement).checked;

function GoogleSection({ s, set, save }: Pick<ReturnType<typeof useSettingsForm>, 's' | 'set' | 'save'> & { s: Settings }) {
  const { busy, run } = useBusy();
  const [connected, setConnected] = useState<boolean | null>(null);
  const [calendars, setCalendars] = useState<CalendarEntry[] | null>(null);
  const recheck = () => googleCalendarConnected().then(setConnected, () => setConnected(false));
  useEffect(() => {
    recheck();
  }, []);

  const connect = () =>
    run(
      'connect',
      async () => {
        await save();
        await connectGoogleCalendar();
      },
      'Google Calendar connected.',
    ).finally(recheck);
  const disconnect = () =>
    run('disconnect', async () => {
      await disconnectGoogleCalendar();
      setCalendars(null);
    }).finally(recheck);
  const pick = () =>
    run('pick', async () => {
      await save();
      setCalendars(await listCalendars());
    });

  return (
    <>
      <p class="muted">
        Google needs a small one-time setup in Google Cloud Console: make a project, turn on the Google Calendar API, set the
        OAuth consent screen to External and its publishing status to In production (in testing, Google signs you out every 7
        days), then create an OAuth client of type Desktop app. Paste its ID and secret here.
      </p>
      <Field label="OAuth client ID">
        <input
          type="text"
          value={s.googleClientId}
          placeholder="1234567890-abc123def456.apps.googleusercontent.com"
          onInput={(e) => set({ googleClientId: value(e).trim() })}
        />
      </Field>
      <SecretField label="OAuth client secret" secretKey="google_client_secret" />
      {connected ? (
        <div class="row">
          <span class="badge good">Connected</span>
          <button type="button" class="btn" disabled={busy !== null} onClick={disconnect}>
            Disconnect
          </button>
          <button type="button" class="btn" disabled={busy !== null} onClick={pick}>
            {busy === 'pick' ? 'Loading…' : 'Pick a calendar'}
          </button>
        </div>
      ) : (
        <div class="row">
          <button type="button" class="btn primary" disabled={busy !== null || !s.googleClientId || connected === null} onClick={connect}>
            {busy === 'connect' ? 'Waiting for your browser…' : 'Connect Google Calendar'}
          </button>
        </div>
      )}
      {connected && calendars && (
        <Field label="Calendar to check and add sessions to">
          <select value={s.googleCalendarId} onChange={(e) => set({ googleCalendarId: (e.target as HTMLSelectElement).value })}>
            {calendars.map((c) => (
              <option key={c.id} value={c.id} disabled={!c.writable}>
                {c.name}
                {c.writable ? '' : ' (read only)'}
              </option>
            ))}
          </select>
        </Field>
      )}
      {connected && !calendars && (
        <p class="muted">Using: {s.googleCalendarId === 'primary' || !s.googleCalendarId ? 'your main calendar' : s.googleCalendarId}</p>
      )}
    </>
  );
}

export function SchedulingPanel() {
  const form = useSettingsForm();
  const { s, set, save, dirty, read } = form;
  const { busy, run } = useBusy();
  if (!s) return <Unread what="your settings" read={read} />;

  // A zone this computer can't compute with would break every open time: refused, the stored one stays.
  const checkedSave = async () => {
    if (!knownZone(s.timezone)) throw new Error(unknownZoneText(s.timezone));
    await save();
  };
  const saveAndPublish = () =>
    run(
      'publish',
      async () => {
        await checkedSave();
        return publishSlots();
      },
      refreshedText('published'),
    );

  const week = officeWeek(s.availability);
  const setDay = (day: number, patch: Partial<OfficeDay>) =>
    set({ availability: week.map((d) => (d.day === day ? { ...d, ...patch } : d)) });

  return (
    <div class="stack">
      <p class="muted">
        Calls and meetings book inside your office hours. Shoots aren't held to them: clients ask for any date and time, and you
        confirm. Either way, busy times on your calendar are skipped and new sessions go on it.
      </p>
      {/* Not a label: a label would pass clicks on to its first button. */}
      <div class="field">
        <span>Calendar</span>
        <div class="seg calendar-choice" role="group" aria-label="Calendar">
          {PROVIDERS.map((p) => (
            <button type="button" key={p.id} class={s.calendarProvider === p.id ? 'on' : ''} onClick={() => set({ calendarProvider: p.id })}>
              {p.label}
            </button>
          ))}
        </div>
      </div>
      {s.calendarProvider === 'google' && <GoogleSection key="google" s={s} set={set} save={save} />}

      <h3 class="subhead">Office hours</h3>
      <p class="muted">When clients can reach you, and when calls and meetings can be booked. Shoots and events can run outside these.</p>
      <table class="office-hours">
        <tbody>
          {WEEK_FROM_MONDAY.map((day) => {
            const d = week[day];
            return (
              <tr key={day}>
                <td>
                  <label class="check">
                    <input type="checkbox" checked={d.on} onChange={(e) => setDay(day, { on: checked(e) })} /> {DAY_NAMES[day]}
                  </label>
                </td>
                <td>
                  {d.on && (
                    <span class="row">
                      <input type="time" aria-label={`${DAY_NAMES[day]} from`} value={d.start} onInput={(e) => setDay(day, { start: value(e) })} />
                      <span>to</span>
                      <input type="time" aria-label={`${DAY_NAMES[day]} to`} value={d.end} onInput={(e) => setDay(day, { end: value(e) })} />
                    </span>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>

      <div class="grid2">
        <Field label="Minimum notice" hint="hours">
          <NumberField min={0} value={s.bookingNoticeHours} read={(t) => set({ bookingNoticeHours: typedNumber(t, 0, 0) })} />
        </Field>
        <Field label="Book up to" hint="days ahead">
          <NumberField min={1} max={365} value={s.bookingDaysAhead} read={(t) => set({ bookingDaysAhead: typedNumber(t, 45, 1, 365) })} />
        </Field>
        <Field label="Call start times every" hint="minutes">
          <select value={String(s.slotStepMin)} onChange={(e) => set({ slotStepMin: Number((e.target as HTMLSelectElement).value) })}>
            {[15, 30, 60].map((n) => (
              <option key={n} value={String(n)}>
                {n}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Time zone">
          <input type="text" value={s.timezone} placeholder="America/Denver" onInput={(e) => set({ timezone: value(e) })} />
        </Field>
      </div>

      <h3 class="subhead">Phone or video</h3>
      <p class="muted">
        When someone books a call, they pick how to talk from the ways set up here. Video calls get your link in the confirmation
        email and the calendar invite. Phone calls ask for their number, and you call them.
      </p>
      <label class="check">
        <input type="checkbox" checked={s.callPhone} onChange={(e) => set({ callPhone: checked(e) })} /> Phone
      </label>
      <Field label="Zoom" hint="your personal meeting room link">
        <input type="url" value={s.videoZoom} placeholder="https://zoom.us/j/1234567890" onInput={(e) => set({ videoZoom: value(e) })} />
      </Field>
      <Field label="Google Meet" hint="make a reusable link at meet.google.com">
        <input type="url" value={s.videoMeet} placeholder="https://meet.google.com/abc-defg-hij" onInput={(e) => set({ videoMeet: value(e) })} />
      </Field>
      <Field label="FaceTime" hint="FaceTime app → Create Link">
        <input type="url" value={s.videoFaceTime} placeholder="https://facetime.apple.com/join#v=1&p=…" onInput={(e) => set({ videoFaceTime: value(e) })} />
      </Field>
      <p class="muted">Leave a box empty to leave that one off. Click Save and refresh open times so the booking pages pick up the change.</p>
      <SaveRow dirty={dirty} onSave={() => run('save', () => checkedSave())}>
        <button type="button" class="btn" disabled={busy !== null || !studioReady(s)} onClick={saveAndPublish}>
          {busy === 'publish' ? 'Publishing…' : 'Save and refresh open times'}
        </button>
      </SaveRow>
    </div>
  );
}
