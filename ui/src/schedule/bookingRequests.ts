// Requests from the booking pages, read from the studio log: a new call or shoot, or a client's move of
// a booking with its token. A request books itself only at an open time; the rest wait for a look.

import { leadPatchWrite, rowToLead } from '../leads/index';
import { withNoteLine } from '../leads/store';
import type { StudioEvent } from '../publish/index';
import { db, loadSettings, now, type Settings, type Write } from '../store';
import { textColumn } from '../store/columns';
import { one } from '../store/rows';
import { saveSettingsWith, type StrangerBooking } from '../store/settings';
import { activityWrite, logActivity } from '../store/activity';
import { clientWrite, findClientByEmail, getClient, getProject, newClient, newProject } from '../store/records';
import { callWays, wayLocation } from './calls';
import { spanLabel } from './invite';
import { listSessionTypes, type SessionType } from './sessionTypes';
import { busyForSlots, openSlots } from './slots';
import { zoned, zonedDate } from '../kit/zones';
import { MINUTE, getBooking, iso, moveClashes, overlaps, withinMinute } from './bookingQueries';
import { UnknownPage, clientTime } from '../publish/index';
import { finishConfirmedBooking, newBooking, refreshSlots, rescheduleBooking } from './bookingWrites';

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

const leadBySnapshot = (slug: string) => one('SELECT * FROM leads WHERE snapshot_slug = $1 LIMIT 1', [slug], (r) => rowToLead(r as never));

async function projectBySlug(slug: string) {
  const id = await one('SELECT id FROM projects WHERE slug = $1 LIMIT 1', [slug], (r) => textColumn(r.id));
  return id === null ? null : getProject(id);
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

/** The network an address stands for: an IPv6 visitor's /64, an IPv4 address as it is, also written the IPv6 way. */
export function networkOf(ip: string): string {
  const a = ip.trim().toLowerCase();
  if (!a.includes(':')) return a;
  const mapped = /^(?:::|(?:0{1,4}:){5})ffff:(\d{1,3}(?:\.\d{1,3}){3})$/.exec(a);
  if (mapped) return mapped[1];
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
  if (!type) throw new UnknownPage('booking type');
  const shoot = type.kind === 'shoot';
  const start = clientTime(d.start);
  if (!Number.isFinite(start)) return null;
  let end: number;
  if (shoot) {
    end = clientTime(d.end);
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
  let project = p ? await projectBySlug(p.slice(0, 80)) : null;
  // A project's own booking page names its project: its row may still be on its way by sync.
  if (p && !project) throw new UnknownPage('project');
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
  if (phone && client && !client.phone) writes.push(clientWrite(client.id, { phone })!);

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
