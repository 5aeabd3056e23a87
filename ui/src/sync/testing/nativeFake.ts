// Test stand-ins for the native backup and sync-folder commands, working on real files the way the
// native bodies do (same answers and error texts), for use with the SQL fake's command handlers.
import {
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  renameSync,
  rmSync,
  statSync,
  unlinkSync,
  writeFileSync,
} from 'node:fs';
import { dirname, isAbsolute, join } from 'node:path';
import { KindError } from '../../shell/errors';
import type Database from 'better-sqlite3';
import type { CommandHandler } from '../../store/testing/sqlFake';

export interface BackupFakeOptions {
  configDir: string;
  home: string;
  /** Called with the backed-up file; a thrown error is the command's answer. */
  onRestore?: (file: string) => void;
}

const expand = (folder: string, home: string) => {
  const t = folder.trim();
  return t.startsWith('~/') ? join(home, t.slice(2)) : t;
};

export function listBackupFiles(folder: string) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder)
    .filter((n) => n.startsWith('TOLVANDREKSA backup ') && n.endsWith('.db'))
    .map((name) => {
      const path = join(folder, name);
      const st = statSync(path);
      return { name, path, bytes: st.size, modified: Math.floor(st.mtimeMs) };
    })
    .sort((a, b) => b.modified - a.modified);
}

export function backupCommands(o: BackupFakeOptions): Record<string, CommandHandler> {
  const tmpPath = join(o.configDir, 'backup-in-progress.db');
  return {
    backup_default_folder: () =>
      existsSync(join(o.home, 'Dropbox')) ? '~/Dropbox/TOLVANDREKSA Backups' : '~/Documents/TOLVANDREKSA Backups',
    backup_tmp_path: () => {
      rmSync(tmpPath, { force: true });
      return tmpPath;
    },
    backup_store: ({ tmp, folder, name, keep }) => {
      if (tmp !== tmpPath) throw new Error("That isn't the backup copy TOLVANDREKSA just made.");
      const dir = expand(String(folder), o.home);
      if (!isAbsolute(dir)) throw new Error("The backup folder path isn't complete.");
      mkdirSync(dir, { recursive: true });
      const target = join(dir, `TOLVANDREKSA backup ${String(name)}.db`);
      renameSync(tmpPath, target);
      const limit = Math.max(Number(keep), 1);
      let others = 0;
      for (const e of listBackupFiles(dir)) {
        if (e.path === target) continue;
        if (others + 1 < limit) others += 1;
        else unlinkSync(e.path);
      }
      return target;
    },
    backup_list: ({ folder }) => listBackupFiles(expand(String(folder), o.home)),
    restore_db: ({ file }) => {
      o.onRestore?.(String(file));
      return null;
    },
  };
}

/** The four sync-folder commands over real folders, with the native side's path rules. */
export function syncFolderCommands(home: string): Record<string, CommandHandler> {
  const resolve = (root: unknown, rel: unknown) => {
    const r = expand(String(root), home);
    if (!isAbsolute(r)) throw new Error("The sync folder path isn't complete.");
    const p = String(rel);
    const parts = p.split(/[\\/]/);
    if (/^[\\/]/.test(p) || /^[A-Za-z]:/.test(p) || parts[0] === '.' || parts.includes('..'))
      throw new Error("That path isn't inside the sync folder.");
    return join(r, ...parts.filter((x) => x && x !== '.'));
  };
  return {
    sync_write: ({ root, path, text }) => {
      const target = resolve(root, path);
      mkdirSync(dirname(target), { recursive: true });
      const tmp = target.replace(/\.[^./\\]*$/, '') + '.tmp';
      writeFileSync(tmp, String(text));
      renameSync(tmp, target);
      return null;
    },
    sync_read: ({ root, path }) => {
      const target = resolve(root, path);
      return existsSync(target) ? readFileSync(target, 'utf8') : null;
    },
    sync_remove: ({ root, path }) => {
      rmSync(resolve(root, path), { force: true });
      return null;
    },
    sync_list: ({ root, dir }) => {
      const d = resolve(root, dir);
      if (!existsSync(d)) return [];
      return readdirSync(d).filter((n) => !n.startsWith('.') && !n.endsWith('.tmp'));
    },
  };
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

/**
 * The native side's sync_entries(root, path) on a test connection: one entry file of the sync folder as
 * rows, with the native reader's columns and refusals; `read` is the sync_read command in use.
 */
export function registerSyncEntries(conn: Database.Database, read: (root: unknown, path: unknown) => unknown): void {
  conn.table('sync_entries', {
    columns: ['i', 't', 'pk', 'ts', 'dev', 'g', 'row', 'kind', 'n'],
    parameters: ['root', 'path'],
    *rows(root: unknown, path: unknown) {
      const content = read(root, path);
      if (content === null || content === undefined) return;
      const cant = `Couldn't read ${String(path)}: it isn't a sync file`;
      let f: unknown;
      try {
        f = JSON.parse(String(content));
      } catch {
        throw new KindError('not_sync_file', cant);
      }
      if (!isObject(f) || !Number.isInteger(f.n) || (f.n as number) < 0 || !Array.isArray(f.entries)) {
        throw new KindError('not_sync_file', cant);
      }
      yield [-1, null, null, null, null, null, null, null, f.n as number];
      const text = (v: unknown) => (typeof v === 'string' ? v : null);
      // json_type's names.
      const kind = (v: unknown) =>
        v === null ? 'null' : Array.isArray(v) ? 'array' : typeof v === 'object' ? 'object' : typeof v === 'string' ? 'text'
          : typeof v === 'number' ? (Number.isInteger(v) ? 'integer' : 'real') : String(v);
      for (const [i, e] of (f.entries as unknown[]).entries()) {
        const o = isObject(e) ? e : {};
        // A whole number as SQLite's integer (a plain number would arrive as a real).
        const g = !('g' in o) ? null : typeof o.g === 'number' ? (Number.isInteger(o.g) ? BigInt(o.g) : o.g) : JSON.stringify(o.g);
        const row = 'row' in o ? o.row : undefined;
        yield [i, text(o.t), text(o.pk), text(o.ts), text(o.dev), g, isObject(row) ? JSON.stringify(row) : null, row === undefined ? null : kind(row), null];
      }
    },
  });
}

/**
 * The native side's sync_snapshot aggregate on a test connection: the rows it is given, up to the end
 * mark (t NULL), become a file of entries written with `write` (the sync_write command in use).
 */
export function registerSyncSnapshot(conn: Database.Database, write: (root: unknown, path: unknown, text: string) => void): void {
  interface State {
    head: unknown[] | null;
    entries: unknown[];
    ended: boolean;
  }
  conn.aggregate('sync_snapshot', {
    varargs: true,
    start: () => ({ head: null, entries: [], ended: false }) as State,
    // The typings know only one argument per row.
    step: ((st: State, ...args: unknown[]) => {
      const [root, path, dev, n, t, pk, ts, vdev, g, row] = args;
      if (st.ended) return st;
      st.head ??= [root, path, dev, Number(n)];
      if (t === null) st.ended = true;
      else st.entries.push({ t, pk, ts, dev: vdev, ...(typeof g === 'number' && g > 0 ? { g } : {}), row: row === null ? null : JSON.parse(String(row)) });
      return st;
    }) as never,
    result: (st: State) => {
      if (!st.head || !st.ended) return null;
      const [root, path, dev, n] = st.head;
      write(root, path, JSON.stringify({ v: 1, dev, n, entries: st.entries }));
      return st.entries.length;
    },
  });
}
