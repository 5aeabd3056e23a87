// Clients, projects and services as records: their reads and every write to their tables (a project's removal with
// what hangs on it sits in clients/records.ts); scheduling and clients share them.

import { activityWrite } from './activity';
import { numberColumn, textColumn as text } from './columns';
import { db, now, uid, type Write } from './db';
import { patch, patchWrite } from './patch';
import { all, insert, insertWrite, one, type Row } from './rows';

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

export interface NewClient {
  name: string;
  email?: string;
  phone?: string;
  company?: string;
  address?: string;
  notes?: string;
  leadId?: string | null;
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

export type ClientFields = Partial<Omit<Client, 'id' | 'createdAt' | 'updatedAt'>>;

/** The client's change as a write of a transaction (its updated_at too); null when there is nothing to set. */
export function clientWrite(id: string, fields: ClientFields): Write | null {
  return patchWrite('clients', id, fields);
}

export function updateClient(id: string, fields: ClientFields): Promise<void> {
  return patch('clients', id, fields);
}

/** The project's change as a write of a transaction (its updated_at too); null when there is nothing to set. */
export function projectWrite(id: string, fields: ProjectFields): Write | null {
  return patchWrite('projects', id, fields);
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

/** Packages before add-ons, then by their order and age; inactive ones only when `all`. */
export function listServices(everyOne = false): Promise<Service[]> {
  return all(
    'SELECT * FROM services WHERE $1 = 1 OR active = 1 ORDER BY kind DESC, sort ASC, created_at ASC, rowid ASC',
    [everyOne ? 1 : 0],
    rowToService,
  );
}
