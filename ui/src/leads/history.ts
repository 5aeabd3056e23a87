// What each lead came to: one record of facts per lead, kept in lead_history when the lead is removed so the
// figures outlive the clean-up of old leads. The clean-up itself lives here too.

import { db, loadSettings, type SqlValue, type Write } from '../store';
import { AFTER_PITCH_SIGNALS } from '../store/schema';
import { stateOf } from '../store/sqlText';
import { removeSnapshots } from './later';
import { readEventDate, rowToLead } from './store';
import { deleteLeadRows, placeholders } from './suppression';
import type { Lead } from './types';

/** A sent e-mail's record, as a write of the send's transaction. */
export function sendWrite(s: { id: string; leadId: string; to: string; subject: string; sentAt: string; result: string; messageId: string }): Write {
  return {
    sql: 'INSERT INTO sends (id, lead_id, to_email, subject, sent_at, result, message_id) VALUES ($1, $2, $3, $4, $5, $6, $7)',
    values: [s.id, s.leadId, s.to, s.subject, s.sentAt, s.result, s.messageId],
  };
}

export const MILES_PER_KM = 0.621371;
export const NO_SIGNAL = 'No signal (map search)';
export { AFTER_PITCH_SIGNALS };

export interface LeadFacts {
  createdAt: string;
  sentAt: string | null;
  industry: string;
  stage: string;
  state: string;
  distMi: number | null;
  signals: string[];
  gaps: string[];
  highGap: boolean;
  score: number | null;
  audited: boolean;
  sent: boolean;
  viewed: boolean;
  replied: boolean;
  positive: boolean;
  answered: boolean;
  call: boolean;
  client: boolean;
  bounced: boolean;
  unsubscribed: boolean;
}

const REPLIED_STATUSES: ReadonlySet<string> = new Set(['replied', 'ostrel', 'call', 'client']);
const POSITIVE_STATUSES: ReadonlySet<string> = new Set(['ostrel', 'call', 'client']);
const NOT_A_REPLY: ReadonlySet<string> = new Set(['bounce', 'out_of_office']);

export { stateOf };

/** What the facts need beyond the lead row, read once per table. */
export interface FactLookups {
  viewedSlugs: ReadonlySet<string>;
  replyKinds: ReadonlyMap<string, ReadonlySet<string>>;
  answered: ReadonlySet<string>;
}

const NO_KINDS: ReadonlySet<string> = new Set();

export function factsOf(lead: Lead, look: FactLookups): LeadFacts {
  const kinds = look.replyKinds.get(lead.id) ?? NO_KINDS;
  const status = lead.status;
  const answered = look.answered.has(lead.id);
  const tags = Array.isArray(lead.tags) ? lead.tags : [];
  const signals = [
    ...new Set(tags.filter((t) => t?.trigger && !AFTER_PITCH_SIGNALS.has(t.value)).map((t) => String(t.value))),
  ];
  const gapTags = tags.filter((t) => t?.group === 'gap');
  return {
    createdAt: lead.createdAt,
    sentAt: lead.sentAt || null,
    industry: lead.industry || 'Unknown',
    stage: lead.stage || 'unknown',
    state: stateOf(lead.address),
    distMi: lead.distanceKm === null || !Number.isFinite(lead.distanceKm) ? null : lead.distanceKm * MILES_PER_KM,
    signals: signals.length ? signals : [NO_SIGNAL],
    gaps: [...new Set(gapTags.map((t) => String(t.value)))],
    highGap: gapTags.some((t) => t.severity === 'high'),
    score: lead.audit ? lead.score : null,
    audited: !!lead.audit,
    sent: !!lead.sentAt,
    viewed: !!lead.snapshotSlug && look.viewedSlugs.has(lead.snapshotSlug),
    replied: [...kinds].some((k) => !NOT_A_REPLY.has(k)) || REPLIED_STATUSES.has(status),
    positive: kinds.has('interested') || kinds.has('question') || answered || POSITIVE_STATUSES.has(status),
    answered,
    call: status === 'call' || status === 'client',
    client: status === 'client',
    bounced: kinds.has('bounce'),
    unsubscribed: kinds.has('unsubscribe'),
  };
}

const CHUNK = 500;

/** Views, reply kinds and brief answers, for the given leads or (without ids) for all of them. */
async function lookups(ids?: readonly string[]): Promise<FactLookups> {
  const handle = await db();
  const viewedSlugs = new Set<string>();
  const replyKinds = new Map<string, Set<string>>();
  const answered = new Set<string>();
  const parts: (readonly string[] | null)[] = [];
  if (!ids) parts.push(null);
  else for (let i = 0; i < ids.length; i += CHUNK) parts.push(ids.slice(i, i + CHUNK));
  for (const part of parts) {
    const where = part ? `lead_id IN (${placeholders(part.length)})` : 'lead_id IS NOT NULL';
    const values = (part ?? []) as SqlValue[];
    const [views, replies, answers] = await Promise.all([
      part
        ? handle.select<{ slug: string }>(
            `SELECT v.slug FROM snapshot_views v JOIN leads l ON l.snapshot_slug = v.slug
             WHERE v.opens > 0 AND l.id IN (${placeholders(part.length)})`,
            values,
          )
        : handle.select<{ slug: string }>('SELECT slug FROM snapshot_views WHERE opens > 0'),
      handle.select<{ lead_id: string; kind: string }>(
        `SELECT lead_id, kind FROM replies WHERE ${where} GROUP BY lead_id, kind`,
        values,
      ),
      handle.select<{ lead_id: string }>(`SELECT DISTINCT lead_id FROM ostrel_answers WHERE ${where}`, values),
    ]);
    for (const v of views) viewedSlugs.add(String(v.slug));
    for (const r of replies) {
      const id = String(r.lead_id);
      let set = replyKinds.get(id);
      if (!set) replyKinds.set(id, (set = new Set()));
      set.add(String(r.kind));
    }
    for (const a of answers) answered.add(String(a.lead_id));
  }
  return { viewedSlugs, replyKinds, answered };
}

// The columns the facts are made of. The audit, by far the largest column, is read only as whether the
// lead has one, as rowToLead would find it (a JSON object).
const FACT_COLUMNS = `id, created_at, sent_at, industry, stage, address, distance_km, tags, score, status, snapshot_slug,
  CASE WHEN json_valid(audit) AND json_type(audit) = 'object' THEN '{}' END AS audit`;

/** The facts of every current lead, in the lead store's order. */
export async function leadFacts(): Promise<LeadFacts[]> {
  const handle = await db();
  const [rows, look] = await Promise.all([
    handle.select<Record<string, unknown>>(`SELECT ${FACT_COLUMNS} FROM leads ORDER BY score DESC, created_at DESC, rowid`),
    lookups(),
  ]);
  return rows.map((r) => factsOf(rowToLead(r), look));
}

async function leadsById(ids: readonly string[]): Promise<Lead[]> {
  const handle = await db();
  const out: Lead[] = [];
  for (let i = 0; i < ids.length; i += CHUNK) {
    const part = ids.slice(i, i + CHUNK);
    const rows = await handle.select<Record<string, unknown>>(
      `SELECT ${FACT_COLUMNS} FROM leads WHERE id IN (${placeholders(part.length)})`,
      part,
    );
    out.push(...rows.map(rowToLead));
  }
  return out;
}

interface Archived {
  /** Row ids of the records written, in the order of the leads; empty when none. */
  first: number;
  last: number;
}

// One statement for all records, so an archive is either whole or not written at all.
async function archiveFacts(facts: readonly LeadFacts[]): Promise<Archived> {
  if (!facts.length) return { first: 0, last: -1 };
  const handle = await db();
  const { rowsAffected, lastInsertId } = await handle.execute(
    `INSERT INTO lead_history (created_at, data)
     SELECT json_extract(value, '$.createdAt'), value FROM json_each($1) ORDER BY key`,
    [JSON.stringify(facts.map((f) => JSON.stringify(f)))],
  );
  return { first: lastInsertId - rowsAffected + 1, last: lastInsertId };
}

async function dropArchived(range: Archived): Promise<void> {
  if (range.last < range.first) return;
  const handle = await db();
  await handle.execute('DELETE FROM lead_history WHERE id >= $1 AND id <= $2', [range.first, range.last]);
}

/** Writes a lead_history record for each given lead that exists. */
export async function archiveLeadHistory(leadIds: readonly string[]): Promise<void> {
  const ids = [...new Set(leadIds)];
  const [leads, look] = await Promise.all([leadsById(ids), lookups(ids)]);
  await archiveFacts(leads.map((l) => factsOf(l, look)));
}

const asText = (v: unknown, fallback = '') => (typeof v === 'string' ? v : fallback);
const asTexts = (v: unknown) => (Array.isArray(v) ? v.map(String) : []);
const asNumber = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** A lead_history row as facts; null when its record can't be read, so it stays out of the figures. */
export function rowToHistory(r: { created_at?: unknown; data?: unknown }): LeadFacts | null {
  let d: Record<string, unknown>;
  try {
    const parsed: unknown = JSON.parse(String(r.data ?? ''));
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return null;
    d = parsed as Record<string, unknown>;
  } catch {
    return null;
  }
  const signals = asTexts(d.signals);
  return {
    createdAt: asText(d.createdAt, asText(r.created_at)),
    sentAt: asText(d.sentAt) || null,
    industry: asText(d.industry) || 'Unknown',
    stage: asText(d.stage) || 'unknown',
    state: asText(d.state),
    distMi: asNumber(d.distMi),
    signals: signals.length ? signals : [NO_SIGNAL],
    gaps: asTexts(d.gaps),
    highGap: d.highGap === true,
    score: asNumber(d.score),
    audited: d.audited === true,
    sent: d.sent === true,
    viewed: d.viewed === true,
    replied: d.replied === true,
    positive: d.positive === true,
    answered: d.answered === true,
    call: d.call === true,
    client: d.client === true,
    bounced: d.bounced === true,
    unsubscribed: d.unsubscribed === true,
  };
}

const HOUR_MS = 3600000;

/** The start of a period of days (null for all time), as stored timestamps are written. */
export function periodStart(days: number): string | null {
  return days > 0 ? new Date(Date.now() - days * 24 * HOUR_MS).toISOString() : null;
}

/** Facts of current leads, then every archived record; with days above 0 only those created in the period. */
export async function analyticsRows(days: number): Promise<LeadFacts[]> {
  const since = periodStart(days);
  const handle = await db();
  const [current, archived] = await Promise.all([
    leadFacts(),
    since
      ? handle.select<{ created_at: string; data: string }>(
          'SELECT created_at, data FROM lead_history WHERE created_at >= $1 ORDER BY id',
          [since],
        )
      : handle.select<{ created_at: string; data: string }>('SELECT created_at, data FROM lead_history ORDER BY id'),
  ]);
  const rows = since ? current.filter((f) => f.createdAt >= since) : current;
  for (const r of archived) {
    const facts = rowToHistory(r);
    if (facts) rows.push(facts);
  }
  return rows;
}

// ---- Clean-up of old leads ----

const PRUNE_AFTER_HOURS = 2160;

export interface PruneResult {
  leads: number;
  pages: number;
}

interface PruneCandidate {
  id: string;
  snapshot_slug: string | null;
  status: string | null;
  created_at: string;
  sent_at: string | null;
  event: string | null;
  sends: number;
  last_send: string | null;
  last_reply: string | null;
  reply_stored: string | null;
  last_note: string | null;
  note_stored: string | null;
}

const instantOf = (v: unknown) => (typeof v === 'string' && v ? Date.parse(v) : NaN);

// When a lead last had something happen: found, sent, answered, noted, or its next follow-up falls due.
function lastActivity(r: PruneCandidate, settings: { followUps?: unknown; followUpDays?: unknown }): number {
  const times = [r.created_at, r.sent_at, r.last_send, r.last_reply, r.reply_stored, r.last_note, r.note_stored].map(instantOf);
  const sends = Number(r.sends) || 0;
  const lastSend = instantOf(r.last_send);
  if (r.status === 'sent' && sends >= 1 && sends <= Number(settings.followUps ?? 0) && Number.isFinite(lastSend)) {
    const days = Number((Array.isArray(settings.followUpDays) ? settings.followUpDays : [])[sends - 1]);
    times.push(lastSend + (Number.isFinite(days) ? days : 4) * 24 * HOUR_MS);
  }
  return Math.max(...times.filter(Number.isFinite));
}

function eventAhead(event: string | null, today: number): boolean {
  if (!event) return false;
  let e: unknown;
  try {
    e = JSON.parse(event);
  } catch {
    return false;
  }
  if (!e || typeof e !== 'object') return false;
  const { start, end } = e as { start?: unknown; end?: unknown };
  const when = readEventDate(end || start);
  return !!when && when.getTime() >= today;
}

/**
 * Removes leads that have been idle for 90 days and never got anywhere, keeping their facts in lead_history.
 * Anything still under way keeps a lead: a project, a queued draft or follow-up, a send, reply or note in
 * the last 90 days, or an event still ahead. Nothing is deleted unless the facts were archived and the
 * pages taken down first.
 */
export async function pruneOldLeads(removePages: (slugs: readonly string[]) => Promise<unknown> = removeSnapshots): Promise<PruneResult> {
  const handle = await db();
  const cutoffAt = Date.now() - PRUNE_AFTER_HOURS * HOUR_MS;
  const cutoff = new Date(cutoffAt).toISOString();
  const candidates = await handle.select<PruneCandidate>(
    `SELECT l.id, l.snapshot_slug, l.status, l.created_at, l.sent_at, l.event,
       (SELECT COUNT(*) FROM sends s WHERE s.lead_id = l.id) AS sends,
       (SELECT MAX(s.sent_at) FROM sends s WHERE s.lead_id = l.id) AS last_send,
       (SELECT MAX(r.received_at) FROM replies r WHERE r.lead_id = l.id) AS last_reply,
       (SELECT MAX(r.created_at) FROM replies r WHERE r.lead_id = l.id) AS reply_stored,
       (SELECT MAX(n.at) FROM lead_notes n WHERE n.lead_id = l.id) AS last_note,
       (SELECT MAX(n.created_at) FROM lead_notes n WHERE n.lead_id = l.id) AS note_stored
     FROM leads l
     WHERE l.created_at < $1
       AND IFNULL(l.status, '') NOT IN ('replied', 'ostrel', 'call', 'client')
       AND NOT EXISTS (SELECT 1 FROM projects p WHERE p.lead_id = l.id)
       AND NOT EXISTS (SELECT 1 FROM drafts d WHERE d.lead_id = l.id AND d.status IN ('pending', 'approved'))
     ORDER BY l.rowid`,
    [cutoff],
  );
  const settings = await loadSettings();
  const today = new Date();
  today.setHours(0, 0, 0, 0);
  const old = candidates.filter((r) => lastActivity(r, settings) < cutoffAt && !eventAhead(r.event, today.getTime()));
  if (!old.length) return { leads: 0, pages: 0 };
  const ids = old.map((r) => String(r.id));

  let archived: Archived;
  try {
    const [leads, look] = await Promise.all([leadsById(ids), lookups(ids)]);
    const order = new Map(ids.map((id, i) => [id, i]));
    leads.sort((a, b) => order.get(a.id)! - order.get(b.id)!);
    archived = await archiveFacts(leads.map((l) => factsOf(l, look)));
    ids.splice(0, ids.length, ...leads.map((l) => l.id));
  } catch {
    return { leads: 0, pages: 0 };
  }

  const slugs = old.map((r) => r.snapshot_slug ?? '').filter(Boolean);
  if (slugs.length) {
    try {
      await removePages(slugs);
    } catch {
      await dropArchived(archived);
      return { leads: 0, pages: 0 };
    }
  }

  let done = 0;
  try {
    for (; done < ids.length; done += CHUNK) {
      await deleteLeadRows(ids.slice(done, done + CHUNK), { replies: true });
    }
  } catch (e) {
    // The leads of the failed chunk and after are still there: their facts must not count twice.
    await dropArchived({ first: archived.first + done, last: archived.last });
    throw e;
  }
  await handle.execute('DELETE FROM sends WHERE sent_at < $1', [cutoff]);
  return { leads: ids.length, pages: slugs.length };
}
