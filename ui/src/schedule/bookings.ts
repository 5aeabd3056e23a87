// Bookings: the sessions on the photographer's calendar. They come from the booking pages, from a project
// by hand, or from an accepted package; each is mirrored on the connected calendar and the client is told
// through the client e-mail automations, with an invitation attached.

import { leadPatchWrite, rowToLead } from '../leads/index';
import { withNoteLine } from '../leads/store';
import type { StudioEvent } from '../publish/index';
import { db, loadSettings, now, transaction, uid, type Settings, type SqlValue, type Write } from '../store';
import { saveSettingsWith, type StrangerBooking } from '../store/settings';
import { activityWrite, logActivity } from '../store/activity';
import { findClientByEmail, getClient, getProject, listServices, newClient, newProject, type ProjectFields } from '../store/records';
import { patchWrite } from '../store/patch';
import { addCalendarEvent, removeCalendarEvent } from './calendar';
import { callWays, wayLocation } from './calls';
import { canInvite, icsFor, mediumWhen, spanLabel, type InviteBooking } from './invite';
import { publishSlots } from './bookingPages';
import { getSessionType, listSessionTypes, type SessionType } from './sessionTypes';
import { busyForSlots, openSlots } from './slots';
import { zoned, zonedDate } from '../kit/zones';

export type BookingStatus = 'confirmed' | 'requested' | 'cancelled';

export interface Booking {
  id: string;
  projectId: string | null;
  clientId: string | null;
  sessionTypeId: string | null;
  title: string;
  start: string;
  end: string;
  status: string;
  name: string;
  email: string;
  notes: string;
  location: string;
  calendar: string;
  calendarEventId: string;
  source: string;
  sequence: number;
  token: string;
  createdAt: string;
}

export interface UpcomingBooking extends Booking {
  projectTitle: string;
}

type Row = Record<string, unknown>;
const text = (v: unknown) => (v === null || v === undefined ? '' : String(v));
const idOrNull = (v: unknown) => (v === null || v === undefined || v === '' ? null : String(v));

export function rowToBooking(r: Row): Booking {
  return {
    id: text(r.id),
    projectId: idOrNull(r.project_id),
    clientId: idOrNull(r.client_id),
    sessionTypeId: idOrNull(r.session_type_id),
    title: text(r.title),
    start: text(r.start),
    end: text(r.end),
    status: text(r.status) || 'confirmed',
    name: text(r.name),
    email: text(r.email),
    notes: text(r.notes),
    location: text(r.location),
    calendar: text(r.calendar),
    calendarEventId: text(r.calendar_event_id),
    source: text(r.source),
    sequence: Number(r.sequence) || 0,
    token: text(r.token),
    createdAt: text(r.created_at),
  };
}

const MINUTE = 60_000;
const GONE = 'That booking is gone or cancelled.';
const BAD_START = 'Pick a new date and time.';
const NOT_CANCELLED = "COALESCE(status, '') <> 'cancelled'";

const ignore = () => {};
const quietly = (what: string) => (e: unknown) => console.warn(`${what}:`, e instanceof Error ? e.message : e);
const withinMinute = (a: string | number, b: string | number) => {
  const x = typeof a === 'number' ? a : Date.parse(a);
  const y = typeof b === 'number' ? b : Date.parse(b);
  return Number.isFinite(x) && Number.isFinite(y) && Math.abs(x - y) < MINUTE;
};
const iso = (t: number) => new Date(t).toISOString();
const parsed = (v: unknown) => (typeof v === 'string' && v.trim() ? Date.parse(v) : NaN);

async function select(sql: string, values: SqlValue[] = []): Promise<Row[]> {
  return (await db()).select<Row>(sql, values);
}

// ---- what clients do for a booking ----

/** A proposal as a booking reads it: whether and when it was accepted, and the package chosen. */
export interface ProposalAnswer {
  status: string;
  acceptedAt: string | null;
  accepted: { packageId: string | null } | null;
}

/** What a booking does to its project beyond the bookings table (the shoot time, the client's e-mails, the
 * portal) and the proposals it reads; clients register when they load. */
export interface ProjectBooking {
  updateProject(id: string, fields: ProjectFields): Promise<void>;
  /** Queues the trigger's client e-mails; the notice when it began holding public-form mail, else null. */
  fireTrigger(
    trigger: string,
    context: { projectId: string; bookingId: string },
    options: { ics: string; key: string; publicForm?: boolean },
  ): Promise<string | null>;
  publishPortal(projectId: string): Promise<unknown>;
  /** Newest first. */
  proposalsFor(projectId: string): Promise<readonly ProposalAnswer[]>;
}

let projectSide: ProjectBooking | null = null;

export function bookProjectsWith(side: ProjectBooking): void {
  projectSide = side;
}

function clientsPart(): ProjectBooking {
  if (!projectSide) throw new Error("Clients haven't loaded, so a booking can't update its project or e-mail the client.");
  return projectSide;
}

const updateProject: ProjectBooking['updateProject'] = async (id, fields) => clientsPart().updateProject(id, fields);
const fireTrigger: ProjectBooking['fireTrigger'] = async (trigger, context, options) => clientsPart().fireTrigger(trigger, context, options);
const publishPortal: ProjectBooking['publishPortal'] = async (projectId) => clientsPart().publishPortal(projectId);
const proposalsFor: ProjectBooking['proposalsFor'] = async (projectId) => clientsPart().proposalsFor(projectId);

// ---- queries ----

export async function bookingsForProject(projectId: string): Promise<Booking[]> {
  const rows = await select(`SELECT * FROM bookings WHERE project_id = $1 AND ${NOT_CANCELLED} ORDER BY start`, [projectId]);
  return rows.map(rowToBooking);
}

export async function bookingsBetween(from: string, to: string): Promise<Booking[]> {
  const rows = await select(`SELECT * FROM bookings WHERE ${NOT_CANCELLED} AND start < $2 AND "end" > $1 ORDER BY start`, [from, to]);
  return rows.map(rowToBooking);
}

export async function getBooking(id: string): Promise<Booking | null> {
  const rows = await select('SELECT * FROM bookings WHERE id = $1', [id]);
  return rows.length ? rowToBooking(rows[0]) : null;
}

/** Bookings not cancelled from yesterday to `days` ahead, each with its project's title. */
export async function upcomingBookings(days = 60): Promise<UpcomingBooking[]> {
  const t = Date.now();
  const rows = await select(
    `SELECT b.*, COALESCE(p.title, '') AS project_title FROM bookings b LEFT JOIN projects p ON p.id = b.project_id
      WHERE COALESCE(b.status, '') <> 'cancelled' AND b."end" > $1 AND b.start < $2 ORDER BY b.start`,
    [iso(t - 86_400_000), iso(t + days * 86_400_000)],
  );
  return rows.map((r) => ({ ...rowToBooking(r), projectTitle: text(r.project_title) }));
}

// ---- writes ----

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
function newBooking(fields: BookingFields, once = false): { booking: Booking; write: Write } {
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
const refreshSlots = () => publishSlots().then(ignore, ignore);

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

async function gapOf(booking: Booking): Promise<number> {
  const type = booking.sessionTypeId ? await getSessionType(booking.sessionTypeId) : null;
  return (type ? Number(type.bufferMin) || 0 : 0) * MINUTE;
}

const overlaps = (list: { start: string; end: string }[], from: number, to: number) =>
  list.some((b) => {
    const s = Date.parse(b.start);
    const e = Date.parse(b.end);
    return Number.isFinite(s) && Number.isFinite(e) && s < to && e > from;
  });

/** True when moving the booking to the new start would overlap something on the calendar or another booking. */
export async function moveClashes(id: string, newStart: string): Promise<boolean> {
  const booking = await getBooking(id);
  if (!booking) return false;
  const start = parsed(newStart);
  if (!Number.isFinite(start)) throw new Error(BAD_START);
  const length = Date.parse(booking.end) - Date.parse(booking.start) || 0;
  const end = start + length;
  const gap = await gapOf(booking);
  const busy = await busyForSlots(await loadSettings(), iso(start - gap - MINUTE), iso(end + gap + MINUTE));
  // The booking itself and its own calendar event sit at its current times.
  const others = busy.filter((b) => !(withinMinute(b.start, booking.start) && withinMinute(b.end, booking.end)));
  return overlaps(others, start - gap, end + gap);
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

// ---- requests from the booking pages ----

/** The booking page's address rule: one "@" with a dot after it, no spaces, quotes, angle brackets or controls. */
export function cleanEmail(value: unknown): string | null {
  const email = typeof value === 'string' ? value.trim() : '';
  if (!email || email.length > 160) return null;
  if (/[\s"'<>\u0000-\u001f\u007f]/.test(email)) return null;
  const parts = email.split('@');
  if (parts.length !== 2 || !parts[0] || !parts[1].includes('.')) return null;
  return email;
}

const field = (d: Record<string, unknown>, key: string) => (typeof d[key] === 'string' ? (d[key] as string) : '');

async function leadBySnapshot(slug: string) {
  const rows = await select('SELECT * FROM leads WHERE snapshot_slug = $1 LIMIT 1', [slug]);
  return rows.length ? rowToLead(rows[0] as never) : null;
}

async function projectBySlug(slug: string) {
  const rows = await select('SELECT id FROM projects WHERE slug = $1 LIMIT 1', [slug]);
  return rows.length ? getProject(text(rows[0].id)) : null;
}

const ymd = (d: { year: number; month: number; day: number }) =>
  `${d.year}-${String(d.month).padStart(2, '0')}-${String(d.day).padStart(2, '0')}`;

// Whether the start is one the type's page offered when the client sent the request (`sent`): inside office
// hours, on a step, clear of busy times. The log is read minutes or hours later, so the notice counts from
// the sending, and only a start still ahead books itself.
function isOpenTime(type: SessionType, settings: Settings, busy: { start: string; end: string }[], start: number, sent: number): boolean {
  const zone = settings.timezone;
  const t = Math.min(sent, Date.now());
  if (start <= Date.now() || start < t + (Number(settings.bookingNoticeHours) || 0) * 3_600_000) return false;
  const day = zonedDate(start, zone);
  const today = zonedDate(t, zone);
  const ahead = Math.round((Date.UTC(day.year, day.month - 1, day.day) - Date.UTC(today.year, today.month - 1, today.day)) / 86_400_000);
  const limit = Number(settings.bookingDaysAhead);
  if (ahead > (Number.isFinite(limit) && limit > 0 ? limit : 45)) return false;
  const dayStart = zoned(day.year, day.month, day.day, '00:00', zone);
  const slots = openSlots(type, { ...settings, bookingDaysAhead: 0, bookingNoticeHours: 0 }, busy, dayStart);
  return slots.includes(iso(start));
}

// When the host stamped the request; a line without a readable stamp counts as sent now.
function sentAt(record: StudioEvent): number {
  const at = typeof record.at === 'string' ? Date.parse(record.at) : NaN;
  return Number.isFinite(at) ? at : Date.now();
}

/** Calls a day that people the studio doesn't know book at once from the public pages, in all and from one network. */
export const STRANGER_CALLS_A_DAY = 10;
export const STRANGER_CALLS_PER_NETWORK = 3;
const DAY_MS = 86_400_000;

/** The network an address stands for: an IPv6 visitor's /64, an IPv4 address as it is. */
export function networkOf(ip: string): string {
  const a = ip.trim().toLowerCase();
  if (!a.includes(':')) return a;
  const [head, tail = ''] = a.split('::');
  const left = head ? head.split(':') : [];
  const right = a.includes('::') && tail ? tail.split(':') : [];
  const groups = a.includes('::') ? [...left, ...Array(Math.max(0, 8 - left.length - right.length)).fill('0'), ...right] : left;
  return `${groups.slice(0, 4).map((g) => g.replace(/^0+(?=.)/, '')).join(':')}::/64`;
}

/** The strangers' confirmed calls of the last day, and whether one more from `net` would pass a limit. */
function strangerCalls(settings: Settings, net: string, at: number): { kept: StrangerBooking[]; full: boolean } {
  const kept = (Array.isArray(settings.strangerBookings) ? settings.strangerBookings : []).filter(
    (b) => b && typeof b.net === 'string' && at - Date.parse(String(b.at)) < DAY_MS,
  );
  const fromNet = kept.filter((b) => b.net === net).length;
  return { kept, full: kept.length >= STRANGER_CALLS_A_DAY || fromNet >= STRANGER_CALLS_PER_NETWORK };
}

/** A booking request from a booking page; a message for the user, or null when it is dropped. */
export async function handleBookEvent(record: StudioEvent): Promise<string | null> {
  const d = (record.d && !Array.isArray(record.d) ? record.d : {}) as Record<string, unknown>;
  const type = (await listSessionTypes(true)).find((t) => t.slug === record.s);
  if (!type) return null;
  const shoot = type.kind === 'shoot';
  const start = parsed(d.start);
  if (!Number.isFinite(start)) return null;
  let end: number;
  if (shoot) {
    end = parsed(d.end);
    if (!Number.isFinite(end) || end <= start || end - start > 14 * 86_400_000) return null;
  } else {
    end = start + (Number(type.durationMin) || 0) * MINUTE;
  }
  const name = field(d, 'name').trim().slice(0, 120);
  const email = cleanEmail(d.email);
  if (!name || !email) return null;
  const settings = await loadSettings();
  const zone = settings.timezone;
  const startIso = iso(start);
  const span = spanLabel(startIso, iso(end), zone);

  const moveId = field(d, 'r');
  if (moveId) {
    const booking = await getBooking(moveId);
    const token = field(d, 'k');
    if (!booking || !booking.token || token !== booking.token || booking.status === 'cancelled') return null;
    if (withinMinute(booking.start, start)) return null;
    const length = Date.parse(booking.end) - Date.parse(booking.start) || 0;
    const moveSpan = spanLabel(startIso, iso(start + length), zone);
    const clash = shoot || (await moveClashes(booking.id, startIso).catch(() => true));
    if (clash) {
      if (booking.projectId)
        await logActivity(
          booking.projectId,
          'booking',
          `${booking.name} asked to move ${booking.title} to ${moveSpan}. That needs a look, so it hasn't moved yet. Move it from the project page.`,
        );
      return `${booking.name} asked to move to ${moveSpan} (needs a look).`;
    }
    await rescheduleBooking(booking.id, startIso);
    return `${booking.name} moved ${booking.title} to ${moveSpan}.`;
  }

  const handle = await db();
  const twice = await handle.select(
    'SELECT id FROM bookings WHERE session_type_id = $1 AND start = $2 AND lower(email) = lower($3) LIMIT 1',
    [type.id, startIso, email],
  );
  if (twice.length) return null;

  const p = field(d, 'p');
  let project = p ? await projectBySlug(p) : null;
  // Without a project's own page the booker is whoever filled in the public page.
  const publicForm = !project;
  let client = project ? await getClient(project.clientId) : null;
  if (!project && !type.public) return null;
  const notes = field(d, 'notes').slice(0, 1500);
  const phone = field(d, 'phone').trim().slice(0, 40);
  // The new client and project, the lead's move, the booking and its line go in as one transaction.
  const writes: Write[] = [];
  let stranger = false;
  if (!project) {
    const l = field(d, 'l');
    const lead = /^[A-Za-z0-9-]{4,80}$/.test(l) ? await leadBySnapshot(l) : null;
    client = await findClientByEmail(email);
    if (!client) {
      stranger = true;
      const made = newClient({ name, email, phone, company: lead?.name ?? '', leadId: lead?.id ?? null });
      client = made.client;
      writes.push(...made.writes);
    }
    const made = newProject({
      clientId: client.id,
      leadId: lead?.id ?? null,
      title: lead?.name || `${type.name}: ${name}`,
      status: 'inquiry',
      notes,
    });
    project = made.project;
    writes.push(...made.writes);
    const moved =
      lead && lead.status !== 'call' && lead.status !== 'client'
        ? leadPatchWrite(lead.id, { status: 'call', notes: withNoteLine(lead.notes ?? '', `Booked a call on ${ymd(zonedDate(Date.now(), zone))}.`) })
        : null;
    if (moved) writes.push(moved);
  }
  if (phone && client && !client.phone) writes.push(patchWrite('clients', client.id, { phone })!);

  const gap = (Number(type.bufferMin) || 0) * MINUTE;
  let busy: { start: string; end: string }[] | null = null;
  try {
    busy = await busyForSlots(settings, iso(start - gap - MINUTE), iso(end + gap + MINUTE));
  } catch {
    busy = null;
  }
  const unchecked = busy === null;
  // A removed type's page may still be up, and a page can post any start: only an open time of an active
  // type books itself.
  const clash =
    busy !== null && (overlaps(busy, start - gap, end + gap) || (!shoot && (!type.active || !isOpenTime(type, settings, busy, start, sentAt(record)))));

  // Anyone can post any name and address: past a few a day, strangers' calls wait for a look rather than
  // taking the slots of real clients.
  const net = networkOf(typeof record.ip === 'string' ? record.ip : '');
  const strangers = stranger ? strangerCalls(settings, net, Date.now()) : null;
  const waits = !shoot && !clash && !unchecked && Boolean(strangers?.full);

  const ways = callWays(settings);
  const way = field(d, 'way') || (ways.length === 1 ? ways[0] : '');
  const { booking, write } = newBooking(
    {
      projectId: project.id,
      clientId: client?.id ?? null,
      sessionTypeId: type.id,
      title: type.name,
      start: startIso,
      end: iso(end),
      status: shoot || clash || unchecked || waits ? 'requested' : 'confirmed',
      name,
      email,
      notes,
      location: shoot ? type.location : wayLocation(settings, way, phone, type.location),
      source: 'page',
    },
    true,
  );

  let line: string;
  let answer: string;
  if (shoot) {
    const why = clash ? '. You have something else then' : unchecked ? ". Your calendar couldn't be checked" : '';
    line = `${name} asked to book ${type.name} for ${span}${why}. Confirm it on the Calendar page.`;
    answer = `${name} asked to book ${type.name} for ${span} (Calendar page).`;
  } else if (clash || unchecked || waits) {
    const why = clash
      ? 'but that time is no longer free'
      : unchecked
        ? "but your calendar couldn't be checked"
        : 'but more calls than usual came from your public booking page today, so it waits for you';
    line = `${name} asked for ${type.name} on ${span}, ${why}. Confirm it or offer another time.`;
    answer = `${name} asked for ${span}, which needs a look (Calendar page).`;
  } else {
    line = answer = `${name} booked ${type.name} for ${span}.`;
  }
  const counted = strangers && booking.status === 'confirmed' ? { strangerBookings: [...strangers.kept, { at: now(), net }] } : {};
  if (!(await saveSettingsWith([write, ...writes, activityWrite(project.id, 'booking', line)], counted))) return null;
  if (booking.status !== 'confirmed') {
    await refreshSlots();
    return answer;
  }
  const held = await finishConfirmedBooking(booking, settings, publicForm);
  return held ? `${answer} ${held}` : answer;
}
