// Test stand-in for the native side: the SQL bridge's contract on better-sqlite3 (a real SQLite on a
// real file), plus optional handlers for the program's commands. Install it with setIpcBridge.

import Database from 'better-sqlite3';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CommandError, kindOf, type ErrorKind } from '../../shell/errors';
import type { IpcBridge, Unlisten } from '../../shell/ipc';
import { registerSyncEntries, registerSyncSnapshot } from '../../sync/testing/nativeFake';
import { SQL_TEXT_FUNCTIONS } from '../sqlText';

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface SqlFakeOptions {
  /** Folder that holds the database files; a fresh temporary folder when absent. */
  dir?: string;
  /**
   * When set, every "PRAGMA busy_timeout" statement sets this wait instead of its own (the request is
   * still recorded). Lets a test hold a lock in this process without the wait blocking it.
   */
  busyTimeoutMs?: number;
  /** Handlers of non-SQL commands by name; an unknown name answers "Command <name> not found". */
  commands?: Record<string, CommandHandler>;
  /**
   * How the connections' sync_entries reads a file of the sync folder, synchronously as the native reader
   * does; the sync_read command among `commands` when absent.
   */
  syncRead?: CommandHandler;
  /** The sync_write command the database writes snapshot files with; the one among `commands` when absent. */
  syncWrite?: CommandHandler;
}

/** A database behind a bridge as tests use it: the SQL fake's, or the real bridge's through the runner. */
export interface SqlBackend {
  bridge: IpcBridge;
  dir: string;
  /** Path of the file behind a connection string such as "sqlite:tolvandreksa.db". */
  pathOf(connection: string): string;
  /**
   * Makes the n-th write (1 = the first) of the next transaction begun fail with `message`, once; with
   * `skip`, of the transaction that many after it. The statements between BEGIN and its end are counted,
   * one execute call each.
   */
  failWrite(n: number, options?: { message?: string; skip?: number }): void;
  /** The writes of each transaction begun so far, in order (rolled back ones too). */
  transactions: string[][];
  /** Closes every connection and removes a temporary folder made for it. */
  dispose(): void;
}

export interface SqlFake extends SqlBackend {
  /** Every call made through the bridge, in order. */
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** Values asked for with "PRAGMA busy_timeout". */
  busyTimeoutRequests: number[];
}

// Values travel as JSON; booleans bind the way the native bridge binds them, as 0 and 1.
function bindable(v: unknown): string | number | null {
  if (v === null || v === undefined) return null;
  if (typeof v === 'boolean') return v ? 1 : 0;
  if (typeof v === 'number' || typeof v === 'string') return v;
  throw new Error(`Unsupported parameter value of type ${typeof v}`);
}

// "$1", "$2" … are named parameters to SQLite: bind each by its number, whatever order they appear in.
function namedValues(values: unknown): Record<string, string | number | null> {
  const list = Array.isArray(values) ? values : [];
  const out: Record<string, string | number | null> = {};
  list.forEach((v, i) => {
    out[String(i + 1)] = bindable(v);
  });
  return out;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// The kind the native bridge gives a failure: from SQLite's result code, or the one a sync reader's refusal carries.
function failureKind(e: unknown): ErrorKind {
  const own = kindOf(e);
  if (own !== 'plain') return own;
  const code = String((e as { code?: unknown } | null)?.code ?? '');
  if (/^SQLITE_(?:BUSY|LOCKED)/.test(code)) return 'busy';
  if (/^SQLITE_FULL/.test(code)) return 'full';
  return code === 'SQLITE_CONSTRAINT_UNIQUE' ? 'unique' : 'plain';
}

/** A fake's failure as the native side answers it: its sentence and its kind (bare text is plain). */
export function nativeFailure(e: unknown): CommandError {
  return e instanceof CommandError ? e : new CommandError(errorText(e), failureKind(e));
}

// Splits SQL text at the semicolons that end a statement: outside quotes and comments, and only where
// the text so far is a whole statement (a trigger's body holds semicolons of its own).
function statementsOf(conn: Database.Database, sql: string): string[] {
  const out: string[] = [];
  let start = 0;
  let quote = '';
  for (let i = 0; i < sql.length; i++) {
    const ch = sql[i];
    if (quote) {
      if (ch === quote) quote = '';
      continue;
    }
    if (ch === "'" || ch === '"' || ch === '`') quote = ch;
    else if (ch === '[') quote = ']';
    else if (ch === '-' && sql[i + 1] === '-') {
      const end = sql.indexOf('\n', i);
      i = end < 0 ? sql.length : end;
    } else if (ch === '/' && sql[i + 1] === '*') {
      const end = sql.indexOf('*/', i + 2);
      i = end < 0 ? sql.length : end + 1;
    } else if (ch === ';') {
      const text = sql.slice(start, i + 1);
      if (!text.replace(/;/g, '').trim()) {
        start = i + 1;
        continue;
      }
      try {
        conn.prepare(text);
      } catch (e) {
        if (/incomplete input/i.test(errorText(e))) continue;
        // Any other fault (an unknown table made by an earlier statement) shows when it runs.
      }
      out.push(text);
      start = i + 1;
    }
  }
  if (sql.slice(start).trim()) out.push(sql.slice(start));
  return out;
}

export function createSqlFake(options: SqlFakeOptions = {}): SqlFake {
  const ownDir = !options.dir;
  const dir = options.dir ?? mkdtempSync(join(tmpdir(), 'tolv-sql-'));
  const connections = new Map<string, Database.Database>();
  const calls: SqlFake['calls'] = [];
  const busyTimeoutRequests: number[] = [];

  const pathOf = (connection: string) => {
    const m = /^sqlite:(.+)$/.exec(connection);
    if (!m) throw new Error(`Invalid connection string: ${connection}`);
    return join(dir, m[1]);
  };

  const connection = (name: unknown) => {
    const conn = connections.get(String(name));
    if (!conn) throw new Error(`database ${String(name)} not loaded`);
    return conn;
  };

  const prepare = (conn: Database.Database, query: string) => {
    const pragma = /^\s*PRAGMA\s+busy_timeout\s*=\s*(\d+)\s*;?\s*$/i.exec(query);
    if (pragma) {
      busyTimeoutRequests.push(Number(pragma[1]));
      if (options.busyTimeoutMs !== undefined) {
        return conn.prepare(`PRAGMA busy_timeout = ${Math.floor(options.busyTimeoutMs)}`);
      }
    }
    return conn.prepare(query);
  };

  // Several statements in one text run one after another, as the native bridge runs them; with values,
  // each statement is bound with the same list (every "$n" names its place in it).
  const many = (conn: Database.Database, query: string, values: unknown) => {
    try {
      return { stmt: prepare(conn, query) };
    } catch (e) {
      if (!/more than one statement/i.test(errorText(e))) throw e;
      // Answers the rows changed, summed over the statements that changed any (as the native bridge counts).
      let changes = 0;
      if (Array.isArray(values) && values.length) {
        const params = namedValues(values);
        const total = conn.prepare('SELECT total_changes()').pluck();
        for (const text of statementsOf(conn, query)) {
          const stmt = conn.prepare(text);
          const before = total.get();
          if (stmt.reader) stmt.all(params);
          else {
            const info = stmt.run(params);
            if (total.get() !== before) changes += info.changes;
          }
        }
      } else {
        conn.exec(query);
      }
      return { stmt: null, changes };
    }
  };

  const transactions: string[][] = [];
  let failAt = 0;
  let failIn = -1;
  let failMessage = '';
  const countWrite = (conn: Database.Database, query: string) => {
    if (/^\s*BEGIN\b/i.test(query)) {
      transactions.push([]);
      return;
    }
    if (!conn.inTransaction || /^\s*(?:COMMIT|END|ROLLBACK)\b/i.test(query) || !transactions.length) return;
    const writes = transactions[transactions.length - 1];
    writes.push(query);
    if (failAt && transactions.length - 1 === failIn && writes.length === failAt) {
      failAt = 0;
      throw new Error(failMessage);
    }
  };

  const sql: Record<string, CommandHandler> = {
    'plugin:sql|load': ({ db }) => {
      const name = String(db);
      if (!connections.has(name)) {
        // A new file starts in write-ahead-log mode, as the native bridge makes it.
        const conn = new Database(pathOf(name), { timeout: options.busyTimeoutMs ?? 5000 });
        conn.pragma('journal_mode = WAL');
        registerSyncEntries(conn, (root, path) => {
          const read = options.syncRead ?? options.commands?.sync_read;
          if (!read) throw new Error('Command sync_read not found');
          return read({ root, path });
        });
        registerSyncSnapshot(conn, (root, path, text) => {
          const write = options.syncWrite ?? options.commands?.sync_write;
          if (!write) throw new Error('Command sync_write not found');
          write({ root, path, text });
        });
        for (const [fn, body] of Object.entries(SQL_TEXT_FUNCTIONS)) conn.function(fn, { deterministic: true }, body);
        connections.set(name, conn);
      }
      return name;
    },
    'plugin:sql|execute': ({ db, query, values }) => {
      countWrite(connection(db), String(query));
      const { stmt, changes } = many(connection(db), String(query), values);
      if (!stmt) return [changes ?? 0, 0];
      const params = namedValues(values);
      if (stmt.reader) {
        stmt.all(params);
        return [0, 0];
      }
      const info = stmt.run(params);
      return [info.changes, Number(info.lastInsertRowid)];
    },
    'plugin:sql|select': ({ db, query, values, layout }) => {
      const stmt = prepare(connection(db), String(query));
      const params = namedValues(values);
      const columns = layout === 'columns';
      if (!stmt.reader) {
        stmt.run(params);
        return columns ? { columns: [], rows: [] } : [];
      }
      if (!columns) return stmt.all(params);
      // Names once, each row as a list; no rows answer no names, as the native bridge does.
      const rows = stmt.raw(true).all(params) as unknown[][];
      return { columns: rows.length ? stmt.columns().map((c) => c.name) : [], rows };
    },
    'plugin:sql|close': ({ db }) => {
      const name = db === undefined ? undefined : String(db);
      for (const [key, conn] of connections) {
        if (name === undefined || key === name) {
          conn.close();
          connections.delete(key);
        }
      }
      return true;
    },
  };

  const bridge: IpcBridge = {
    async invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      const handler = sql[cmd] ?? options.commands?.[cmd];
      if (!handler) throw new CommandError(`Command ${cmd} not found`);
      try {
        return await handler(args);
      } catch (e) {
        throw nativeFailure(e);
      }
    },
    async listen(): Promise<Unlisten> {
      return () => {};
    },
  };

  return {
    bridge,
    dir,
    pathOf,
    calls,
    busyTimeoutRequests,
    transactions,
    failWrite(n, { message = 'disk I/O error', skip = 0 } = {}) {
      failAt = n;
      failIn = transactions.length + skip;
      failMessage = message;
    },
    dispose() {
      for (const conn of connections.values()) conn.close();
      connections.clear();
      if (ownDir) rmSync(dir, { recursive: true, force: true });
    },
  };
}
