import Database from 'better-sqlite3';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createSqlFake, type CommandHandler, type SqlFake } from '../store/testing/sqlFake';
import { freshStore } from '../store/testing/fresh';
import { backupCommands } from './testing/nativeFake';

let cleanups: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanups.reverse()) c();
  cleanups = [];
});

async function start(extra: Record<string, CommandHandler> = {}, restored: string[] = []) {
  const home = mkdtempSync(join(tmpdir(), 'tolv-home-'));
  const configDir = mkdtempSync(join(tmpdir(), 'tolv-conf-'));
  let fake: SqlFake;
  const commands = {
    ...backupCommands({
      configDir,
      home,
      onRestore: (file) => {
        // The bridge's connection must be closed by now: nothing of it may be written after the swap.
        restored.push(file);
        expect(fake.calls.some((c) => c.cmd === 'plugin:sql|close')).toBe(true);
      },
    }),
    ...extra,
  };
  fake = createSqlFake({ dir: configDir, commands });
  cleanups.push(() => {
    fake.dispose();
    rmSync(home, { recursive: true, force: true });
    rmSync(configDir, { recursive: true, force: true });
  });
  const store = await freshStore(fake.bridge);
  const backup = await import('./backup');
  return { ...store, backup, fake, home, configDir };
}

describe('runBackup', () => {
  it('copies the whole database into the default folder and records the time', async () => {
    const t = await start();
    const h = await t.db.db();
    await h.execute("INSERT INTO clients (id, name, created_at, updated_at) VALUES ('c1', 'Ada', 'x', 'x')");
    const path = await t.backup.runBackup();
    expect(path).toMatch(
      new RegExp(`^${t.home}/Documents/TOLVANDREKSA Backups/TOLVANDREKSA backup \\d{4}-\\d\\d-\\d\\d \\d{4}\\.db$`),
    );
    const copy = new Database(path!, { readonly: true });
    expect(copy.prepare('SELECT name FROM clients').all()).toEqual([{ name: 'Ada' }]);
    copy.close();
    const s = await t.settings.loadSettings();
    expect(Date.now() - Date.parse(s.backupLast as string)).toBeLessThan(60_000);
    expect(s.backupError).toBe('');
    expect(s.backupTried).not.toBe('');
    const vacuum = t.fake.calls.find((c) => String(c.args.query).startsWith('VACUUM INTO'));
    expect(vacuum?.args).toMatchObject({ query: 'VACUUM INTO $1', values: [join(t.configDir, 'backup-in-progress.db')] });
  });

  it('names the copy by local date and time', async () => {
    const t = await start();
    expect(t.backup.backupNamePart(new Date(2025, 2, 4, 17, 5, 59))).toBe('2025-03-04 1705');
    expect(t.backup.backupNamePart(new Date(2025, 11, 31, 0, 0))).toBe('2025-12-31 0000');
  });

  it('runs when due, forced always, and never twice at once', async () => {
    const t = await start();
    await t.settings.saveSettings({ backupEnabled: false });
    expect(await t.backup.runBackup()).toBeNull();
    expect(await t.backup.runBackup(true)).not.toBeNull();
    await t.settings.saveSettings({ backupEnabled: true });
    expect(await t.backup.runBackup()).toBeNull(); // the last backup is minutes old
    await t.settings.saveSettings({ backupLast: '2001-01-01T00:00:00.000Z', backupTried: new Date().toISOString() });
    expect(await t.backup.runBackup()).toBeNull(); // tried under an hour ago
    await t.settings.saveSettings({ backupLast: 'garbage', backupTried: '' });
    const first = t.backup.runBackup();
    expect(await t.backup.runBackup(true)).toBeNull();
    expect(await first).not.toBeNull();
  });

  it('stores the failure, tried time first, and passes it on', async () => {
    const t = await start({
      backup_store: () => {
        throw new Error('Couldn\'t make /x: Permission denied');
      },
    });
    await expect(t.backup.runBackup(true)).rejects.toThrow('Permission denied');
    const s = await t.settings.loadSettings();
    expect(s.backupError).toBe("Couldn't make /x: Permission denied");
    expect(s.backupTried).not.toBe('');
    expect(s.backupLast).toBe('');
    expect(await t.backup.runBackup()).toBeNull(); // retried no sooner than an hour later
  });
});

describe('restoreBackup', () => {
  it('backs up first without pruning the copy it is about to restore, closes the database, then restores', async () => {
    const restored: string[] = [];
    const t = await start({}, restored);
    const folder = join(t.home, 'Documents', 'TOLVANDREKSA Backups');
    mkdirSync(folder, { recursive: true });
    for (let i = 0; i < 30; i++) {
      const p = join(folder, `TOLVANDREKSA backup 2024-01-${String(i + 1).padStart(2, '0')} 0900.db`);
      writeFileSync(p, 'SQLite format 3\0' + 'x'.repeat(100));
      utimesSync(p, 1700000000 + i, 1700000000 + i);
    }
    const oldest = join(folder, 'TOLVANDREKSA backup 2024-01-01 0900.db');
    await t.backup.restoreBackup(oldest);
    expect(restored).toEqual([oldest]);
    expect(existsSync(oldest)).toBe(true);
    expect(readdirSync(folder)).toHaveLength(31);
  });

  it('keeps the chosen copy when the backup of what is there now falls in the same minute', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2025, 2, 4, 17, 5, 10));
    cleanups.push(() => vi.useRealTimers());
    const restored: string[] = [];
    const t = await start({}, restored);
    const h = await t.db.db();
    await h.execute("INSERT INTO clients (id, name, created_at, updated_at) VALUES ('c1', 'Ada', 'x', 'x')");
    const chosen = (await t.backup.runBackup(true))!;
    expect(chosen.endsWith('/TOLVANDREKSA backup 2025-03-04 1705.db')).toBe(true);
    await h.execute("UPDATE clients SET name = 'Ada, changed after the backup'");
    vi.setSystemTime(new Date(2025, 2, 4, 17, 5, 40));
    await t.backup.restoreBackup(chosen);
    expect(restored).toEqual([chosen]);
    const names = (p: string) => {
      const copy = new Database(p, { readonly: true });
      const rows = copy.prepare('SELECT name FROM clients').all();
      copy.close();
      return rows;
    };
    expect(names(chosen)).toEqual([{ name: 'Ada' }]);
    const folder = join(t.home, 'Documents', 'TOLVANDREKSA Backups');
    expect(readdirSync(folder).sort()).toEqual(['TOLVANDREKSA backup 2025-03-04 1705 before restore.db', 'TOLVANDREKSA backup 2025-03-04 1705.db']);
    expect(names(join(folder, 'TOLVANDREKSA backup 2025-03-04 1705 before restore.db'))).toEqual([{ name: 'Ada, changed after the backup' }]);
  });

  it('stops with an error when the backup of the current data fails', async () => {
    const restored: string[] = [];
    const t = await start(
      {
        backup_store: () => {
          throw new Error('Couldn\'t save the backup: No space left on device');
        },
      },
      restored,
    );
    await expect(t.backup.restoreBackup('/some/backup.db')).rejects.toThrow(
      "Nothing was restored: the backup of what you have now didn't work (Couldn't save the backup: No space left on device).",
    );
    expect(restored).toEqual([]);
    expect(t.fake.calls.some((c) => c.cmd === 'plugin:sql|close')).toBe(false);
  });

  it('reopens the database when the restore fails', async () => {
    const t = await start({
      restore_db: () => {
        throw new Error("That file isn't a TOLVANDREKSA backup.");
      },
    });
    await expect(t.backup.restoreBackup('/x.txt')).rejects.toThrow("That file isn't a TOLVANDREKSA backup.");
    const h = await t.db.db();
    expect(await h.select('SELECT 1 AS one')).toEqual([{ one: 1 }]);
  });
});

describe('opening', () => {
  it('puts a restored copy (rollback journal) back into write-ahead-log mode', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'tolv-wal-'));
    const raw = new Database(join(dir, 'tolvandreksa.db'));
    raw.pragma('journal_mode = DELETE');
    raw.exec('CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)');
    raw.close();
    const fake = createSqlFake({ dir });
    cleanups.push(() => {
      fake.dispose();
      rmSync(dir, { recursive: true, force: true });
    });
    // The fake's own open sets WAL like the native bridge; undo that to see the front end's part.
    const original = fake.bridge.invoke.bind(fake.bridge);
    let first = true;
    fake.bridge.invoke = async (cmd, args) => {
      const r = await original(cmd, args);
      if (cmd === 'plugin:sql|load' && first) {
        first = false;
        await original('plugin:sql|execute', { db: r, query: 'PRAGMA journal_mode = DELETE', values: [] });
      }
      return r;
    };
    const store = await freshStore(fake.bridge);
    const h = await store.db.db();
    expect(await h.select('PRAGMA journal_mode')).toEqual([{ journal_mode: 'wal' }]);
  });
});
