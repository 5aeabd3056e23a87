// What one reply means, and what it does to its lead or client records.

import { logActivity } from '../clients';
import { getLead, normName, suppress, updateLead, type Lead } from '../leads';
import { callClaude, extractJson } from '../leads/ai';
import { todayInZone } from '../leads/area';
import { normEventChange, type EventChange } from '../leads/later';
import { zoned } from '../schedule';
import { db, loadSettings, now, uid } from '../store';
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

/** Carries a reply's kind over to its lead: status, do-not-contact list and notes. */
export async function applyReplyToLead(leadId: string, kind: string, address: string, date: string): Promise<void> {
  const lead = await getLead(leadId);
  if (!lead) return;
  const day = String(date ?? '').slice(0, 10);
  const keep = KEEP_STATUSES.includes(lead.status);
  const sender = String(address ?? '').trim().toLowerCase();
  switch (kind) {
    case 'unsubscribe': {
      const reason = `Unsubscribed by reply ${day}`;
      for (const email of new Set([lead.email.trim().toLowerCase(), sender])) if (email) await suppress(email, 'email', reason);
      if (lead.domain) await suppress(lead.domain, 'domain', reason);
      const name = normName(lead.name);
      if (name) await suppress(name, 'name', reason);
      await updateLead(leadId, { status: 'closed' });
      return;
    }
    case 'bounce': {
      await suppress(sender, 'email', `Bounced ${day}`);
      const note = `Email to ${sender} bounced on ${day}.`;
      const patch: Record<string, unknown> = {};
      if (!keep) patch.status = 'closed';
      if (!lead.notes.includes(note)) patch.notes = addLine(lead.notes, note);
      await updateLead(leadId, patch);
      return;
    }
    case 'not_interested':
      if (!keep) await updateLead(leadId, { status: 'closed' });
      return;
    case 'out_of_office':
      return;
    default:
      if (!keep) await updateLead(leadId, { status: 'replied' });
  }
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

/** Stores mail from a client, linked to their current project and next booking. */
export async function recordClientReply(m: InboxMessage, clientId: string, clientName: string): Promise<void> {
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
  await handle.execute(
    `INSERT OR IGNORE INTO replies (id, lead_id, message_id, from_email, from_name, subject, received_at, body, kind, summary,
       next_step, handled, created_at, project_id, booking_id, move_to)
     VALUES ($1, NULL, $2, $3, $4, $5, $6, $7, 'client', $8, $9, 0, $10, $11, $12, $13)`,
    [
      uid(),
      m.messageId,
      m.fromEmail,
      m.fromName || clientName,
      m.subject,
      m.date ? storedDate(m.date) : now(),
      String(body ?? '').slice(0, 8000),
      summary,
      nextStep,
      now(),
      project?.id ?? null,
      booking?.id ?? null,
      moveTo,
    ],
  );
  if (project) await logActivity(project.id, 'reply', `${clientName || m.fromEmail} wrote back: ${summary}`);
}
