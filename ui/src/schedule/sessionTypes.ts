// Session types: what a client can book. Rows are never deleted, only made inactive, so old bookings
// keep their type.

import { db, now, uid, type SqlValue } from '../store';

/** Window event (no payload) after a session type is added, changed, removed or made public. */
export const SESSION_TYPES_CHANGED = 'studio:session-types-changed';

export type SessionKind = 'shoot' | 'meeting';

export interface SessionType {
  id: string;
  name: string;
  slug: string;
  durationMin: number;
  bufferMin: number;
  location: string;
  description: string;
  public: boolean;
  active: boolean;
  kind: SessionKind;
  createdAt: string;
}

/** What a caller may give when saving; an existing `id` updates only the fields given. */
export type SessionTypeInput = Partial<Omit<SessionType, 'slug' | 'createdAt'>> & { name?: string };

interface SessionTypeRow {
  id: string;
  name: string;
  slug: string;
  duration_min: number | null;
  buffer_min: number | null;
  location: string | null;
  description: string | null;
  public: number | null;
  active: number | null;
  kind: string | null;
  created_at: string;
}

export function rowToSessionType(r: SessionTypeRow): SessionType {
  return {
    id: r.id,
    name: r.name ?? '',
    slug: r.slug ?? '',
    durationMin: r.duration_min ?? 60,
    bufferMin: r.buffer_min ?? 0,
    location: r.location ?? '',
    description: r.description ?? '',
    public: !!r.public,
    active: !!r.active,
    kind: r.kind === 'shoot' ? 'shoot' : 'meeting',
    createdAt: r.created_at ?? '',
  };
}

/** The booking page's folder name: the name made plain, then "-" and four random characters. */
export function sessionSlug(name: string): string {
  const base =
    name
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '-')
      .replace(/^-+|-+$/g, '')
      .slice(0, 32) || 'session';
  return `${base}-${uid(4)}`;
}

function changed(): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(SESSION_TYPES_CHANGED));
}

/** Active session types in creation order; every one when `all`. */
export async function listSessionTypes(all = false): Promise<SessionType[]> {
  const handle = await db();
  const rows = await handle.select<SessionTypeRow>(
    `SELECT * FROM session_types ${all ? '' : 'WHERE active = 1'} ORDER BY created_at, rowid`,
  );
  return rows.map(rowToSessionType);
}

export async function getSessionType(id: string): Promise<SessionType | null> {
  const handle = await db();
  const rows = await handle.select<SessionTypeRow>('SELECT * FROM session_types WHERE id = $1', [id]);
  return rows.length ? rowToSessionType(rows[0]) : null;
}

const COLUMNS: [keyof SessionTypeInput, string][] = [
  ['name', 'name'],
  ['durationMin', 'duration_min'],
  ['bufferMin', 'buffer_min'],
  ['location', 'location'],
  ['description', 'description'],
  ['public', 'public'],
  ['active', 'active'],
  ['kind', 'kind'],
];

const minutes = (v: unknown, fallback: number) => {
  const n = Math.round(Number(v));
  return Number.isFinite(n) && n >= 0 ? n : fallback;
};

/** Updates the given fields of an existing type or inserts a new one; answers its id. */
export async function saveSessionType(type: SessionTypeInput): Promise<string> {
  const handle = await db();
  if (type.id) {
    const sets: string[] = [];
    const values: SqlValue[] = [];
    for (const [field, column] of COLUMNS) {
      if (type[field] === undefined) continue;
      let value = type[field] as SqlValue;
      if (field === 'kind') value = type.kind === 'shoot' ? 'shoot' : 'meeting';
      if (field === 'durationMin') value = minutes(value, 60);
      if (field === 'bufferMin') value = minutes(value, 0);
      values.push(value);
      sets.push(`${column} = $${values.length}`);
    }
    const existing = await handle.select<{ id: string }>('SELECT id FROM session_types WHERE id = $1', [type.id]);
    if (existing.length) {
      if (sets.length) {
        values.push(type.id);
        await handle.execute(`UPDATE session_types SET ${sets.join(', ')} WHERE id = $${values.length}`, values);
      }
      changed();
      return type.id;
    }
  }
  const id = type.id || uid();
  const name = (type.name ?? '').trim();
  await handle.execute(
    `INSERT INTO session_types (id, name, slug, duration_min, buffer_min, location, description, public, active, created_at, kind)
     VALUES ($1, $2, $3, $4, $5, $6, $7, $8, 1, $9, $10)`,
    [
      id,
      name,
      sessionSlug(name),
      minutes(type.durationMin, 60),
      minutes(type.bufferMin, 30),
      type.location ?? '',
      type.description ?? '',
      type.public ? 1 : 0,
      now(),
      type.kind === 'shoot' ? 'shoot' : 'meeting',
    ],
  );
  changed();
  return id;
}

/** Takes the type off every list (the row stays for the bookings that name it). */
export async function deleteSessionType(id: string): Promise<void> {
  const handle = await db();
  await handle.execute('UPDATE session_types SET active = 0 WHERE id = $1', [id]);
  changed();
}
