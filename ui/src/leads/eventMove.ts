// Moving an event lead: a change from the user, a logged call or a reply is cleaned, worded and applied to
// the lead, its audit wording, the projects made from it and its live coverage page; then the day is
// checked for what else is booked.

import { db, loadSettings, now } from '../store';
import { callClaude, extractJson, QUICK_CLAUDE_MODEL } from '../ai';
import { isRecord } from '../store/columns';
import { getLead, updateLead, withNoteLine } from './store';
import type { Audit, EventRecord, Lead } from './types';

export interface EventChange {
  date: string;
  start: string;
  end: string;
  venue: string;
  address: string;
}

export interface MoveResult {
  note: string;
  clashes: string[];
  republished: boolean;
  projectMoved: boolean;
}

/** Where and when an event lead's projects move to, with the note logged on them. */
export interface ProjectMove {
  start: string;
  end: string | null;
  location: string;
  note: string;
}

/** What a folder above leads does when an event lead moves (clients move its open projects and their shoot
 * bookings, answering whether it had any; publishing republishes its coverage page); it registers when it loads. */
export interface EventMoveListener {
  projects?(leadId: string, to: ProjectMove): Promise<boolean>;
  coverage?(lead: Lead): Promise<unknown>;
}

const listeners: EventMoveListener[] = [];

export function listenToEventMoves(listener: EventMoveListener): void {
  listeners.push(listener);
}

export const NO_MOVE_DATE = "There's no date to move this to yet.";

const DATE = /^\d{4}-\d{2}-\d{2}$/;
const CLOCK = /^(\d{1,2}):(\d{2})/;
const pad2 = (n: number) => String(n).padStart(2, '0');

function clockText(value: unknown): string {
  const m = typeof value === 'string' ? CLOCK.exec(value.trim()) : null;
  if (!m) return '';
  const h = Number(m[1]);
  const min = Number(m[2]);
  return h < 24 && min < 60 ? `${pad2(h)}:${pad2(min)}` : '';
}

const trimmed = (value: unknown, max: number) => (typeof value === 'string' ? value.trim().slice(0, max) : '');

/** A cleaned event change, or null when it names nothing. */
export function normEventChange(value: unknown): EventChange | null {
  if (!isRecord(value)) return null;
  const v = value as Record<string, unknown>;
  const date = typeof v.date === 'string' && DATE.test(v.date.trim()) ? v.date.trim() : '';
  const change: EventChange = {
    date,
    start: clockText(v.start),
    end: clockText(v.end),
    venue: trimmed(v.venue, 160),
    address: trimmed(v.address, 200),
  };
  return change.date || change.start || change.venue || change.address ? change : null;
}

function hour12(clock: string): { text: string; half: 'AM' | 'PM' } {
  const [h, m] = clock.split(':').map(Number);
  return { text: `${h % 12 || 12}${m ? `:${pad2(m)}` : ''}`, half: h < 12 ? 'AM' : 'PM' };
}

/** "7 to 11 PM", "11 AM to 1 PM", "12 PM"; empty without a start. */
function timesText(start: string, end: string): string {
  if (!start) return '';
  const a = hour12(start);
  if (!end) return `${a.text} ${a.half}`;
  const b = hour12(end);
  return a.half === b.half ? `${a.text} to ${b.text} ${b.half}` : `${a.text} ${a.half} to ${b.text} ${b.half}`;
}

/** Words for an event change: "Saturday, June 14, 7 to 11 PM, at The Loft". */
export function eventChangeLabel(change: Pick<EventChange, 'date' | 'start' | 'end' | 'venue'>): string {
  const parts: string[] = [];
  if (change.date && DATE.test(change.date)) {
    const [y, m, d] = change.date.split('-').map(Number);
    parts.push(new Date(y, m - 1, d, 12).toLocaleDateString('en-US', { weekday: 'long', month: 'long', day: 'numeric' }));
  }
  const times = timesText(change.start, change.end);
  if (times) parts.push(times);
  if (change.venue) parts.push(`at ${change.venue}`);
  return parts.join(', ');
}

const dayOf = (when: string | null | undefined) => String(when ?? '').slice(0, 10);
const timeOf = (when: string | null | undefined) => clockText(String(when ?? '').slice(11));

/** True when the change differs from the lead's listed event. */
export async function eventChanged(leadId: string, change: EventChange): Promise<boolean> {
  const lead = await getLead(leadId);
  const event = lead?.event;
  if (!event) return !!(change.date || change.venue);
  if (change.date && change.date !== dayOf(event.start)) return true;
  if (change.start && change.start !== timeOf(event.start)) return true;
  if (change.venue) {
    const a = change.venue.toLowerCase();
    const b = String(event.venue ?? '').toLowerCase();
    if (!b.includes(a) && !a.includes(b)) return true;
  }
  return false;
}

function nextDay(date: string): string {
  const [y, m, d] = date.split('-').map(Number);
  const t = new Date(Date.UTC(y, m - 1, d + 1));
  return t.toISOString().slice(0, 10);
}

const REWORD_SYSTEM =
  "An event moved. The JSON below was written about it earlier and may name an old date, day, start time or venue (for example the earlier listing below). Change only those mentions so they match where and when it happens now, and fix a length in hours only if the new start and end make the old one wrong. Also drop details that only belonged to the old venue or room (a named room, stage, entrance, parking or layout detail) or reword them neutrally, since they no longer apply. Leave every other word exactly as it is, including other numbers. If nothing needs changing, return the JSON unchanged. Return ONLY the JSON with the same keys and array lengths.";

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const filled = (v: unknown) => typeof v === 'string' && v.trim() !== '';

/** The audit with its wording moved to the new date and place, or null when nothing usable came back. */
export async function rewordAuditForMove(audit: Audit, before: string, after: string): Promise<Audit | null> {
  const findings = Array.isArray(audit.findings) ? audit.findings : [];
  const shotIdeas = Array.isArray(audit.shotIdeas) ? (audit.shotIdeas as unknown[]) : [];
  const sent = {
    summary: str(audit.summary),
    quickWin: str(audit.quickWin),
    shootIdea: str(audit.shootIdea),
    shotIdeas,
    findings: findings.map((f) => str(f?.observation)),
  };
  const { text } = await callClaude({
    kind: 'event-reword',
    model: QUICK_CLAUDE_MODEL,
    maxTokens: 2500,
    system: REWORD_SYSTEM,
    content: `Earlier listing: ${before || 'unknown'}\nNow: ${after}\n\n${JSON.stringify(sent)}`,
  });
  let answer: unknown;
  try {
    answer = extractJson(text);
  } catch {
    return null;
  }
  if (!isRecord(answer)) return null;
  const a = answer as Record<string, unknown>;
  if (typeof a.summary !== 'string' || !Array.isArray(a.findings) || a.findings.length !== findings.length) return null;
  if (JSON.stringify({ ...sent, ...pick(a, Object.keys(sent)) }) === JSON.stringify(sent)) return null;
  const out: Audit = { ...audit };
  if (filled(a.summary)) out.summary = a.summary;
  if (filled(a.quickWin)) out.quickWin = a.quickWin;
  if (filled(a.shootIdea)) out.shootIdea = a.shootIdea;
  if (Array.isArray(a.shotIdeas) && a.shotIdeas.length === shotIdeas.length) out.shotIdeas = a.shotIdeas;
  const observations = a.findings as unknown[];
  out.findings = findings.map((f, i) => (filled(observations[i]) ? { ...f, observation: observations[i] as string } : f));
  return out;
}

function pick(o: Record<string, unknown>, keys: string[]): Record<string, unknown> {
  return Object.fromEntries(keys.filter((k) => k in o).map((k) => [k, o[k]]));
}

const CLOSED_PROJECT = ['lost', 'complete'];

/** Moves an event lead to the changed date, times or place, and everything made from it. */
export async function moveEvent(leadId: string, change: EventChange): Promise<MoveResult> {
  const lead = await getLead(leadId);
  if (!lead) throw new Error('Lead not found.');
  const old: Partial<EventRecord> = lead.event ?? {};
  const date = change.date || dayOf(old.start);
  if (!date) throw new Error(NO_MOVE_DATE);

  const startT = change.start || (change.date ? '' : timeOf(old.start));
  const endT = change.end || (change.date || change.start ? '' : timeOf(old.end));
  const start = startT ? `${date}T${startT}` : date;
  const end = endT ? `${endT > startT ? date : nextDay(date)}T${endT}` : startT ? null : date;
  const venue = change.venue || old.venue || '';
  const event: EventRecord = {
    start,
    end,
    type: old.type || 'events',
    venue,
    organizer: old.organizer ?? '',
    url: old.url ?? '',
    source: old.source || 'manual',
    pastPhotosUrl: old.pastPhotosUrl ?? null,
    recurring: old.recurring ?? false,
  };
  const venueChanged = !!change.venue && change.venue !== (old.venue ?? '');
  const address = change.address || (venueChanged ? '' : lead.address);
  const note = `Moved to ${eventChangeLabel({ date, start: startT, end: endT, venue })}.`;
  const notes = lead.notes.includes(note) ? lead.notes : withNoteLine(lead.notes, `${now().slice(0, 10)}: ${note}`);
  await updateLead(leadId, { event, address, notes });

  if (lead.audit) {
    const before = old.start ? `${old.start}${old.venue ? ` at ${old.venue}` : ''}` : '';
    const after = `${note.slice('Moved to '.length, -1)} (${start}${end ? ` to ${end}` : ''})`;
    try {
      const reworded = await rewordAuditForMove(lead.audit, before, after);
      if (reworded) await updateLead(leadId, { audit: reworded });
    } catch (e) {
      console.warn('The audit keeps its old wording after the move:', e);
    }
  }

  const to: ProjectMove = { start, end, location: [venue, address].filter((p) => p.trim()).join(', '), note };
  let projectMoved = false;
  for (const l of listeners) if (l.projects && (await l.projects(leadId, to))) projectMoved = true;

  let republished = false;
  const moved = await getLead(leadId);
  if (moved && moved.snapshotSlug && moved.snapshotUrl && moved.audit) {
    for (const l of listeners) {
      if (!l.coverage) continue;
      try {
        await l.coverage(moved);
        republished = true;
      } catch (e) {
        console.warn('The coverage page keeps the old details:', e);
      }
    }
  }

  return { note, clashes: await dayClashes(date, leadId), republished, projectMoved };
}

function zoneOrSystem(zone: unknown): string {
  const z = typeof zone === 'string' ? zone.trim() : '';
  if (z) {
    try {
      new Intl.DateTimeFormat('en-US', { timeZone: z });
      return z;
    } catch {
      // An unknown name falls back to this computer's zone.
    }
  }
  return Intl.DateTimeFormat().resolvedOptions().timeZone;
}

const ZONED = /(Z|[+-]\d{2}:?\d{2})$/i;
const isLocal = (when: string) => when.length <= 16 && !ZONED.test(when);

function dayIn(when: string, zone: string): string {
  if (isLocal(when)) return when.slice(0, 10);
  const t = new Date(when);
  return Number.isNaN(t.getTime()) ? when.slice(0, 10) : t.toLocaleDateString('en-CA', { timeZone: zone });
}

function clockIn(when: string, zone: string): string {
  if (isLocal(when)) {
    const c = timeOf(when);
    if (!c) return '';
    const [h, m] = c.split(':').map(Number);
    return `${h % 12 || 12}:${pad2(m)} ${h < 12 ? 'AM' : 'PM'}`;
  }
  const t = new Date(when);
  return Number.isNaN(t.getTime()) ? '' : t.toLocaleTimeString('en-US', { timeZone: zone, hour: 'numeric', minute: '2-digit' });
}

function shiftDay(date: string, days: number): string {
  const [y, m, d] = date.split('-').map(Number);
  return new Date(Date.UTC(y, m - 1, d + days)).toISOString().slice(0, 10);
}

/** What else is booked that day: bookings and other leads' shoots, the lead's own project left out. */
export async function dayClashes(date: string, leadId: string): Promise<string[]> {
  if (!DATE.test(date)) return [];
  const zone = zoneOrSystem((await loadSettings()).timezone);
  const from = shiftDay(date, -1);
  const until = shiftDay(date, 3);
  const handle = await db();
  const bookings = await handle.select<{ title: string | null; name: string | null; start: string }>(
    `SELECT title, name, start FROM bookings
      WHERE IFNULL(status, '') <> 'cancelled' AND start >= $1 AND start < $2
        AND (project_id IS NULL OR project_id NOT IN (SELECT id FROM projects WHERE lead_id = $3))
      ORDER BY start`,
    [from, until, leadId],
  );
  const out: string[] = [];
  for (const b of bookings) {
    if (dayIn(b.start, zone) !== date) continue;
    out.push(`${b.title || b.name || 'A booking'} at ${clockIn(b.start, zone)}`);
  }
  const projects = await handle.select<{ title: string; shoot_start: string }>(
    `SELECT title, shoot_start FROM projects
      WHERE status NOT IN ($1, $2) AND (lead_id IS NULL OR lead_id <> $3)
        AND shoot_start >= $4 AND shoot_start < $5
      ORDER BY shoot_start`,
    [...CLOSED_PROJECT, leadId, from, until],
  );
  for (const p of projects) {
    if (dayIn(p.shoot_start, zone) !== date) continue;
    if (out.some((t) => t.startsWith(`${p.title} at `))) continue;
    out.push(`The ${p.title} shoot`);
  }
  return out;
}
