// Stored replies as the pages use them: reading, counting, correcting, searching one lead's mail, and
// preparing answer drafts in the background.

import { getLead, listContacts } from '../leads';
import { isList, jsonColumn, textColumn } from '../store/columns';
import { normEventChange, type EventChange } from '../leads/later';
import { imapSearchFrom } from '../shell/commands';
import { db, loadSettings, now, singleFlight, transaction } from '../store';
import { draftResponse } from './answers';
import { clearReplyEventChange, replyKindWrite, saveReplyDraftRow, setReplyHandledRow } from './replyRows';
import { classifyReply, replyLeadWrites, takeDownPages } from './replyRead';
import { imapConfig, imapDate, inboxProblem, ownAddresses, storeReply, storedMessageIds, stripQuotes, type InboxMessage } from './inbox';

export interface Reply {
  id: string;
  leadId: string;
  leadName: string;
  messageId: string;
  fromEmail: string;
  fromName: string;
  subject: string;
  receivedAt: string;
  body: string;
  kind: string;
  summary: string;
  nextStep: string;
  handled: boolean;
  answeredAt: string | null;
  draftSubject: string;
  draftBody: string;
  projectId: string;
  bookingId: string;
  moveTo: string;
  people: { email: string; name: string }[];
  eventChange: EventChange | null;
  createdAt: string;
}

/** The kinds that get an answer draft. */
export const ANSWERABLE_KINDS: readonly string[] = ['interested', 'question', 'not_now', 'not_interested', 'other'];

function parsed(v: unknown): unknown {
  if (typeof v !== 'string' || !v.trim()) return null;
  try {
    return JSON.parse(v);
  } catch {
    return null;
  }
}

export function rowToReply(r: Record<string, unknown>): Reply {
  const people = jsonColumn<unknown[]>(r.people, [], isList)
    .filter((p): p is Record<string, unknown> => !!p && typeof p === 'object')
    .map((p) => ({ email: textColumn(p.email), name: textColumn(p.name) }));
  const change = parsed(r.event_change);
  return {
    id: textColumn(r.id),
    leadId: textColumn(r.lead_id),
    leadName: textColumn(r.lead_name) || textColumn(r.client_name) || textColumn(r.project_title),
    messageId: textColumn(r.message_id),
    fromEmail: textColumn(r.from_email),
    fromName: textColumn(r.from_name),
    subject: textColumn(r.subject),
    receivedAt: textColumn(r.received_at),
    body: textColumn(r.body),
    kind: textColumn(r.kind),
    summary: textColumn(r.summary),
    nextStep: textColumn(r.next_step),
    handled: Number(r.handled) !== 0 && r.handled !== null && r.handled !== undefined,
    answeredAt: r.answered_at === null || r.answered_at === undefined || r.answered_at === '' ? null : String(r.answered_at),
    draftSubject: textColumn(r.draft_subject),
    draftBody: textColumn(r.draft_body),
    projectId: textColumn(r.project_id),
    bookingId: textColumn(r.booking_id),
    moveTo: textColumn(r.move_to),
    people,
    eventChange: change ? normEventChange(change) : null,
    createdAt: textColumn(r.created_at),
  };
}

const LIST_SQL = `SELECT r.*, l.name AS lead_name, c.name AS client_name, p.title AS project_title
  FROM replies r
  LEFT JOIN leads l ON l.id = r.lead_id
  LEFT JOIN projects p ON p.id = r.project_id
  LEFT JOIN clients c ON c.id = p.client_id`;

/** Replies, newest first; with a lead id only that lead's. */
export async function listReplies(leadId?: string): Promise<Reply[]> {
  const handle = await db();
  const rows = leadId
    ? await handle.select<Record<string, unknown>>(`${LIST_SQL} WHERE r.lead_id = $1 ORDER BY r.received_at DESC, r.rowid DESC`, [leadId])
    : await handle.select<Record<string, unknown>>(`${LIST_SQL} ORDER BY r.received_at DESC, r.rowid DESC`);
  return rows.map(rowToReply);
}

export async function unhandledReplyCount(): Promise<number> {
  const handle = await db();
  const rows = await handle.select<{ n: number }>('SELECT COUNT(*) AS n FROM replies WHERE handled = 0');
  return Number(rows[0]?.n ?? 0) || 0;
}

export async function setReplyHandled(id: string, handled: boolean): Promise<void> {
  await setReplyHandledRow(id, handled);
}

/** Corrects a reply's kind and carries it over to the lead, in one transaction. */
export async function setReplyKind(reply: Reply, kind: string): Promise<void> {
  const effect = reply.leadId ? await replyLeadWrites(reply.leadId, kind, reply.fromEmail, reply.receivedAt || now()) : null;
  const handled = kind === 'unsubscribe' || kind === 'out_of_office';
  await transaction(await db(), [replyKindWrite(reply.id, kind, handled), ...(effect?.writes ?? [])]);
  await takeDownPages(effect?.pages ?? []);
}

export async function clearEventChange(id: string): Promise<void> {
  await clearReplyEventChange(id);
}

export async function saveReplyDraft(id: string, subject: string, body: string): Promise<void> {
  await saveReplyDraftRow(id, subject, body);
}

export interface FoundReplies {
  found: number;
  added: number;
  addresses: string[];
}

export const NO_ADDRESSES = 'No email addresses on this lead yet. Add a person with their email first.';

// The native search refuses the whole call for an address it cannot quote, so such addresses are left out.
const searchable = (a: string) => a.includes('@') && !/["\\\u0000-\u001f\u007f]/.test(a);

/** Searches the mailbox for one lead's mail and stores what is new. */
export async function findRepliesFor(leadId: string): Promise<FoundReplies> {
  const s = await loadSettings();
  const problem = inboxProblem(s);
  if (problem) throw new Error(problem);
  const lead = await getLead(leadId);
  if (!lead) throw new Error('Lead not found.');
  const handle = await db();
  const sends = await handle.select<{ to_email: string; sent_at: string }>(
    'SELECT to_email, sent_at FROM sends WHERE lead_id = $1 ORDER BY sent_at ASC, rowid ASC',
    [leadId],
  );
  const senders = await handle.select<{ from_email: string }>(
    "SELECT from_email FROM replies WHERE lead_id = $1 AND kind != 'bounce' ORDER BY rowid",
    [leadId],
  );
  const contacts = await listContacts(leadId);
  const own = ownAddresses(s, [s.imapUsername]);
  const addresses = [
    ...new Set(
      [lead.email, ...sends.map((r) => r.to_email), ...senders.map((r) => r.from_email), ...contacts.map((c) => c.email)]
        .map((a) => String(a ?? '').trim().toLowerCase())
        .filter((a) => searchable(a) && !own.has(a)),
    ),
  ];
  if (!addresses.length) throw new Error(NO_ADDRESSES);
  const firstAt = Date.parse(sends[0]?.sent_at ?? lead.createdAt ?? '');
  const since = imapDate(new Date((Number.isFinite(firstAt) ? firstAt : Date.now()) - 30 * 86400_000));
  const messages = await imapSearchFrom({ config: imapConfig(s), addresses, sinceDate: since });

  const stored = await storedMessageIds();
  let added = 0;
  const ordered = [...messages].sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
  for (const m of ordered) {
    if (stored.has(m.messageId.toLowerCase()) || own.has(m.fromEmail) || m.isBounce) continue;
    const body = stripQuotes(m.text) || m.text;
    let kind = 'out_of_office';
    let summary = 'Automatic reply.';
    let nextStep = '';
    let eventChange: unknown = null;
    if (!m.autoSubmitted) {
      try {
        ({ kind, summary, nextStep, eventChange } = await classifyReply(lead, m.subject, body));
      } catch {
        kind = 'other';
        summary = 'Found by searching their address. Give it a read.';
      }
    }
    const isNew = await storeReply({
      leadId,
      m,
      kind,
      summary,
      nextStep,
      handled: kind === 'out_of_office',
      fromEmail: m.fromEmail,
      body,
      eventChange,
    });
    stored.add(m.messageId.toLowerCase());
    if (isNew) added++;
  }
  return { found: messages.length, added, addresses };
}

/** Drafts answers for up to 5 open replies, newest first; stops quietly at the first failure. */
export const draftReplyAnswers: () => Promise<number> = singleFlight(draftSome);

async function draftSome(): Promise<number> {
  const handle = await db();
  const kinds = ANSWERABLE_KINDS.map((_, i) => `$${i + 1}`).join(', ');
  const rows = await handle.select<Record<string, unknown>>(
    `SELECT r.*, l.name AS lead_name FROM replies r JOIN leads l ON l.id = r.lead_id
     WHERE r.handled = 0 AND r.answered_at IS NULL AND IFNULL(r.draft_body, '') = '' AND r.kind IN (${kinds})
     ORDER BY r.received_at DESC, r.rowid DESC LIMIT 5`,
    [...ANSWERABLE_KINDS],
  );
  let made = 0;
  for (const row of rows) {
    try {
      const reply = rowToReply(row);
      const draft = await draftResponse(reply);
      await saveReplyDraft(reply.id, draft.subject, draft.body);
      made++;
    } catch {
      break;
    }
  }
  return made;
}
