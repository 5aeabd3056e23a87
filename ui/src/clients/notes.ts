// Calls, texts and meetings logged on a lead or a project. A note on a lead is read by the AI into what
// changed; the user ticks what to apply and applyNote brings the lead up to date.

import { db, loadSettings, now, uid } from '../store';
import { callClaude, extractJson, QUICK_CLAUDE_MODEL } from '../ai';
import { localDay } from '../leads/area';
import { addContact, listContacts } from '../leads/contacts';
import { rejectPendingDrafts } from '../leads/drafts';
import { eventChanged, moveEvent, normEventChange, type EventChange } from '../leads/eventMove';
import { logActivity } from '../store/activity';
import { isRecord, textColumn } from '../store/columns';
import { getLead, updateLead, withNoteLine } from '../leads/store';

export const NOTE_KINDS: readonly { id: string; label: string }[] = [
  { id: 'call', label: 'Phone call' },
  { id: 'text', label: 'Text' },
  { id: 'meeting', label: 'In person' },
  { id: 'note', label: 'Note' },
];

export const NOTE_STATUS_CHOICES: readonly { value: string; label: string }[] = [
  { value: '', label: 'Leave as is' },
  { value: 'replied', label: 'Talking' },
  { value: 'call', label: 'Call booked' },
  { value: 'client', label: 'Going ahead' },
  { value: 'closed', label: 'Closed' },
];

export const EMPTY_NOTE = 'Write what was said first.';
export const NO_NOTE = 'Note not found.';
export const NOT_ON_LEAD = "This note isn't on a lead.";

const READ_STATUSES = ['replied', 'call', 'client', 'closed'];

export interface NoteContact {
  name: string;
  role: string;
  email: string;
  phone: string;
}

export interface NoteReading {
  summary: string;
  nextStep: string;
  eventChange: EventChange | null;
  contacts: NoteContact[];
  status: string;
  goingAhead: boolean;
}

export interface Note {
  id: string;
  leadId: string;
  projectId: string;
  kind: string;
  at: string;
  body: string;
  summary: string;
  parsed: NoteReading | null;
  applied: string;
  createdAt: string;
}

export interface NoteActions {
  status: string;
  eventChange: EventChange | null;
  contacts: NoteContact[];
  stopFollowUps: boolean;
  clearReplies: boolean;
  makeClient: boolean;
}

/** The calendar day the note happened on this computer; a time without a zone is already local. */
function noteDay(at: string): string {
  const d = /(Z|[+-]\d{2}:?\d{2})$/i.test(at) ? new Date(at) : null;
  return d && !Number.isNaN(d.getTime()) ? localDay(d) : at.slice(0, 10);
}

export const kindLabel = (kind: string) => NOTE_KINDS.find((k) => k.id === kind)?.label ?? 'Note';

const str = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

function cleanContacts(list: unknown): NoteContact[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter(isRecord)
    .map((c: Record<string, unknown>) => ({ name: str(c.name), role: str(c.role), email: str(c.email).toLowerCase(), phone: str(c.phone) }))
    .filter((c) => c.name || c.email || c.phone);
}

function storedReading(value: unknown): NoteReading | null {
  if (typeof value !== 'string' || !value) return null;
  let p: unknown;
  try {
    p = JSON.parse(value);
  } catch {
    return null;
  }
  if (!isRecord(p) || !('summary' in (p as object))) return null;
  const r = p as Record<string, unknown>;
  return {
    summary: str(r.summary),
    nextStep: str(r.nextStep),
    eventChange: normEventChange(r.eventChange),
    contacts: cleanContacts(r.contacts),
    status: READ_STATUSES.includes(String(r.status)) ? String(r.status) : '',
    goingAhead: r.goingAhead === true,
  };
}

export function rowToNote(r: Record<string, unknown>): Note {
  return {
    id: textColumn(r.id),
    leadId: textColumn(r.lead_id),
    projectId: textColumn(r.project_id),
    kind: textColumn(r.kind) || 'note',
    at: textColumn(r.at),
    body: textColumn(r.body),
    summary: textColumn(r.summary),
    parsed: storedReading(r.parsed),
    applied: textColumn(r.applied),
    createdAt: textColumn(r.created_at),
  };
}

async function noteById(id: string): Promise<Note | null> {
  const handle = await db();
  const rows = await handle.select<Record<string, unknown>>('SELECT * FROM lead_notes WHERE id = $1', [id]);
  return rows.length ? rowToNote(rows[0]) : null;
}

/** The notes of a lead or a project, newest first. */
export async function listNotes(of: { leadId?: string; projectId?: string }): Promise<Note[]> {
  const handle = await db();
  const [column, id] = of.leadId ? ['lead_id', of.leadId] : ['project_id', of.projectId ?? ''];
  const rows = await handle.select<Record<string, unknown>>(`SELECT * FROM lead_notes WHERE ${column} = $1 ORDER BY at DESC, rowid DESC`, [id]);
  return rows.map(rowToNote);
}

export async function deleteNote(id: string): Promise<void> {
  const handle = await db();
  await handle.execute('DELETE FROM lead_notes WHERE id = $1', [id]);
}

/** Saves a call or note; one on a lead is read by the AI, one on a project goes in its activity. */
export async function addNote(input: { leadId?: string; projectId?: string; kind: string; at?: string; body: string }): Promise<Note> {
  const body = String(input.body ?? '').trim();
  if (!body) throw new Error(EMPTY_NOTE);
  const at = input.at || now();
  const id = uid();
  const kind = input.kind || 'call';
  const handle = await db();
  await handle.execute('INSERT INTO lead_notes (id, lead_id, project_id, kind, at, body, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7)', [
    id,
    input.leadId || null,
    input.projectId || null,
    kind,
    at,
    body,
    now(),
  ]);
  if (input.projectId) {
    await logActivity(input.projectId, 'note', `${kindLabel(kind)}: ${body.slice(0, 300)}`);
  }
  if (input.leadId) {
    try {
      const reading = await readNote(input.leadId, kind, at, body);
      await handle.execute('UPDATE lead_notes SET summary = $1, parsed = $2 WHERE id = $3', [reading.summary, JSON.stringify(reading), id]);
    } catch (e) {
      console.warn('The note was saved without a reading:', e);
    }
  }
  return (await noteById(id))!;
}

const READ_SYSTEM =
  'A freelance photographer logged a note about a prospective client (a call, a text, a conversation). Read it against what the app knows and pull out what changed. summary: one plain sentence on what happened. next_step: one short thing the photographer should do next. event_change: a date, start or end time, venue or address for the shoot or event that the note gives and that differs from what\'s listed. Use date YYYY-MM-DD (work out the year from the note\'s date), start and end as 24-hour HH:MM. Leave fields empty when not stated; {} when nothing changed. contacts: people named in the note with whatever of name, role, email, phone it gives. Never guess an email or number. Skip the photographer. status: where things stand after this, one of: replied (talking, nothing settled), call (a call or meeting is set up), client (they\'re going ahead or asked for a proposal or price to book), closed (they said no), or empty if unclear. going_ahead: true if they said yes or asked for a proposal, quote or contract. Return ONLY JSON: {"summary": string, "next_step": string, "event_change": object, "contacts": [{"name": string, "role": string, "email": string, "phone": string}], "status": string, "going_ahead": boolean}';

/** The AI's reading of a note against what the program knows of the lead. */
export async function readNote(leadId: string, kind: string, at: string, body: string): Promise<NoteReading> {
  const lead = await getLead(leadId);
  if (!lead) throw new Error('Lead not found.');
  const [settings, contacts] = await Promise.all([loadSettings(), listContacts(leadId)]);
  const ev = lead.event;
  const listed = ev ? `Event as listed: ${ev.start}${ev.end ? ` to ${ev.end}` : ''}${ev.venue ? ` at ${ev.venue}` : ''}` : '';
  const people = contacts.length
    ? `People saved: ${contacts.map((c) => [c.name, c.role, c.email, c.phone].filter(Boolean).join(', ')).join('; ')}`
    : '';
  const content = [
    `Note date: ${noteDay(at)} (${settings.timezone})`,
    `Kind: ${kind}`,
    `Lead: ${lead.name}${lead.contactName ? ` (contact: ${lead.contactName})` : ''}`,
    listed,
    people,
    '',
    body.slice(0, 4000),
  ].join('\n');
  const { text } = await callClaude({ kind: 'note-read', model: QUICK_CLAUDE_MODEL, maxTokens: 900, system: READ_SYSTEM, content });
  const answer = extractJson<unknown>(text);
  if (!isRecord(answer)) throw new Error("The note's reading wasn't in the expected form.");
  const a = answer as Record<string, unknown>;
  let eventChange = normEventChange(a.event_change);
  if (eventChange && !(await eventChanged(leadId, eventChange))) eventChange = null;
  return {
    summary: str(a.summary),
    nextStep: str(a.next_step),
    eventChange,
    contacts: cleanContacts(a.contacts),
    status: READ_STATUSES.includes(str(a.status)) ? str(a.status) : '',
    goingAhead: a.going_ahead === true,
  };
}

async function hasProject(leadId: string): Promise<boolean> {
  const handle = await db();
  const rows = await handle.select<{ id: string }>('SELECT id FROM projects WHERE lead_id = $1 LIMIT 1', [leadId]);
  return rows.length > 0;
}

async function openReplies(leadId: string) {
  const { listReplies } = await import('../mail');
  return (await listReplies(leadId)).filter((r) => !r.handled);
}

/** What the note's reading suggests doing; the user ticks from these. */
export async function proposeNoteActions(note: Note): Promise<NoteActions> {
  const read = note.parsed;
  const onLead = !!note.leadId;
  return {
    status: read?.status || (note.kind === 'call' || note.kind === 'meeting' ? 'replied' : ''),
    eventChange: read?.eventChange ?? null,
    contacts: read?.contacts ?? [],
    stopFollowUps: true,
    clearReplies: onLead ? (await openReplies(note.leadId)).length > 0 : false,
    makeClient: onLead && !!read?.goingAhead && !(await hasProject(note.leadId)),
  };
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const SPOKE: Record<string, string> = { text: 'by text', meeting: 'in person' };
const OFF_PROJECT = /venue|assistant|manager of|planner for/i;

export interface AppliedNote {
  done: string[];
  clashes: string[];
  projectId: string;
}

/** Applies the ticked actions of a note; a failing step stops the rest, and what was done stays done. */
export async function applyNote(noteId: string, actions: NoteActions): Promise<AppliedNote> {
  const note = await noteById(noteId);
  if (!note) throw new Error(NO_NOTE);
  if (!note.leadId) throw new Error(NOT_ON_LEAD);
  const lead = await getLead(note.leadId);
  if (!lead) throw new Error('Lead not found.');
  const handle = await db();
  const done: string[] = [];
  let clashes: string[] = [];
  let projectId = '';
  const day = noteDay(note.at);
  const known = lead.contactName.trim().toLowerCase();
  const people = actions.contacts ?? [];

  const toSave = people.filter((c) => c.email || c.phone || c.name.trim().toLowerCase() !== known);
  for (const c of toSave) await addContact(lead.id, { ...c, source: 'call' });
  if (toSave.length) done.push(`Saved ${toSave.map((c) => c.name || c.email || c.phone).join(' and ')}.`);

  const leadEmail = lead.email.trim().toLowerCase();
  const person =
    people.find((c) => known && c.name.trim().toLowerCase() === known) ??
    people.find((c) => c.name && (!c.email || c.email === leadEmail) && !OFF_PROJECT.test(c.role)) ??
    (!leadEmail ? people.find((c) => c.email || c.phone) : undefined);

  if (actions.stopFollowUps) {
    const withdrawn = await rejectPendingDrafts(lead.id, { why: `Withdrawn: you spoke ${SPOKE[note.kind] ?? 'by phone'} on ${day}.` });
    if (withdrawn) done.push(`Withdrew ${plural(withdrawn, 'queued email', 'queued emails')}.`);
  }

  if (actions.clearReplies) {
    const open = await openReplies(lead.id);
    if (open.length) {
      const { saveReplyDraft, setReplyHandled } = await import('../mail');
      for (const r of open) {
        await setReplyHandled(r.id, true);
        await saveReplyDraft(r.id, '', '');
      }
      done.push(`Marked ${plural(open.length, 'open reply', 'open replies')} as handled.`);
    }
  }

  if (actions.eventChange) {
    const moved = await moveEvent(lead.id, actions.eventChange);
    done.push(moved.note + (moved.republished ? ' The coverage page was updated.' : ''));
    clashes = moved.clashes;
  }

  if (actions.makeClient) {
    const { startProjectFromLead } = await import('./startFromLead');
    const project = await startProjectFromLead(lead.id, {
      contactName: person?.name,
      email: person?.email,
      phone: person?.phone,
      note: note.body,
    });
    done.push(`Started the project "${project.title}".`);
    projectId = project.id;
  } else if (actions.status && actions.status !== lead.status) {
    await updateLead(lead.id, { status: actions.status });
    done.push(`Moved the lead to ${actions.status === 'call' ? 'call booked' : actions.status}.`);
  }

  const after = await getLead(lead.id);
  if (after) {
    const line = `${day} ${kindLabel(note.kind).toLowerCase()}: ${note.parsed?.summary || note.body.slice(0, 200)}`;
    await updateLead(lead.id, { notes: withNoteLine(after.notes, line) });
  }

  const applied = done.join(' ') || 'Saved. Nothing else needed changing.';
  await handle.execute('UPDATE lead_notes SET applied = $1, project_id = COALESCE($2, project_id) WHERE id = $3', [applied, projectId || null, noteId]);
  return { done, clashes, projectId };
}
