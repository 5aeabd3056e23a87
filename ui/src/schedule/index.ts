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

/** Whether moving the booking to the new start would overlap something else on the calendar. */
export async function moveClashes(_id: string, _newStart: string): Promise<boolean> {
  throw new Error("The calendar can't be checked for clashes yet.");
}

/** Moves a booking to a new start and sends the updated invitation. */
export async function rescheduleBooking(_id: string, _newStart: string, _notify = true, _newEnd?: string): Promise<void> {
  throw new Error("Moving a booking isn't available yet.");
}
