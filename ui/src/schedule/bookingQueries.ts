// Reading bookings: the record and its row, the reads, and whether a move would clash with the calendar.
// Times are stored as ISO strings; the helpers here read and compare them for the writes and requests too.

import { db, loadSettings, type SqlValue } from '../store';
import { getSessionType } from './sessionTypes';
import { busyForSlots } from './slots';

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

export const MINUTE = 60_000;
export const BAD_START = 'Pick a new date and time.';
const NOT_CANCELLED = "COALESCE(status, '') <> 'cancelled'";

export const withinMinute = (a: string | number, b: string | number) => {
  const x = typeof a === 'number' ? a : Date.parse(a);
  const y = typeof b === 'number' ? b : Date.parse(b);
  return Number.isFinite(x) && Number.isFinite(y) && Math.abs(x - y) < MINUTE;
};
export const iso = (t: number) => new Date(t).toISOString();
export const parsed = (v: unknown) => (typeof v === 'string' && v.trim() ? Date.parse(v) : NaN);

async function select(sql: string, values: SqlValue[] = []): Promise<Row[]> {
  return (await db()).select<Row>(sql, values);
}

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

async function gapOf(booking: Booking): Promise<number> {
  const type = booking.sessionTypeId ? await getSessionType(booking.sessionTypeId) : null;
  return (type ? Number(type.bufferMin) || 0 : 0) * MINUTE;
}

export const overlaps = (list: { start: string; end: string }[], from: number, to: number) =>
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
