// Rows of the tables that the lead figures read, written straight into a test database.

import type { Db, SqlValue } from '../../store';

const DAY_MS = 86400000;

/** The stored form of a moment the given number of days (and hours) before now. */
export const daysAgo = (days: number, hours = 0) => new Date(Date.now() - days * DAY_MS - hours * 3600000).toISOString();

let n = 0;
const next = (prefix: string) => `${prefix}${++n}`;

async function insert(handle: Db, table: string, row: Record<string, SqlValue>): Promise<void> {
  const keys = Object.keys(row);
  await handle.execute(
    `INSERT INTO ${table} (${keys.join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`,
    keys.map((k) => row[k]),
  );
}

export function seeder(handle: Db) {
  return {
    send: (leadId: string, at: string) =>
      insert(handle, 'sends', { id: next('send'), lead_id: leadId, to_email: 'owner@example.com', subject: 'Hello', sent_at: at }),
    reply: (leadId: string, kind: string, at: string) =>
      insert(handle, 'replies', { id: next('reply'), lead_id: leadId, message_id: next('<m'), kind, received_at: at, created_at: at }),
    view: (slug: string, opens: number) => insert(handle, 'snapshot_views', { slug, opens }),
    answer: (leadId: string) =>
      insert(handle, 'ostrel_answers', { id: next('answer'), lead_id: leadId, submitted_at: daysAgo(1), data: '{}' }),
    usage: (kind: string, costUsd: number, at = daysAgo(1)) =>
      insert(handle, 'usage', { id: next('use'), at, kind, cost_usd: costUsd }),
    draft: (leadId: string, status = 'pending', step = 0) =>
      insert(handle, 'drafts', { id: next('draft'), lead_id: leadId, subject: 's', body: 'b', original_subject: 's', original_body: 'b', created_at: daysAgo(1), status, step }),
    contact: (leadId: string) =>
      insert(handle, 'lead_contacts', { id: next('contact'), lead_id: leadId, email: 'owner@example.com', created_at: daysAgo(1) }),
    note: (leadId: string, at = daysAgo(1)) => insert(handle, 'lead_notes', { id: next('note'), lead_id: leadId, at, body: 'Called', created_at: at }),
    batchItem: (leadId: string) =>
      insert(handle, 'batch_items', { id: next('item'), batch_id: 'b1', lead_id: leadId, facts: '{}', emails: '[]' }),
    project: (leadId: string) =>
      insert(handle, 'projects', { id: next('project'), client_id: 'c1', lead_id: leadId, title: 'Shoot', slug: next('slug'), created_at: daysAgo(1), updated_at: daysAgo(1) }),
    history: (createdAt: string, data: string) => insert(handle, 'lead_history', { created_at: createdAt, data }),
    count: async (table: string, where = '1 = 1', values: SqlValue[] = []) =>
      Number((await handle.select<{ n: number }>(`SELECT COUNT(*) AS n FROM ${table} WHERE ${where}`, values))[0].n),
  };
}
