// Files of entries (segments and snapshots), read by the native side straight into a temporary table.
import { kindOf } from '../shell/errors';
import { lit } from './triggers';
import { CHUNK, type SyncContext } from './state';


/** A file of entries as loaded into the connection's temporary table: its number and its entries' tables. */
export interface LoadedFile {
  n: number;
  /** The entries this computer takes as runs of one table, in order, none longer than a batch. */
  runs: { t: string; lo: number; hi: number; count: number }[];
  /** Entries of the wrong shape or for a table or setting that isn't synced. */
  others: number;
}

/** An entry's fields as SQL: its texts and generation as they came, and the JSON type of its row. */
export interface EntryFields {
  t: string;
  pk: string;
  ts: string;
  dev: string;
  g: string;
  /** The JSON type of the entry's row ('object', 'null', …), NULL when it has none. */
  kind: string;
}

/**
 * The one test of an entry's shape and of whether this computer takes it, as SQL over its fields, for
 * a file's entries and for the ones waiting to be tried again alike: texts for its table, key, time and
 * device, a row that is an object or null (a deletion), a generation that is a whole number if given;
 * a synced table, and for settings a key that travels.
 */
export function takenSql(ctx: SyncContext, f: EntryFields): string {
  const tables = ctx.tables.map((t) => lit(t.name)).join(', ');
  const keys = ctx.syncedKeys.map(lit).join(', ') || 'NULL';
  const text = (v: string) => `typeof(${v}) = 'text'`;
  return (
    `${[f.t, f.pk, f.ts, f.dev].map(text).join(' AND ')} AND ${f.kind} IN ('object', 'null') ` +
    `AND (${f.g} IS NULL OR (typeof(${f.g}) = 'integer' AND ${f.g} >= 0)) ` +
    `AND ${f.t} IN (${tables}) AND (${f.t} <> 'settings' OR ${f.pk} IN (${keys}))`
  );
}

// The entries are read and parsed on the native side a piece at a time straight into a temporary table,
// so a file of 100,000 rows never travels through the page nor sits whole in memory; ok marks the
// entries an apply takes. The reader hands each entry's fields on as they are; takenSql judges them.
const loadSql = (ctx: SyncContext) => {
  return (
    'CREATE TEMP TABLE IF NOT EXISTS _sync_in (i INTEGER PRIMARY KEY, ok INTEGER NOT NULL, t TEXT, n, pk TEXT, ts TEXT, dev TEXT, g INTEGER, row TEXT);\n' +
    'DELETE FROM temp._sync_in;\n' +
    'INSERT INTO temp._sync_in (i, ok, t, n, pk, ts, dev, g, row) SELECT i, ' +
    `ifnull(i >= 0 AND ${takenSql(ctx, { t: 't', pk: 'pk', ts: 'ts', dev: 'dev', g: 'g', kind: 'kind' })}, 0), ` +
    't, n, pk, ts, dev, g, row ' +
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
export async function loadEntryFile(ctx: SyncContext, path: string, loaded?: () => Promise<void>): Promise<LoadedFile | null> {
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
export async function entryFileNumber(ctx: SyncContext, path: string): Promise<number | null> {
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
