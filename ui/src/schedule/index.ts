// Scheduling's entry points for the rest of the program.

export {
  addCalendarEvent,
  busyTimes,
  calendarReady,
  connectGoogleCalendar,
  disconnectGoogleCalendar,
  googleCalendarConnected,
  listCalendars,
  removeCalendarEvent,
} from './calendar';
export type { BusyInterval, CalendarEntry, CalendarEvent, CalendarRef, CalendarSettings } from './calendar';
export {
  SESSION_TYPES_CHANGED,
  deleteSessionType,
  getSessionType,
  listSessionTypes,
  rowToSessionType,
  saveSessionType,
} from './sessionTypes';
export type { SessionKind, SessionType, SessionTypeInput } from './sessionTypes';
export { WAY_NAMES, bookingUrl, callLink, callType, callWays, callWaysLabel, ensureCallBookable, locationLink, wayLocation } from './calls';
export type { CallWay } from './calls';
export { busyForSlots, openSlots } from './slots';
export { knownZone, unknownZoneText, zoned, zonedDate, zoneOffset } from './zones';

// Bookings land with the booking pages; until then reads answer nothing and actions refuse plainly.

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
  token: string;
}

/** The project's bookings that are not cancelled, by start. */
export async function bookingsForProject(_projectId: string): Promise<Booking[]> {
  return [];
}

export async function getBooking(_id: string): Promise<Booking | null> {
  return null;
}

/** Whether moving the booking to the new start would overlap something else on the calendar. */
export async function moveClashes(_id: string, _newStart: string): Promise<boolean> {
  throw new Error("The calendar can't be checked for clashes yet.");
}

/** Moves a booking to a new start and sends the updated invitation. */
export async function rescheduleBooking(_id: string, _newStart: string, _notify = true, _newEnd?: string): Promise<void> {
  throw new Error("Moving a booking isn't available yet.");
}

/** Whether the project's shoot booking moved. */
export async function moveShootBooking(
  _projectId: string,
  _previousStart: string | null,
  _previousEnd: string | null = null,
  _notify = true,
): Promise<boolean> {
  throw new Error('Moving bookings is not available yet.');
}

/** The new shoot booking's id, or null. */
export async function bookShootFromPackage(_projectId: string, _notify = true): Promise<string | null> {
  throw new Error('Booking shoots is not available yet.');
}

/** Publishes the booking pages again. */
export async function publishSlots(): Promise<void> {
  throw new Error('Booking pages are not available yet.');
}

/** The public booking page of a call type, as HTML. */
export function bookingPage(_settings: import('../store/settings').Settings, _type: import('./sessionTypes').SessionType): string {
  throw new Error('Booking pages are not available yet.');
}

const SPAN_DAY: Intl.DateTimeFormatOptions = { weekday: 'short', month: 'short', day: 'numeric' };
const SPAN_TIME: Intl.DateTimeFormatOptions = { hour: 'numeric', minute: '2-digit' };

/** "Tue, Mar 4, 5:05 PM to 8:00 PM"; the end's date too when the span crosses days and runs past 14 hours. */
export function spanLabel(start: string, end: string, zone: string): string {
  const a = Date.parse(start);
  const b = Date.parse(end);
  const day = (t: number) => new Intl.DateTimeFormat('en-US', { ...SPAN_DAY, timeZone: zone }).format(t);
  const time = (t: number) => new Intl.DateTimeFormat('en-US', { ...SPAN_TIME, timeZone: zone }).format(t);
  if (day(a) === day(b) || b - a <= 14 * 3_600_000) return `${day(a)}, ${time(a)} to ${time(b)}`;
  return `${day(a)}, ${time(a)} to ${day(b)}, ${time(b)}`;
}

/** Publishes the booking pages when they are stale; until booking pages land there are none to keep current. */
export async function refreshSlotsIfStale(): Promise<void> {}
