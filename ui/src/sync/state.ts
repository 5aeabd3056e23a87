// The engine's shared ground: the pass's context and answer, its stored state, and small readers.
import type { Db, SqlValue } from '../store/db';
import type { SyncedTable } from './tables';
import { lit } from './triggers';


export interface FolderClient {
  /** The folder as the native side takes it; the database reads entry files from it by this name. */
  readonly root: string;
  list(dir: string): Promise<string[]>;
  read(path: string): Promise<string | null>;
  write(path: string, text: string): Promise<void>;
  remove(path: string): Promise<void>;
}

export interface SyncContext {
  db: Db;
  folder: FolderClient;
  tables: readonly SyncedTable[];
  syncedKeys: readonly string[];
  computerName: string;
  machineKey: string;
  appVersion: string;
  makeId: () => string;
  compactEvery?: number;
  /** Settings values no one chose (key, stored text): seeded, they lose every tie. */
  unchosen?: readonly (readonly [string, string])[];
  /** Rows the program adds by fixed ids: one missing when this computer first seeds was deleted here. */
  builtIns?: readonly { table: string; ids: readonly string[] }[];
  /** Device ids whose files this computer ignores. */
  ignore?: readonly string[];
}

export interface SyncEntry {
  t: string;
  pk: string;
  ts: string;
  dev: string;
  /** The version's restore generation, left out at 0 (see NEWER in triggers.ts). */
  g?: number;
  row: Record<string, unknown> | null;
}

export interface OtherComputer {
  id: string;
  name: string;
  seen: string;
  /** When that computer first synced, by its own clock; '' from a program that didn't say. */
  joined: string;
  /** Its machine key ('' from a program that didn't say): a later device of the same key replaced it. */
  key: string;
  /** When sync was turned off there; '' while it takes part. */
  off: string;
}

export interface SyncResult {
  exported: number;
  applied: number;
  skipped: number;
  failed: number;
  firstError: string;
  device: string;
  /** When this computer first synced through the folder. */
  joined: string;
  others: OtherComputer[];
}

export const EPOCH = '1970-01-01T00:00:00.000Z';
export const SEG = /^seg-(\d+)\.json$/;
export const CHUNK = 400;

export const segName = (n: number) => `seg-${String(n).padStart(8, '0')}.json`;

export async function getState(db: Db, k: string): Promise<string | null> {
  const rows = await db.select<{ v: string }>('SELECT v FROM _sync_state WHERE k = $1', [k]);
  return rows.length ? rows[0].v : null;
}
export async function setState(db: Db, k: string, v: string | number): Promise<void> {
  await db.execute('INSERT INTO _sync_state (k, v) VALUES ($1, $2) ON CONFLICT(k) DO UPDATE SET v = excluded.v', [
    k,
    String(v),
  ]);
}

/** The engine's state as this pass read it at its start, kept in step with what it writes since. */
export class PassState {
  constructor(
    readonly db: Db,
    private readonly values: Map<string, string>,
  ) {}
  get(k: string): string | null {
    return this.values.get(k) ?? null;
  }
  async set(k: string, v: string | number): Promise<void> {
    await setState(this.db, k, v);
    this.values.set(k, String(v));
  }
  /** What the database holds after writes made without set(). */
  noted(entries: [string, string | number][], clearFirst = false): void {
    if (clearFirst) for (const k of [...this.values.keys()]) if (k !== 'triggers') this.values.delete(k);
    for (const [k, v] of entries) this.values.set(k, String(v));
  }
}

export const num = (v: string | null, fallback: number) => {
  const n = v === null ? NaN : Number(v);
  return Number.isInteger(n) ? n : fallback;
};

export function parseJson(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}
export const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

export const settingsFilter = (ctx: SyncContext, t: SyncedTable, col: string) =>
  t.name === 'settings' ? ` AND ${col} IN (${ctx.syncedKeys.map(lit).join(', ')})` : '';

export type { SqlValue };
