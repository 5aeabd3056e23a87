// Scheduling's entry points for the rest of the program.
import { bookCallsWith } from '../publish/snapshots';
import { callLink, callType, ensureCallBookable } from './calls';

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
export { knownZone, unknownZoneText, zoned, zonedDate, zoneOffset } from '../kit/zones';

export { bookingsBetween, bookingsForProject, getBooking, moveClashes, rowToBooking, upcomingBookings } from './bookingQueries';
export type { Booking, UpcomingBooking } from './bookingQueries';
export {
  addBooking,
  bookShootFromPackage,
  cancelBooking,
  confirmRequested,
  finishConfirmedBooking,
  insertBooking,
  moveShootBooking,
  rescheduleBooking,
} from './bookingWrites';
export type { BookingFields, NewBooking } from './bookingWrites';
export { handleBookEvent } from './bookingRequests';
export { icsFor, spanLabel } from './invite';
export { bookingPage, busyDays, callWaysKey, publishSlots, refreshSlotsIfStale, shootPage, watchCallWays } from './bookingPages';

// A Snapshot's button books a call through the call session type.
bookCallsWith({ link: callLink, ensureBookable: ensureCallBookable, bookable: async () => !!(await callType()) });
