// The engine's tables and triggers. Change triggers record every local change of a synced table; one
// apply trigger per table (on that table's own inbox view, so an entry fires only its own table's trigger)
// applies an incoming entry inside a single statement, so its "is it newer" tests and the row write
// commit together or not at all. (_sync_row's echo column is no longer set: the marks took its place.)
import type { Db } from '../store/db';
import { UNCHOSEN_AT, type SyncedTable } from './tables';

const PAUSED_TABLE = `CREATE TABLE IF NOT EXISTS _sync_paused (tbl TEXT NOT NULL, pk TEXT NOT NULL, ts TEXT NOT NULL, g INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (tbl, pk))`;
// Named apart from the engine's own triggers, which are counted by their prefix.
const PAUSED_PREFIX = '_syncpaused_';

export const ENGINE_TABLES: readonly string[] = [
  `CREATE TABLE IF NOT EXISTS _sync_state (k TEXT PRIMARY KEY, v TEXT NOT NULL)`,
  `CREATE TABLE IF NOT EXISTS _sync_changes (seq INTEGER PRIMARY KEY AUTOINCREMENT, tbl TEXT NOT NULL, pk TEXT NOT NULL, ts TEXT NOT NULL, g INTEGER NOT NULL DEFAULT 0)`,
  // g: the row's restore generation (see GENERATION below).
  `CREATE TABLE IF NOT EXISTS _sync_row (tbl TEXT NOT NULL, pk TEXT NOT NULL, ts TEXT NOT NULL, dev TEXT NOT NULL, del INTEGER NOT NULL DEFAULT 0, echo INTEGER NOT NULL DEFAULT 0, g INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (tbl, pk))`,
  `CREATE TABLE IF NOT EXISTS _sync_alias (tbl TEXT NOT NULL, loser TEXT NOT NULL, winner TEXT NOT NULL, PRIMARY KEY (tbl, loser))`,
  // Helpers of the applier: the entry inbox, the count of applied entries, and entries to try again.
  `CREATE INDEX IF NOT EXISTS _sync_alias_winner ON _sync_alias (tbl, winner)`,
  `CREATE INDEX IF NOT EXISTS _sync_changes_row ON _sync_changes (tbl, pk)`,
  // One row per entry applied in the open transaction, made before its writes: the newest names the row
  // being applied, whose own writes are not local changes. Emptied in the same transaction, so none is ever
  // stored. It replaces a table of bare counts.
  `CREATE TABLE IF NOT EXISTS _sync_marks (tbl TEXT NOT NULL, pk TEXT NOT NULL)`,
  `DROP TABLE IF EXISTS _sync_tally`,
  `CREATE TABLE IF NOT EXISTS _sync_retry (tbl TEXT NOT NULL, pk TEXT NOT NULL, entry TEXT NOT NULL, PRIMARY KEY (tbl, pk))`,
  // The rows changed while sync was off on this computer, one line per row, handed to the changes when
  // it comes back on.
  PAUSED_TABLE,
];

/** The view an entry of this table is applied through. */
export const inboxView = (table: string) => `_sync_inbox_${table}`;
// Where an applied row's merge sends the references to either of its sides along.
const refsView = (table: string) => `_sync_refs_${table}`;
// Where an applied row of a table with natural keys is merged with the rows naming the same thing.
const mergeView = (table: string) => `_sync_merge_${table}`;

export interface Column {
  name: string;
  dflt: string | null;
}

const columnCache = new WeakMap<Db, Map<string, Column[]>>();

/** The local table's columns (cached per database handle): the only column names the engine writes. */
export async function tableColumns(db: Db, table: string): Promise<Column[]> {
  let cache = columnCache.get(db);
  if (!cache) {
    cache = new Map();
    columnCache.set(db, cache);
  }
  let cols = cache.get(table);
  if (!cols) {
    const rows = await db.select<{ name: string; dflt_value: string | null }>(
      'SELECT name, dflt_value FROM pragma_table_info($1)',
      [table],
    );
    cols = rows.map((r) => ({ name: r.name, dflt: r.dflt_value }));
    cache.set(table, cols);
  }
  return cols;
}

export const q = (name: string) => `"${name.replace(/"/g, '""')}"`;
export const lit = (text: string) => `'${text.replace(/'/g, "''")}'`;
const path = (col: string) => lit(`$."${col.replace(/"/g, '\\"')}"`);

/**
 * Whether version a is newer than b. A version's restore generation (g) counts first: a restore's
 * versions take one past every generation it knows, and an edit the generation of the version it
 * changes, so a restore beats every edit made without knowledge of it, whatever the clocks said when
 * each was stamped and whenever its file arrives. Then the time, then the device.
 */
export const NEWER = (a: { g: string; ts: string; dev: string }, b: { g: string; ts: string; dev: string }) =>
  `(${a.g} > ${b.g} OR (${a.g} = ${b.g} AND (${a.ts} > ${b.ts} OR (${a.ts} = ${b.ts} AND ${a.dev} > ${b.dev}))))`;

// The time of a local change: this computer's clock, but never before the version it changes plus 1 ms,
// so an edit made after seeing another computer's version orders after it whatever the two clocks say.
const STAMP_MS = (ts: string) => `CAST(round((julianday(${ts}) - 2440587.5) * 86400000.0) AS INTEGER)`;
const msText = (ms: string) => `strftime('%Y-%m-%dT%H:%M:%S', (${ms}) / 1000, 'unixepoch') || '.' || printf('%03d', (${ms}) % 1000) || 'Z'`;
function changeStamp(tbl: string, pk: string): string {
  const seen = `(SELECT ${msText(`${STAMP_MS('r.ts')} + 1`)} FROM _sync_row r WHERE r.tbl = ${tbl} AND r.pk = ${pk} AND julianday(r.ts) IS NOT NULL)`;
  return `max(strftime('%Y-%m-%dT%H:%M:%fZ','now'), COALESCE(${seen}, ''))`;
}
// The generation of a local change: that of the version it changes.
const changeGeneration = (tbl: string, pk: string) => `COALESCE((SELECT r.g FROM _sync_row r WHERE r.tbl = ${tbl} AND r.pk = ${pk}), 0)`;

// Whether this row is the one the entry being applied writes: the newest mark names it.
const NEWEST_MARK = '(SELECT max(rowid) FROM _sync_marks)';
const applying = (tbl: string, pk: string) =>
  `EXISTS (SELECT 1 FROM _sync_marks WHERE rowid = ${NEWEST_MARK} AND tbl = ${tbl} AND pk = ${pk})`;

export interface TriggerSet {
  names: string[];
  statements: string[];
  /** The views the triggers are on, made before them. */
  views?: string[];
}

function changeTriggers(t: SyncedTable, cols: Column[], syncedKeys: readonly string[], paused = false): TriggerSet {
  const names: string[] = [];
  const statements: string[] = [];
  const local = new Set(Object.keys(t.local ?? {}));
  const keyCond = (row: 'NEW' | 'OLD') =>
    t.name === 'settings' ? `${row}.${q(t.key)} IN (${syncedKeys.map(lit).join(', ')})` : '';
  const pk = (row: 'NEW' | 'OLD') => `CAST(${row}.${q(t.key)} AS TEXT)`;
  // A built-in row as the program adds it carries the oldest time, so it never replaces a version of it
  // another computer holds.
  const stamp = (row: 'NEW' | 'OLD', insert: boolean) =>
    insert && t.seed
      ? `CASE WHEN ${row}.${q(t.seed)} = ${lit(UNCHOSEN_AT)} AND NOT EXISTS (SELECT 1 FROM _sync_row r WHERE r.tbl = ${lit(t.name)} AND r.pk = ${pk(row)}) ` +
        `THEN ${lit(UNCHOSEN_AT)} ELSE ${changeStamp(lit(t.name), pk(row))} END`
      : changeStamp(lit(t.name), pk(row));
  const gen = (row: 'NEW' | 'OLD') => changeGeneration(lit(t.name), pk(row));
  const body = (row: 'NEW' | 'OLD', insert = false) =>
    paused
      ? // Not INSERT OR REPLACE: fired by an upsert, a trigger takes the outer statement's conflict handling.
        `DELETE FROM _sync_paused WHERE tbl = ${lit(t.name)} AND pk = ${pk(row)}; ` +
        `INSERT INTO _sync_paused (tbl, pk, ts, g) VALUES (${lit(t.name)}, ${pk(row)}, ${stamp(row, insert)}, ${gen(row)});`
      : `INSERT INTO _sync_changes (tbl, pk, ts, g) SELECT ${lit(t.name)}, ${pk(row)}, ` +
        `${stamp(row, insert)}, ${gen(row)} WHERE NOT ${applying(lit(t.name), pk(row))};`;
  const differs = cols
    .filter((c) => !local.has(c.name))
    .map((c) => `OLD.${q(c.name)} IS NOT NEW.${q(c.name)}`)
    .join(' OR ');
  const make = (suffix: string, event: string, row: 'NEW' | 'OLD', extra: string) => {
    const name = `${paused ? PAUSED_PREFIX : '_sync_'}${t.name}_${suffix}`;
    const conds = [keyCond(row), extra].filter(Boolean);
    const when = conds.length ? ` WHEN ${conds.map((c) => `(${c})`).join(' AND ')}` : '';
    names.push(name);
    statements.push(`CREATE TRIGGER ${q(name)} AFTER ${event} ON ${q(t.name)}${when} BEGIN ${body(row, event === 'INSERT')} END`);
  };
  make('i', 'INSERT', 'NEW', '');
  // Only on the columns that travel: a trigger that merely fires on the rewrite of a local column (the kept
  // search text of a lead just inserted) makes a large insert many times slower.
  const travel = cols.filter((c) => !local.has(c.name)).map((c) => q(c.name));
  make('u', local.size && travel.length ? `UPDATE OF ${travel.join(', ')}` : 'UPDATE', 'NEW', differs || '0');
  make('d', 'DELETE', 'OLD', '');
  return { names, statements };
}

function applyTrigger(
  t: SyncedTable,
  cols: Column[],
  all: readonly SyncedTable[],
): TriggerSet {
  const T = lit(t.name);
  const key = q(t.key);
  const local = t.local ?? {};
  const absent = (c: string) => `json_type(NEW.row, ${path(c)}) IS NULL`;
  const raw = (c: string) => `json_extract(NEW.row, ${path(c)})`;
  // A reference to a row that lost a merge points to the winner instead.
  const val = (c: string) => {
    const target = t.refs?.[c];
    return target
      ? `COALESCE((SELECT winner FROM _sync_alias WHERE tbl = ${lit(target)} AND loser = ${raw(c)}), ${raw(c)})`
      : raw(c);
  };
  // The entry's value of a column; `otherwise` when the entry leaves the column out (JSON null is a value).
  // The value is looked up first: only a null one costs the second lookup.
  const given = (c: string, otherwise: string) =>
    otherwise === 'NULL' ? val(c) : `COALESCE(${val(c)}, CASE WHEN ${absent(c)} THEN ${otherwise} END)`;
  const isLoser = `EXISTS (SELECT 1 FROM _sync_alias WHERE tbl = ${T} AND loser = NEW.pk)`;
  const upsertPath = `NEW.row IS NOT NULL AND NOT ${isLoser}`;
  const synced = cols.filter((c) => c.name !== t.key && !(c.name in local));
  const steps: string[] = [];
  const views = [`CREATE VIEW ${q(inboxView(t.name))} AS SELECT NULL AS pk, NULL AS ts, NULL AS dev, NULL AS g, NULL AS row`];
  const G = 'ifnull(NEW.g, 0)';
  const extra: TriggerSet = { names: [], statements: [] };

  steps.push(
    // The mark comes first: every write below of this row is the entry's, not a local change.
    `INSERT INTO _sync_marks (tbl, pk) VALUES (${T}, NEW.pk);`,
    `INSERT OR REPLACE INTO _sync_row (tbl, pk, ts, dev, del, echo, g) SELECT ${T}, NEW.pk, NEW.ts, NEW.dev, 1, 0, ${G} WHERE NEW.row IS NULL;`,
    `DELETE FROM ${q(t.name)} WHERE NEW.row IS NULL AND ${key} = NEW.pk;`,
  );
  if (t.natural?.length) {
    const filled = t.natural.map((c) => `COALESCE(${val(c)}, '') <> ''`).join(' AND ');
    const same = t.natural.map((c) => `w.${q(c)} = ${val(c)}`).join(' AND ');
    const match = `${upsertPath} AND ${filled} AND ${same}`;
    // The merge runs in a trigger of its own, entered only when the row could take part in one (its natural
    // key is filled, or it is a side of a merge already): an entry without one pays one test, not four steps.
    const merge: string[] = [];
    merge.push(
      `INSERT OR REPLACE INTO _sync_alias (tbl, loser, winner) SELECT ${T}, NEW.pk, w.${key} FROM ${q(t.name)} w ` +
        `WHERE ${match} AND w.${key} < NEW.pk LIMIT 1;`,
      `INSERT OR REPLACE INTO _sync_alias (tbl, loser, winner) SELECT ${T}, w.${key}, NEW.pk FROM ${q(t.name)} w ` +
        `WHERE ${match} AND w.${key} > NEW.pk;`,
    );
    // References to either side of a merge just recorded follow the winner (ordinary local changes). They
    // run in a trigger of their own, entered only when this row has a merge at all: one test per entry
    // instead of one per referring column.
    const follow: string[] = [];
    for (const other of all) {
      for (const [col, target] of Object.entries(other.refs ?? {})) {
        if (target !== t.name) continue;
        follow.push(
          `UPDATE ${q(other.name)} SET ${q(col)} = (SELECT winner FROM _sync_alias WHERE tbl = ${T} AND loser = ${q(col)}) ` +
            `WHERE ${q(col)} IN (SELECT loser FROM _sync_alias WHERE tbl = ${T} AND (loser = NEW.pk OR winner = NEW.pk));`,
        );
      }
    }
    if (follow.length) {
      const name = `_sync_refs_${t.name}`;
      views.push(`CREATE VIEW ${q(refsView(t.name))} AS SELECT NULL AS pk`);
      extra.names.push(name);
      extra.statements.push(`CREATE TRIGGER ${q(name)} INSTEAD OF INSERT ON ${q(refsView(t.name))} BEGIN ${follow.join(' ')} END`);
      merge.push(
        `INSERT INTO ${q(refsView(t.name))} (pk) SELECT NEW.pk WHERE NEW.row IS NOT NULL AND ` +
          `EXISTS (SELECT 1 FROM _sync_alias WHERE tbl = ${T} AND (loser = NEW.pk OR winner = NEW.pk));`,
      );
    }
    merge.push(
      `DELETE FROM ${q(t.name)} WHERE ${upsertPath} AND ${key} <> NEW.pk AND ${key} IN (SELECT loser FROM _sync_alias WHERE tbl = ${T} AND winner = NEW.pk);`,
    );
    const name = mergeView(t.name);
    views.push(`CREATE VIEW ${q(name)} AS SELECT NULL AS pk, NULL AS row`);
    extra.names.push(name);
    extra.statements.push(`CREATE TRIGGER ${q(name)} INSTEAD OF INSERT ON ${q(name)} BEGIN ${merge.join(' ')} END`);
    steps.push(
      `INSERT INTO ${q(name)} (pk, row) SELECT NEW.pk, NEW.row WHERE NEW.row IS NOT NULL AND (${filled} OR ` +
        `EXISTS (SELECT 1 FROM _sync_alias WHERE tbl = ${T} AND loser = NEW.pk) OR EXISTS (SELECT 1 FROM _sync_alias WHERE tbl = ${T} AND winner = NEW.pk));`,
    );
  }
  steps.push(
    `INSERT OR REPLACE INTO _sync_row (tbl, pk, ts, dev, del, echo, g) SELECT ${T}, NEW.pk, NEW.ts, NEW.dev, 0, 0, ${G} WHERE ${upsertPath};`,
  );
  if (synced.length) {
    steps.push(
      `UPDATE ${q(t.name)} SET ${synced.map((c) => `${q(c.name)} = ${given(c.name, q(c.name))}`).join(', ')} ` +
        `WHERE ${key} = NEW.pk AND ${upsertPath};`,
    );
  }
  const insertCols = [key, ...synced.map((c) => q(c.name)), ...Object.keys(local).map(q)];
  const insertVals = [
    'NEW.pk',
    ...synced.map((c) => given(c.name, c.dflt ?? 'NULL')),
    ...Object.values(local).map(lit),
  ];
  const insertWhen = `WHERE ${upsertPath} AND NOT EXISTS (SELECT 1 FROM ${q(t.name)} WHERE ${key} = NEW.pk)`;
  const kept = t.kept ?? {};
  if (Object.keys(kept).some((c) => c in local)) {
    // The kept columns are made from the values inserted, in the insert itself: one write of the row.
    const named = [key, ...synced.map((c) => q(c.name))];
    const inner = named.map((c, i) => `${insertVals[i]} AS ${c}`).join(', ');
    const outer = [...named.map((c) => `v.${c}`), ...Object.entries(local).map(([c, v]) => (kept[c] ? `(${kept[c]('v')})` : lit(v)))];
    steps.push(`INSERT INTO ${q(t.name)} (${insertCols.join(', ')}) SELECT ${outer.join(', ')} FROM (SELECT ${inner} ${insertWhen}) v;`);
  } else {
    steps.push(`INSERT INTO ${q(t.name)} (${insertCols.join(', ')}) SELECT ${insertVals.join(', ')} ${insertWhen};`);
  }
  // The marks left are the entries applied: one merged into another row is not counted.
  steps.push(`DELETE FROM _sync_marks WHERE rowid = ${NEWEST_MARK} AND NEW.row IS NOT NULL AND ${isLoser};`);
  // The entry's shape was checked where it was taken (takenSql): here only whether it is newer than the
  // stored version and than a pending local change (taken with this computer's id).
  const entry = { g: G, ts: 'NEW.ts', dev: 'NEW.dev' };
  const conds = [
    `NOT EXISTS (SELECT 1 FROM _sync_row r WHERE r.tbl = ${T} AND r.pk = NEW.pk AND NOT ${NEWER(entry, { g: 'r.g', ts: 'r.ts', dev: 'r.dev' })})`,
    `NOT EXISTS (SELECT 1 FROM _sync_changes c WHERE c.tbl = ${T} AND c.pk = NEW.pk AND NOT ${NEWER(entry, {
      g: 'c.g',
      ts: 'c.ts',
      dev: `(SELECT v FROM _sync_state WHERE k = 'device')`,
    })})`,
  ];
  const name = `_sync_apply_${t.name}`;
  return {
    names: [name, ...extra.names],
    statements: [
      `CREATE TRIGGER ${q(name)} INSTEAD OF INSERT ON ${q(inboxView(t.name))} WHEN ${conds.join(' AND ')} BEGIN ${steps.join(' ')} END`,
      ...extra.statements,
    ],
    views,
  };
}

/** Every trigger of the engine, in a fixed order. */
export async function buildTriggers(db: Db, tables: readonly SyncedTable[], syncedKeys: readonly string[]): Promise<TriggerSet> {
  const out: TriggerSet = { names: [], statements: [], views: [] };
  for (const t of tables) {
    const cols = await tableColumns(db, t.name);
    const c = changeTriggers(t, cols, syncedKeys);
    const a = applyTrigger(t, cols, tables);
    out.names.push(...c.names, ...a.names);
    out.statements.push(...c.statements, ...a.statements);
    out.views!.push(...(a.views ?? []));
  }
  return out;
}

/** h = 7, then h = h × 31 + code (signed 32-bit) over each name and statement; then ":" and the count. */
export function triggerFingerprint(set: TriggerSet): string {
  let h = 7;
  for (let i = 0; i < set.names.length; i++) {
    for (const text of [set.names[i], set.statements[i]]) {
      for (let j = 0; j < text.length; j++) h = (Math.imul(h, 31) + text.charCodeAt(j)) | 0;
    }
  }
  return `${h}:${set.names.length}`;
}

// The set is made from the columns, which are cached per handle as well: the same handle, tables and keys
// give the same set, so it is built and hashed once.
const builtSets = new WeakMap<Db, Map<readonly SyncedTable[], { keys: string; set: TriggerSet; fingerprint: string }>>();

async function triggerSetOf(db: Db, tables: readonly SyncedTable[], syncedKeys: readonly string[]) {
  let byTables = builtSets.get(db);
  if (!byTables) builtSets.set(db, (byTables = new Map()));
  const keys = syncedKeys.join('\u0000');
  const had = byTables.get(tables);
  if (had && had.keys === keys) return had;
  const set = await buildTriggers(db, tables, syncedKeys);
  const built = { keys, set, fingerprint: triggerFingerprint(set) };
  byTables.set(tables, built);
  return built;
}

async function existingTriggers(db: Db): Promise<string[]> {
  const rows = await db.select<{ name: string }>(
    "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name GLOB '_sync_*'",
  );
  return rows.map((r) => r.name);
}

/** The engine tables, made where missing, in one call. */
export const ENGINE_SCRIPT = ENGINE_TABLES.join(';\n');

// Columns the engine tables gained after their first build: added where missing, before any trigger
// that names them is made.
const ENGINE_COLUMNS: readonly (readonly [string, string, string])[] = [
  ['_sync_row', 'g', 'INTEGER NOT NULL DEFAULT 0'],
  ['_sync_changes', 'g', 'INTEGER NOT NULL DEFAULT 0'],
  ['_sync_paused', 'g', 'INTEGER NOT NULL DEFAULT 0'],
];

// Only tables that exist: one still to be made (a database that never synced) gets the column from its
// CREATE statement.
async function engineColumnsMissing(db: Db): Promise<string[]> {
  const have = await db.select<{ t: string; c: string | null }>(
    ENGINE_COLUMNS.map(([t]) => `SELECT ${lit(t)} AS t, NULL AS c FROM sqlite_master WHERE type = 'table' AND name = ${lit(t)} UNION ALL SELECT ${lit(t)}, name FROM pragma_table_info(${lit(t)})`).join(' UNION ALL '),
  );
  const tables = new Set(have.map((r) => r.t));
  const got = new Set(have.map((r) => `${r.t}.${r.c}`));
  return ENGINE_COLUMNS.filter(([t, c]) => tables.has(t) && !got.has(`${t}.${c}`)).map(([t, c, decl]) => `ALTER TABLE ${t} ADD COLUMN ${c} ${decl};`);
}

/** Whether the triggers that note changes while sync is off are of a build whose notes could fail. */
export async function pausedTriggersOutdated(db: Db): Promise<boolean> {
  const [row] = await db.select<{ n: number }>(
    `SELECT count(*) AS n FROM sqlite_master WHERE type = 'trigger' AND name GLOB ${lit(PAUSED_PREFIX + '*')} AND sql LIKE '%INSERT OR REPLACE INTO _sync_paused%'`,
  );
  return Number(row?.n ?? 0) > 0;
}

/** The stored fingerprint and the engine triggers there are, in one read. */
export async function triggersFound(db: Db): Promise<{ stored: string | null; count: number }> {
  const [row] = await db.select<{ stored: string | null; count: number }>(
    "SELECT (SELECT v FROM _sync_state WHERE k = 'triggers') AS stored, " +
      "(SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name GLOB '_sync_*') AS count",
  );
  return { stored: row?.stored ?? null, count: Number(row?.count ?? 0) };
}

/**
 * Creates the engine tables and brings the triggers up to date. Answers true when the triggers had to be
 * (re)made. Dropping and creating happen in one transaction, so no change is ever made without a trigger.
 * `found` is what a caller that made the tables itself already read of them.
 */
export async function ensureSyncTriggers(
  db: Db,
  tables: readonly SyncedTable[],
  syncedKeys: readonly string[],
  found?: { stored: string | null; count: number },
): Promise<boolean> {
  if (!found) await db.execute(ENGINE_SCRIPT);
  const { set, fingerprint } = await triggerSetOf(db, tables, syncedKeys);
  const { stored, count } = found ?? (await triggersFound(db));
  if (stored === fingerprint && count >= set.names.length) return false;
  const have = await existingTriggers(db);
  const drops = [...new Set([...have, ...(await pausedTriggers(db)), ...set.names])].map((n) => `DROP TRIGGER IF EXISTS ${q(n)};`);
  const views = set.views ?? [];
  const script = [
    'BEGIN IMMEDIATE;',
    ...drops,
    ...(await engineColumnsMissing(db)),
    // What changed while sync was off goes out with the next export, stamped when it was made.
    'INSERT INTO _sync_changes (tbl, pk, ts, g) SELECT tbl, pk, ts, g FROM _sync_paused ORDER BY ts;',
    'DELETE FROM _sync_paused;',
    // The one inbox every table's trigger was on before each table had its own.
    'DROP VIEW IF EXISTS _sync_inbox;',
    // Made afresh: a view made by an older build may lack a column.
    ...views.map((v) => `DROP VIEW IF EXISTS ${/^CREATE VIEW ("(?:[^"]|"")*")/.exec(v)![1]};`),
    ...views.map((s) => s + ';'),
    ...set.statements.map((s) => s + ';'),
    `INSERT OR REPLACE INTO _sync_state (k, v) VALUES ('triggers', ${lit(fingerprint)});`,
    'COMMIT;',
  ].join('\n');
  try {
    await db.execute(script);
  } catch (e) {
    try {
      await db.execute('ROLLBACK');
    } catch {
      // Nothing was left open.
    }
    throw e;
  }
  return true;
}

async function pausedTriggers(db: Db): Promise<string[]> {
  const rows = await db.select<{ name: string }>(
    `SELECT name FROM sqlite_master WHERE type = 'trigger' AND name GLOB ${lit(PAUSED_PREFIX + '*')}`,
  );
  return rows.map((r) => r.name);
}

/**
 * Drops every trigger of the engine (sync turned off); the tables and their content stay. With the
 * tables given, triggers of their own note each row changed from then on, so turning sync on again
 * sends those rows too.
 */
export async function dropSyncTriggers(db: Db, tables?: readonly SyncedTable[], syncedKeys: readonly string[] = []): Promise<void> {
  const have = await existingTriggers(db);
  const paused: string[] = [];
  if (tables) {
    for (const t of tables) paused.push(...changeTriggers(t, await tableColumns(db, t.name), syncedKeys, true).statements);
  }
  if (!have.length && !paused.length) return;
  const script = [
    'BEGIN IMMEDIATE;',
    ...have.map((n) => `DROP TRIGGER IF EXISTS ${q(n)};`),
    // The notes read the versions: a database that never synced gets the engine tables they name.
    ...(paused.length
      ? [...(await pausedTriggers(db)).map((n) => `DROP TRIGGER IF EXISTS ${q(n)};`), ...(await engineColumnsMissing(db)), ENGINE_SCRIPT + ';']
      : []),
    ...paused.map((s) => s + ';'),
    'COMMIT;',
  ].join('\n');
  try {
    await db.execute(script);
  } catch (e) {
    try {
      await db.execute('ROLLBACK');
    } catch {
      // Nothing was left open.
    }
    throw e;
  }
}
