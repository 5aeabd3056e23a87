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

export {
  addBooking,
  bookShootFromPackage,
  bookingsBetween,
  bookingsForProject,
  cancelBooking,
  confirmRequested,
  finishConfirmedBooking,
  getBooking,
  handleBookEvent,
  insertBooking,
  moveClashes,
  moveShootBooking,
  rescheduleBooking,
  rowToBooking,
  upcomingBookings,
} from './bookings';
export type { Booking, BookingFields, NewBooking, UpcomingBooking } from './bookings';
export { icsFor, spanLabel } from './invite';
export { bookingPage, busyDays, callWaysKey, publishSlots, refreshSlotsIfStale, shootPage, watchCallWays } from './bookingPages';

// A Snapshot's button books a call through the call session type.
bookCallsWith({ link: callLink, ensureBookable: ensureCallBookable, bookable: async () => !!(await callType()) });
