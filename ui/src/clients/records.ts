// Clients, projects, services and the project timeline: their changes, lists and removal. The records, their
// reads and the writes of a new client or project sit in the store, where scheduling shares them.

import { activityWrite, logActivity } from '../store/activity';
import { textColumn as text } from '../store/columns';
import { GENRES } from '../leads/catalogs';
import type { ProjectMove } from '../leads/eventMove';
import { addProjectExperience } from '../mail';
import { db, transaction, type Write } from '../store';
import {
  getClient,
  getProject,
  newClient,
  newProject,
  projectWrite,
  rowToProject,
  type Client,
  type NewClient,
  type NewProject,
  type Project,
  type ProjectFields,
} from '../store/records';
import { all, type Row } from '../store/rows';

// This folder and the ones above take the shared records and the patch helpers from here.
export * from '../store/records';
export { patch, patchUnless, patchWrite } from '../store/patch';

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

export interface ProjectLine extends Project {
  clientName: string;
  clientEmail: string;
  clash: string;
}

export interface Activity {
  id: string;
  projectId: string;
  at: string;
  kind: string;
  text: string;
}

const rowToActivity = (r: Row): Activity => ({
  id: text(r.id),
  projectId: text(r.project_id),
  at: text(r.at),
  kind: text(r.kind),
  text: text(r.text),
});

export async function createClient(c: NewClient): Promise<Client> {
  const { client, writes } = newClient(c);
  await transaction(await db(), writes);
  return client;
}

export async function createProject(p: NewProject): Promise<Project> {
  const { project, writes } = newProject(p);
  await transaction(await db(), writes);
  return project;
}

/** The project's change and, for a move, its line, as writes of a transaction (the move's other effects are not in them). */
export function projectWrites(old: Project | null, id: string, fields: ProjectFields): Write[] {
  const change = projectWrite(id, fields);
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
