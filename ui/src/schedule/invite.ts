// The calendar invitation mailed with a booking, and how a booking's span reads.

import type { Settings } from '../store/settings';
import { locationLink } from './calls';
import { zonedDate } from '../kit/zones';

export interface InviteBooking {
  id: string;
  title: string;
  start: string;
  end: string;
  name: string;
  email: string;
  notes: string;
  location: string;
  sequence?: number;
}

type InviteSettings = Pick<Settings, 'businessName' | 'fromName' | 'fromEmail'>;

// Every kind of line break becomes one "\n"; other control characters go, so a value can never start a line.
const LINE_BREAK = /\r\n|\r|\n/g;
const CONTROLS = /[\u0000-\u0008\u000b-\u001f\u007f]/g;

/** A TEXT value: backslash, ";" and "," escaped, each line break as "\n". */
export function icsText(value: string): string {
  return String(value ?? '')
    .replace(LINE_BREAK, '\n')
    .replace(CONTROLS, '')
    .replace(/\\/g, '\\\\')
    .replace(/;/g, '\\;')
    .replace(/,/g, '\\,')
    .replace(/\n/g, '\\n');
}

/** A quoted parameter value (CN): quotes and every control character left out. */
export function icsParam(value: string): string {
  return `"${String(value ?? '').replace(/[\u0000-\u001f\u007f"]/g, '')}"`;
}

const encoder = new TextEncoder();

/** Cuts a content line into pieces of at most 74 octets, never inside a character; the rest after one space. */
export function foldLine(line: string): string {
  if (encoder.encode(line).length <= 74) return line;
  const out: string[] = [];
  let piece = '';
  let bytes = 0;
  let room = 74;
  for (const ch of line) {
    const size = encoder.encode(ch).length;
    if (bytes + size > room) {
      out.push(piece);
      piece = ' ';
      bytes = 1;
      room = 74;
    }
    piece += ch;
    bytes += size;
  }
  out.push(piece);
  return out.join('\r\n');
}

/** 20250304T170500Z: the instant in UTC basic form. */
export function icsTime(iso: string): string {
  const t = Date.parse(iso);
  const text = Number.isFinite(t) ? new Date(t).toISOString() : String(iso ?? '');
  return text.replace(/\.\d+/, '').replace(/[-:]/g, '');
}

export const NO_ORGANIZER = 'A calendar invitation needs your From address. Add it in Settings → Sending.';

/** Whether an invitation can be built: a request names its organizer by the sender's address. */
export const canInvite = (settings: Pick<Settings, 'fromEmail'>) => String(settings.fromEmail ?? '').trim() !== '';

/** The invitation of a booking: an iCalendar request, lines ended by CRLF; refused without a sender address. */
export function icsFor(booking: InviteBooking, settings: InviteSettings, at: number = Date.now()): string {
  if (!canInvite(settings)) throw new Error(NO_ORGANIZER);
  const organizer = String(settings.businessName || settings.fromName || '');
  const fromEmail = String(settings.fromEmail).trim();
  const location = String(booking.location ?? '');
  const link = locationLink(location);
  const folded: string[] = [`SUMMARY:${icsText(booking.title + (organizer ? ` with ${organizer}` : ''))}`];
  if (location) folded.push(`LOCATION:${icsText(location)}`);
  if (link) folded.push(`URL:${link}`);
  if (booking.notes) folded.push(`DESCRIPTION:${icsText(booking.notes)}`);
  folded.push(`ORGANIZER;CN=${icsParam(organizer)}:mailto:${fromEmail}`);
  if (booking.email) {
    folded.push(`ATTENDEE;CN=${icsParam(booking.name || booking.email)};ROLE=REQ-PARTICIPANT;RSVP=FALSE:mailto:${booking.email}`);
  }
  return [
    'BEGIN:VCALENDAR',
    'VERSION:2.0',
    'PRODID:-//TOLVANDREKSA//Bookings//EN',
    'METHOD:REQUEST',
    'BEGIN:VEVENT',
    `UID:${booking.id}@tolvandreksa`,
    `SEQUENCE:${Number(booking.sequence) || 0}`,
    `DTSTAMP:${icsTime(new Date(at).toISOString())}`,
    `DTSTART:${icsTime(booking.start)}`,
    `DTEND:${icsTime(booking.end)}`,
    ...folded.map(foldLine),
    'STATUS:CONFIRMED',
    'END:VEVENT',
    'END:VCALENDAR',
    '',
  ].join('\r\n');
}

const formats = new Map<string, Intl.DateTimeFormat>();
function format(zone: string, options: Intl.DateTimeFormatOptions): (at: number) => string {
  const key = zone + JSON.stringify(options);
  let f = formats.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat('en-US', { ...options, timeZone: zone });
    formats.set(key, f);
  }
  // Newer engines put a narrow no-break space before AM/PM; people and mail read a plain one.
  return (at) => f!.format(at).replace(/[\u202f\u00a0]/g, ' ');
}

/** "Tue, Mar 4" of the instant in the zone. */
export const shortDay = (at: number, zone: string) => format(zone, { weekday: 'short', month: 'short', day: 'numeric' })(at);
/** "5:05 PM" of the instant in the zone. */
export const clock = (at: number, zone: string) => format(zone, { hour: 'numeric', minute: '2-digit' })(at);
/** "Mar 4, 2025, 5:05 PM" of the instant in the zone. */
export const mediumWhen = (at: number, zone: string) => format(zone, { dateStyle: 'medium', timeStyle: 'short' })(at);

/** "Tue, Mar 4, 5:05 PM to 6:05 PM"; the end's date too when it falls on another day and the span is over 14 hours. */
export function spanLabel(start: string, end: string, zone: string): string {
  const a = Date.parse(start);
  const b = Date.parse(end);
  if (!Number.isFinite(a)) return String(start ?? '');
  const head = `${shortDay(a, zone)}, ${clock(a, zone)}`;
  if (!Number.isFinite(b)) return head;
  const da = zonedDate(a, zone);
  const db = zonedDate(b, zone);
  const sameDay = da.year === db.year && da.month === db.month && da.day === db.day;
  if (sameDay || b - a <= 14 * 3_600_000) return `${head} to ${clock(b, zone)}`;
  return `${head} to ${shortDay(b, zone)}, ${clock(b, zone)}`;
}
