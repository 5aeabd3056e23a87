import ICAL from 'ical.js';
import { describe, expect, it } from 'vitest';
import { busyDays } from './bookingPages';
import { icsFor, spanLabel, type InviteBooking } from './invite';

const booking: InviteBooking = {
  id: 'b1x2c3v4b5n6m7k8',
  title: 'Discovery call',
  start: '2026-03-17T16:00:00.000Z',
  end: '2026-03-17T16:30:00.000Z',
  name: 'Ada Lovelace',
  email: 'ada@example.org',
  notes: 'Two kids, one dog.\nParking out back.',
  location: 'Zoom: https://zoom.us/j/1234567890',
  sequence: 0,
};
const settings = { businessName: 'Tolv Studio', fromName: 'Kari', fromEmail: 'kari@studio.test' };
const STAMP = Date.parse('2026-03-16T12:00:05.123Z');

/** The one event of an invitation, as a calendar program reads it. */
function parse(text: string) {
  const comp = new ICAL.Component(ICAL.parse(text));
  const event = comp.getFirstSubcomponent('vevent')!;
  return {
    comp,
    event,
    value: (name: string) => event.getFirstPropertyValue(name),
    cn: (name: string) => event.getFirstProperty(name)?.getParameter('cn'),
  };
}

describe('the invitation', () => {
  it('is the exact text calendar programs expect', () => {
    expect(icsFor(booking, settings, STAMP)).toBe(
      [
        'BEGIN:VCALENDAR',
        'VERSION:2.0',
        'PRODID:-//TOLVANDREKSA//Bookings//EN',
        'METHOD:REQUEST',
        'BEGIN:VEVENT',
        'UID:b1x2c3v4b5n6m7k8@tolvandreksa',
        'SEQUENCE:0',
        'DTSTAMP:20260316T120005Z',
        'DTSTART:20260317T160000Z',
        'DTEND:20260317T163000Z',
        'SUMMARY:Discovery call with Tolv Studio',
        'LOCATION:Zoom: https://zoom.us/j/1234567890',
        'URL:https://zoom.us/j/1234567890',
        'DESCRIPTION:Two kids\\, one dog.\\nParking out back.',
        'ORGANIZER;CN="Tolv Studio":mailto:kari@studio.test',
        'ATTENDEE;CN="Ada Lovelace";ROLE=REQ-PARTICIPANT;RSVP=FALSE:mailto:ada@exam',
        ' ple.org',
        'STATUS:CONFIRMED',
        'END:VEVENT',
        'END:VCALENDAR',
        '',
      ].join('\r\n'),
    );
    const { value, cn } = parse(icsFor(booking, settings, STAMP));
    expect(value('summary')).toBe('Discovery call with Tolv Studio');
    expect(value('description')).toBe('Two kids, one dog.\nParking out back.');
    expect(String(value('dtstart'))).toBe('2026-03-17T16:00:00Z');
    expect(cn('organizer')).toBe('Tolv Studio');
  });

  it.each([
    ['comma and semicolon', { title: 'Smith, Jones; Co' }, 'summary', 'Smith, Jones; Co with Tolv Studio'],
    ['a backslash', { title: 'A\\B' }, 'summary', 'A\\B with Tolv Studio'],
    ['CRLF, a bare CR and LF each become one line break', { notes: 'one\r\ntwo\rthree\nfour' }, 'description', 'one\ntwo\nthree\nfour'],
    ['other control characters go', { notes: 'ring\u0007 the\u0000 bell\u001b' }, 'description', 'ring the bell'],
    ['a start with an offset is written in UTC', { start: '2026-03-17T10:00:00-06:00' }, 'dtstart', '2026-03-17T16:00:00Z'],
    ['a join link ends before the bracket and full stop around it', { location: 'On Zoom (https://zoom.us/j/123).' }, 'url', 'https://zoom.us/j/123'],
  ])('%s', (_, change, prop, expected) => {
    const text = icsFor({ ...booking, ...change }, settings, STAMP);
    expect(String(parse(text).value(prop))).toBe(expected);
    expect(text.split('\r\n').every((l) => !/^[A-Z-]*[\r\n]/.test(l))).toBe(true);
  });

  it('quotes the names, so ":" and ";" in them keep ORGANIZER and ATTENDEE whole', () => {
    const text = icsFor({ ...booking, name: 'Dr. "Who": Time; Lord\r\nX' }, { ...settings, businessName: 'Smith; Sons: Photo' }, STAMP);
    const { event, cn } = parse(text);
    expect(cn('attendee')).toBe('Dr. Who: Time; LordX');
    expect(event.getFirstPropertyValue('attendee')).toBe('mailto:ada@example.org');
    expect(cn('organizer')).toBe('Smith; Sons: Photo');
    expect(event.getFirstPropertyValue('organizer')).toBe('mailto:kari@studio.test');
  });

  it.each([
    ['plain text', 'Golden hour portraits at the old harbour '.repeat(6).trim()],
    ['letters of two and three bytes', 'Ærøskøbing — første fotografering ved havnen, 東京 '.repeat(5).trim()],
    ['four-byte characters', '📷🌅'.repeat(60)],
  ])('folds %s at 74 octets without cutting a character', (_, title) => {
    const text = icsFor({ ...booking, title, location: title }, settings, STAMP);
    const bytes = new TextEncoder();
    const lines = text.split('\r\n');
    for (const line of lines) expect(bytes.encode(line).length).toBeLessThanOrEqual(74);
    expect(lines.filter((l) => l.startsWith(' ')).length).toBeGreaterThan(2);
    // Every piece is whole text on its own: no character was split between lines.
    for (const line of lines) expect(() => new TextDecoder('utf-8', { fatal: true }).decode(bytes.encode(line))).not.toThrow();
    const { value } = parse(text);
    expect(value('summary')).toBe(`${title} with Tolv Studio`);
    expect(value('location')).toBe(title);
  });

  it('is never built without a sender address, since a request must name its organizer', () => {
    for (const fromEmail of ['', '  '])
      expect(() => icsFor(booking, { ...settings, fromEmail }, STAMP)).toThrow('A calendar invitation needs your From address. Add it in Settings → Sending.');
  });

  it('leaves ATTENDEE out without the client\'s address', () => {
    const text = icsFor({ ...booking, email: '', notes: '', location: '' }, settings, STAMP);
    expect(text).not.toMatch(/ATTENDEE|DESCRIPTION|LOCATION|URL:/);
    expect(parse(text).value('organizer')).toBe('mailto:kari@studio.test');
    expect(text).toContain('SUMMARY:Discovery call with Tolv Studio');
    const named = icsFor({ ...booking, name: '' }, { businessName: '', fromName: 'Kari', fromEmail: 'k@s.test' }, STAMP);
    expect(parse(named).cn('attendee')).toBe('ada@example.org');
    expect(parse(named).value('summary')).toBe('Discovery call with Kari');
  });
});

describe('spanLabel', () => {
  const zone = 'America/Denver';
  it.each([
    ['an hour', '2025-03-04T17:05:00Z', '2025-03-04T18:05:00Z', 'Tue, Mar 4, 10:05 AM to 11:05 AM'],
    ['22:00 to 01:00 the next day', '2025-03-05T05:00:00Z', '2025-03-05T08:00:00Z', 'Tue, Mar 4, 10:00 PM to 1:00 AM'],
    ['exactly 14 hours over midnight', '2025-03-04T23:00:00Z', '2025-03-05T13:00:00Z', 'Tue, Mar 4, 4:00 PM to 6:00 AM'],
    ['a two-day event', '2025-03-07T16:00:00Z', '2025-03-09T02:00:00Z', 'Fri, Mar 7, 9:00 AM to Sat, Mar 8, 7:00 PM'],
  ])('%s', (_, start, end, label) => {
    expect(spanLabel(start, end, zone)).toBe(label);
  });
});

describe('busyDays', () => {
  const zone = 'America/Denver';
  const at = Date.parse('2026-03-01T18:00:00Z');
  it.each([
    ['22:00 to 02:00 marks both days', [{ start: '2026-03-04T05:00:00Z', end: '2026-03-04T09:00:00Z' }], ['2026-03-03', '2026-03-04']],
    ['an end at midnight stays on its own day', [{ start: '2026-03-03T16:00:00Z', end: '2026-03-04T07:00:00Z' }], ['2026-03-03']],
    // The night the clocks go forward is 23 hours long; stepping by 24 hours would jump over it.
    ['a span over the short day keeps that day', [{ start: '2026-03-08T06:30:00Z', end: '2026-03-09T06:30:00Z' }], ['2026-03-07', '2026-03-08', '2026-03-09']],
    [
      'days before today go, repeats and unreadable times drop',
      [
        { start: '2026-02-20T16:00:00Z', end: '2026-02-20T18:00:00Z' },
        { start: '2026-03-02T16:00:00Z', end: '2026-03-02T18:00:00Z' },
        { start: '2026-03-02T19:00:00Z', end: '2026-03-02T20:00:00Z' },
        { start: 'soon', end: '2026-03-05T20:00:00Z' },
        { start: '2026-02-28T16:00:00Z', end: '2026-03-01T20:00:00Z' },
      ],
      ['2026-03-01', '2026-03-02'],
    ],
  ])('%s', (_, busy, days) => {
    expect(busyDays(busy, zone, at)).toEqual(days);
  });
});
