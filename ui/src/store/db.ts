// The front end's one database: opened once through the SQL bridge, schema brought up to date at every
// start, every change tolerant of a briefly locked file. Values always travel as bound parameters
// ($1, $2 …); no caller's data is ever spliced into SQL text.

import { sqlClose, sqlExecute, sqlLoad, sqlSelect } from '../shell/commands';
import { CLIENT_ALTERS, CLIENT_STATEMENTS, LEAD_ALTERS, LEAD_INDEXES, LEAD_STATEMENTS, type AlterStep } from './schema';
import { repairStoredText } from './text';
import { LEFT_KEY, waitingRestoreToken } from './restoreStorage';
import { kindOf } from '../shell/errors';
import { guardPasswordsWith } from '../shell/ipc';
import { errorText } from '../shell/redact';

/** Window event (no payload) after a change to drafts, replies, leads, projects or activity. */
export const COUNTS_EVENT = 'app:counts-changed';

/** What a statement may bind; booleans are sent as 0 and 1, the way SQLite stores them. */
export type SqlValue = string | number | boolean | null;

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

export interface Db {
  /** A data-changing statement; retried while the database is locked or busy. */
  execute(query: string, values?: readonly SqlValue[]): Promise<ExecuteResult>;
  /** Rows as objects keyed by column name (or alias); never retried. */
  select<T = Record<string, unknown>>(query: string, values?: readonly SqlValue[]): Promise<T[]>;
}

const CONNECTION = 'sqlite:tolvandreksa.db';
export const BUSY_TIMEOUT_MS = 15000;
const MAX_RETRIES = 6;
const RETRY_STEP_MS = 250;

const isLockFailure = (e: unknown) => kindOf(e) === 'busy';
const COUNTED = /^\s*(?:INSERT|UPDATE|DELETE)\b[\s\S]*\b(?:drafts|replies|leads|projects|activity)\b/i;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const toBridge = (values: readonly SqlValue[]) => values.map((v) => (typeof v === 'boolean' ? Number(v) : v));

function bridgeDb(conn: string): Db {
  return {
    async execute(query, values = []) {
      const [rowsAffected, lastInsertId] = await sqlExecute({
        db: conn,
        query,
        values: toBridge(values),
      });
      return { rowsAffected, lastInsertId };
    },
    async select<T>(query: string, values: readonly SqlValue[] = []) {
      // Names once and rows as lists: far less text to move and parse than a keyed record per row.
      const { columns, rows } = await sqlSelect({
        db: conn,
        query,
        values: toBridge(values),
        layout: 'columns',
      });
      return rows.map((row) => {
        const record: Record<string, unknown> = {};
        for (let i = 0; i < columns.length; i++) record[columns[i]] = row[i];
        return record as T;
      });
    },
  };
}

async function withLockRetry(
  run: (query: string, values: readonly SqlValue[]) => Promise<ExecuteResult>,
  query: string,
  values: readonly SqlValue[],
  outside = true,
): Promise<ExecuteResult> {
  for (let retry = 0; ; ) {
    // Waits only while a transaction is open: an idle store adds no step to a change.
    if (outside && transactionOpen) await noTransactionOpen();
    try {
      return await run(query, values);
    } catch (e) {
      if (!isLockFailure(e) || retry >= MAX_RETRIES) throw e;
      retry += 1;
      await sleep(RETRY_STEP_MS * retry);
    }
  }
}

const countsChanged = () => {
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(COUNTS_EVENT));
};

// The window has one connection: while a transaction is open on it, every other change waits for its end,
// so none lands inside it (and none is undone by its rollback).
let transactionOpen = 0;
let openTransaction: Promise<void> = Promise.resolve();
async function noTransactionOpen(): Promise<void> {
  for (let seen = openTransaction; ; seen = openTransaction) {
    await seen;
    if (seen === openTransaction) return;
  }
}
const inside = new WeakMap<Db, (query: string, values: readonly SqlValue[]) => Promise<ExecuteResult>>();

function guarded(raw: Db): Db {
  const handle: Db = {
    async execute(query, values = []) {
      const result = await withLockRetry(raw.execute, query, values);
      if (COUNTED.test(query)) countsChanged();
      return result;
    },
    select: raw.select,
  };
  inside.set(handle, (query, values) => raw.execute(query, values));
  return handle;
}

/** One statement of a transaction. */
export interface Write {
  sql: string;
  values?: readonly SqlValue[];
  /** When it changes no row, the whole transaction is undone and answers null (someone was first). */
  guard?: boolean;
}

type Run = (query: string, values: readonly SqlValue[]) => Promise<ExecuteResult>;

// Takes the connection for one transaction: every other change waits until `work` settles.
async function held<T>(handle: Db, work: (run: Run) => Promise<T>): Promise<T> {
  const run: Run = inside.get(handle) ?? ((query, values) => handle.execute(query, values));
  const before = openTransaction;
  let done!: () => void;
  openTransaction = new Promise<void>((resolve) => (done = resolve));
  transactionOpen += 1;
  await before;
  try {
    return await work(run);
  } finally {
    transactionOpen -= 1;
    done();
  }
}

/**
 * Holds the connection for a transaction the caller runs through `own`, call by call (its own BEGIN and
 * COMMIT or ROLLBACK): every other change waits until `work` settles, so none lands inside it.
 */
export function holdingConnection<T>(handle: Db, work: (own: Db) => Promise<T>): Promise<T> {
  return held(handle, (run) => work({ execute: (query, values = []) => withLockRetry(run, query, values, false), select: handle.select }));
}

/** As holdingConnection, with the transaction `work` began rolled back when it fails, before the failure goes on. */
export function holdingRolledBack<T>(handle: Db, work: (own: Db) => Promise<T>): Promise<T> {
  return holdingConnection(handle, async (own) => {
    try {
      return await work(own);
    } catch (err) {
      await own.execute('ROLLBACK').catch(() => undefined);
      throw err;
    }
  });
}

/**
 * Runs the writes as one transaction: every one of them is stored, or none. A locked database is waited
 * out at the start as for any change; a failing write undoes the others and rejects with its failure.
 * Answers each write's result, or null when a guard write found nothing to change.
 */
export function transaction(handle: Db, writes: readonly Write[]): Promise<ExecuteResult[] | null> {
  return held(handle, async (run) => {
    await withLockRetry(run, 'BEGIN IMMEDIATE', [], false);
    const results: ExecuteResult[] = [];
    try {
      for (const write of writes) {
        const result = await run(write.sql, write.values ?? []);
        if (write.guard && result.rowsAffected === 0) {
          await run('ROLLBACK', []);
          return null;
        }
        results.push(result);
      }
      await run('COMMIT', []);
    } catch (e) {
      await run('ROLLBACK', []).catch(() => undefined);
      throw e;
    }
    if (writes.some((w) => COUNTED.test(w.sql))) countsChanged();
    return results;
  });
}

const hasColumn = async (handle: Db, table: string, column: string) =>
  (await handle.select<{ name: string }>('SELECT name FROM pragma_table_info($1)', [table])).some((r) => r.name === column);

// An ALTER whose column is already there is skipped; one that fails because another connection added it
// meanwhile is the one failure that is expected, told by the column being there now. Anything else stops
// the opening: a half-updated schema would fail later, far from the cause.
async function runAlters(handle: Db, steps: readonly AlterStep[]): Promise<void> {
  const columns = new Map<string, Set<string>>();
  for (const step of steps) {
    if (step.column) {
      let have = columns.get(step.table);
      if (!have) {
        const rows = await handle.select<{ name: string }>('SELECT name FROM pragma_table_info($1)', [step.table]);
        have = new Set(rows.map((r) => r.name));
        columns.set(step.table, have);
      }
      if (have.has(step.column)) continue;
      try {
        await handle.execute(step.sql);
      } catch (e) {
        if (!(await hasColumn(handle, step.table, step.column))) throw e;
      }
      have.add(step.column);
    } else {
      await handle.execute(step.sql);
    }
  }
}

// The whole schema check as one transaction in one call: the columns there are read first, and only the
// ALTERs still missing join the batch (a table created here has none of them yet). Answers false, having
// changed nothing, when the batch fails (say a column added meanwhile by another connection); the
// step-by-step path then does the same work and tells expected failures apart.
async function schemaInOneCall(handle: Db): Promise<boolean> {
  const rows = await handle.select<{ tbl: string; col: string }>(
    "SELECT m.name AS tbl, p.name AS col FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table'",
  );
  const have = new Map<string, Set<string>>();
  for (const { tbl, col } of rows) {
    let cols = have.get(tbl);
    if (!cols) have.set(tbl, (cols = new Set()));
    cols.add(col);
  }
  const missing = (step: AlterStep) => !step.column || !have.get(step.table)?.has(step.column);
  const batch = [
    ...LEAD_STATEMENTS,
    ...CLIENT_STATEMENTS,
    ...CLIENT_ALTERS.filter(missing).map((step) => step.sql),
    ...LEAD_ALTERS.filter(missing).map((step) => step.sql),
    ...LEAD_INDEXES,
  ];
  try {
    await handle.execute(`BEGIN IMMEDIATE;\n${batch.join(';\n')};\nCOMMIT`);
    return true;
  } catch (e) {
    try {
      await handle.execute('ROLLBACK');
    } catch {
      // Nothing was left open.
    }
    console.warn(`Schema check goes step by step: ${errorText(e)}`);
    return false;
  }
}

/**
 * A restored copy may hold triggers and views someone else made (one that rewrites a setting after each
 * save): before anything is written to it, every trigger and view goes; the program makes its own again
 * (the schema below, the sync engine at its next step).
 */
async function dropRestoredCode(handle: Db): Promise<void> {
  const token = waitingRestoreToken();
  if (token === null) return;
  let left: { value: string }[] = [];
  try {
    left = await handle.select<{ value: string }>('SELECT value FROM settings WHERE key = $1', [LEFT_KEY]);
  } catch {
    left = [];
  }
  // The database the note was written in: no restore happened.
  if (left[0]?.value === JSON.stringify(token)) return;
  const made = await handle.select<{ type: string; name: string }>(
    "SELECT type, name FROM sqlite_master WHERE type IN ('trigger', 'view') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
  );
  if (!made.length) return;
  await handle.execute(
    made.map((o) => `DROP ${o.type === 'view' ? 'VIEW' : 'TRIGGER'} IF EXISTS "${o.name.replace(/"/g, '""')}"`).join(';\n'),
  );
}

async function openDb(): Promise<Db> {
  // Loaded when first used: the guard reads the settings, which read this module.
  guardPasswordsWith(async (cmd, args) => (await import('./passwordGuard')).guardPassword(cmd, args));
  const conn = await sqlLoad({ db: CONNECTION });
  const raw = bridgeDb(conn);
  try {
    await raw.execute(`PRAGMA busy_timeout = ${BUSY_TIMEOUT_MS}`);
  } catch {
    // The guarded execute still waits out a locked file.
  }
  const handle = guarded(raw);
  // A restored copy arrives in rollback-journal mode; every open puts the log back.
  await handle.execute('PRAGMA journal_mode = WAL');
  await dropRestoredCode(handle);
  if (!(await schemaInOneCall(handle))) {
    for (const sql of LEAD_STATEMENTS) await handle.execute(sql);
    for (const sql of CLIENT_STATEMENTS) await handle.execute(sql);
    await runAlters(handle, CLIENT_ALTERS);
    await runAlters(handle, LEAD_ALTERS);
    for (const sql of LEAD_INDEXES) await handle.execute(sql);
  }
  try {
    await repairStoredText(handle);
  } catch (e) {
    // Its marker row is not written, so it runs again at the next start.
    console.warn(`Text repair skipped: ${errorText(e)}`);
  }
  return handle;
}

let opening: Promise<Db> | null = null;

/**
 * The shared database handle. The first call opens and prepares the database; every later call (also
 * one made while the first is still running) gets the same pending or finished result, a failed
 * opening included.
 */
export function db(): Promise<Db> {
  opening ??= openDb();
  return opening;
}

/**
 * Writes the log into the database file and closes the bridge's connection (before a restore swaps the
 * file). The next db() opens and prepares the database again.
 */
export async function closeDb(): Promise<void> {
  const open = opening;
  if (!open) return;
  opening = null;
  let handle: Db;
  try {
    handle = await open;
  } catch {
    return;
  }
  try {
    await handle.select('PRAGMA wal_checkpoint(TRUNCATE)');
  } catch {
    // Closing checkpoints too; the native side checks again before it moves the files.
  }
  await sqlClose({ db: CONNECTION });
}

/** Now as ISO-8601 UTC text with milliseconds, e.g. 2025-03-04T17:05:09.123Z; text order is time order. */
export function now(): string {
  return new Date().toISOString();
}

export const UID_ALPHABET = 'abcdefghijkmnpqrstuvwxyz23456789';

/**
 * A new random identifier of n characters (default 16). Lengths in use: 16 rows, gallery slugs, booking
 * tokens; 12 sync device ids, photos, invoice slugs; 20 Snapshot, project and proposal slugs; 24 inside
 * Message-IDs; 4 the suffix of session-type slugs.
 */
export function uid(n = 16): string {
  const bytes = crypto.getRandomValues(new Uint8Array(n));
  let out = '';
  for (const b of bytes) out += UID_ALPHABET[b % 32];
  return out;
}
