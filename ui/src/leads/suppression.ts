// The do-not-contact list: entries that block a find from being stored and a lead from being written
// to, and that remove matching leads when the reason says so.

import { db, now, transaction, type SqlValue, type Write } from '../store';
import { normName } from './keys';
import { removeSnapshots } from './later';
import type { Lead } from './types';

export type SuppressionKind = 'email' | 'domain' | 'name';

export interface SuppressionEntry {
  value: string;
  kind: string;
  reason: string;
  createdAt: string;
}

const PLACEHOLDER_NAMES: ReadonlySet<string> = new Set([
  'promotedbyvenue',
  'venue',
  'thevenue',
  'tba',
  'tbd',
  'unknown',
  'various',
  'variousartists',
  'none',
  'na',
  'self',
  'private',
  'independent',
  'eventbrite',
  'ticketmaster',
  'livenation',
  'aegpresents',
]);

/** Domains many unrelated businesses share; none of them identifies one business. */
export const SHARED_MAIL_HOSTS: readonly string[] = [
  'gmail.com',
  'googlemail.com',
  'yahoo.com',
  'ymail.com',
  'hotmail.com',
  'outlook.com',
  'live.com',
  'msn.com',
  'icloud.com',
  'me.com',
  'mac.com',
  'aol.com',
  'proton.me',
  'protonmail.com',
  'gmx.com',
  'zoho.com',
  'comcast.net',
  'att.net',
  'verizon.net',
  'sbcglobal.net',
  'cox.net',
  'facebook.com',
  'fb.com',
  'instagram.com',
  'linktr.ee',
  'eventbrite.com',
  'google.com',
  'business.site',
  'square.site',
  'wixsite.com',
  'squarespace.com',
  'godaddysites.com',
  'weebly.com',
  'wordpress.com',
  'blogspot.com',
  'yelp.com',
  'tiktok.com',
  'x.com',
  'twitter.com',
  'youtube.com',
  'carrd.co',
  'beacons.ai',
  'posh.vip',
  'tixr.com',
  'ticketmaster.com',
  'meetup.com',
  'allevents.in',
];
const SHARED = new Set(SHARED_MAIL_HOSTS);

/** A normalised name that never stands for a business or organizer. */
export function isGenericName(name: string): boolean {
  return PLACEHOLDER_NAMES.has(name);
}

/** A placeholder name, or a host (not an address) that many businesses share. */
export function isGenericValue(value: string): boolean {
  if (isGenericName(value)) return true;
  if (value.includes('@')) return false;
  if (SHARED.has(value)) return true;
  for (let dot = value.indexOf('.'); dot >= 0; dot = value.indexOf('.', dot + 1)) {
    if (SHARED.has(value.slice(dot + 1))) return true;
  }
  return false;
}

const clean = (v: unknown) => String(v ?? '').trim().toLowerCase();
const afterAt = (email: string) => (email.includes('@') ? email.slice(email.lastIndexOf('@') + 1) : '');

/** ($1, $2, …) for n values starting at $from. */
export function placeholders(n: number, from = 1): string {
  return Array.from({ length: n }, (_, i) => `$${from + i}`).join(', ');
}

type Removal = 'all' | 'unpitched' | null;

function removalOf(reason: string): Removal {
  if (/^(?:unsubscribed|added by hand|imported)/i.test(reason)) return 'all';
  if (/^pitched/i.test(reason)) return 'unpitched';
  return null;
}

function organizerOf(eventJson: unknown): string {
  if (typeof eventJson !== 'string' || !eventJson) return '';
  try {
    const e = JSON.parse(eventJson);
    return e && typeof e === 'object' && typeof e.organizer === 'string' ? e.organizer : '';
  } catch {
    return '';
  }
}

interface Candidate {
  id: string;
  email: string | null;
  domain: string | null;
  name: string | null;
  event: string | null;
  snapshot_slug: string | null;
}

/** The values a lead is matched by when the list removes leads. */
function removalKeys(c: Candidate): string[] {
  const email = clean(c.email);
  const keys = [email, clean(c.domain), afterAt(email), normName(c.name)];
  const organizer = organizerOf(c.event);
  if (organizer) keys.push(normName(organizer));
  return keys.filter(Boolean);
}

const CHUNK = 500;

async function quietly(run: () => Promise<unknown>): Promise<void> {
  try {
    await run();
  } catch {
    // Tables of later subsystems may be missing or locked; the lead itself still goes.
  }
}

/** Deletes one chunk of leads and what hangs on them; sends are kept, and replies unless asked. */
export async function deleteLeadRows(ids: readonly string[], opts: { replies?: boolean } = {}): Promise<void> {
  if (!ids.length) return;
  // All of it or none: a lead left without its drafts, or drafts without their lead, would be found again.
  await transaction(await db(), leadRowsWrites(ids, opts));
}

/** The deletions of `deleteLeadRows` as writes of a transaction, a chunk of leads at a time. */
function leadRowsWrites(ids: readonly string[], opts: { replies?: boolean } = {}): Write[] {
  const tables = ['drafts', ...(opts.replies ? ['replies'] : []), 'ostrel_answers', 'batch_items', 'lead_contacts', 'lead_notes'];
  const writes: Write[] = [];
  for (let i = 0; i < ids.length; i += CHUNK) {
    const part = ids.slice(i, i + CHUNK);
    const inList = `(${placeholders(part.length)})`;
    writes.push(
      ...tables.map((table) => ({ sql: `DELETE FROM ${table} WHERE lead_id IN ${inList}`, values: part })),
      { sql: `DELETE FROM leads WHERE id IN ${inList}`, values: part },
    );
  }
  return writes;
}

/** Deletes leads and what hangs on them (sends and replies are kept), then their Snapshot pages. */
async function removeLeads(leads: readonly Candidate[]): Promise<number> {
  if (!leads.length) return 0;
  for (let i = 0; i < leads.length; i += CHUNK) {
    await deleteLeadRows(leads.slice(i, i + CHUNK).map((l) => l.id));
  }
  const slugs = leads.map((l) => l.snapshot_slug ?? '').filter(Boolean);
  if (slugs.length) await quietly(() => removeSnapshots(slugs));
  return leads.length;
}

const CANDIDATES = `SELECT l.id, l.email, l.domain, l.name, l.event, l.snapshot_slug FROM leads l
  WHERE IFNULL(l.status, '') <> 'client'
    AND NOT EXISTS (SELECT 1 FROM projects p WHERE p.lead_id = l.id)`;

// A lead was sent to when a send is recorded, or when its mail went out but the record of it failed
// (the draft then stays approved): a "Pitched" entry must never take the lead it was written for.
const PITCHED_LEADS = "SELECT lead_id FROM sends UNION SELECT lead_id FROM drafts WHERE status IN ('approved', 'sent')";
const UNPITCHED = `${CANDIDATES} AND l.id NOT IN (${PITCHED_LEADS})`;

/** Removes the leads one value matches; with keepPitched, only those that were never sent to. */
export async function removeListedLeads(value: string, opts: { keepPitched?: boolean } = {}): Promise<number> {
  const v = clean(value);
  if (v.length < 3 || isGenericValue(v)) return 0;
  const handle = await db();
  const sql = opts.keepPitched ? UNPITCHED : CANDIDATES;
  const rows = await handle.select<Candidate>(sql);
  return removeLeads(rows.filter((c) => removalKeys(c).includes(v)));
}

/** Adds an entry, or strengthens one already listed, with the removal of the leads its reason asks to remove. */
export async function suppress(value: string, kind: SuppressionKind | string, reason: string): Promise<void> {
  const { writes, pages } = await suppressionWrites([{ value, kind }], reason);
  if (!writes.length) return;
  await transaction(await db(), writes);
  if (pages.length) await quietly(() => removeSnapshots(pages));
}

// An unsubscribe or bounce outranks any other reason; nothing outranks an unsubscribe.
const LIST_ENTRY = `INSERT INTO suppression (value, kind, reason, created_at) VALUES ($1, $2, $3, $4)
  ON CONFLICT(value) DO UPDATE SET reason = excluded.reason, created_at = excluded.created_at
  WHERE (excluded.reason LIKE 'Unsubscribed%' OR excluded.reason LIKE 'Bounced%')
    AND IFNULL(suppression.reason, '') NOT LIKE 'Unsubscribed%'`;

export interface SuppressionWrites {
  writes: Write[];
  /** The Snapshot pages of the leads the writes remove, to take down once they are stored. */
  pages: string[];
}

/**
 * What `suppress` stores for each entry, and the removal of the leads their reason asks to remove, as
 * writes of one transaction with whatever else must go in with them.
 */
export async function suppressionWrites(
  entries: readonly { value: string; kind: SuppressionKind | string }[],
  reason: string,
): Promise<SuppressionWrites> {
  const why = String(reason ?? '');
  const at = now();
  const list = entries.map((e) => ({ value: clean(e.value), kind: String(e.kind) })).filter((e) => e.value);
  const writes: Write[] = list.map((e) => ({ sql: LIST_ENTRY, values: [e.value, e.kind, why, at] }));
  const removal = removalOf(why);
  const wanted = new Set(list.map((e) => e.value).filter((v) => v.length >= 3 && !isGenericValue(v)));
  if (!removal || !wanted.size) return { writes, pages: [] };
  const rows = await (await db()).select<Candidate>(removal === 'unpitched' ? UNPITCHED : CANDIDATES);
  const doomed = rows.filter((c) => removalKeys(c).some((k) => wanted.has(k)));
  if (doomed.length) writes.push(...leadRowsWrites(doomed.map((c) => c.id)));
  return { writes, pages: doomed.map((c) => c.snapshot_slug ?? '').filter(Boolean) };
}

/**
 * Adds many entries with one reason: the same end state as one `suppress` per entry, but the leads they
 * remove are found in one pass over a lookup map of the entries.
 */
export async function suppressAll(entries: readonly { value: string; kind: SuppressionKind | string }[], reason: string): Promise<number> {
  const why = String(reason ?? '');
  const list = entries.map((e) => ({ value: clean(e.value), kind: String(e.kind) })).filter((e) => e.value);
  if (!list.length) return 0;
  const handle = await db();
  const at = now();
  // Each chunk is one statement, so a failure leaves whole chunks, never half a row.
  for (let i = 0; i < list.length; i += CHUNK) {
    const part = list.slice(i, i + CHUNK);
    const values: SqlValue[] = [why, at];
    const rowsSql = part.map((e) => {
      values.push(e.value, e.kind);
      return `($${values.length - 1}, $${values.length}, $1, $2)`;
    });
    await handle.execute(
      `INSERT INTO suppression (value, kind, reason, created_at) VALUES ${rowsSql.join(', ')}
       ON CONFLICT(value) DO UPDATE SET reason = excluded.reason, created_at = excluded.created_at
       WHERE (excluded.reason LIKE 'Unsubscribed%' OR excluded.reason LIKE 'Bounced%')
         AND IFNULL(suppression.reason, '') NOT LIKE 'Unsubscribed%'`,
      values,
    );
  }
  const removal = removalOf(why);
  if (!removal) return 0;
  const wanted = new Set(list.map((e) => e.value).filter((v) => v.length >= 3 && !isGenericValue(v)));
  if (!wanted.size) return 0;
  const sql = removal === 'unpitched' ? UNPITCHED : CANDIDATES;
  const rows = await handle.select<Candidate>(sql);
  return removeLeads(rows.filter((c) => removalKeys(c).some((k) => wanted.has(k))));
}

export async function unsuppress(value: string): Promise<void> {
  const handle = await db();
  await handle.execute('DELETE FROM suppression WHERE value = $1', [String(value ?? '').toLowerCase()]);
}

export async function listSuppression(): Promise<SuppressionEntry[]> {
  const handle = await db();
  const rows = await handle.select<{ value: string; kind: string; reason: string | null; created_at: string }>(
    'SELECT value, kind, reason, created_at FROM suppression ORDER BY created_at DESC',
  );
  return rows.map((r) => ({ value: r.value, kind: r.kind, reason: r.reason ?? '', createdAt: r.created_at }));
}

/**
 * Applies the whole list to the stored leads in one pass: each lead's keys are looked up in a map of the
 * entries that remove, so the work grows with leads plus entries, not their product.
 */
export async function sweepOptedOut(): Promise<number> {
  const handle = await db();
  const entries = await handle.select<{ value: string; reason: string | null }>(
    'SELECT value, reason FROM suppression ORDER BY rowid',
  );
  const rules = new Map<string, Removal>();
  for (const e of entries) {
    const v = clean(e.value);
    const removal = removalOf(e.reason ?? '');
    if (!removal || v.length < 3 || isGenericValue(v)) continue;
    if (rules.get(v) !== 'all') rules.set(v, removal);
  }
  if (!rules.size) return 0;

  const [rows, sent] = await Promise.all([
    handle.select<Candidate>(CANDIDATES),
    handle.select<{ lead_id: string }>(PITCHED_LEADS),
  ]);
  const pitched = new Set(sent.map((s) => s.lead_id));
  const doomed = rows.filter((c) =>
    removalKeys(c).some((k) => {
      const rule = rules.get(k);
      return rule === 'all' || (rule === 'unpitched' && !pitched.has(c.id));
    }),
  );
  return removeLeads(doomed);
}

/** "<value> (<reason>)" for the first listed value among a find's values, or null. */
export async function suppressionHit(values: readonly unknown[]): Promise<string | null> {
  const wanted = [...new Set(values.map(clean).filter((v) => v.length > 2 && !isGenericValue(v)))];
  if (!wanted.length) return null;
  const handle = await db();
  const rows = await handle.select<{ value: string; reason: string | null }>(
    `SELECT value, reason FROM suppression WHERE value IN (${placeholders(wanted.length)}) LIMIT 1`,
    wanted,
  );
  if (!rows.length) return null;
  return `${rows[0].value} (${rows[0].reason || 'do-not-contact'})`;
}

type Checked = Pick<Lead, 'id' | 'email' | 'domain' | 'name'> & { event?: { organizer?: string | null } | null };

/** Null when the lead may be written to, else one sentence saying why not. */
export async function blockedReason(lead: Checked, opts: { followUp?: boolean } = {}): Promise<string | null> {
  const email = clean(lead.email);
  const domain = clean(lead.domain);
  const values = [email, domain, afterAt(email), normName(lead.name), normName(lead.event?.organizer ?? '')].filter(
    (v) => v && !isGenericName(v),
  );
  const handle = await db();
  if (values.length) {
    const rows = await handle.select<{ value: string; reason: string | null }>(
      `SELECT value, reason FROM suppression WHERE value IN (${placeholders(values.length)})`,
      values as SqlValue[],
    );
    const byValue = new Map(rows.map((r) => [r.value, r.reason ?? '']));
    for (const v of values) {
      if (!byValue.has(v)) continue;
      const reason = byValue.get(v)!;
      if (opts.followUp && reason.startsWith('Pitched')) continue;
      return `On the do-not-contact list (${reason || v}).`;
    }
  }
  if (opts.followUp) return null;
  const own = await handle.select('SELECT 1 FROM sends WHERE lead_id = $1 LIMIT 1', [lead.id]);
  if (own.length) {
    return 'Already pitched. TOLVANDREKSA sends one thread per business; any follow-ups come from the approval queue.';
  }
  if (domain) {
    const same = await handle.select(
      'SELECT 1 FROM sends s JOIN leads l ON l.id = s.lead_id WHERE l.domain = $1 LIMIT 1',
      [domain],
    );
    if (same.length) return 'Another lead with this website was already pitched.';
  }
  return null;
}
