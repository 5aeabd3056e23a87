// One sync pass: record, export, snapshot, and apply what the other computers wrote into the shared folder.
import type { Db, SqlValue } from '../store/db';
import { failureText, holdingRolledBack, now } from '../store/db';
import { kindOf } from '../shell/errors';
import { UNCHOSEN_AT, type SyncedTable } from './tables';
import { ENGINE_SCRIPT, ensureSyncTriggers, inboxView, lit, q, tableColumns } from './triggers';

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
}

export interface SyncEntry {
  t: string;
  pk: string;
  ts: string;
  dev: string;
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

const EPOCH = '1970-01-01T00:00:00.000Z';
const SEG = /^seg-(\d+)\.json$/;
const CHUNK = 400;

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
class PassState {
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

const num = (v: string | null, fallback: number) => {
  const n = v === null ? NaN : Number(v);
  return Number.isInteger(n) ? n : fallback;
};

function parseJson(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}
const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

// ---- files of entries ----

/** A file of entries as loaded into the connection's temporary table: its number and its entries' tables. */
interface LoadedFile {
  n: number;
  /** The entries this computer takes as runs of one table, in order, none longer than a batch. */
  runs: { t: string; lo: number; hi: number; count: number }[];
  /** Entries of the wrong shape or for a table or setting that isn't synced. */
  others: number;
}

// The entries are read and parsed on the native side a piece at a time straight into a temporary table,
// so a file of 100,000 rows never travels through the page nor sits whole in memory; ok marks the
// entries an apply takes.
const loadSql = (ctx: SyncContext) => {
  const tables = ctx.tables.map((t) => lit(t.name)).join(', ');
  const keys = ctx.syncedKeys.map(lit).join(', ') || 'NULL';
  return (
    'CREATE TEMP TABLE IF NOT EXISTS _sync_in (i INTEGER PRIMARY KEY, ok INTEGER NOT NULL, t TEXT, n, pk TEXT, ts TEXT, dev TEXT, row TEXT);\n' +
    'DELETE FROM temp._sync_in;\n' +
    'INSERT INTO temp._sync_in (i, ok, t, n, pk, ts, dev, row) SELECT i, ' +
    `ifnull(i >= 0 AND bad = 0 AND t IN (${tables}) AND pk IS NOT NULL AND ts IS NOT NULL AND dev IS NOT NULL AND (t <> 'settings' OR pk IN (${keys})), 0), ` +
    't, n, pk, ts, dev, row ' +
    'FROM sync_entries($1, $2)'
  );
};


/**
 * Puts a file of entries ({v, dev, n, entries}) into the temporary table; false when it is missing, isn't
 * one or can't be read (it may still be arriving). A failure that isn't the file's fails the pass: taken
 * as a missing file, the pass would report success having skipped that computer.
 */
async function loadEntryRows(ctx: SyncContext, path: string): Promise<boolean> {
  try {
    await ctx.db.execute(loadSql(ctx), [ctx.folder.root, path]);
    return true;
  } catch (err) {
    // Only a failure of the file itself; anything else (the database, the bridge) is not the file's.
    const kind = kindOf(err);
    if (kind !== 'not_sync_file' && kind !== 'unreadable') throw err;
    return false;
  }
}

/** Loads a file of entries; null when it is missing, isn't one or can't be read. */
async function loadEntryFile(ctx: SyncContext, path: string, loaded?: () => Promise<void>): Promise<LoadedFile | null> {
  if (!(await loadEntryRows(ctx, path))) return null;
  if (loaded) await loaded();
  // The file's number, the count of entries not taken, and the span and tables of the ones taken, in one
  // walk. Entries of one table with none left out between them (a file as the others write them) are cut
  // into batches straight from their span.
  const taken = 'ok AND t IS NOT NULL';
  const [head] = await ctx.db.select<{ n: number | null; total: number; taken: number; lo: number | null; hi: number | null; t0: string | null; t1: string | null }>(
    `SELECT (SELECT n FROM temp._sync_in WHERE i = -1) AS n, count(*) AS total, count(CASE WHEN ${taken} THEN 1 END) AS taken, ` +
      `min(CASE WHEN ${taken} THEN i END) AS lo, max(CASE WHEN ${taken} THEN i END) AS hi, ` +
      `min(CASE WHEN ${taken} THEN t END) AS t0, max(CASE WHEN ${taken} THEN t END) AS t1 FROM temp._sync_in WHERE i >= 0`,
  );
  if (!head || typeof head.n !== 'number') return null;
  const others = head.total - head.taken;
  if (!head.taken) return { n: head.n, runs: [], others };
  const { lo, hi, t0 } = head as { lo: number; hi: number; t0: string };
  if (t0 === head.t1 && hi - lo + 1 === head.taken) {
    const runs: LoadedFile['runs'] = [];
    for (let at = lo; at <= hi; at += CHUNK) {
      const end = Math.min(at + CHUNK - 1, hi);
      runs.push({ t: t0, lo: at, hi: end, count: end - at + 1 });
    }
    return { n: head.n, runs, others };
  }
  // Otherwise the runs are found in SQL, so a file of 100,000 entries answers a few hundred rows, not every
  // entry: an island is a stretch of one table's entries in file order (the ones not taken don't break it),
  // cut into batches.
  const runs = await ctx.db.select<{ t: string; lo: number; hi: number; count: number }>(
    'WITH x AS (SELECT i, t, row_number() OVER (ORDER BY i) - row_number() OVER (PARTITION BY t ORDER BY i) AS island ' +
      `FROM temp._sync_in WHERE i >= 0 AND ${taken}), ` +
      `y AS (SELECT i, t, island, (row_number() OVER (PARTITION BY t, island ORDER BY i) - 1) / ${CHUNK} AS batch FROM x) ` +
      'SELECT t, min(i) AS lo, max(i) AS hi, count(*) AS count FROM y GROUP BY t, island, batch ORDER BY lo',
  );
  return { n: head.n, runs, others };
}

/** Just the number of a file of entries; a file that can't be read fails the pass. */
async function entryFileNumber(ctx: SyncContext, path: string): Promise<number | null> {
  // Row -1 alone: the native reader then parses only the file's head and checks the rest as it reads it.
  // Read straight from the reader, in one call, with nothing put in the temporary table.
  try {
    const [head] = await ctx.db.select<{ n: number | null }>('SELECT n FROM sync_entries($1, $2) WHERE i = -1', [ctx.folder.root, path]);
    return head && typeof head.n === 'number' ? head.n : null;
  } catch (err) {
    if (kindOf(err) !== 'not_sync_file') throw err;
    return null;
  }
}

// ---- device identity and seeding ----

async function syncDeviceId(ctx: SyncContext, state: PassState): Promise<{ device: string; fresh: boolean }> {
  const device = state.get('device');
  if (device && state.get('machineKey') === ctx.machineKey) return { device, fresh: false };
  const id = ctx.makeId();
  await ctx.db.execute(
    "DELETE FROM _sync_state WHERE k NOT IN ('triggers', 'restored');\nINSERT OR REPLACE INTO _sync_state (k, v) VALUES ('device', $1), ('machineKey', $2)",
    [id, ctx.machineKey],
  );
  const restored = state.get('restored');
  state.noted([['device', id], ['machineKey', ctx.machineKey], ...(restored !== null ? ([['restored', restored]] as [string, string][]) : [])], true);
  return { device: id, fresh: true };
}

const settingsFilter = (ctx: SyncContext, t: SyncedTable, col: string) =>
  t.name === 'settings' ? ` AND ${col} IN (${ctx.syncedKeys.map(lit).join(', ')})` : '';

// A computer that joins a folder others already use loses every seeding tie (its versions take the lowest
// device text). A row holding what no one chose here (a setting at its default, a built-in as it came)
// loses them always: whether the others' folders are in view yet must not decide it.
/** SQL over a row of `t` (bound unchosen values as $3): it holds what no one chose. */
function unchosenRow(t: SyncedTable): string {
  if (t.name === 'settings')
    return `EXISTS (SELECT 1 FROM json_each($3) u WHERE json_extract(u.value, '$.k') = ${q(t.name)}.${q(t.key)} AND json_extract(u.value, '$.v') = ${q(t.name)}.${q('value')})`;
  return t.seed ? `${q(t.name)}.${q(t.seed)} = ${lit(UNCHOSEN_AT)}` : '0';
}
const unchosenJson = (ctx: SyncContext) => JSON.stringify((ctx.unchosen ?? []).map(([k, v]) => ({ k, v })));

async function seedSyncRows(ctx: SyncContext, state: PassState, device: string, joining: boolean): Promise<void> {
  const dev = joining ? '' : device;
  const unchosen = unchosenJson(ctx);
  for (const t of ctx.tables) {
    // The row's own time, in the form versions compare in; a text that isn't a time would outrank every
    // later edit, so it counts as the oldest.
    const seed = t.seed ? `COALESCE(strftime('%Y-%m-%dT%H:%M:%fZ', NULLIF(${q(t.seed)}, '')), ${lit(EPOCH)})` : lit(EPOCH);
    const none = unchosenRow(t);
    await ctx.db.execute(
      `INSERT OR IGNORE INTO _sync_row (tbl, pk, ts, dev, del, echo) SELECT $1, CAST(${q(t.key)} AS TEXT), ${seed}, ` +
        `CASE WHEN ${none} THEN '' ELSE $2 END, 0, 0 FROM ${q(t.name)} WHERE 1${settingsFilter(ctx, t, q(t.key))}`,
      t.name === 'settings' ? [t.name, dev, unchosen] : [t.name, dev],
    );
  }
  await state.set('seeded', '1');
}

/**
 * After a restore every row of the copy is the user's going back: each gets a new version of this
 * computer, later than any it knows, which the snapshot that follows carries to the others. What no one
 * chose keeps its version, and rows the copy doesn't hold keep theirs.
 */
async function restampRestored(ctx: SyncContext, device: string): Promise<void> {
  const unchosen = unchosenJson(ctx);
  // Past every version this database knows, whatever the clock says.
  const [top] = await ctx.db.select<{ ts: string | null }>(
    "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', max(ts), '+0.001 seconds') AS ts FROM _sync_row WHERE julianday(ts) IS NOT NULL",
  );
  const stamp = `max(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ${lit(top?.ts ?? EPOCH)})`;
  await ctx.db.execute(
    'CREATE TEMP TABLE IF NOT EXISTS _sync_restamped (tbl TEXT NOT NULL, pk TEXT NOT NULL, PRIMARY KEY (tbl, pk));\nDELETE FROM temp._sync_restamped;\n' +
      'CREATE TEMP TABLE IF NOT EXISTS _sync_outdone (tbl TEXT NOT NULL, pk TEXT NOT NULL, ts TEXT NOT NULL, PRIMARY KEY (tbl, pk));\nDELETE FROM temp._sync_outdone',
  );
  for (const t of ctx.tables) {
    const which = `FROM ${q(t.name)} WHERE NOT ${unchosenRow(t)}${settingsFilter(ctx, t, q(t.key))}`;
    const values = t.name === 'settings' ? [t.name, device, unchosen] : [t.name, device];
    await ctx.db.execute(
      `INSERT INTO _sync_row (tbl, pk, ts, dev, del, echo) SELECT $1, CAST(${q(t.key)} AS TEXT), ${stamp}, $2, 0, 0 ${which} ` +
        'ON CONFLICT(tbl, pk) DO UPDATE SET ts = excluded.ts, dev = excluded.dev, del = 0;\n' +
        `INSERT OR IGNORE INTO temp._sync_restamped (tbl, pk) SELECT $1, CAST(${q(t.key)} AS TEXT) ${which}`,
      values,
    );
  }
}

// Rows made or removed while the triggers were off become changes, so the next export carries them;
// stamped by the database's clock, as the triggers stamp every other change.
async function catchUp(ctx: SyncContext): Promise<void> {
  const stamp = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";
  for (const t of ctx.tables) {
    const key = `CAST(${q(t.key)} AS TEXT)`;
    await ctx.db.execute(
      `INSERT INTO _sync_changes (tbl, pk, ts) SELECT $1, ${key}, ${stamp} FROM ${q(t.name)} ` +
        `WHERE NOT EXISTS (SELECT 1 FROM _sync_row r WHERE r.tbl = $1 AND r.pk = ${key})${settingsFilter(ctx, t, q(t.key))}`,
      [t.name],
    );
    await ctx.db.execute(
      `INSERT INTO _sync_changes (tbl, pk, ts) SELECT $1, r.pk, ${stamp} FROM _sync_row r WHERE r.tbl = $1 AND r.del = 0 ` +
        `AND NOT EXISTS (SELECT 1 FROM ${q(t.name)} WHERE ${key} = r.pk)`,
      [t.name],
    );
  }
}

// ---- reading rows ----

function withoutLocal(t: SyncedTable, row: Record<string, unknown>): Record<string, unknown> {
  if (!t.local) return row;
  const out = { ...row };
  for (const c of Object.keys(t.local)) delete out[c];
  return out;
}

// ---- export ----

/** The first millisecond after `floor` when `ts` isn't past it already. */
function stampAfter(ts: string, floor: string | null): string {
  const f = floor === null ? NaN : Date.parse(floor);
  if (Number.isNaN(f) || ts > floor!) return ts;
  const next = new Date(f + 1).toISOString();
  return next > ts ? next : ts;
}

/**
 * Exports the changes not yet exported, numbering above `segFloor` (what the own folder holds); `reached`
 * is how far this pass read its own folder back, stored once the export is done.
 */
async function exportSyncChanges(
  ctx: SyncContext,
  state: PassState,
  device: string,
  segFloor: number,
  reached: number,
): Promise<{ exported: number; segN: number }> {
  const db = ctx.db;
  const m = Number((await db.select<{ m: number | null }>('SELECT max(seq) AS m FROM _sync_changes'))[0]?.m ?? 0);
  const e = num(state.get('exported'), 0);
  const segStored = num(state.get('segN'), 0);
  let segN = Math.max(segStored, segFloor);
  if (m <= e) {
    if (reached > segStored) await state.set('segN', reached);
    return { exported: 0, segN };
  }
  const entries: SyncEntry[] = [];
  const byName = new Map(ctx.tables.map((t) => [t.name, t]));
  const groups = await db.select<{ tbl: string; pk: string; ts: string; issued: string | null }>(
    'SELECT c.tbl, c.pk, max(c.ts) AS ts, (SELECT i.ts FROM temp._sync_issued i WHERE i.tbl = c.tbl AND i.pk = c.pk) AS issued ' +
      'FROM _sync_changes c WHERE c.seq > $1 AND c.seq <= $2 GROUP BY c.tbl, c.pk',
    [e, m],
  );
  const perTable = new Map<string, { pk: string; ts: string; issued: string | null }[]>();
  for (const g of groups) {
    if (!byName.has(g.tbl)) continue;
    let list = perTable.get(g.tbl);
    if (!list) perTable.set(g.tbl, (list = []));
    list.push({ pk: g.pk, ts: g.ts, issued: g.issued });
  }
  for (const [name, list] of perTable) {
    const t = byName.get(name)!;
    const key = `CAST(${q(t.key)} AS TEXT)`;
    const rows = await db.select<Record<string, unknown>>(
      `SELECT *, ${key} AS "_sync_pk_" FROM ${q(t.name)} WHERE ${key} IN (SELECT pk FROM _sync_changes WHERE tbl = $1 AND seq > $2 AND seq <= $3)`,
      [name, e, m],
    );
    const current = new Map<string, Record<string, unknown>>();
    for (const r of rows) {
      const pk = String(r._sync_pk_);
      delete r._sync_pk_;
      current.set(pk, withoutLocal(t, r));
    }
    const versions = new Map(
      (
        await db.select<{ pk: string; ts: string; dev: string }>(
          'SELECT pk, ts, dev FROM _sync_row WHERE tbl = $1 AND pk IN (SELECT pk FROM _sync_changes WHERE tbl = $1 AND seq > $2 AND seq <= $3)',
          [name, e, m],
        )
      ).map((v) => [v.pk, v]),
    );
    const stamped: SyncEntry[] = [];
    for (const g of list) {
      // A version never moves backwards: a newer one applied since this change stands.
      const v = versions.get(g.pk);
      if (v && (v.ts > g.ts || (v.ts === g.ts && v.dev > device))) continue;
      // Never a stamp this computer gave the row before with other content (one only its folder still
      // holds, after a restore), or the others would take the new content for what they have.
      stamped.push({ t: name, pk: g.pk, ts: stampAfter(g.ts, g.issued), dev: device, row: current.get(g.pk) ?? null });
    }
    if (stamped.length) {
      await db.execute(
        `INSERT INTO _sync_row (tbl, pk, ts, dev, del, echo) SELECT $1, json_extract(value, '$.pk'), json_extract(value, '$.ts'), $2, json_extract(value, '$.del'), 0 FROM json_each($3) WHERE true ` +
          `ON CONFLICT(tbl, pk) DO UPDATE SET ts = excluded.ts, dev = excluded.dev, del = excluded.del ` +
          `WHERE excluded.ts > _sync_row.ts OR (excluded.ts = _sync_row.ts AND excluded.dev > _sync_row.dev)`,
        [name, device, JSON.stringify(stamped.map((s) => ({ pk: s.pk, ts: s.ts, del: s.row ? 0 : 1 })))],
      );
      entries.push(...stamped);
    }
  }
  // The number taken (or how far this folder was read back), how far the changes went out, then the
  // changes themselves: in that order, in one call.
  let seg: number | null = null;
  if (entries.length) {
    const n = segN + 1;
    await ctx.folder.write(`devices/${device}/${segName(n)}`, JSON.stringify({ v: 1, dev: device, n, entries }));
    seg = segN = n;
  } else if (reached > segStored) {
    seg = reached;
  }
  await db.execute(
    (seg !== null ? "INSERT INTO _sync_state (k, v) VALUES ('segN', $3) ON CONFLICT(k) DO UPDATE SET v = excluded.v;\n" : '') +
      "INSERT INTO _sync_state (k, v) VALUES ('exported', $2) ON CONFLICT(k) DO UPDATE SET v = excluded.v;\n" +
      'DELETE FROM _sync_changes WHERE seq <= $1',
    [m, String(m), String(seg ?? '')],
  );
  state.noted([...(seg !== null ? ([['segN', seg]] as [string, number][]) : []), ['exported', m]]);
  return { exported: entries.length, segN };
}

// ---- snapshot ----

// A row as a JSON object of its synced columns, built by SQLite (a function takes at most so many arguments,
// so a wide table's columns go in a first group and are added to it in more).
function rowJson(alias: string, cols: string[]): string {
  const pair = (c: string) => `${lit(c)}, ${alias}.${q(c)}`;
  const at = (c: string) => `${lit(`$."${c.replace(/"/g, '\\"')}"`)}, ${alias}.${q(c)}`;
  let out = `json_object(${cols.slice(0, 60).map(pair).join(', ')})`;
  for (let i = 60; i < cols.length; i += 60) out = `json_insert(${out}, ${cols.slice(i, i + 60).map(at).join(', ')})`;
  return out;
}

// The native side writes the file as the rows come out of the database, a piece at a time, so neither the
// program nor the page ever holds the whole snapshot.
async function writeSyncSnapshot(ctx: SyncContext, state: PassState, device: string, segN: number): Promise<number> {
  const db = ctx.db;
  const parts: string[] = [];
  for (const t of ctx.tables) {
    const local = new Set(Object.keys(t.local ?? {}));
    const cols = (await tableColumns(db, t.name)).map((c) => c.name).filter((c) => !local.has(c));
    const key = `CAST(t.${q(t.key)} AS TEXT)`;
    const name = lit(t.name);
    parts.push(
      `SELECT ${name} AS t, ${key} AS pk, r.ts AS ts, r.dev AS dev, ${rowJson('t', cols)} AS row FROM ${q(t.name)} t ` +
        `JOIN _sync_row r ON r.tbl = ${name} AND r.pk = ${key} WHERE 1${settingsFilter(ctx, t, `t.${q(t.key)}`)}`,
      `SELECT ${name}, r.pk, r.ts, r.dev, NULL FROM _sync_row r WHERE r.tbl = ${name} AND r.del = 1 ` +
        `AND NOT EXISTS (SELECT 1 FROM ${q(t.name)} WHERE CAST(${q(t.key)} AS TEXT) = r.pk)`,
    );
  }
  // The end mark: the file is put in place only once every row before it was written.
  parts.push('SELECT NULL, NULL, NULL, NULL, NULL');
  await db.execute(
    `SELECT sync_snapshot($1, $2, $3, $4, t, pk, ts, dev, row) FROM (${parts.join(' UNION ALL ')})`,
    [ctx.folder.root, `devices/${device}/snapshot.json`, device, segN],
  );
  await state.set('snapN', segN);
  return segN;
}

// The segments a snapshot took in are removed only after meta.json names that snapshot: a folder never
// holds fewer segments than its meta.json accounts for.
async function removeCompacted(ctx: SyncContext, device: string, segN: number, ownSegs: number[]): Promise<void> {
  for (const s of ownSegs) {
    if (s > segN) continue;
    try {
      await ctx.folder.remove(`devices/${device}/${segName(s)}`);
    } catch {
      // Left for the next snapshot.
    }
  }
}

// ---- applying ----

interface Tally {
  applied: number;
  skipped: number;
  failed: number;
  firstError: string;
}

function validEntry(ctx: SyncContext, tables: Set<string>, e: unknown): e is SyncEntry {
  if (!isObj(e)) return false;
  if (typeof e.t !== 'string' || !tables.has(e.t)) return false;
  if (typeof e.pk !== 'string' || typeof e.ts !== 'string' || typeof e.dev !== 'string') return false;
  if (e.row !== null && !isObj(e.row)) return false;
  if (e.t === 'settings' && !ctx.syncedKeys.includes(e.pk)) return false;
  return true;
}

// An apply leaves a mark per entry until its call empties them, counting them; the marks must never be
// stored, or a later local change of a marked row would go unrecorded: every apply is in a transaction,
// here one of its own that `apply` commits.
function alone(db: Db, apply: (own: Db) => Promise<number>): Promise<number> {
  return holdingRolledBack(db, async (own) => {
    await own.execute('BEGIN IMMEDIATE');
    return apply(own);
  });
}

/** Applies one entry held in the page (a retried one), the row bound as its JSON text; answers 1 when applied. */
function applyHeld(db: Db, e: SyncEntry): Promise<number> {
  return alone(db, async (own) => {
    const { rowsAffected } = await own.execute(
      `INSERT INTO ${q(inboxView(e.t))} (pk, ts, dev, row) VALUES ($1, $2, $3, $4);\nDELETE FROM _sync_marks;\nCOMMIT`,
      [e.pk, e.ts, e.dev, e.row === null ? null : JSON.stringify(e.row)],
    );
    return rowsAffected;
  });
}

/**
 * Applies loaded entries of one table, places lo to hi, in one call; answers how many applied. `begin`
 * opens a transaction first, `commit` ends it after.
 */
async function applyLoadedRange(db: Db, table: string, lo: number, hi: number, begin = false, commit = false): Promise<number> {
  const { rowsAffected } = await db.execute(
    (begin ? 'BEGIN IMMEDIATE;\n' : '') +
      `INSERT INTO ${q(inboxView(table))} (pk, ts, dev, row) SELECT pk, ts, dev, row FROM temp._sync_in ` +
      'WHERE i BETWEEN $1 AND $2 AND ok ORDER BY i;\nDELETE FROM _sync_marks' +
      (commit ? ';\nCOMMIT' : ''),
    [lo, hi],
  );
  return rowsAffected;
}

// Batches applied per transaction: one write to disk for them all, while other changes wait that long.
const GROUP = 10;

/** The step that ends a file once its entries are in: run in the last batches' transaction, `commit` ending it. */
type FileDone = (db: Db, commit: boolean) => Promise<void>;

/**
 * Applies a loaded file in order, then runs `done`; each entry on its own is all or nothing, and failures
 * wait for a later pass. The batches go a group to a transaction, the last with `done`; a group that fails
 * in any way is undone and goes again batch by batch, each its own transaction, and then `done`.
 */
async function applyLoaded(ctx: SyncContext, file: LoadedFile, tally: Tally, done: FileDone): Promise<void> {
  tally.skipped += file.others;
  if (!file.runs.length) return done(ctx.db, false);
  for (let from = 0; from < file.runs.length; from += GROUP) {
    const group = file.runs.slice(from, from + GROUP);
    const last = from + GROUP >= file.runs.length;
    const counted = { applied: 0, skipped: 0 };
    const ok = await holdingRolledBack(ctx.db, async (own) => {
      for (let k = 0; k < group.length; k++) {
        const run = group[k];
        const applied = await applyLoadedRange(own, run.t, run.lo, run.hi, k === 0, !last && k === group.length - 1);
        counted.applied += applied;
        counted.skipped += run.count - applied;
      }
      if (last) await done(own, true);
    }).then(
      () => true,
      () => false,
    );
    if (!ok) return applyEach(ctx, file.runs.slice(from), tally, done);
    tally.applied += counted.applied;
    tally.skipped += counted.skipped;
  }
}

/** Applies runs a batch per call, and one entry per call through a batch that fails. */
async function applyEach(ctx: SyncContext, runs: LoadedFile['runs'], tally: Tally, done: FileDone): Promise<void> {
  for (const run of runs) {
    try {
      const applied = await alone(ctx.db, (own) => applyLoadedRange(own, run.t, run.lo, run.hi, false, true));
      tally.applied += applied;
      tally.skipped += run.count - applied;
      continue;
    } catch {
      // One entry spoils the batch: go through it one by one.
    }
    const places = await ctx.db.select<{ i: number }>('SELECT i FROM temp._sync_in WHERE i BETWEEN $1 AND $2 AND ok ORDER BY i', [
      run.lo,
      run.hi,
    ]);
    for (const { i } of places) {
      try {
        const applied = await alone(ctx.db, (own) => applyLoadedRange(own, run.t, i, i, false, true));
        tally.applied += applied;
        tally.skipped += 1 - applied;
      } catch (err) {
        tally.failed += 1;
        if (!tally.firstError) tally.firstError = `${run.t}: ${failureText(err)}`;
        await ctx.db.execute(
          "INSERT INTO _sync_retry (tbl, pk, entry) SELECT t, pk, json_object('t', t, 'pk', pk, 'ts', ts, 'dev', dev, 'row', json(row)) " +
            'FROM temp._sync_in WHERE i = $1 ON CONFLICT(tbl, pk) DO UPDATE SET entry = excluded.entry ' +
            "WHERE json_extract(excluded.entry, '$.ts') > json_extract(_sync_retry.entry, '$.ts') OR " +
            "(json_extract(excluded.entry, '$.ts') = json_extract(_sync_retry.entry, '$.ts') AND json_extract(excluded.entry, '$.dev') >= json_extract(_sync_retry.entry, '$.dev'))",
          [i],
        );
      }
    }
  }
  await done(ctx.db, false);
}

// Entries that failed before are tried again until they apply or a newer version makes them moot.
async function retryFailed(ctx: SyncContext, tally: Tally): Promise<void> {
  const rows = await ctx.db.select<{ tbl: string; pk: string; entry: string }>('SELECT tbl, pk, entry FROM _sync_retry');
  const tables = new Set(ctx.tables.map((t) => t.name));
  for (const r of rows) {
    const e = parseJson(r.entry);
    try {
      // One no table takes any more (or not an entry at all) is moot.
      const applied = validEntry(ctx, tables, e) ? await applyHeld(ctx.db, { ...e, row: e.row ?? null }) : 0;
      tally.applied += applied;
      await ctx.db.execute('DELETE FROM _sync_retry WHERE tbl = $1 AND pk = $2 AND entry = $3', [r.tbl, r.pk, r.entry]);
    } catch (err) {
      tally.failed += 1;
      if (!tally.firstError) tally.firstError = `${r.tbl}: ${failureText(err)}`;
    }
  }
}

/** Reads a device folder's segments and snapshot past the cursor and applies them in order. */
async function readDevice(
  ctx: SyncContext,
  state: PassState,
  id: string,
  cursorKey: string | null,
  startCursor: number,
  metaSnap: number,
  tally: Tally,
  listing?: Promise<string[]>,
  restored = false,
): Promise<number> {
  // Reading back this computer's own folder: every stamp in it was issued here, whatever this database
  // remembers; the cursor is left to the export, so a pass that stops early reads them again.
  const own = cursorKey === null;
  const issued = async () => {
    await ctx.db.execute(
      'INSERT INTO temp._sync_issued (tbl, pk, ts) SELECT t, pk, max(ts) FROM temp._sync_in WHERE ok AND dev = $1 GROUP BY t, pk ' +
        'ON CONFLICT(tbl, pk) DO UPDATE SET ts = max(ts, excluded.ts)',
      [id],
    );
  };
  // After a restore the copy's rows stand: what any computer wrote of them before is not taken back, and
  // their new versions go past it.
  const keepRestored = () =>
    ctx.db.execute(
      'INSERT INTO temp._sync_outdone (tbl, pk, ts) SELECT t, pk, max(ts) FROM temp._sync_in i WHERE ok ' +
        'AND EXISTS (SELECT 1 FROM temp._sync_restamped r WHERE r.tbl = i.t AND r.pk = i.pk) GROUP BY t, pk ' +
        'ON CONFLICT(tbl, pk) DO UPDATE SET ts = max(ts, excluded.ts);\n' +
        'UPDATE temp._sync_in SET ok = 0 WHERE ok AND EXISTS (SELECT 1 FROM temp._sync_restamped r WHERE r.tbl = t AND r.pk = temp._sync_in.pk)',
    );
  const loaded = own || restored
    ? async () => {
        if (own) await issued();
        if (restored) await keepRestored();
      }
    : undefined;
  const load = (path: string) => loadEntryFile(ctx, path, loaded);
  // A file applied: its entries leave the temporary table, and the cursor moves past it, in one call
  // (with its last entries' commit).
  const keep = (c: number) => async (db: Db, commit: boolean) => {
    const end = commit ? ';\nCOMMIT' : '';
    if (cursorKey === null) {
      await db.execute(`DELETE FROM temp._sync_in${end}`);
      return;
    }
    await db.execute(
      `DELETE FROM temp._sync_in;\nINSERT INTO _sync_state (k, v) VALUES ($1, $2) ON CONFLICT(k) DO UPDATE SET v = excluded.v${end}`,
      [cursorKey, String(c)],
    );
  };
  const kept = (c: number) => {
    if (cursorKey !== null) state.noted([[cursorKey, c]]);
  };
  const names = await (listing ?? ctx.folder.list(`devices/${id}`));
  const segs = names
    .map((n) => SEG.exec(n))
    .filter((m): m is RegExpExecArray => !!m)
    .map((m) => Number(m[1]))
    .sort((a, b) => a - b);
  let c = startCursor;
  let snapshotTried = false;
  // The snapshot, when it reaches past the cursor; false when it doesn't (or can't be read).
  const fromSnapshot = async () => {
    snapshotTried = true;
    const snap = await load(`devices/${id}/snapshot.json`);
    if (!snap || snap.n <= c) return false;
    await applyLoaded(ctx, snap, tally, keep(snap.n));
    c = snap.n;
    kept(c);
    return true;
  };
  const needSnapshot = c < 0 || (segs.length > 0 && segs[0] > c + 1) || (segs.length === 0 && metaSnap > c);
  if (needSnapshot && !(await fromSnapshot()) && c < 0) return c;
  for (let i = 0; i < segs.length; i++) {
    const s = segs[i];
    if (s <= c) continue;
    const seg = s === c + 1 ? await load(`devices/${id}/${segName(s)}`) : null;
    if (!seg) {
      // A segment missing before this one (removed by a compaction that left an older one behind, or not
      // arrived yet): the snapshot may cover the gap.
      if (snapshotTried || !(await fromSnapshot())) break;
      i -= 1;
      continue;
    }
    await applyLoaded(ctx, seg, tally, keep(s));
    c = s;
    kept(c);
  }
  // Segments left over from a compaction that couldn't remove them all end below what the snapshot holds.
  if (!snapshotTried && metaSnap > c && names.includes('snapshot.json')) await fromSnapshot();
  return c;
}

function ownSegments(names: string[]): number[] {
  return names
    .map((n) => SEG.exec(n))
    .filter((m): m is RegExpExecArray => !!m)
    .map((m) => Number(m[1]));
}

// meta.json tells the others when this computer was last seen to the minute: a pass that would only move
// that time on by less leaves the file as it is.
const SEEN_EVERY_MS = 60_000;

/** The text of meta.json to write, or null when the folder's copy already says the same. */
function metaToWrite(
  held: string | null,
  meta: { id: string; name: string; seen: string; app: string; snap: number; joined: string; key: string },
): string | null {
  const text = JSON.stringify(meta);
  const was = parseJson(held);
  if (!isObj(was) || typeof was.seen !== 'string') return text;
  const age = Date.parse(meta.seen) - Date.parse(was.seen);
  if (!(age >= 0 && age < SEEN_EVERY_MS)) return text;
  return JSON.stringify({ ...meta, seen: was.seen }) === held ? null : text;
}

/** The engine pass itself. */
export async function syncOnce(ctx: SyncContext): Promise<SyncResult> {
  const db = ctx.db;
  // Each batch empties the marks as it counts, in its own transaction; none should be left, and one that
  // was would hide a local change. The stamps this pass finds in its own folder start empty.
  await db.execute(
    `${ENGINE_SCRIPT};\nDELETE FROM _sync_marks;\n` +
      'CREATE TEMP TABLE IF NOT EXISTS _sync_issued (tbl TEXT NOT NULL, pk TEXT NOT NULL, ts TEXT NOT NULL, PRIMARY KEY (tbl, pk));\n' +
      'DELETE FROM temp._sync_issued',
  );
  // The engine's state, its triggers and the entries waiting to be tried again, in one read.
  const read = await db.select<{ w: number; k: string | null; v: string | number | null }>(
    'SELECT 0 AS w, k, v FROM _sync_state UNION ALL ' +
      "SELECT 1, NULL, count(*) FROM sqlite_master WHERE type = 'trigger' AND name GLOB '_sync_*' UNION ALL " +
      'SELECT 2, NULL, count(*) FROM _sync_retry',
  );
  const values = new Map<string, string>();
  let triggers = 0;
  let waiting = 0;
  for (const r of read) {
    if (r.w === 0 && r.k !== null) values.set(r.k, String(r.v));
    else if (r.w === 1) triggers = Number(r.v);
    else if (r.w === 2) waiting = Number(r.v);
  }
  const state = new PassState(db, values);
  const recreated = await ensureSyncTriggers(db, ctx.tables, ctx.syncedKeys, { stored: state.get('triggers'), count: triggers });
  const { device } = await syncDeviceId(ctx, state);
  const tally: Tally = { applied: 0, skipped: 0, failed: 0, firstError: '' };

  // This database may be behind its own folder (restored from a backup, or a pass that stopped after
  // writing): what the folder holds beyond it is read back, and new numbers continue above it.
  // A meta.json that can't be read fails the pass: taken as absent, numbering would start over below it.
  const [listed, ownNames, ownMetaText] = await Promise.all([
    ctx.folder.list('devices'),
    ctx.folder.list(`devices/${device}`),
    ctx.folder.read(`devices/${device}/meta.json`),
  ]);
  const deviceNames = listed.filter((n) => n !== device && /^[A-Za-z0-9_-]+$/.test(n));
  if (state.get('seeded') !== '1') {
    await seedSyncRows(ctx, state, device, deviceNames.length > 0);
  } else if (recreated) {
    await catchUp(ctx);
  }
  // Before this folder's own files are read back: what they hold of the copy's rows is older now.
  const restored = state.get('restored') !== null;
  if (restored) await restampRestored(ctx, device);

  const own = ownSegments(ownNames);
  const ownMeta = parseJson(ownMetaText);
  let ownSnap = isObj(ownMeta) && Number.isInteger(ownMeta.snap) ? (ownMeta.snap as number) : 0;
  // meta.json can be older than the snapshot (its write failed after a compaction): when no segment follows
  // what it names, the snapshot itself says how far this folder got.
  if (ownNames.includes('snapshot.json') && (own.length === 0 || Math.min(...own) > ownSnap + 1)) {
    const snapN = await entryFileNumber(ctx, `devices/${device}/snapshot.json`);
    if (snapN !== null && snapN > ownSnap) ownSnap = snapN;
  }
  const segState = num(state.get('segN'), 0);
  const folderTop = Math.max(ownSnap, ...own, 0);
  const reached = folderTop > segState ? await readDevice(ctx, state, device, null, segState, ownSnap, tally, undefined, restored) : segState;


  const exportedTo = await exportSyncChanges(ctx, state, device, folderTop, reached);
  const { exported } = exportedTo;
  let { segN } = exportedTo;
  let joined = state.get('joined');
  if (joined === null) {
    joined = now();
    await state.set('joined', joined);
  }
  // The snapshot when one is due, then meta.json: after a restore only once every other computer's files
  // were read, so the copy's new versions go past all they hold.
  const publish = async () => {
    // A restore's snapshot takes a number past every file this folder held, so every other computer,
    // however far it read here, reads it.
    if (restored) {
      await db.execute(
        `UPDATE _sync_row SET ts = (SELECT strftime('%Y-%m-%dT%H:%M:%fZ', o.ts, '+0.001 seconds') FROM temp._sync_outdone o WHERE o.tbl = _sync_row.tbl AND o.pk = _sync_row.pk) ` +
          'WHERE dev = $1 AND EXISTS (SELECT 1 FROM temp._sync_outdone o WHERE o.tbl = _sync_row.tbl AND o.pk = _sync_row.pk AND o.ts >= _sync_row.ts)',
        [device],
      );
      segN = Math.max(segN, folderTop) + 1;
      await state.set('segN', segN);
    }
    const snapN = state.get('snapN');
    let snap = num(snapN, 0);
    let compacted = false;
    // A folder that holds nothing of this computer (sync moved to a new folder) gets a snapshot at once: a
    // computer joining there reads this one from its snapshot, and would otherwise find none.
    const newFolder = ownMetaText === null && own.length === 0 && !ownNames.includes('snapshot.json');
    if (snapN === null || newFolder || restored || segN - snap >= (ctx.compactEvery ?? 30)) {
      snap = await writeSyncSnapshot(ctx, state, device, segN);
      compacted = true;
    }
    const meta = metaToWrite(ownMetaText, { id: device, name: ctx.computerName, seen: now(), app: ctx.appVersion, snap, joined, key: ctx.machineKey });
    if (meta !== null) await ctx.folder.write(`devices/${device}/meta.json`, meta);
    if (compacted) await removeCompacted(ctx, device, snap, ownSegments(await ctx.folder.list(`devices/${device}`)));
    // Only once the others can read the restore: a pass that stops before goes through it again.
    if (restored) await db.execute("DELETE FROM _sync_state WHERE k = 'restored'");
  };
  if (!restored) await publish();

  // Only a failed entry goes to wait, so with none waiting at the start and none failed since there is
  // nothing to try again.
  if (waiting > 0 || tally.failed > 0) await retryFailed(ctx, tally);
  const others: OtherComputer[] = [];
  for (const id of deviceNames) {
    // The folder is listed while its meta.json is read; a failed listing fails the pass when it is used.
    const listing = ctx.folder.list(`devices/${id}`);
    listing.catch(() => undefined);
    let meta: unknown = null;
    try {
      meta = parseJson(await ctx.folder.read(`devices/${id}/meta.json`));
    } catch {
      meta = null;
    }
    let metaSnap = 0;
    if (isObj(meta)) {
      const text = (v: unknown) => (typeof v === 'string' ? v : '');
      others.push({ id, name: text(meta.name), seen: text(meta.seen), joined: text(meta.joined), key: text(meta.key), off: text(meta.off) });
      if (Number.isInteger(meta.snap)) metaSnap = meta.snap as number;
    }
    const cursorKey = `cur:${id}`;
    await readDevice(ctx, state, id, cursorKey, num(state.get(cursorKey), -1), metaSnap, tally, listing, restored);
  }
  if (restored) await publish();
  return { exported, ...tally, device, joined, others };
}

export type { SqlValue };
