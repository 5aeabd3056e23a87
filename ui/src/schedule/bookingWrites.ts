// Writing bookings: a new one (by hand, from an accepted package, or built for a request's transaction),
// confirming, moving and cancelling. Each mirrors itself on the connected calendar, tells the client
// through the client e-mail automations with an invitation attached, and republishes the pages it shows on.

import { db, loadSettings, now, transaction, uid, type Settings, type SqlValue, type Write } from '../store';
import { activityWrite, logActivity } from '../store/activity';
import { getClient, getProject, listServices } from '../store/records';
import { addCalendarEvent, removeCalendarEvent } from './calendar';
import { canInvite, icsFor, mediumWhen, spanLabel, type InviteBooking } from './invite';
import { publishSlots } from './bookingPages';
import { getSessionType } from './sessionTypes';
import { BAD_START, MINUTE, bookingsForProject, getBooking, iso, parsed, withinMinute, type Booking } from './bookingQueries';
import { fireTrigger, proposalsFor, publishPortal, updateProject } from './projectBooking';
import { errorText } from '../shell/redact';

const GONE = 'That booking is gone or cancelled.';

const ignore = () => {};
const quietly = (what: string) => (e: unknown) => console.warn(`${what}:`, errorText(e));

export type BookingFields = Partial<Omit<Booking, 'id' | 'sequence' | 'token' | 'createdAt'>> & Pick<Booking, 'start' | 'end'>;

const COLUMNS: [keyof Booking, string][] = [
  ['projectId', 'project_id'],
  ['clientId', 'client_id'],
  ['sessionTypeId', 'session_type_id'],
  ['title', 'title'],
  ['start', 'start'],
  ['end', '"end"'],
  ['status', 'status'],
  ['name', 'name'],
  ['email', 'email'],
  ['notes', 'notes'],
  ['location', 'location'],
  ['calendar', 'calendar'],
  ['calendarEventId', 'calendar_event_id'],
  ['source', 'source'],
  ['sequence', 'sequence'],
];

async function patchBooking(id: string, fields: Partial<Booking>): Promise<void> {
  const sets: string[] = [];
  const values: SqlValue[] = [];
  for (const [field, column] of COLUMNS) {
    if (fields[field] === undefined) continue;
    values.push(fields[field] as SqlValue);
    sets.push(`${column} = $${values.length}`);
  }
  if (!sets.length) return;
  values.push(id);
  await (await db()).execute(`UPDATE bookings SET ${sets.join(', ')} WHERE id = $${values.length}`, values);
}

/** Stores a new booking: a new id and token, sequence 0, created now. */
export async function insertBooking(fields: BookingFields): Promise<Booking> {
  const { booking, write } = newBooking(fields);
  await (await db()).execute(write.sql, write.values);
  return booking;
}

// A booking page's request is taken once: another booking of the same type, start and address stops it.
const NOT_BOOKED_YET = `WHERE NOT EXISTS (SELECT 1 FROM bookings WHERE session_type_id = $4 AND start = $6 AND lower(email) = lower($10))`;

/**
 * A new booking and the write that stores it, for a transaction of several records; with `once`, the
 * write is a guard that stores nothing when the same request was booked already.
 */
export function newBooking(fields: BookingFields, once = false): { booking: Booking; write: Write } {
  const booking: Booking = {
    projectId: null,
    clientId: null,
    sessionTypeId: null,
    title: '',
    status: 'confirmed',
    name: '',
    email: '',
    notes: '',
    location: '',
    calendar: '',
    calendarEventId: '',
    source: 'manual',
    ...fields,
    id: uid(),
    sequence: 0,
    token: uid(),
    createdAt: now(),
  };
  const columns = `INSERT INTO bookings (id, project_id, client_id, session_type_id, title, start, "end", status, name, email, notes, location,
       calendar, calendar_event_id, source, created_at, sequence, token)`;
  const params = '$1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18';
  return {
    booking,
    write: {
      sql: once ? `${columns}\n     SELECT ${params} ${NOT_BOOKED_YET}` : `${columns}\n     VALUES (${params})`,
      guard: once,
      values: [
        booking.id,
        booking.projectId,
        booking.clientId,
        booking.sessionTypeId,
        booking.title,
        booking.start,
        booking.end,
        booking.status,
        booking.name,
        booking.email,
        booking.notes,
        booking.location,
        booking.calendar,
        booking.calendarEventId,
        booking.source,
        booking.createdAt,
        0,
        booking.token,
      ],
    },
  };
}

// Puts the booking on the calendar when it isn't there yet; a failure counts as no event.
async function mirrorOnCalendar(booking: Booking, settings: Settings): Promise<Booking> {
  if (booking.calendarEventId) return booking;
  let ref = { calendar: '', id: '' };
  try {
    ref = await addCalendarEvent(
      {
        title: booking.name ? `${booking.title}: ${booking.name}` : booking.title,
        start: booking.start,
        end: booking.end,
        location: booking.location,
        notes: [booking.email, booking.notes].filter(Boolean).join('\n\n'),
      },
      settings,
    );
  } catch (e) {
    quietly('calendar event')(e);
  }
  if (ref.id) {
    await patchBooking(booking.id, { calendar: ref.calendar, calendarEventId: ref.id });
    return { ...booking, calendar: ref.calendar, calendarEventId: ref.id };
  }
  if (settings.calendarProvider !== 'none' && booking.projectId)
    await logActivity(booking.projectId, 'booking', "Couldn't add this booking to your calendar. Add it by hand.");
  return booking;
}

const republish = (projectId: string | null) => (projectId ? publishPortal(projectId).then(ignore, ignore) : Promise.resolve());
export const refreshSlots = () => publishSlots().then(ignore, ignore);

// Without a sender address there is no organizer to name: the e-mail still goes, without an invitation.
const invitation = (b: InviteBooking, s: Settings) => (canInvite(s) ? icsFor(b, s) : '');

/**
 * Mirrors a confirmed booking on the calendar, mails the client the invitation and republishes. With
 * `publicForm` (the booker only filled in a public booking page) the mail is capped; answers the notice
 * when it began holding such mail, else null.
 */
export async function finishConfirmedBooking(booking: Booking, settings: Settings, publicForm = false): Promise<string | null> {
  const b = await mirrorOnCalendar(booking, settings);
  let held: string | null = null;
  if (b.projectId) {
    held = await fireTrigger(
      'booking_confirmed',
      { projectId: b.projectId, bookingId: b.id },
      { ics: invitation(b, settings), key: b.id, publicForm },
    ).catch((e) => {
      quietly('booking e-mail')(e);
      return null;
    });
    await republish(b.projectId);
  }
  await refreshSlots();
  return held;
}

export interface NewBooking {
  projectId?: string | null;
  sessionTypeId: string | null;
  title: string;
  start: string;
  end: string;
  notes: string;
  location: string;
  notify: boolean;
}

/** Books a confirmed session by hand; answers the new booking's id. */
export async function addBooking(fields: NewBooking): Promise<string> {
  const settings = await loadSettings();
  const start = parsed(fields.start);
  const end = parsed(fields.end);
  if (!Number.isFinite(start) || !Number.isFinite(end) || end < start) throw new Error('Pick a date and time for the session.');
  const project = fields.projectId ? await getProject(fields.projectId) : null;
  const client = project ? await getClient(project.clientId) : null;
  const { booking, write } = newBooking({
    projectId: project?.id ?? null,
    clientId: client?.id ?? null,
    sessionTypeId: fields.sessionTypeId ?? null,
    title: fields.title,
    start: iso(start),
    end: iso(end),
    status: 'confirmed',
    name: client?.name ?? '',
    email: client?.email ?? '',
    notes: fields.notes ?? '',
    location: fields.location ?? '',
    source: 'manual',
  });
  await transaction(await db(), [
    write,
    ...(project ? [activityWrite(project.id, 'booking', `Booked ${booking.title} for ${mediumWhen(start, settings.timezone)}.`)] : []),
  ]);
  if (fields.notify) {
    await finishConfirmedBooking(booking, settings);
  } else {
    try {
      const ref = await addCalendarEvent(
        { title: booking.title, start: booking.start, end: booking.end, location: booking.location, notes: booking.notes },
        settings,
      );
      if (ref.id) await patchBooking(booking.id, { calendar: ref.calendar, calendarEventId: ref.id });
    } catch (e) {
      quietly('calendar event')(e);
    }
    await refreshSlots();
  }
  return booking.id;
}

/** Says yes to a requested booking. */
export async function confirmRequested(id: string): Promise<void> {
  const booking = await getBooking(id);
  if (!booking || booking.status !== 'requested') return;
  await patchBooking(id, { status: 'confirmed' });
  const type = booking.sessionTypeId ? await getSessionType(booking.sessionTypeId) : null;
  if (type?.kind === 'shoot' && booking.projectId) {
    const project = await getProject(booking.projectId);
    if (project && !project.shootStart) await updateProject(project.id, { shootStart: booking.start, shootEnd: booking.end });
  }
  await finishConfirmedBooking({ ...booking, status: 'confirmed' }, await loadSettings());
}

/** Moves a booking (to a new end too, when one after the new start is given) and sends the updated invitation. */
export async function rescheduleBooking(id: string, newStart: string, notify = true, newEnd?: string): Promise<void> {
  const booking = await getBooking(id);
  if (!booking || booking.status === 'cancelled') throw new Error(GONE);
  const start = parsed(newStart);
  if (!Number.isFinite(start)) throw new Error(BAD_START);
  const length = Date.parse(booking.end) - Date.parse(booking.start) || 0;
  const givenEnd = parsed(newEnd);
  const end = Number.isFinite(givenEnd) && givenEnd > start ? givenEnd : start + length;
  if (withinMinute(start, booking.start) && withinMinute(end, booking.end)) return;

  const settings = await loadSettings();
  await removeCalendarEvent(booking.calendar, booking.calendarEventId).catch(quietly('calendar event removal'));
  const moved: Booking = {
    ...booking,
    start: iso(start),
    end: iso(end),
    sequence: booking.sequence + 1,
    status: 'confirmed',
    calendar: '',
    calendarEventId: '',
  };
  await patchBooking(id, {
    start: moved.start,
    end: moved.end,
    sequence: moved.sequence,
    status: 'confirmed',
    calendar: '',
    calendarEventId: '',
  });
  const placed = await mirrorOnCalendar(moved, settings);

  if (booking.projectId) {
    const zone = settings.timezone;
    await logActivity(
      booking.projectId,
      'booking',
      `Moved ${booking.title} from ${spanLabel(booking.start, booking.end, zone)} to ${spanLabel(moved.start, moved.end, zone)}.`,
    );
    const project = await getProject(booking.projectId);
    if (project?.shootStart && withinMinute(project.shootStart, booking.start))
      await updateProject(project.id, { shootStart: moved.start, shootEnd: moved.end });
    if (notify)
      await fireTrigger(
        'booking_moved',
        { projectId: booking.projectId, bookingId: id },
        { ics: invitation(placed, settings), key: `${id}:${moved.start}` },
      ).catch(quietly('booking e-mail'));
    await republish(booking.projectId);
  }
  await refreshSlots();
}

/** After a project's shoot time was edited: moves its shoot booking along; whether one moved. */
export async function moveShootBooking(
  projectId: string,
  previousStart: string | null,
  previousEnd: string | null = null,
  notify = true,
): Promise<boolean> {
  if (!previousStart) return false;
  const project = await getProject(projectId);
  if (!project?.shootStart || project.shootStart.length === 10) return false;
  const oldEnd = previousEnd ?? '';
  const newEnd = project.shootEnd ?? '';
  const endSame = !oldEnd || !newEnd ? !oldEnd === !newEnd : withinMinute(oldEnd, newEnd);
  if (withinMinute(project.shootStart, previousStart) && endSame) return false;
  const booking = (await bookingsForProject(projectId)).find((b) => withinMinute(b.start, previousStart));
  if (!booking) return false;
  await rescheduleBooking(booking.id, project.shootStart, notify, project.shootEnd ?? undefined);
  return true;
}

/** Books the shoot of an accepted package at the project's shoot time; the new booking's id, or null. */
export async function bookShootFromPackage(projectId: string, notify = true): Promise<string | null> {
  const project = await getProject(projectId);
  if (!project?.shootStart || project.shootStart.length === 10) return null;
  const start = Date.parse(project.shootStart);
  if (!Number.isFinite(start)) return null;
  const accepted = (await proposalsFor(projectId))
    .filter((p) => p.status === 'accepted')
    .sort((a, b) => String(b.acceptedAt ?? '').localeCompare(String(a.acceptedAt ?? '')))[0];
  const packageId = accepted?.accepted?.packageId;
  if (!packageId) return null;
  const service = (await listServices(true)).find((s) => s.id === packageId) ?? null;
  const type = service?.sessionTypeId ? await getSessionType(service.sessionTypeId) : null;
  const hours = Number(service?.hours);
  const length = (hours > 0 ? Math.round(hours * 60) : Number(type?.durationMin) || 0) * MINUTE;
  const shootEnd = parsed(project.shootEnd);
  if (!length && !Number.isFinite(shootEnd)) return null;
  if ((await bookingsForProject(projectId)).some((b) => withinMinute(b.start, start))) return null;
  const end = Number.isFinite(shootEnd) && shootEnd > start ? shootEnd : start + length;
  const id = await addBooking({
    projectId,
    sessionTypeId: type?.id ?? null,
    title: project.title,
    start: iso(start),
    end: iso(end),
    location: project.location || type?.location || '',
    notes: '',
    notify,
  });
  if (!project.shootEnd) await updateProject(projectId, { shootEnd: iso(end) });
  return id;
}

export async function cancelBooking(id: string): Promise<void> {
  const booking = await getBooking(id);
  if (!booking || booking.status === 'cancelled') return;
  await removeCalendarEvent(booking.calendar, booking.calendarEventId).catch(quietly('calendar event removal'));
  await patchBooking(id, { status: 'cancelled' });
  if (booking.projectId) {
    await logActivity(booking.projectId, 'booking', `Cancelled ${booking.title}.`);
    await republish(booking.projectId);
  }
  await refreshSlots();
}
