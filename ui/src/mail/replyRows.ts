// Every write to the replies table: the inbox and the client mail store them, the Replies page and the answers
// mark them, and a project's removal lets go of its own; values are always bound.

import { db, type SqlValue, type Write } from '../store';
import { insertWrite } from '../store/rows';

/** A reply's row as a write of a transaction; a Message-ID already stored makes it do nothing (guarded). */
export function newReplyWrite(row: Readonly<Record<string, SqlValue>>): Write {
  return { ...insertWrite('replies', row, 'ignore'), guard: true };
}

export async function setReplyHandledRow(id: string, handled: boolean): Promise<void> {
  await (await db()).execute('UPDATE replies SET handled = $1 WHERE id = $2', [handled ? 1 : 0, id]);
}

/** A reply's corrected kind as a write of a transaction; some kinds need no answer and are handled with it. */
export function replyKindWrite(id: string, kind: string, handled: boolean): Write {
  return { sql: `UPDATE replies SET kind = $1${handled ? ', handled = 1' : ''} WHERE id = $2`, values: [kind, id] };
}

export async function clearReplyEventChange(id: string): Promise<void> {
  await (await db()).execute("UPDATE replies SET event_change = '' WHERE id = $1", [id]);
}

export async function saveReplyDraftRow(id: string, subject: string, body: string): Promise<void> {
  await (await db()).execute('UPDATE replies SET draft_subject = $1, draft_body = $2 WHERE id = $3', [subject, body, id]);
}

export async function markReplyAnswered(id: string, at: string): Promise<void> {
  await (await db()).execute('UPDATE replies SET handled = 1, answered_at = $1 WHERE id = $2', [at, id]);
}

/** The replies of a project being removed stay, without their project, booking or asked-for move. */
export async function detachRepliesFromProject(projectId: string): Promise<void> {
  await (await db()).execute("UPDATE replies SET project_id = NULL, booking_id = NULL, move_to = '' WHERE project_id = $1", [projectId]);
}
