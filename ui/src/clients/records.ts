// Clients, projects, services and the project timeline: the one place that reads and writes them.

import { activityWrite, logActivity } from '../store/activity';
import { numberColumn, textColumn as text } from '../store/columns';
import { GENRES } from '../leads/catalogs';
import type { ProjectMove } from '../leads/eventMove';
import { addProjectExperience } from '../mail';
import { db, now, transaction, uid, type SqlValue, type Write } from '../store';
import { all, insert, insertWrite, one, type Row } from './rows';

export const PROJECT_STATUSES = [
  'inquiry',
  'proposal',
  'booked',
  'scheduled',
  'shot',
  'editing',
  'delivered',
  'complete',
  'lost',
] as const;
export type ProjectStatus = (typeof PROJECT_STATUSES)[number];

export const PROJECT_STATUS_LABELS: Readonly<Record<ProjectStatus, string>> = {
  inquiry: 'Inquiry',
  proposal: 'Proposal sent',
  booked: 'Booked',
  scheduled: 'Scheduled',
  shot: 'Shot',
  editing: 'Editing',
  delivered: 'Delivered',
  complete: 'Complete',
  lost: 'Lost',
};

/** The Clients page's default filter. */
export const OPEN_STAGES: readonly string[] = ['inquiry', 'proposal', 'booked', 'scheduled', 'shot', 'editing', 'delivered'];
export const NOT_BOOKED: readonly string[] = ['inquiry', 'proposal', 'lost'];

/** What a folder above clients does when a project is booked or its invoice paid (galleries make the photo
 * folder, unlock or refresh their pages); it registers when it loads. */
export interface ProjectListener {
  booked?(projectId: string): Promise<unknown>;
  paidInFull?(projectId: string): Promise<unknown>;
  paidInPart?(projectId: string): Promise<unknown>;
}

const listeners: ProjectListener[] = [];

export function listenToProjects(listener: ProjectListener): void {
  listeners.push(listener);
}

export function projectListeners(): readonly ProjectListener[] {
  return listeners;
}
/** Left out of timed automations and lead matching. */
export const CLOSED_STATUSES: readonly string[] = ['lost', 'complete'];
export const BEFORE_DELIVERY: readonly string[] = ['booked', 'scheduled', 'shot', 'editing'];
const FINISHED: readonly string[] = ['delivered', 'complete'];

export interface Client {
  id: string;
  name: string;
  email: string;
  phone: string;
  company: string;
  address: string;
  notes: string;
  leadId: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface Project {
  id: string;
  clientId: string;
  leadId: string | null;
  title: string;
  genre: string;
  status: string;
  shootStart: string | null;
  shootEnd: string | null;
  location: string;
  notes: string;
  slug: string;
  portalUrl: string;
  createdAt: string;
  updatedAt: string;
}

export interface ProjectLine extends Project {
  clientName: string;
  clientEmail: string;
  clash: string;
}

export interface Service {
  id: string;
  kind: string;
  name: string;
  description: string;
  deliverables: string;
  priceCents: number;
  hours: number | null;
  genre: string;
  contractId: string | null;
  sessionTypeId: string | null;
  active: boolean;
  sort: number;
}

export interface Activity {
  id: string;
  projectId: string;
  at: string;
  kind: string;
  text: string;
}

const orNull = (v: unknown) => (v === null || v === undefined ? null : String(v));

export function rowToClient(r: Row): Client {
  return {
    id: text(r.id),
    name: text(r.name),
    email: text(r.email),
    phone: text(r.phone),
    company: text(r.company),
    address: text(r.address),
    notes: text(r.notes),
    leadId: orNull(r.lead_id),
    createdAt: text(r.created_at),
    updatedAt: text(r.updated_at),
  };
}

export function rowToProject(r: Row): Project {
  return {
    id: text(r.id),
    clientId: text(r.client_id),
    leadId: orNull(r.lead_id),
    title: text(r.title),
    genre: text(r.genre),
    status: text(r.status, 'inquiry'),
    shootStart: orNull(r.shoot_start),
    shootEnd: orNull(r.shoot_end),
    location: text(r.location),
    notes: text(r.notes),
    slug: text(r.slug),
    portalUrl: text(r.portal_url),
    createdAt: text(r.created_at),
    updatedAt: text(r.updated_at),
  };
}

export function rowToService(r: Row): Service {
  return {
    id: text(r.id),
    kind: text(r.kind, 'package'),
    name: text(r.name),
    description: text(r.description),
    deliverables: text(r.deliverables),
    priceCents: numberColumn(r.price_cents) ?? 0,
    hours: numberColumn(r.hours),
    genre: text(r.genre),
    contractId: orNull(r.contract_id),
    sessionTypeId: orNull(r.session_type_id),
    active: r.active === null || r.active === undefined ? true : Number(r.active) === 1,
    sort: numberColumn(r.sort) ?? 0,
  };
}

const rowToActivity = (r: Row): Activity => ({
  id: text(r.id),
  projectId: text(r.project_id),
  at: text(r.at),
  kind: text(r.kind),
  text: text(r.text),
});

// Table and field names are the program's own; the check keeps a stray one from becoming SQL.
const TABLE_NAME = /^[a-z][a-z0-9_]*$/;
const FIELD_NAME = /^[a-z][A-Za-z0-9]*$/;

const columnOf = (field: string) => field.replace(/[A-Z]/g, (c) => '_' + c.toLowerCase());

function columnValue(v: unknown): SqlValue {
  if (typeof v === 'boolean') return v ? 1 : 0;
  if (v !== null && typeof v === 'object') return JSON.stringify(v);
  return v as SqlValue;
}

/**
 * One UPDATE of the row `id`: each present field becomes column = value (camelCase to snake_case,
 * booleans as 1 and 0, objects and lists as JSON), then updated_at when `touch`. Nothing to set runs nothing.
 */
export async function patch(table: string, id: string, fields: Readonly<Record<string, unknown>>, touch = true): Promise<void> {
  const write = patchWrite(table, id, fields, touch);
  if (write) await (await db()).execute(write.sql, write.values);
}

/** Writes the fields unless the row meets the condition (SQL on its columns); true when the row was written. */
export async function patchUnless(table: string, id: string, fields: Readonly<Record<string, unknown>>, touch: boolean, unless: string): Promise<boolean> {
  const write = patchWrite(table, id, fields, touch, unless);
  if (!write) return true;
  const { rowsAffected } = await (await db()).execute(write.sql, write.values);
  return rowsAffected > 0;
}

/** The same UPDATE as a write of a transaction (skipped where the row meets `unless`); null when there is nothing to set. */
export function patchWrite(table: string, id: string, fields: Readonly<Record<string, unknown>>, touch = true, unless = ''): Write | null {
  if (!TABLE_NAME.test(table)) throw new Error(`Not a table name: ${table}`);
  const sets: string[] = [];
  const values: SqlValue[] = [];
  for (const key of Object.keys(fields ?? {})) {
    const value = fields[key];
    if (value === undefined) continue;
    if (!FIELD_NAME.test(key)) throw new Error(`Not a field name: ${key}`);
    values.push(columnValue(value));
    sets.push(`${columnOf(key)} = $${values.length}`);
  }
  if (touch) {
    values.push(now());
    sets.push(`updated_at = $${values.length}`);
  }
  if (!sets.length) return null;
  values.push(id);
  const guard = unless ? ` AND NOT (${unless})` : '';
  return { sql: `UPDATE ${table} SET ${sets.join(', ')} WHERE id = $${values.length}${guard}`, values };
}

export interface NewClient {
  name: string;
  email?: string;
  phone?: string;
  company?: string;
  address?: string;
  notes?: string;
  leadId?: string | null;
}

export async function createClient(c: NewClient): Promise<Client> {
  const { client, writes } = newClient(c);
  await transaction(await db(), writes);
  return client;
}

/** A new client and the writes that store it, for a transaction of several records. */
export function newClient(c: NewClient): { client: Client; writes: Write[] } {
  const at = now();
  const row = {
    id: uid(),
    name: c.name,
    email: c.email ?? '',
    phone: c.phone ?? '',
    company: c.company ?? '',
    address: c.address ?? '',
    notes: c.notes ?? '',
    lead_id: c.leadId ?? null,
    created_at: at,
    updated_at: at,
  };
  return { client: rowToClient(row), writes: [insertWrite('clients', row)] };
}

export function getClient(id: string): Promise<Client | null> {
  return one('SELECT * FROM clients WHERE id = $1', [id], rowToClient);
}

export async function findClientByEmail(email: string | null | undefined): Promise<Client | null> {
  const wanted = (email ?? '').trim();
  if (!wanted) return null;
  return one(
    'SELECT * FROM clients WHERE lower(email) = lower($1) ORDER BY created_at ASC, rowid ASC LIMIT 1',
    [wanted],
    rowToClient,
  );
}

export function updateClient(id: string, fields: Partial<Omit<Client, 'id' | 'createdAt' | 'updatedAt'>>): Promise<void> {
  return patch('clients', id, fields);
}

export interface NewProject {
  clientId: string;
  leadId?: string | null;
  title: string;
  genre?: string;
  status?: string;
  shootStart?: string | null;
  shootEnd?: string | null;
  location?: string;
  notes?: string;
}

export async function createProject(p: NewProject): Promise<Project> {
  const { project, writes } = newProject(p);
  await transaction(await db(), writes);
  return project;
}

/** A new project with its first activity line, and the writes that store them. */
export function newProject(p: NewProject): { project: Project; writes: Write[] } {
  const at = now();
  const row = {
    id: uid(),
    client_id: p.clientId,
    lead_id: p.leadId ?? null,
    title: p.title,
    genre: p.genre ?? '',
    status: p.status || 'inquiry',
    shoot_start: p.shootStart ?? null,
    shoot_end: p.shootEnd ?? null,
    location: p.location ?? '',
    notes: p.notes ?? '',
    slug: uid(20),
    portal_url: '',
    created_at: at,
    updated_at: at,
  };
  return { project: rowToProject(row), writes: [insertWrite('projects', row), activityWrite(row.id, 'created', 'Project created.')] };
}

export function getProject(id: string): Promise<Project | null> {
  return one('SELECT * FROM projects WHERE id = $1', [id], rowToProject);
}

export type ProjectFields = Partial<Omit<Project, 'id' | 'createdAt' | 'updatedAt'>>;

/** The project's change and, for a move, its line, as writes of a transaction (the move's other effects are not in them). */
export function projectWrites(old: Project | null, id: string, fields: ProjectFields): Write[] {
  const change = patchWrite('projects', id, fields);
  const moved = fields.status !== undefined && old && fields.status !== old.status;
  return [...(change ? [change] : []), ...(moved ? [activityWrite(id, 'status', `Moved to ${fields.status}.`)] : [])];
}

/** Writes the fields; a status move is logged and may add an experience entry and make the photo folder. */
export async function updateProject(id: string, fields: ProjectFields): Promise<void> {
  const old = await getProject(id);
  await transaction(await db(), projectWrites(old, id, fields));
  const status = fields.status;
  if (status === undefined || !old || status === old.status) return;
  if (FINISHED.includes(status) && !FINISHED.includes(old.status)) {
    try {
      const client = await getClient(old.clientId).catch(() => null);
      const after = { ...old, ...fields };
      await addProjectExperience({
        genre: after.genre,
        location: after.location,
        company: client?.company ?? '',
        when: old.shootStart,
      });
    } catch {
      // The experience list is a convenience; the move itself stands.
    }
  }
  if (NOT_BOOKED.includes(old.status) && !NOT_BOOKED.includes(status)) {
    try {
      for (const l of listeners) await l.booked?.(id);
    } catch (e) {
      console.warn('The project folder was not made:', e);
    }
  }
}

/** Every project with its client and newest clash, by shoot date (else creation time), newest first. */
export async function listProjects(): Promise<ProjectLine[]> {
  const handle = await db();
  const found = await handle.select<Row>(
    `SELECT p.*, COALESCE(c.name, '') AS client_name, COALESCE(c.email, '') AS client_email,
            COALESCE((SELECT a.text FROM activity a
                       WHERE a.project_id = p.id AND a.kind = 'clash'
                       ORDER BY a.at DESC LIMIT 1), '') AS clash
       FROM projects p
       LEFT JOIN clients c ON c.id = p.client_id
      ORDER BY COALESCE(NULLIF(p.shoot_start, ''), p.created_at) DESC, p.created_at DESC`,
  );
  return found.map((r) => ({
    ...rowToProject(r),
    clientName: text(r.client_name),
    clientEmail: text(r.client_email),
    clash: text(r.clash),
  }));
}

// Child rows first, the project last. The client, the brief, price quotes, sent or failed mail and
// published pages stay.
const DELETE_PROJECT = [
  'DELETE FROM installments WHERE invoice_id IN (SELECT id FROM invoices WHERE project_id = $1)',
  'DELETE FROM invoices WHERE project_id = $1',
  'DELETE FROM signatures WHERE proposal_id IN (SELECT id FROM proposals WHERE project_id = $1)',
  'DELETE FROM proposals WHERE project_id = $1',
  'DELETE FROM gallery_photos WHERE gallery_id IN (SELECT id FROM galleries WHERE project_id = $1)',
  'DELETE FROM galleries WHERE project_id = $1',
  'DELETE FROM bookings WHERE project_id = $1',
  "DELETE FROM outbox WHERE project_id = $1 AND status = 'pending'",
  'DELETE FROM activity WHERE project_id = $1',
  'DELETE FROM projects WHERE id = $1',
];

/** Removes the project and what hangs on it, all in one transaction: every deletion or none. */
export async function deleteProject(id: string): Promise<void> {
  await transaction(
    await db(),
    DELETE_PROJECT.map((sql) => ({ sql, values: [id] })),
  );
}


/** The activity line as a write of a transaction. */
/** Moves a moved event lead's open projects and their shoot bookings; true when it had any. */
export async function moveLeadProjects(leadId: string, to: ProjectMove): Promise<boolean> {
  const handle = await db();
  const rows = await handle.select<{ id: string; shoot_start: string | null; shoot_end: string | null }>(
    'SELECT id, shoot_start, shoot_end FROM projects WHERE lead_id = $1 AND status NOT IN ($2, $3) ORDER BY created_at',
    [leadId, ...CLOSED_STATUSES],
  );
  if (!rows.length) return false;
  const { moveShootBooking } = await import('../schedule');
  for (const p of rows) {
    await updateProject(p.id, { shootStart: to.start, shootEnd: to.end, location: to.location });
    await logActivity(p.id, 'moved', to.note);
    try {
      await moveShootBooking(p.id, p.shoot_start, p.shoot_end);
    } catch (e) {
      console.warn('The shoot booking stays where it was:', e);
    }
  }
  return true;
}

export { activityWrite, logActivity };

export function activityFor(projectId: string): Promise<Activity[]> {
  return all('SELECT * FROM activity WHERE project_id = $1 ORDER BY at DESC, rowid DESC LIMIT 200', [projectId], rowToActivity);
}

/** Packages before add-ons, then by their order and age; inactive ones only when `all`. */
export function listServices(everyOne = false): Promise<Service[]> {
  return all(
    'SELECT * FROM services WHERE $1 = 1 OR active = 1 ORDER BY kind DESC, sort ASC, created_at ASC, rowid ASC',
    [everyOne ? 1 : 0],
    rowToService,
  );
}

export type ServiceFields = Partial<Omit<Service, 'id'>> & { id?: string | null };

export async function saveService(service: ServiceFields): Promise<string> {
  const { id, ...fields } = service;
  if (id) {
    await patch('services', id, fields, false);
    return id;
  }
  const newId = uid();
  await insert('services', {
    id: newId,
    kind: fields.kind || 'package',
    name: fields.name ?? '',
    description: fields.description ?? '',
    deliverables: fields.deliverables ?? '',
    price_cents: fields.priceCents ?? 0,
    hours: fields.hours ?? null,
    genre: fields.genre ?? '',
    contract_id: fields.contractId ?? null,
    session_type_id: fields.sessionTypeId ?? null,
    active: 1,
    sort: fields.sort ?? 0,
    created_at: now(),
  });
  return newId;
}

export async function deleteService(id: string): Promise<void> {
  const handle = await db();
  await handle.execute('DELETE FROM services WHERE id = $1', [id]);
}

// First match wins; the patterns are plain substrings, so "view" also matches "review".
const GENRE_RULES: readonly [readonly string[], string][] = [
  [['nightlife', 'club', 'rave'], 'nightlife'],
  [['music', 'concert', 'festival'], 'concerts'],
  [['fashion', 'model', 'runway'], 'fashion'],
  [['convention', 'cosplay', 'anime', 'comic'], 'cosplay'],
  [['race', 'sport'], 'sports'],
  [['gala', 'conference', 'corporate', 'popup', 'pop-up', 'launch', 'fair'], 'events'],
  [['real estate', 'interior', 'hotel', 'rental', 'hospitality', 'resort', 'ranch', 'view'], 'realestate'],
  [['restaurant', 'cafe', 'bar', 'food', 'drink', 'brew', 'bakery'], 'food'],
  [['tourism', 'park', 'outdoor', 'land trust', 'publication'], 'landscape'],
  [['portrait', 'headshot', 'salon', 'spa', 'studio', 'wellness', 'professional'], 'portraits'],
  [['boutique', 'maker', 'product', 'brand', 'retail'], 'brands'],
];

/** The genre a lead's industry and event type suggest, or empty. */
export function genreForLead(industry: string | null | undefined, eventType?: string | null): string {
  const hay = `${eventType ?? ''} ${industry ?? ''}`.toLowerCase();
  const rule = GENRE_RULES.find(([words]) => words.some((w) => hay.includes(w)));
  if (!rule) return '';
  return GENRES.some((g) => g.id === rule[1]) ? rule[1] : '';
}
