// A lead's drafts: every write to the drafts table. The queue, the pitch and follow-up writers, sending, closing
// a lead and the notes on it all change drafts through here; values are always bound.

import { db, type SqlValue, type Write } from '../store';
import { insertWrite } from '../store/rows';

export interface NewDraft {
  id: string;
  leadId: string;
  subject: string;
  body: string;
  createdAt: string;
  step: number;
  grade: string;
  gradeNotes: string;
  /** Who the first pitch was written for; follow-ups leave it at its default. */
  reader?: string;
}

/**
 * Rejects the lead's pending drafts; the answer is how many. `why` is kept as the draft's error when the program
 * withdraws mail (a reply, a call, a closed lead); a draft replaced by a newer one (`except`) keeps its error.
 */
export async function rejectPendingDrafts(leadId: string, opts: { why?: string; except?: string } = {}): Promise<number> {
  const values: SqlValue[] = [leadId];
  let sets = "status = 'rejected'";
  if (opts.why !== undefined) {
    values.push(opts.why);
    sets += `, error = $${values.length}`;
  }
  let where = "lead_id = $1 AND status = 'pending'";
  if (opts.except !== undefined) {
    values.push(opts.except);
    where += ` AND id <> $${values.length}`;
  }
  const { rowsAffected } = await (await db()).execute(`UPDATE drafts SET ${sets} WHERE ${where}`, values);
  return rowsAffected;
}

/** Queues a new draft for its lead and rejects the lead's other pending ones: one draft per lead waits. */
export async function queueDraft(d: NewDraft): Promise<void> {
  const row: Record<string, SqlValue> = {
    id: d.id,
    lead_id: d.leadId,
    subject: d.subject,
    body: d.body,
    original_subject: d.subject,
    original_body: d.body,
    status: 'pending',
    error: '',
    created_at: d.createdAt,
    step: d.step,
    grade: d.grade,
    grade_notes: d.gradeNotes,
  };
  if (d.reader !== undefined) row.reader = d.reader;
  const { sql, values } = insertWrite('drafts', row);
  await (await db()).execute(sql, values);
  await rejectPendingDrafts(d.leadId, { except: d.id });
}

/** The user's edits as the text of a pending draft; the original stays to show what was changed. */
export async function editPendingDraft(id: string, subject: string, body: string): Promise<void> {
  await (await db()).execute("UPDATE drafts SET subject = $1, body = $2 WHERE id = $3 AND status = 'pending'", [subject, body, id]);
}

/** A rewrite becomes the draft's text and its new original, with its grade. */
export async function rewriteDraft(id: string, subject: string, body: string, grade: string, gradeNotes: string): Promise<void> {
  await (await db()).execute(
    'UPDATE drafts SET subject = $1, body = $2, original_subject = $1, original_body = $2, grade = $3, grade_notes = $4 WHERE id = $5',
    [subject, body, grade, gradeNotes, id],
  );
}

/** Rejects one draft; `why` is kept as its error when the program withdraws it. */
export async function rejectDraftById(id: string, why?: string): Promise<void> {
  const handle = await db();
  if (why === undefined) await handle.execute("UPDATE drafts SET status = 'rejected' WHERE id = $1", [id]);
  else await handle.execute("UPDATE drafts SET status = 'rejected', error = $1 WHERE id = $2", [why, id]);
}

/** The text the user approved, with the draft on its way out. */
export async function approveDraft(id: string, subject: string, body: string): Promise<void> {
  await (await db()).execute("UPDATE drafts SET subject = $1, body = $2, status = 'approved' WHERE id = $3", [subject, body, id]);
}

/** A send that failed puts the draft back in the queue with the reason. */
export async function returnDraftToQueue(id: string, why: string): Promise<void> {
  await (await db()).execute("UPDATE drafts SET status = 'pending', error = $1 WHERE id = $2", [why, id]);
}

/** Drafts left approved (the program stopped mid-send) go back to the queue with the word; the answer is how many. */
export async function returnApprovedDrafts(why: string): Promise<number> {
  const { rowsAffected } = await (await db()).execute("UPDATE drafts SET status = 'pending', error = $1 WHERE status = 'approved'", [why]);
  return rowsAffected;
}

/** The sent mark of a draft, as a write of the send's transaction. */
export function draftSentWrite(id: string, at: string): Write {
  return { sql: "UPDATE drafts SET status = 'sent', sent_at = $1, error = '' WHERE id = $2", values: [at, id] };
}
