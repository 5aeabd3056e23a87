// What one reply means, and what it does to its lead or client records.

import { activityWrite } from '../store/activity';
import { getLead, leadPatchWrite, normName, suppressionWrites, type Lead } from '../leads';
import { callClaude, extractJson } from '../ai';
import { todayInZone } from '../leads/area';
import { normEventChange, removeSnapshots, type EventChange } from '../leads/later';
import { zoned } from '../schedule';
import { db, loadSettings, now, transaction, uid, type Write } from '../store';
import { newReplyWrite } from './replyRows';
import { isReplyKind, stripQuotes, storedDate, type InboxMessage } from './inbox';

/** A lead in one of these is never moved back to replied or closed by a reply. */
export const KEEP_STATUSES: readonly string[] = ['ostrel', 'call', 'client'];

const QUICK_MODEL = 'claude-haiku-5-5';

export interface ReplyReading {
  kind: string;
  summary: string;
  nextStep: string;
  eventChange: EventChange | null;
}

// The AI reads "next Friday" from this: the studio's day, not the UTC one that runs ahead every evening.
const today = async () => todayInZone((await loadSettings()).timezone);

function eventLine(lead: Lead | null): string {
  const e = lead?.event;
  if (!e) return '';
  return `Their event as listed: ${e.start}${e.end ? ` to ${e.end}` : ''}${e.venue ? ` at ${e.venue}` : ''}.`;
}

/** Asks the AI which kind of reply this is; rejects when the call or its answer fails. */
export async function classifyReply(lead: Lead | null, subject: string, body: string): Promise<ReplyReading> {
  const event = eventLine(lead);
  const system =
    'You sort replies to a cold pitch from a freelance commercial photographer. Read only what the sender wrote. ' +
    'kind is one of: interested (wants to talk, see more, or get a price), question (asks something without a clear yes or no), ' +
    'not_now (open to it later), not_interested (a clear no), unsubscribe (asks not to be emailed again), out_of_office (auto-reply), other. ' +
    'summary: one plain sentence on what they said. next_step: one short suggestion for the photographer. ' +
    (event
      ? 'event_change: if they give a date, start or end time, or venue for the shoot or event that differs from the listed one, fill it in: ' +
        'date YYYY-MM-DD (work out the year from today\'s date), start and end as 24-hour HH:MM, venue name, address. ' +
        'Leave fields empty when not stated. Use {} when nothing changed. '
      : '') +
    'Return ONLY JSON: {"kind": string, "summary": string, "next_step": string' +
    (event ? ', "event_change": object' : '') +
    '}';
  const content = [
    `Today: ${await today()}`,
    `Business: ${lead?.name ?? ''}`,
    event,
    `Subject: ${subject}`,
    '',
    String(body ?? '').slice(0, 3000),
  ].join('\n');
  const { text } = await callClaude({ kind: 'reply', model: QUICK_MODEL, maxTokens: 800, system, content });
  const answer = extractJson(text) as Record<string, unknown>;
  return {
    kind: isReplyKind(answer?.kind) ? answer.kind : 'other',
    summary: typeof answer?.summary === 'string' ? answer.summary : '',
    nextStep: typeof answer?.next_step === 'string' ? answer.next_step : '',
    eventChange: event ? normEventChange(answer?.event_change) : null,
  };
}

const addLine = (notes: string, line: string) => (notes ? `${notes}\n${line}` : line);

export interface ReplyEffect {
  writes: Write[];
  /** Snapshot pages of leads the do-not-contact list removes, taken down once the writes are in. */
  pages: string[];
}

const NO_EFFECT: ReplyEffect = { writes: [], pages: [] };

/** What a reply's kind does to its lead (status, do-not-contact list and notes), as writes of one transaction. */
export async function replyLeadWrites(leadId: string, kind: string, address: string, date: string): Promise<ReplyEffect> {
  const lead = await getLead(leadId);
  if (!lead) return NO_EFFECT;
  const day = String(date ?? '').slice(0, 10);
  const keep = KEEP_STATUSES.includes(lead.status);
  const sender = String(address ?? '').trim().toLowerCase();
  const withPatch = (effect: ReplyEffect, patch: Record<string, unknown>): ReplyEffect => {
    const write = leadPatchWrite(leadId, patch);
    return write ? { writes: [...effect.writes, write], pages: effect.pages } : effect;
  };
  switch (kind) {
    case 'unsubscribe': {
      const entries = [...new Set([lead.email.trim().toLowerCase(), sender])].map((value) => ({ value, kind: 'email' }));
      if (lead.domain) entries.push({ value: lead.domain, kind: 'domain' });
      const name = normName(lead.name);
      if (name) entries.push({ value: name, kind: 'name' });
      return withPatch(await suppressionWrites(entries, `Unsubscribed by reply ${day}`), { status: 'closed' });
    }
    case 'bounce': {
      const note = `Email to ${sender} bounced on ${day}.`;
      const patch: Record<string, unknown> = {};
      if (!keep) patch.status = 'closed';
      if (!lead.notes.includes(note)) patch.notes = addLine(lead.notes, note);
      return withPatch(await suppressionWrites([{ value: sender, kind: 'email' }], `Bounced ${day}`), patch);
    }
    case 'not_interested':
      return keep ? NO_EFFECT : withPatch(NO_EFFECT, { status: 'closed' });
    case 'out_of_office':
      return NO_EFFECT;
    default:
      return keep ? NO_EFFECT : withPatch(NO_EFFECT, { status: 'replied' });
  }
}

/** Takes down the pages of leads a stored reply removed; the do-not-contact sweep finds any left. */
export async function takeDownPages(pages: readonly string[]): Promise<void> {
  if (!pages.length) return;
  try {
    await removeSnapshots(pages);
  } catch {
    // The host may be out of reach; the leads themselves are gone.
  }
}

/** Carries a reply's kind over to its lead: status, do-not-contact list and notes, all in one transaction. */
export async function applyReplyToLead(leadId: string, kind: string, address: string, date: string): Promise<void> {
  const { writes, pages } = await replyLeadWrites(leadId, kind, address, date);
  if (!writes.length) return;
  await transaction(await db(), writes);
  await takeDownPages(pages);
}

const LONG_WHEN: Intl.DateTimeFormatOptions = {
  weekday: 'long',
  month: 'long',
  day: 'numeric',
  year: 'numeric',
  hour: 'numeric',
  minute: '2-digit',
};

function inZone(d: Date, zone: string): string {
  try {
    return d.toLocaleString('en-US', { ...LONG_WHEN, timeZone: zone });
  } catch {
    return d.toLocaleString('en-US', LONG_WHEN);
  }
}

/** The ISO instant a client asked to move to, when it is a clear local time still ahead; else "". */
export function readMoveTo(value: unknown, zone: string, at = Date.now()): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}:\d{2})/.exec(String(value ?? ''));
  if (!m) return '';
  try {
    const t = zoned(Number(m[1]), Number(m[2]), Number(m[3]), m[4], zone);
    return Number.isFinite(t) && t > at ? new Date(t).toISOString() : '';
  } catch {
    return '';
  }
}

interface ProjectRow {
  id: string;
}
interface BookingRow {
  id: string;
  title: string;
  start: string;
}

/** Stores mail from a client, linked to their current project and next booking; false when it was already there. */
export async function recordClientReply(m: InboxMessage, clientId: string, clientName: string): Promise<boolean> {
  const handle = await db();
  const s = await loadSettings();
  const [project] = await handle.select<ProjectRow>(
    "SELECT id FROM projects WHERE client_id = $1 AND status NOT IN ('lost', 'complete') ORDER BY updated_at DESC LIMIT 1",
    [clientId],
  );
  const [booking] = project
    ? await handle.select<BookingRow>(
        `SELECT id, title, start FROM bookings WHERE project_id = $1 AND IFNULL(status, '') != 'cancelled' AND "end" > $2
         ORDER BY start ASC LIMIT 1`,
        [project.id, now()],
      )
    : [];
  const body = stripQuotes(m.text) || m.text;
  let summary = 'Wrote back. Give it a read.';
  let nextStep = '';
  let moveTo = '';
  try {
    const zone = s.timezone;
    const content = [
      `Today: ${inZone(new Date(), zone)} (${zone}).`,
      booking ? `Their booking: ${booking.title}, ${inZone(new Date(booking.start), zone)}.` : 'No upcoming booking.',
      `Subject: ${m.subject}`,
      '',
      String(body ?? '').slice(0, 3000),
    ].join('\n');
    const { text } = await callClaude({
      kind: 'client-reply',
      model: QUICK_MODEL,
      maxTokens: 500,
      system:
        "You read an email a photographer's client sent back. summary: one plain sentence on what they want. next_step: one short suggestion. " +
        "If they ask to move their booked session to a specific new time, give move_to as local time YYYY-MM-DDTHH:MM in the photographer's time zone, " +
        "worked out from the booking and today's date. Only fill move_to when the new day and time are clear; otherwise leave it empty. " +
        'Return ONLY JSON: {"summary": string, "next_step": string, "move_to": string}',
      content,
    });
    const answer = extractJson(text) as Record<string, unknown>;
    if (typeof answer?.summary === 'string' && answer.summary.trim()) summary = answer.summary;
    if (typeof answer?.next_step === 'string') nextStep = answer.next_step;
    if (booking) moveTo = readMoveTo(answer?.move_to, zone);
  } catch {
    // The defaults stand; the mail is stored either way.
  }
  // The reply and its line go in together; the same message handed in again changes nothing.
  const stored = await transaction(handle, [
    {
      ...newReplyWrite({
        id: uid(),
        lead_id: null,
        message_id: m.messageId,
        from_email: m.fromEmail,
        from_name: m.fromName || clientName,
        subject: m.subject,
        received_at: m.date ? storedDate(m.date) : now(),
        body: String(body ?? '').slice(0, 8000),
        kind: 'client',
        summary,
        next_step: nextStep,
        handled: 0,
        created_at: now(),
        project_id: project?.id ?? null,
        booking_id: booking?.id ?? null,
        move_to: moveTo,
      }),
    },
    ...(project ? [activityWrite(project.id, 'reply', `${clientName || m.fromEmail} wrote back: ${summary}`)] : []),
  ]);
  return stored !== null;
}
