// The one way leads are read and written: finds from every source are matched against known leads,
// merged or refused, or stored new; pages and senders read leads here and change them with updateLead.

import { db, now, repairMojibake, uid, type SqlValue, type Write } from '../store';
import { kindOf } from '../shell/errors';
import { isList, isRecord, jsonColumn as json, numberColumn as num, textColumn as text } from '../store/columns';
import { rejectPendingDrafts } from './drafts';
import { djb2, domainOf, normName, phoneKey } from './keys';
import { mergeSocials } from './socials';
import { deleteLeadRows, isGenericValue, placeholders, suppressionHit } from './suppression';
import type { Draft, Lead, LeadPatch, Place, Tag, UpsertOptions, UpsertResult } from './types';

export const LEAD_STATUSES = [
  'new',
  'audited',
  'drafted',
  'approved',
  'sent',
  'replied',
  'ostrel',
  'call',
  'client',
  'closed',
] as const;
export type LeadStatus = (typeof LEAD_STATUSES)[number];

/** An event lead in one of these can still be closed automatically. */
export const OPEN_EVENT_STATUSES: readonly string[] = LEAD_STATUSES.slice(0, 5);

export function statusLabel(status: string): string {
  if (status === 'ostrel') return 'brief sent';
  if (status === 'call') return 'call booked';
  return status;
}

export const UNNAMED_BUSINESS = 'Unnamed business';
export const UNNAMED_EVENT = 'Unnamed event';

type Row = Record<string, unknown>;

const anyValue = () => true;

export function rowToLead(r: Row): Lead {
  return {
    id: text(r.id),
    placeId: r.place_id === null || r.place_id === undefined ? null : String(r.place_id),
    name: text(r.name),
    address: text(r.address),
    lat: num(r.lat),
    lng: num(r.lng),
    phone: text(r.phone),
    website: text(r.website),
    domain: text(r.domain),
    rating: num(r.rating),
    reviewCount: num(r.review_count),
    priceLevel: text(r.price_level),
    types: json(r.types, [], isList),
    mapsUrl: text(r.maps_url),
    industry: text(r.industry),
    distanceKm: num(r.distance_km),
    stage: r.stage === null || r.stage === undefined ? null : String(r.stage),
    status: text(r.status, 'new'),
    score: num(r.score) ?? 0,
    tags: json(r.tags, [], isList),
    email: text(r.email),
    contactName: text(r.contact_name),
    contactSource: text(r.contact_source),
    audit: json(r.audit, null, isRecord),
    snapshotSlug: text(r.snapshot_slug),
    snapshotUrl: text(r.snapshot_url),
    notes: text(r.notes),
    createdAt: text(r.created_at),
    updatedAt: text(r.updated_at),
    sentAt: r.sent_at === null || r.sent_at === undefined ? null : String(r.sent_at),
    socials: json(r.socials, {}, isRecord),
    event: json(r.event, null, isRecord),
    shows: json(r.shows, [], isList),
    whyMe: text(r.why_me),
    pitchGallery: text(r.pitch_gallery),
    audienceRead: json(r.audience_read, null, anyValue),
  };
}

export function rowToDraft(r: Row): Draft {
  return {
    id: text(r.id),
    leadId: text(r.lead_id),
    subject: text(r.subject),
    body: text(r.body),
    originalSubject: text(r.original_subject),
    originalBody: text(r.original_body),
    status: text(r.status),
    error: text(r.error),
    step: num(r.step) ?? 0,
    reader: text(r.reader),
    grade: text(r.grade),
    gradeNotes: text(r.grade_notes),
    createdAt: text(r.created_at),
    sentAt: r.sent_at === null || r.sent_at === undefined ? null : String(r.sent_at),
  };
}

export async function getLead(id: string): Promise<Lead | null> {
  const handle = await db();
  const rows = await handle.select<Row>('SELECT * FROM leads WHERE id = $1', [id]);
  return rows.length ? rowToLead(rows[0]) : null;
}

/** Whether a lead has an audit, as rowToLead reads one (a JSON object). */
export const AUDITED_SQL = `CASE WHEN json_valid(audit) THEN json_type(audit) = 'object' ELSE 0 END`;
// A Snapshot that is up: its page, its address and the audit it shows, as the publishing code tests a lead.
const LIVE_SNAPSHOT_SQL = `IFNULL(snapshot_slug, '') <> '' AND IFNULL(snapshot_url, '') <> '' AND ${AUDITED_SQL}`;

/**
 * The leads with a live Snapshot in store order, `and` (SQL over their columns) narrowing them: their ids
 * and pages only, each read whole when its turn comes, so no list of every audit is held at once.
 */
export async function liveSnapshotLeads(and = ''): Promise<{ id: string; slug: string }[]> {
  const handle = await db();
  const rows = await handle.select<{ id: unknown; snapshot_slug: unknown }>(
    `SELECT id, snapshot_slug FROM leads WHERE ${LIVE_SNAPSHOT_SQL}${and ? ` AND (${and})` : ''} ORDER BY score DESC, created_at DESC`,
  );
  return rows.map((r) => ({ id: text(r.id), slug: text(r.snapshot_slug) }));
}

export async function listLeads(): Promise<Lead[]> {
  const handle = await db();
  const rows = await handle.select<Row>('SELECT * FROM leads ORDER BY score DESC, created_at DESC');
  return rows.map(rowToLead);
}

const PATCH_COLUMNS: Readonly<Record<keyof LeadPatch, string>> = {
  stage: 'stage',
  address: 'address',
  status: 'status',
  score: 'score',
  tags: 'tags',
  email: 'email',
  contactName: 'contact_name',
  contactSource: 'contact_source',
  audit: 'audit',
  snapshotSlug: 'snapshot_slug',
  snapshotUrl: 'snapshot_url',
  notes: 'notes',
  sentAt: 'sent_at',
  website: 'website',
  domain: 'domain',
  phone: 'phone',
  socials: 'socials',
  event: 'event',
  shows: 'shows',
  whyMe: 'why_me',
  pitchGallery: 'pitch_gallery',
  audienceRead: 'audience_read',
};

const toColumnValue = (v: unknown): SqlValue =>
  v !== null && typeof v === 'object' ? JSON.stringify(v) : (v as SqlValue);

/** Writes the known fields of a patch (and updated_at with them); a patch without one writes nothing. */
export async function updateLead(id: string, patch: LeadPatch | Record<string, unknown>): Promise<void> {
  const write = leadPatchWrite(id, patch);
  if (write) await (await db()).execute(write.sql, write.values);
}

/** The same UPDATE as a write of a transaction; null when the patch has no known field. */
export function leadPatchWrite(id: string, patch: LeadPatch | Record<string, unknown>): Write | null {
  const sets: string[] = [];
  const values: SqlValue[] = [];
  for (const [field, value] of Object.entries(patch ?? {})) {
    if (!Object.prototype.hasOwnProperty.call(PATCH_COLUMNS, field) || value === undefined) continue;
    values.push(toColumnValue(value));
    sets.push(`${PATCH_COLUMNS[field as keyof LeadPatch]} = $${values.length}`);
  }
  if (!sets.length) return null;
  values.push(now());
  sets.push(`updated_at = $${values.length}`);
  values.push(id);
  return { sql: `UPDATE leads SET ${sets.join(', ')} WHERE id = $${values.length}`, values };
}

/** The lead marked pitched by a send at `at`, as a write of the send's transaction. */
export function leadSentWrite(id: string, at: string): Write {
  return { sql: "UPDATE leads SET status = 'sent', sent_at = $1, updated_at = $1 WHERE id = $2", values: [at, id] };
}

/** Removes a lead and what hangs on it (batch rows, contacts, notes, replies); its sends are kept. */
export async function deleteLead(id: string): Promise<void> {
  await deleteLeadRows([id], { replies: true });
}

export interface Counts {
  leads: number;
  newLeads: number;
  pending: number;
  sentToday: number;
  sentTotal: number;
}

function localMidnight(d = new Date()): Date {
  const m = new Date(d);
  m.setHours(0, 0, 0, 0);
  return m;
}

/** Drafts waiting for approval (the side bar's figure, read on every page change). */
export async function pendingDraftCount(): Promise<number> {
  const handle = await db();
  const [row] = await handle.select<{ n: number }>("SELECT COUNT(*) AS n FROM drafts WHERE status = 'pending'");
  return Number(row?.n ?? 0);
}

export async function counts(): Promise<Counts> {
  const handle = await db();
  const [row] = await handle.select<Record<keyof Counts, number>>(
    `SELECT
       (SELECT COUNT(*) FROM leads) AS leads,
       (SELECT COUNT(*) FROM leads WHERE status = 'new') AS newLeads,
       (SELECT COUNT(*) FROM drafts WHERE status = 'pending') AS pending,
       (SELECT COUNT(*) FROM sends WHERE sent_at >= $1) AS sentToday,
       (SELECT COUNT(*) FROM sends) AS sentTotal`,
    [localMidnight().toISOString()],
  );
  return {
    leads: Number(row.leads),
    newLeads: Number(row.newLeads),
    pending: Number(row.pending),
    sentToday: Number(row.sentToday),
    sentTotal: Number(row.sentTotal),
  };
}

export async function draftsFor(leadId: string): Promise<Draft[]> {
  const handle = await db();
  const rows = await handle.select<Row>('SELECT * FROM drafts WHERE lead_id = $1 ORDER BY created_at DESC', [leadId]);
  return rows.map(rowToDraft);
}

export async function pendingDrafts(): Promise<{ draft: Draft; lead: Lead }[]> {
  const handle = await db();
  const drafts = (
    await handle.select<Row>("SELECT * FROM drafts WHERE status = 'pending' ORDER BY created_at ASC")
  ).map(rowToDraft);
  const ids = [...new Set(drafts.map((d) => d.leadId))];
  const leads = new Map<string, Lead>();
  for (let i = 0; i < ids.length; i += 500) {
    const part = ids.slice(i, i + 500);
    const rows = await handle.select<Row>(`SELECT * FROM leads WHERE id IN (${placeholders(part.length)})`, part);
    for (const r of rows) leads.set(String(r.id), rowToLead(r));
  }
  return drafts.flatMap((draft) => {
    const lead = leads.get(draft.leadId);
    return lead ? [{ draft, lead }] : [];
  });
}

// ---- Matching finds to known leads ----

/**
 * The name part of the name-and-address key and of the event match. A name in another script keeps its
 * own letters, so two different such names never share a key; a find without a name has no key at all.
 */
export function nameKey(name: unknown): string {
  const n = String(name ?? '');
  if (n === UNNAMED_BUSINESS || n === UNNAMED_EVENT) return '';
  const latin = normName(n);
  if (latin) return latin;
  const own = n.normalize('NFKC').toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');
  return own ? `~${own}` : '';
}

/**
 * The place id of an event find: the hashed name key and start day. For a name in Latin letters the key
 * is its normalised name; a name in another script keeps its own letters, so such events stay apart.
 */
export function eventPlaceId(name: unknown, start: unknown): string {
  return `event:${djb2(`${nameKey(name)}|${String(start ?? '').slice(0, 10)}`)}`;
}

const addressKey = (name: unknown, address: unknown) => {
  const k = nameKey(name);
  return k ? `${k}|${String(address ?? '')}` : '';
};

interface DuplicateIndex {
  phones: Map<string, string>;
  names: Map<string, string>;
}

let held: DuplicateIndex | null = null;
let importDepth = 0;

function remember(index: DuplicateIndex, id: string, name: unknown, address: unknown, phone: unknown) {
  const p = phoneKey(phone);
  if (p && !index.phones.has(p)) index.phones.set(p, id);
  const k = addressKey(name, address);
  if (k && !index.names.has(k)) index.names.set(k, id);
}

async function buildIndex(): Promise<DuplicateIndex> {
  const handle = await db();
  const rows = await handle.select<{ id: string; name: string; address: string | null; phone: string | null }>(
    'SELECT id, name, address, phone FROM leads ORDER BY rowid',
  );
  const index: DuplicateIndex = { phones: new Map(), names: new Map() };
  for (const r of rows) remember(index, r.id, r.name, r.address ?? '', r.phone ?? '');
  return index;
}

/** Starts a batch of finds: the duplicate index is built once and kept until the matching endImport. */
export async function beginImport(): Promise<void> {
  importDepth += 1;
  if (!held) held = await buildIndex();
}

export function endImport(): void {
  importDepth = Math.max(0, importDepth - 1);
  if (importDepth === 0) held = null;
}

const likeEscape = (s: string) => s.replace(/[\\%_]/g, (c) => `\\${c}`);

async function leadRow(sql: string, values: SqlValue[]): Promise<Row | null> {
  const handle = await db();
  const rows = await handle.select<Row>(sql, values);
  return rows[0] ?? null;
}

/** The known lead a find is, or null; the first rule that answers wins. */
export async function findExistingLead(place: Place, name = place.displayName?.text ?? '', address = place.formattedAddress ?? ''): Promise<Lead | null> {
  const handle = await db();
  if (place.id) {
    const r = await leadRow('SELECT * FROM leads WHERE place_id = $1', [place.id]);
    if (r) return rowToLead(r);
  }

  if (place.event) {
    const day = String(place.event.start ?? '').slice(0, 10);
    const want = nameKey(name);
    if (!want) return null;
    const rows = await handle.select<Row>(
      `SELECT * FROM leads WHERE event LIKE $1 ESCAPE '\\' ORDER BY rowid`,
      [`%"start":"${likeEscape(day)}%`],
    );
    const hit = rows.find((r) => nameKey(r.name) === want);
    return hit ? rowToLead(hit) : null;
  }

  const domain = domainOf(place.websiteUri);
  // A shared host (a Facebook page, a site builder's subdomain) says nothing about which business it is.
  if (domain && !isGenericValue(domain)) {
    const r = await leadRow('SELECT * FROM leads WHERE domain = $1 ORDER BY rowid LIMIT 1', [domain]);
    if (r) return rowToLead(r);
  }

  const index = held ?? (await buildIndex());
  const phone = phoneKey(place.nationalPhoneNumber);
  let id = phone ? index.phones.get(phone) : undefined;
  if (!id) {
    const k = addressKey(name, address);
    id = k ? index.names.get(k) : undefined;
  }
  return id ? getLead(id) : null;
}

function appendNote(notes: string, note: string): string {
  return notes ? `${notes}\n${note}` : note;
}

/** The notes with the line added on a line of its own, unless that exact line is there already. */
export function withNoteLine(notes: string, line: string): string {
  return (notes ? notes.split('\n') : []).includes(line) ? notes : appendNote(notes, line);
}

const sameTag = (a: Tag, b: Tag) => a.group === b.group && a.value === b.value;

const YEAR = /^\d{4}$/;
const DAY_MS = 86400000;

function openedRecently(startDate: unknown): boolean {
  const s = String(startDate ?? '').trim();
  if (!s) return false;
  const t = YEAR.test(s) ? new Date(Number(s), 0, 1).getTime() : new Date(s).getTime();
  if (Number.isNaN(t)) return false;
  return Date.now() - t < 365 * DAY_MS;
}

function contactSourceOf(place: Place, email: string): string {
  if (!email) return '';
  if (place.source === 'osm') return 'OpenStreetMap';
  if (place.source === 'registry') return 'State registry';
  if (place.event) return 'Event listing';
  return 'Web';
}

const INSERT_COLUMNS = [
  'id',
  'place_id',
  'name',
  'address',
  'lat',
  'lng',
  'phone',
  'website',
  'domain',
  'rating',
  'review_count',
  'price_level',
  'types',
  'maps_url',
  'industry',
  'distance_km',
  'stage',
  'status',
  'score',
  'tags',
  'email',
  'contact_name',
  'contact_source',
  'notes',
  'created_at',
  'updated_at',
  'socials',
  'event',
] as const;
const INSERT_SQL = `INSERT INTO leads (${INSERT_COLUMNS.join(', ')}) VALUES (${placeholders(INSERT_COLUMNS.length)})`;

const numOrNull = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** Matches a find to a known lead and merges into it, refuses it when listed, or stores it new. */
export async function upsertFromPlace(place: Place, options: UpsertOptions = {}, retried = false): Promise<UpsertResult> {
  const name = repairMojibake(String(place.displayName?.text ?? ''));
  const address = repairMojibake(String(place.formattedAddress ?? ''));

  const existing = await findExistingLead(place, name, address);
  if (existing) {
    const patch: LeadPatch = {};
    const newTags = (options.tags ?? []).filter(
      (t, i, all) => !existing.tags.some((e) => sameTag(e, t)) && all.findIndex((o) => sameTag(o, t)) === i,
    );
    if (newTags.length) patch.tags = [...existing.tags, ...newTags];
    const socials = mergeSocials(existing.socials, place.socials);
    if (Object.keys(socials).length > Object.keys(existing.socials).length) patch.socials = socials;
    const note = options.note ?? '';
    if (note && !existing.notes.includes(note)) patch.notes = appendNote(existing.notes, note);
    if (Object.keys(patch).length) {
      if (options.stage && !existing.stage) patch.stage = options.stage;
      await updateLead(existing.id, patch);
      return { lead: await getLead(existing.id), isNew: false };
    }
    return { lead: existing, isNew: false };
  }

  const email = String(place.email ?? '').trim();
  const website = String(place.websiteUri ?? '');
  const domain = domainOf(website);
  const blocked = await suppressionHit([
    email,
    domain,
    email.includes('@') ? email.slice(email.lastIndexOf('@') + 1) : '',
    normName(name),
    normName(place.event?.organizer ?? ''),
  ]);
  if (blocked) return { lead: null, isNew: false, blocked };

  const stamp = now();
  const row: Row = {
    id: uid(),
    place_id: place.id || null,
    name: name.trim() ? name : place.event ? UNNAMED_EVENT : UNNAMED_BUSINESS,
    address,
    lat: numOrNull(place.location?.latitude),
    lng: numOrNull(place.location?.longitude),
    phone: String(place.nationalPhoneNumber ?? ''),
    website,
    domain,
    rating: numOrNull(place.rating),
    review_count: place.source === 'google' ? (numOrNull(place.userRatingCount) ?? 0) : null,
    price_level: String(place.priceLevel ?? ''),
    types: JSON.stringify(Array.isArray(place.types) ? place.types : []),
    maps_url: String(place.googleMapsUri ?? ''),
    industry: options.industry ?? '',
    distance_km: numOrNull(options.distanceKm),
    stage: options.stage || (openedRecently(place.startDate) ? 'new' : null),
    status: 'new',
    score: 0,
    tags: JSON.stringify(options.tags ?? []),
    email,
    contact_name: options.contactName ?? '',
    contact_source: contactSourceOf(place, email),
    notes: options.note ?? '',
    created_at: stamp,
    updated_at: stamp,
    socials: JSON.stringify(mergeSocials({}, place.socials)),
    event: place.event ? JSON.stringify(place.event) : null,
  };
  const handle = await db();
  try {
    await handle.execute(
      INSERT_SQL,
      INSERT_COLUMNS.map((c) => row[c] as SqlValue),
    );
  } catch (e) {
    // The same find stored by an overlapping call meanwhile: merge into that lead instead of failing.
    // (place_id is the one UNIQUE column of leads.)
    if (!retried && place.id && kindOf(e) === 'unique') {
      return upsertFromPlace(place, options, true);
    }
    throw e;
  }
  // A find without a name never enters the name-and-address key (see nameKey).
  if (held) remember(held, String(row.id), name, address, row.phone);
  return { lead: rowToLead({ ...row, shows: '[]' }), isNew: true };
}

// ---- Closing event leads ----

const SHORT_DATE: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', year: 'numeric' };
export const shortDate = (d: Date) => d.toLocaleDateString('en-US', SHORT_DATE);

/** A ten-character date at noon local time, anything else as a date-time; null when unreadable. */
export function readEventDate(value: unknown): Date | null {
  const s = String(value ?? '');
  if (!s) return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s);
  const d = m && s.length === 10 ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12) : new Date(s);
  return Number.isNaN(d.getTime()) ? null : d;
}

async function closeLead(id: string, notes: string, line: string): Promise<void> {
  await rejectPendingDrafts(id, { why: `Withdrawn: ${line}` });
  await updateLead(id, { status: 'closed', notes: withNoteLine(notes, line) });
}

const OPEN_IN = `status IN (${OPEN_EVENT_STATUSES.map((_, i) => `$${i + 1}`).join(', ')})`;

/** Closes the open event leads whose event ended before today; the answer is how many. */
export async function closePastEvents(): Promise<number> {
  const handle = await db();
  const rows = await handle.select<Row>(
    `SELECT id, event, notes FROM leads WHERE event IS NOT NULL AND event <> '' AND event <> 'null' AND ${OPEN_IN}`,
    [...OPEN_EVENT_STATUSES],
  );
  const today = localMidnight();
  const todayText = shortDate(today);
  let closed = 0;
  for (const r of rows) {
    const event = json<Record<string, unknown> | null>(r.event, null, isRecord);
    const when = event ? (event.end || event.start) : null;
    if (!when) continue;
    const read = readEventDate(when);
    if (!read) continue;
    const day = localMidnight(read);
    if (day.getTime() >= today.getTime()) continue;
    let line = `Closed on ${todayText}: the event (${shortDate(day)}) has passed.`;
    if (event?.recurring === true) line += " It runs every year, so next year's edition may be worth pitching.";
    await closeLead(String(r.id), text(r.notes), line);
    closed += 1;
  }
  return closed;
}

/** Closes the open event leads listed as shows of a venue lead that was closed; the answer is how many. */
export async function closeEventsOfClosedVenues(): Promise<number> {
  const handle = await db();
  const venues = await handle.select<Row>(
    "SELECT id, name, shows FROM leads WHERE status = 'closed' AND shows IS NOT NULL AND shows <> '' AND shows <> '[]'",
  );
  const todayText = shortDate(localMidnight());
  let closed = 0;
  for (const venue of venues) {
    const shows = json<{ leadId?: unknown }[]>(venue.shows, [], isList);
    for (const show of shows) {
      if (!show || typeof show.leadId !== 'string') continue;
      const rows = await handle.select<Row>('SELECT id, status, notes FROM leads WHERE id = $1', [show.leadId]);
      const lead = rows[0];
      if (!lead || !OPEN_EVENT_STATUSES.includes(text(lead.status))) continue;
      const line = `Closed on ${todayText}: the venue, ${text(venue.name)}, is closed (they passed on the venue pitch).`;
      await closeLead(String(lead.id), text(lead.notes), line);
      closed += 1;
    }
  }
  return closed;
}

