// Bookings on a real SQLite, Google Calendar on the fake HTTP bridge, the client records and e-mail
// automations as they are.
import ICAL from 'ical.js';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { OfficeDay } from '../store/settings';
import { servicesFixture, type ServicesFixture } from '../testing';
import { diskFullFor } from '../store/testing/fullDisk';
import { createHostFake } from '../publish/testing/hostFake';
import { parseHtml } from '../testing/html5';
import type { CommandHandler } from '../store/testing/sqlFake';

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });

const TOKEN = 'https://oauth2.googleapis.com/token';
const API = 'https://www.googleapis.com/calendar/v3';
const EVENTS = `${API}/calendars/primary/events`;
// Monday 2026-03-16, 06:00 in Denver.
const NOW = '2026-03-16T12:00:00.000Z';
const allWeek: OfficeDay[] = [0, 1, 2, 3, 4, 5, 6].map((day) => ({ day, on: true, start: '09:00', end: '17:00' }));
// Tuesday 10:00 and 11:00 in Denver.
const TUE10 = '2026-03-17T16:00:00.000Z';
const TUE11 = '2026-03-17T17:00:00.000Z';

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
  vi.useRealTimers();
});

interface Options {
  calendar?: 'google' | 'none';
  settings?: Record<string, unknown>;
  hosted?: boolean;
  commands?: Record<string, CommandHandler>;
}

async function setUp(o: Options = {}) {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(NOW));
  const host = createHostFake();
  const busy: { start: string; end: string }[] = [];
  const hosting = o.hosted
    ? {
        sftpHost: 'host.test',
        sftpUsername: 'me',
        hostProtocol: 'sftp' as const,
        sftpBasePath: 'public_html/photo-review',
        snapshotBaseUrl: 'https://ex.test/photo-review/',
        studioPhpVersion: 5,
      }
    : {};
  fx = await servicesFixture({
    secrets: { google_client_secret: 'GOCSPX-secret', google_refresh_token: '1//refresh', sftp_password: 'pw' },
    commands: { ...host.commands, ...o.commands },
    settings: {
      timezone: 'America/Denver',
      calendarProvider: o.calendar ?? 'google',
      googleClientId: 'id-1.apps.googleusercontent.com',
      availability: allWeek,
      bookingNoticeHours: 0,
      bookingDaysAhead: 45,
      slotStepMin: 30,
      businessName: 'Tolv Studio',
      fromName: 'Kari',
      fromEmail: 'kari@studio.test',
      callPhone: true,
      videoZoom: 'https://zoom.us/j/1234567890',
      ...hosting,
      ...o.settings,
    },
  });
  let made = 0;
  fx.http.on('POST', TOKEN, { body: { access_token: 'ya29.token', expires_in: 3600 } });
  let down = false;
  fx.http.on('POST', `${API}/freeBusy`, () => (down ? { status: 500, body: { error: { message: 'Backend Error' } } } : { body: { calendars: { primary: { busy } } } }));
  fx.http.on('POST', EVENTS, () => ({ body: { id: `ev${++made}` } }));
  fx.http.on('DELETE', new RegExp(`^${EVENTS}/`), { status: 204 });
  const clients = await import('../clients/index');
  await clients.seedClientEmails();
  const schedule = await import('./index');
  const types = await import('./sessionTypes');
  const call = await types.saveSessionType({ name: 'Discovery call', durationMin: 30, bufferMin: 15, public: true });
  const shoot = await types.saveSessionType({ name: 'Event coverage', kind: 'shoot', durationMin: 240, bufferMin: 0, public: true, location: 'On location' });
  const slugOf = async (id: string) => (await types.getSessionType(id))!.slug;
  const f = fx;
  const bookings = () => f.handle.select<Record<string, unknown>>('SELECT * FROM bookings ORDER BY created_at, rowid');
  const outbox = () => f.handle.select<{ subject: string; attach_ics: string; to_email: string; dedupe: string }>('SELECT * FROM outbox ORDER BY created_at, rowid');
  const event = (slug: string, d: Record<string, unknown>) => ({ at: NOW, s: slug, k: 'book', d });
  return { f, host, busy, calendarDown: () => void (down = true), clients, schedule, types, call, shoot, callSlug: await slugOf(call), shootSlug: await slugOf(shoot), bookings, outbox, event };
}

const ada = { name: ' Ada Lovelace ', email: 'ada@example.org', notes: 'Family of four', way: 'zoom', tz: 'Europe/Berlin' };

describe('a request from a booking page', () => {
  it('a free public call gives client, project, a confirmed booking, a calendar event and the invitation in the outbox; twice gives one', async () => {
    const { f, schedule, callSlug, bookings, outbox, event, clients } = await setUp();
    const answer = await schedule.handleBookEvent(event(callSlug, { ...ada, start: TUE10 }));
    expect(answer).toBe('Ada Lovelace booked Discovery call for Tue, Mar 17, 10:00 AM to 10:30 AM.');
    const [b] = await bookings();
    expect(b).toMatchObject({
      status: 'confirmed',
      title: 'Discovery call',
      start: TUE10,
      end: '2026-03-17T16:30:00.000Z',
      name: 'Ada Lovelace',
      email: 'ada@example.org',
      location: 'Zoom: https://zoom.us/j/1234567890',
      source: 'page',
      calendar: 'google:primary',
      calendar_event_id: 'ev1',
      sequence: 0,
    });
    expect(String(b.token)).toMatch(/^[a-km-z2-9]{16}$/);
    const client = await clients.findClientByEmail('ada@example.org');
    const project = await clients.getProject(String(b.project_id));
    expect(project).toMatchObject({ clientId: client!.id, title: 'Discovery call: Ada Lovelace', status: 'inquiry', notes: 'Family of four' });
    const [added] = f.http.requestsTo('POST', EVENTS);
    expect(added.json()).toMatchObject({
      summary: 'Discovery call: Ada Lovelace',
      location: 'Zoom: https://zoom.us/j/1234567890',
      description: 'ada@example.org\n\nFamily of four',
      start: { dateTime: TUE10 },
    });
    const [mail] = await outbox();
    expect(mail.to_email).toBe('ada@example.org');
    const ics = new ICAL.Component(ICAL.parse(mail.attach_ics)).getFirstSubcomponent('vevent')!;
    expect(ics.getFirstPropertyValue('uid')).toBe(`${b.id}@tolvandreksa`);
    expect(String(ics.getFirstPropertyValue('dtstart'))).toBe('2026-03-17T16:00:00Z');

    expect(await schedule.handleBookEvent(event(callSlug, { ...ada, email: 'ADA@example.org', start: TUE10 }))).toBeNull();
    expect(await bookings()).toHaveLength(1);
    expect(await outbox()).toHaveLength(1);
  });

  it('without a sender address the booking e-mail still waits in the outbox, with no invitation lacking its organizer', async () => {
    const { schedule, callSlug, bookings, outbox, event } = await setUp({ settings: { fromEmail: '' } });
    await schedule.handleBookEvent(event(callSlug, { ...ada, start: TUE10 }));
    expect(await bookings()).toMatchObject([{ status: 'confirmed' }]);
    expect(await outbox()).toMatchObject([{ to_email: 'ada@example.org', attach_ics: '' }]);
  });

  it('a shoot always waits as "requested", even on a free calendar', async () => {
    const { schedule, shootSlug, bookings, outbox, event, f } = await setUp();
    const answer = await schedule.handleBookEvent(
      event(shootSlug, { ...ada, start: '2026-06-13T02:00:00.000Z', end: '2026-06-13T07:00:00.000Z' }),
    );
    expect(answer).toBe('Ada Lovelace asked to book Event coverage for Fri, Jun 12, 8:00 PM to 1:00 AM (Calendar page).');
    expect(await bookings()).toMatchObject([{ status: 'requested', location: 'On location' }]);
    expect(f.http.requestsTo('POST', EVENTS)).toHaveLength(0);
    expect(await outbox()).toHaveLength(0);
  });

  it.each([
    ['a busy calendar', { start: TUE10 }, (busy: { start: string; end: string }[]) => busy.push({ start: '2026-03-17T16:20:00Z', end: '2026-03-17T17:00:00Z' }), 'no longer free'],
    ['a start that is not one of the open times (10:10)', { start: '2026-03-17T16:10:00.000Z' }, () => {}, 'no longer free'],
    ['a start outside office hours (20:00)', { start: '2026-03-18T03:00:00.000Z' }, () => {}, 'no longer free'],
  ])('%s makes a call "requested"', async (_, d, prepare, why) => {
    const { schedule, callSlug, bookings, event, busy, f } = await setUp();
    prepare(busy);
    expect(await schedule.handleBookEvent(event(callSlug, { ...ada, ...d }))).toMatch(/^Ada Lovelace asked for .*, which needs a look \(Calendar page\)\.$/);
    const [b] = await bookings();
    expect(b.status).toBe('requested');
    const log = await (await import('../clients/index')).activityFor(String(b.project_id));
    expect(log.map((a) => a.text).join('\n')).toContain(why);
    expect(f.http.requestsTo('POST', EVENTS)).toHaveLength(0);
  });

  // 28 hours' notice: at NOW, Tuesday 10:00 is the first time the page offers.
  const HOUR = 3_600_000;
  it.each([
    ['read an hour after it was sent books itself', NOW, Date.parse(NOW) + HOUR, 'confirmed'],
    ['sent an hour later, inside the notice, waits', new Date(Date.parse(NOW) + HOUR).toISOString(), Date.parse(NOW) + HOUR, 'requested'],
    ['read after the start has gone by waits', NOW, Date.parse(TUE10) + HOUR, 'requested'],
  ])('the notice counts from when the client sent the request: the first time offered, %s', async (_, at, readAt, status) => {
    const { schedule, callSlug, bookings, event } = await setUp({ settings: { bookingNoticeHours: 28 } });
    vi.setSystemTime(readAt);
    await schedule.handleBookEvent({ ...event(callSlug, { ...ada, start: TUE10 }), at });
    expect((await bookings()).map((b) => b.status)).toEqual([status]);
  });

  it('an unreadable calendar never stops the booking: it waits as "requested"', async () => {
    const { schedule, callSlug, bookings, event, calendarDown } = await setUp();
    calendarDown();
    expect(await schedule.handleBookEvent(event(callSlug, { ...ada, start: TUE10 }))).toBe(
      'Ada Lovelace asked for Tue, Mar 17, 10:00 AM to 10:30 AM, which needs a look (Calendar page).',
    );
    expect(await bookings()).toMatchObject([{ status: 'requested' }]);
  });

  it('a removed call type still books, but only as a request', async () => {
    const { schedule, types, call, callSlug, bookings, event } = await setUp();
    await types.deleteSessionType(call);
    await schedule.handleBookEvent(event(callSlug, { ...ada, start: TUE10 }));
    expect(await bookings()).toMatchObject([{ status: 'requested', title: 'Discovery call' }]);
  });

  it('stores an offset start as UTC, the phone on the client and a lead-linked project', async () => {
    const { f, schedule, callSlug, bookings, event, clients } = await setUp();
    await f.handle.execute(
      "INSERT INTO leads (id, name, status, notes, snapshot_slug, created_at, updated_at) VALUES ('lead1', 'Harbour Café', 'pitched', '', 'harbour-cafe-x1', $1, $1)",
      [NOW],
    );
    await schedule.handleBookEvent(event(callSlug, { ...ada, start: '2026-03-17T10:00:00-06:00', way: 'phone', phone: ' +1 555 0100 ', l: 'harbour-cafe-x1' }));
    const [b] = await bookings();
    expect(b).toMatchObject({ start: TUE10, status: 'confirmed', location: "Phone: I'll call you at +1 555 0100" });
    const client = (await clients.getClient(String(b.client_id)))!;
    expect(client).toMatchObject({ phone: '+1 555 0100', company: 'Harbour Café', leadId: 'lead1' });
    expect(await clients.getProject(String(b.project_id))).toMatchObject({ title: 'Harbour Café', leadId: 'lead1' });
    const [lead] = await f.handle.select<{ status: string; notes: string }>("SELECT status, notes FROM leads WHERE id = 'lead1'");
    expect(lead).toEqual({ status: 'call', notes: 'Booked a call on 2026-03-16.' });
  });

  // The handler's records go in together: a booking that can't be stored leaves no client, project or lead
  // move behind, and the line, read again at the next poll, books once.
  it('a booking that cannot be stored leaves nothing, and the next poll of its line books it once', async () => {
    const { f, schedule, callSlug, bookings, event } = await setUp();
    await import('../pages/studioKinds');
    const { dispatchStudioText } = await import('../publish/studioLog');
    await f.handle.execute(
      "INSERT INTO leads (id, name, status, notes, snapshot_slug, created_at, updated_at) VALUES ('lead1', 'Harbour Café', 'pitched', '', 'harbour-cafe-x1', $1, $1)",
      [NOW],
    );
    const undo = await diskFullFor(f.handle, 'bookings');
    const line = JSON.stringify(event(callSlug, { ...ada, start: TUE10, phone: '+1 555 0100', l: 'harbour-cafe-x1' })) + '\n';
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const first = await dispatchStudioText(line, 0);
    expect(first).toMatchObject({ stopped: true, next: 0, messages: [] });
    const rows = async () => [
      await f.handle.select('SELECT name, phone FROM clients'),
      await f.handle.select('SELECT title FROM projects'),
      await f.handle.select("SELECT status, notes FROM leads WHERE id = 'lead1'"),
    ];
    expect(await rows()).toEqual([[], [], [{ status: 'pitched', notes: '' }]]);

    await undo();
    const second = await dispatchStudioText(line, 0, first.handled);
    expect(second).toMatchObject({ stopped: false, next: Buffer.byteLength(line), messages: ['Ada Lovelace booked Discovery call for Tue, Mar 17, 10:00 AM to 10:30 AM.'] });
    expect(await rows()).toEqual([
      [{ name: 'Ada Lovelace', phone: '+1 555 0100' }],
      [{ title: 'Harbour Café' }],
      [{ status: 'call', notes: 'Booked a call on 2026-03-16.' }],
    ]);
    expect(await bookings()).toMatchObject([{ status: 'confirmed', start: TUE10 }]);
    expect(await schedule.handleBookEvent(event(callSlug, { ...ada, start: TUE10 }))).toBeNull();
  });

  it.each([
    ['no "@"', { email: 'ada.example.org' }],
    ['two "@"', { email: 'ada@@example.org' }],
    ['no dot after the "@"', { email: 'ada@localhost' }],
    ['a space inside', { email: 'ada lovelace@example.org' }],
    ['angle brackets', { email: 'Ada <ada@example.org>' }],
    ['a quote', { email: '"ada"@example.org' }],
    ['a line break', { email: 'ada@example.org\r\nBcc: x@y.z' }],
    ['over 160 characters', { email: `${'a'.repeat(150)}@example.org` }],
    ['an empty name', { name: '   ' }],
    ['an unreadable start', { start: 'next Tuesday' }],
    ['a start no date can take', { start: '+275760-09-13T00:00:00.000Z' }],
    ['a start before 1970', { start: '1969-12-31T23:00:00.000Z' }],
    ['a start that is a list', { start: [TUE10] as never }],
    ['a name that is an object', { name: { toString: 1 } as never }],
  ])('a request with %s is dropped', async (_, change) => {
    const { schedule, callSlug, bookings, event } = await setUp();
    const { s, ...d } = change as Record<string, string>;
    expect(await schedule.handleBookEvent(event(s ?? callSlug, { ...ada, start: TUE10, ...d }))).toBeNull();
    expect(await bookings()).toHaveLength(0);
  });

  // With sync, the page's type or project may reach this computer a pass after the page went live.
  it.each([
    ['booking type', { s: 'no-such-page' }],
    ['project', { p: 'no-such-project' }],
  ])('a request naming an unknown %s is kept for a later read, not dropped', async (what, change) => {
    const { schedule, callSlug, bookings, event } = await setUp();
    const { s, ...d } = change as Record<string, string>;
    await expect(schedule.handleBookEvent(event(s ?? callSlug, { ...ada, start: TUE10, ...d }))).rejects.toMatchObject({ unknownPage: true, what });
    expect(await bookings()).toHaveLength(0);
  });

  it('a private type books only from a project link, for that project', async () => {
    const { schedule, types, clients, bookings, event } = await setUp();
    const id = await types.saveSessionType({ name: 'Walkthrough', durationMin: 30, bufferMin: 0 });
    const slug = (await types.getSessionType(id))!.slug;
    expect(await schedule.handleBookEvent(event(slug, { ...ada, start: TUE10 }))).toBeNull();
    const client = await clients.createClient({ name: 'Grace Hopper', email: 'grace@example.org' });
    const project = await clients.createProject({ clientId: client.id, title: 'Hopper wedding' });
    await schedule.handleBookEvent(event(slug, { ...ada, start: TUE10, p: project.slug }));
    expect(await bookings()).toMatchObject([{ project_id: project.id, client_id: client.id, status: 'confirmed' }]);
  });

  it('a move needs the booking\'s token; with it the booking moves, and the new invitation says SEQUENCE:1', async () => {
    const { schedule, callSlug, bookings, outbox, event, f } = await setUp();
    await schedule.handleBookEvent(event(callSlug, { ...ada, start: TUE10 }));
    const [b] = await bookings();
    expect(await schedule.handleBookEvent(event(callSlug, { ...ada, start: TUE11, r: b.id, k: 'wrong-token-1234' }))).toBeNull();
    expect(await schedule.handleBookEvent(event(callSlug, { ...ada, start: TUE11, r: b.id }))).toBeNull();
    expect((await bookings())[0]).toMatchObject({ start: TUE10, sequence: 0 });

    expect(await schedule.handleBookEvent(event(callSlug, { ...ada, start: TUE11, r: b.id, k: b.token }))).toBe(
      'Ada Lovelace moved Discovery call to Tue, Mar 17, 11:00 AM to 11:30 AM.',
    );
    expect((await bookings())[0]).toMatchObject({ start: TUE11, end: '2026-03-17T17:30:00.000Z', sequence: 1, calendar_event_id: 'ev2' });
    expect(f.http.requestsTo('DELETE', new RegExp(`${EVENTS}/ev1$`))).toHaveLength(1);
    const moved = (await outbox()).find((m) => m.dedupe.endsWith(`${b.id}:${TUE11}`))!;
    expect(moved.attach_ics).toContain('\r\nSEQUENCE:1\r\n');
    expect(String(new ICAL.Component(ICAL.parse(moved.attach_ics)).getFirstSubcomponent('vevent')!.getFirstPropertyValue('dtstart'))).toBe(
      '2026-03-17T17:00:00Z',
    );
  });

  it('a move onto a busy time waits for the photographer', async () => {
    const { schedule, callSlug, bookings, event, busy } = await setUp();
    await schedule.handleBookEvent(event(callSlug, { ...ada, start: TUE10 }));
    const [b] = await bookings();
    busy.push({ start: TUE11, end: '2026-03-17T18:00:00Z' });
    expect(await schedule.handleBookEvent(event(callSlug, { ...ada, start: TUE11, r: b.id, k: b.token }))).toBe(
      'Ada Lovelace asked to move to Tue, Mar 17, 11:00 AM to 11:30 AM (needs a look).',
    );
    expect((await bookings())[0]).toMatchObject({ start: TUE10, sequence: 0 });
  });
});

// Anyone can book a public call with anyone's name and address.
describe('a public booking page under attack', () => {
  const MAILBOX = { smtpHost: 'smtp.studio.test', smtpUsername: 'kari', postalAddress: '12 Elm St' };
  const HOSTILE = 'Ada https://evil.test/go www.evil.test <marquee>now</marquee> ada@evil.test';
  async function mailSetUp() {
    const sent: Record<string, string>[] = [];
    const smtp_send: CommandHandler = (args) => {
      sent.push(args.email as Record<string, string>);
      return '250 OK';
    };
    return { ...(await setUp({ settings: MAILBOX, commands: { smtp_send } })), sent };
  }

  it.each([
    ['name', { name: HOSTILE }],
    ['phone', { way: 'phone', phone: HOSTILE.slice(0, 40) }],
    ['notes', { notes: HOSTILE }],
  ])('a link or markup in the %s stays text in the confirmation', async (_, fields) => {
    const { schedule, callSlug, event, sent } = await mailSetUp();
    expect(await schedule.handleBookEvent(event(callSlug, { ...ada, ...fields, start: TUE10 }))).toMatch(/ booked Discovery call /);
    expect(sent).toHaveLength(1);
    const read = parseHtml(sent[0].html);
    expect(read.links.filter((l) => /evil/.test(l))).toEqual([]);
    expect(read.tags).not.toContain('marquee');
    for (const text of [read.text, sent[0].text, sent[0].subject]) expect(text).not.toMatch(/https?:\/\/evil|www\.evil|evil\.test|@evil/);
  });

  it('confirms ten public bookings by mail in an hour; the eleventh waits as a draft, with one notice', async () => {
    const { schedule, clients, callSlug, event, sent, outbox } = await mailSetUp();
    const answers: (string | null)[] = [];
    // Clients the studio knows: strangers' calls wait for a look long before the mail's cap.
    for (let i = 0; i < 12; i++) await clients.createClient({ name: `Guest ${i}`, email: `guest${i}@example.org` });
    for (let i = 0; i < 12; i++) {
      const start = new Date(Date.parse(TUE10) + i * 3_600_000 * 24).toISOString();
      answers.push(await schedule.handleBookEvent(event(callSlug, { ...ada, name: `Guest ${i}`, email: `guest${i}@example.org`, start })));
    }
    expect(sent).toHaveLength(10);
    const { HELD_NOTICE } = await import('../clients/emails');
    expect(answers.filter((a) => a?.includes(HELD_NOTICE))).toHaveLength(1);
    expect(answers[10]).toContain(HELD_NOTICE);
    expect((await outbox()).filter((o) => (o as unknown as { status: string }).status === 'pending')).toHaveLength(2);
  });
});

// Anyone can post a booking under a made-up name and address: strangers' calls book themselves only a few
// a day, in all and per network, and the rest wait as requests; a client the studio knows still books.
describe('strangers booking calls', () => {
  const hours = (i: number) => new Date(Date.parse(TUE10) + Math.floor(i / 7) * 86_400_000 + (i % 7) * 3_600_000).toISOString();
  it.each([
    ['48 networks', (i: number) => `198.51.${i >> 8}.${(i & 255) + 1}`, 10],
    ['one address', () => '203.0.113.7', 3],
    ['one IPv6 /64', (i: number) => `2001:db8:7:9:${(i + 1).toString(16)}::1`, 3],
    ['IPv6 networks of their own', (i: number) => `2001:db8:${(i + 1).toString(16)}::1`, 10],
    // A dual-stack host may log an IPv4 visitor the IPv6 way: still that IPv4 address.
    ['IPv4 networks written the IPv6 way', (i: number) => `::ffff:198.51.${i >> 8}.${(i & 255) + 1}`, 10],
    ['one IPv4 address written both ways', (i: number) => (i % 2 ? '203.0.113.7' : '::ffff:203.0.113.7'), 3],
  ])('48 posts from %s leave at most the number confirmed', async (_, ip, confirmed) => {
    const { schedule, clients, callSlug, bookings } = await setUp();
    for (let i = 0; i < 48; i++)
      await schedule.handleBookEvent({ at: NOW, s: callSlug, k: 'book', d: { ...ada, name: `Made Up ${i}`, email: `made${i}@up.example`, start: hours(i) }, ip: ip(i) });
    const all = await bookings();
    expect(all).toHaveLength(48);
    expect(all.filter((b) => b.status === 'confirmed')).toHaveLength(confirmed);
    // A client the studio knows still books at once, from any network.
    await clients.createClient({ name: 'Ada Lovelace', email: 'ada@example.org' });
    await schedule.handleBookEvent({ at: NOW, s: callSlug, k: 'book', d: { ...ada, start: hours(48) }, ip: ip(0) });
    expect((await bookings()).filter((b) => b.email === 'ada@example.org').map((b) => b.status)).toEqual(['confirmed']);
  });
});

describe('booking operations', () => {
  it('moveClashes sees other bookings and calendar times inside the gap, not the booking itself', async () => {
    const { schedule, callSlug, event, bookings, busy } = await setUp();
    await schedule.handleBookEvent(event(callSlug, { ...ada, start: TUE10 }));
    const [b] = await bookings();
    // Its own calendar event comes back from free/busy at its own times.
    busy.push({ start: TUE10, end: '2026-03-17T16:30:00Z' });
    expect(await schedule.moveClashes(String(b.id), '2026-03-17T16:15:00Z')).toBe(false);
    busy.push({ start: '2026-03-17T18:00:00Z', end: '2026-03-17T19:00:00Z' });
    // 11:20 to 11:50 and its 15-minute gap reach past 12:00; from 11:15 the gap just touches it.
    expect(await schedule.moveClashes(String(b.id), '2026-03-17T17:20:00Z')).toBe(true);
    expect(await schedule.moveClashes(String(b.id), '2026-03-17T17:15:00Z')).toBe(false);
    expect(await schedule.moveClashes('nope', TUE11)).toBe(false);
  });

  it('rescheduling by under a minute does nothing; a gone booking and a bad time fail plainly', async () => {
    const { schedule, callSlug, event, bookings, f } = await setUp();
    await schedule.handleBookEvent(event(callSlug, { ...ada, start: TUE10 }));
    const [b] = await bookings();
    await schedule.rescheduleBooking(String(b.id), '2026-03-17T16:00:30Z');
    expect((await bookings())[0]).toMatchObject({ start: TUE10, sequence: 0 });
    expect(f.http.requestsTo('DELETE', /events/)).toHaveLength(0);
    await expect(schedule.rescheduleBooking(String(b.id), 'soon')).rejects.toThrow('Pick a new date and time.');
    await schedule.cancelBooking(String(b.id));
    await expect(schedule.rescheduleBooking(String(b.id), TUE11)).rejects.toThrow('That booking is gone or cancelled.');
    expect(await schedule.bookingsForProject(String(b.project_id))).toEqual([]);
  });

  it('confirming a shoot request sets the project\'s shoot time, puts it on the calendar and mails the invitation', async () => {
    const { schedule, shootSlug, event, bookings, outbox, clients, f } = await setUp();
    await schedule.handleBookEvent(event(shootSlug, { ...ada, start: '2026-06-13T02:00:00.000Z', end: '2026-06-13T07:00:00.000Z' }));
    const [b] = await bookings();
    const upcoming = await schedule.upcomingBookings(90);
    expect(upcoming).toMatchObject([{ id: b.id, status: 'requested', projectTitle: 'Event coverage: Ada Lovelace' }]);
    await schedule.confirmRequested(String(b.id));
    expect((await bookings())[0]).toMatchObject({ status: 'confirmed', calendar_event_id: 'ev1' });
    expect(await clients.getProject(String(b.project_id))).toMatchObject({ shootStart: '2026-06-13T02:00:00.000Z', shootEnd: '2026-06-13T07:00:00.000Z' });
    expect(await outbox()).toHaveLength(1);
    expect(f.http.requestsTo('POST', EVENTS)).toHaveLength(1);
  });

  it('books the shoot of an accepted package once, and moves it with the project\'s shoot time', async () => {
    const { schedule, clients, shoot, f, bookings } = await setUp();
    const client = await clients.createClient({ name: 'Grace Hopper', email: 'grace@example.org' });
    const project = await clients.createProject({ clientId: client.id, title: 'Hopper wedding', shootStart: '2026-07-04T16:00:00.000Z', location: 'Union Hall' });
    expect(await schedule.bookShootFromPackage(project.id)).toBeNull();
    const pkg = await clients.saveService({ kind: 'package', name: 'Full day', priceCents: 300000, hours: 2.5, sessionTypeId: shoot });
    await f.handle.execute(
      "INSERT INTO proposals (id, project_id, slug, status, accepted, accepted_at, created_at) VALUES ('pr1', $1, 'prslug', 'accepted', $2, '2026-03-10T00:00:00Z', $3)",
      [project.id, JSON.stringify({ packageId: pkg, addonIds: [], subtotalCents: 0, taxCents: 0, totalCents: 0 }), NOW],
    );
    const id = await schedule.bookShootFromPackage(project.id);
    expect(id).not.toBeNull();
    expect(await bookings()).toMatchObject([
      { id, title: 'Hopper wedding', start: '2026-07-04T16:00:00.000Z', end: '2026-07-04T18:30:00.000Z', location: 'Union Hall', status: 'confirmed', source: 'manual', email: 'grace@example.org' },
    ]);
    expect((await clients.getProject(project.id))!.shootEnd).toBe('2026-07-04T18:30:00.000Z');
    expect(await schedule.bookShootFromPackage(project.id)).toBeNull();

    expect(await schedule.moveShootBooking(project.id, '2026-07-04T16:00:00.000Z', '2026-07-04T18:30:00.000Z')).toBe(false);
    await clients.updateProject(project.id, { shootStart: '2026-07-05T16:00:00.000Z', shootEnd: '2026-07-05T20:00:00.000Z' });
    expect(await schedule.moveShootBooking(project.id, '2026-07-04T16:00:00.000Z', '2026-07-04T18:30:00.000Z')).toBe(true);
    expect(await bookings()).toMatchObject([{ start: '2026-07-05T16:00:00.000Z', end: '2026-07-05T20:00:00.000Z', sequence: 1 }]);
    const log = (await clients.activityFor(project.id)).map((a) => a.text);
    expect(log).toContain('Moved Hopper wedding from Sat, Jul 4, 10:00 AM to 12:30 PM to Sun, Jul 5, 10:00 AM to 2:00 PM.');
    expect(log).toContain('Booked Hopper wedding for Jul 4, 2026, 10:00 AM.');
  });
});

describe('publishing the booking pages', () => {
  it('one calendar read and one upload for every type; the page times and busy days come from it', async () => {
    const { schedule, host, busy, f, callSlug, shootSlug } = await setUp({ hosted: true });
    busy.push({ start: '2026-03-17T16:00:00Z', end: '2026-03-17T17:00:00Z' }, { start: '2026-03-21T05:00:00Z', end: '2026-03-21T09:00:00Z' });
    expect(await schedule.publishSlots()).toBe(2);
    const uploads = host.calls.filter((c) => c.cmd === 'sftp_publish');
    expect(uploads).toHaveLength(1);
    // 182 days is more than Google answers at once, so the one read goes in two windows.
    const reads = f.http.requestsTo('POST', `${API}/freeBusy`).map((r) => r.json<{ timeMin: string; timeMax: string }>());
    expect(reads.map((r) => [r.timeMin, r.timeMax])).toEqual([
      [NOW, '2026-06-14T12:00:00.000Z'],
      ['2026-06-14T12:00:00.000Z', '2026-09-12T12:00:00.000Z'],
    ]);
    const file = (name: string) => host.files.get(`public_html/clients/book/${name}`)?.toString('utf8');
    const calls = JSON.parse(file(`${callSlug}/slots.json`)!);
    expect(calls.generated).toBe(NOW);
    expect(calls.slots).not.toContain('2026-03-17T16:00:00.000Z');
    expect(calls.slots).toContain('2026-03-17T18:00:00.000Z');
    expect(JSON.parse(file(`${shootSlug}/slots.json`)!)).toEqual({ generated: NOW, busyDays: ['2026-03-17', '2026-03-20', '2026-03-21'] });
    expect(file(`${callSlug}/index.html`)).toContain('<h1>Discovery call</h1>');
    expect(file(`${shootSlug}/index.html`)).toContain('Times are in Mountain Daylight Time, where the event is.');
    const s = await f.store.settings.loadSettings();
    expect([s.slotsPublishedAt, s.slotsWaysKey]).toEqual([NOW, '2:phone,zoom']);
  });

  it('fails whole and writes nothing without hosting or with an unreadable calendar; no types answers 0', async () => {
    const { schedule, host, f, types, call, shoot, calendarDown } = await setUp({ hosted: true });
    calendarDown();
    await expect(schedule.publishSlots()).rejects.toThrow("Couldn't read your calendar, so open times weren't updated.");
    await types.deleteSessionType(call);
    await types.deleteSessionType(shoot);
    expect(await schedule.publishSlots()).toBe(0);
    await f.store.settings.saveSettings({ sftpHost: '' });
    await expect(schedule.publishSlots()).rejects.toThrow('Set up hosting first (Settings → Hosting).');
    expect(host.calls.filter((c) => c.cmd === 'sftp_publish')).toHaveLength(0);
    expect((await f.store.settings.loadSettings()).slotsPublishedAt).toBe('');
  });

  it('refreshes only when an hour old or when the call ways changed', async () => {
    const { schedule, host, f } = await setUp({ hosted: true, calendar: 'none' });
    const uploads = () => host.calls.filter((c) => c.cmd === 'sftp_publish').length;
    await schedule.refreshSlotsIfStale();
    expect(uploads()).toBe(1);
    await schedule.refreshSlotsIfStale();
    expect(uploads()).toBe(1);
    await f.store.settings.saveSettings({ videoZoom: '' });
    await schedule.refreshSlotsIfStale();
    expect(uploads()).toBe(2);
    vi.setSystemTime(Date.parse(NOW) + 60 * 60_000);
    await schedule.refreshSlotsIfStale();
    expect(uploads()).toBe(3);
  });

  it('keeps what a visitor sees from closing the page\'s script', async () => {
    const { schedule, f } = await setUp({ hosted: true });
    const s = await f.store.settings.loadSettings();
    const html = schedule.bookingPage(s, {
      id: 't', name: '</script><img src=x onerror=alert(1)>', slug: 'x-ab12', durationMin: 30, bufferMin: 0,
      location: '', description: '', public: true, active: true, kind: 'meeting', createdAt: NOW,
    });
    expect(html).not.toContain('<img src=x');
    expect(html).toContain('"ways":["phone","zoom"]');
    expect(html).toContain('How should we talk?');
  });
});
