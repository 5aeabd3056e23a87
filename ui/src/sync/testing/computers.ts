// Simulated computers for sync tests: each has its own database (the real SQLite fake), its own store
// modules, machine id and view of the cloud folder; a cloud stand-in carries files between the views
// with delays and in shuffled order, the way a cloud-storage client does.
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative } from 'node:path';
import { vi } from 'vitest';
import { createSqlFake, nativeFailure, type CommandHandler, type SqlFake } from '../../store/testing/sqlFake';
import { freshStore } from '../../store/testing/fresh';
import { syncFolderCommands } from './nativeFake';

type Store = Awaited<ReturnType<typeof freshStore>>;
type SyncModule = typeof import('../sync');
type BackupModule = typeof import('../backup');

export interface Computer {
  name: string;
  fake: SqlFake;
  store: Store;
  sync: SyncModule;
  backup: BackupModule;
  /** This computer's copy of the cloud folder. */
  view: string;
  /** Makes the next folder operations fail (an interrupted pass) while it answers true. */
  failWhen: (() => boolean) | null;
  /** Runs before each folder operation of a pass (local edits made while a pass runs). */
  duringPass: ((cmd: string, args: Record<string, unknown>) => Promise<void>) | null;
  /** Every segment file this computer wrote, in order (path inside the folder and text). */
  segmentWrites: { path: string; text: string }[];
  /** How many snapshots its database wrote. */
  snapshotWrites: number;
}

function walk(dir: string, out: string[] = []): string[] {
  if (!existsSync(dir)) return out;
  for (const n of readdirSync(dir)) {
    const p = join(dir, n);
    if (statSync(p).isDirectory()) walk(p, out);
    else out.push(p);
  }
  return out;
}

/** The cloud between the views: each file version travels to each other view after a random delay. */
export class Cloud {
  readonly root = mkdtempSync(join(tmpdir(), 'tolv-cloud-'));
  private views: string[] = [];
  private pending: { to: string; rel: string; text: string | null; due: number; ver: number }[] = [];
  // What each view last held of each file, with the version number of that content.
  private seen = new Map<string, { text: string | null; ver: number }>();
  private versions = 0;
  // Views whose cloud client brings files down late, by so many steps more.
  private lags = new Map<string, number>();
  tick = 0;
  /** `partial`: how often a delivery first lands half-written, the rest arriving a step later. */
  constructor(private random: () => number = Math.random, private maxDelay = 3, private partial = 0) {}

  addView(name: string): string {
    const v = join(this.root, name);
    mkdirSync(v, { recursive: true });
    // A new computer's cloud client starts by bringing down everything there is, as the first view holds
    // it, and then receives what is still on its way there.
    if (this.views.length) {
      const first = this.views[0];
      this.step();
      cpSync(first, v, { recursive: true });
      for (const [key, entry] of [...this.seen]) {
        const [view, rel] = key.split('\u0000');
        if (view === first) this.seen.set(`${v}\u0000${rel}`, entry);
      }
      for (const p of this.pending.filter((x) => x.to === first)) this.pending.push({ ...p, to: v });
    }
    this.views.push(v);
    return v;
  }

  /** Notices changes in every view and queues them for the others; delivers what is due, shuffled. */
  step(all = false): void {
    this.tick += 1;
    for (const v of this.views) {
      const files = new Map(walk(v).filter((p) => !p.endsWith('.tmp')).map((p) => [relative(v, p), readFileSync(p, 'utf8')]));
      for (const [rel, text] of files) this.notice(v, rel, text);
      for (const [key, entry] of this.seen) {
        const [view, rel] = key.split('\u0000');
        if (view === v && entry.text !== null && !files.has(rel)) this.notice(v, rel, null);
      }
    }
    const due = this.pending.filter((p) => all || p.due <= this.tick);
    this.pending = this.pending.filter((p) => !(all || p.due <= this.tick));
    for (let i = due.length - 1; i > 0; i--) {
      const j = Math.floor(this.random() * (i + 1));
      [due[i], due[j]] = [due[j], due[i]];
    }
    for (const p of due) {
      const key = `${p.to}\u0000${p.rel}`;
      // A newer version of the file already there is never replaced by an older one.
      if ((this.seen.get(key)?.ver ?? 0) >= p.ver) continue;
      const target = join(p.to, p.rel);
      if (p.text === null) rmSync(target, { force: true });
      else if (this.partial > 0 && !all && p.text.length > 1 && this.random() < this.partial) {
        // Half the file now; what the view holds then counts as an older version, so the rest still lands.
        const half = p.text.slice(0, Math.floor(p.text.length / 2));
        mkdirSync(dirname(target), { recursive: true });
        writeFileSync(target, half);
        this.seen.set(key, { text: half, ver: p.ver - 0.5 });
        this.pending.push({ ...p, due: this.tick + 1 });
        continue;
      } else {
        mkdirSync(dirname(target), { recursive: true });
        writeFileSync(target, p.text);
      }
      this.seen.set(key, { text: p.text, ver: p.ver });
    }
  }

  /** From now on files reach `view` `steps` later than they would (0: as any view). */
  lag(view: string, steps: number): void {
    this.lags.set(view, steps);
  }

  /** Delivers everything until every view holds the same files. */
  settle(): void {
    for (let i = 0; i < 4; i++) this.step(true);
  }

  private notice(view: string, rel: string, text: string | null) {
    const key = `${view}\u0000${rel}`;
    const was = this.seen.get(key);
    if (was ? was.text === text : text === null) return;
    const ver = ++this.versions;
    this.seen.set(key, { text, ver });
    for (const other of this.views) {
      if (other === view) continue;
      this.pending.push({ to: other, rel, text, ver, due: this.tick + 1 + Math.floor(this.random() * this.maxDelay) + (this.lags.get(other) ?? 0) });
    }
  }

  dispose(): void {
    rmSync(this.root, { recursive: true, force: true });
  }
}

export async function makeComputer(cloud: Cloud, name: string, machineId: string, extra: Record<string, CommandHandler> = {}): Promise<Computer> {
  const view = cloud.addView(name);
  const home = view;
  const folder = syncFolderCommands(home);
  const computer = {} as Computer;
  const guarded: Record<string, CommandHandler> = {};
  // What a pass's folder access meets: the test's own step first, then a fault when one is due.
  const meet = async (cmd: string, args: Record<string, unknown>) => {
    if (computer.duringPass) await computer.duringPass(cmd, args);
    if (computer.failWhen?.()) throw new Error(`Couldn't reach the folder (${cmd})`);
  };
  for (const [cmd, fn] of Object.entries(folder)) {
    guarded[cmd] = async (args) => {
      await meet(cmd, args);
      const out = await fn(args);
      if (cmd === 'sync_write' && /seg-\d+\.json$/.test(String(args.path)))
        computer.segmentWrites.push({ path: String(args.path), text: String(args.text) });
      return out;
    };
  }
  const fake = createSqlFake({
    commands: {
      ...guarded,
      machine_id: () => machineId,
      sync_computer_name: () => name,
      sync_default_folder: () => '~/Dropbox/TOLVANDREKSA Sync',
      'plugin:app|version': () => '1.0.0',
      ...extra,
    },
    syncRead: folder.sync_read,
    syncWrite: (args) => {
      folder.sync_write(args);
      computer.snapshotWrites += 1;
    },
  });
  // The database reads entry files itself (sync_entries) and writes snapshots (sync_snapshot): each such
  // statement is a read or a write of the folder.
  const invoke = fake.bridge.invoke.bind(fake.bridge);
  fake.bridge.invoke = async (cmd, args = {}) => {
    const query = String(args.query);
    if (cmd === 'plugin:sql|execute' && (query.includes('sync_entries(') || query.includes('sync_snapshot('))) {
      const [root, path] = args.values as unknown[];
      try {
        await meet(query.includes('sync_entries(') ? 'sync_read' : 'sync_write', { root, path });
      } catch (e) {
        throw nativeFailure(e);
      }
    }
    return invoke(cmd, args);
  };
  const store = await freshStore(fake.bridge);
  const sync = await import('../sync');
  const backup = await import('../backup');
  Object.assign(computer, { name, fake, store, sync, backup, view, failWhen: null, duringPass: null, segmentWrites: [], snapshotWrites: 0 });
  return computer;
}

/**
 * Puts a database file in place of the computer's own as a restore does, with the program's own note of
 * what the restore keeps, and opens it afresh, as after the restart.
 */
export async function restoreFile(c: Computer, file: string): Promise<void> {
  await c.backup.prepareRestore();
  await c.store.db.closeDb();
  const live = c.fake.pathOf('sqlite:tolvandreksa.db');
  cpSync(file, live);
  for (const sfx of ['-wal', '-shm']) rmSync(live + sfx, { force: true });
  await c.store.settings.reloadSettings();
}

/** Turns sync on for the computer with its view as the folder, without running a pass. */
export async function enable(c: Computer): Promise<void> {
  await c.store.settings.saveSettings({ syncEnabled: true, syncFolder: c.view, syncMain: false, syncError: '' });
}

/**
 * Moves the pages' clock on by `ms` (the databases' own clocks keep real time), as minutes passing
 * between passes. A test file that uses it goes back to real timers after each test.
 */
export function clockOn(ms: number): void {
  if (!vi.isFakeTimers()) vi.useFakeTimers({ toFake: ['Date'], shouldAdvanceTime: true });
  vi.setSystemTime(Date.now() + ms);
}

type Values = (string | number | null)[];
/** The rows a query answers on the computer's database. */
export const rows = async (c: Computer, sql: string, values: Values = []) =>
  (await c.store.db.db()).select<Record<string, unknown>>(sql, values);
export const exec = async (c: Computer, sql: string, values: Values = []) => {
  await (await c.store.db.db()).execute(sql, values);
};
export const settings = async (c: Computer) => (await c.store.settings.loadSettings()) as Record<string, unknown>;
/** The device id the computer syncs as ('' before its first pass). */
export const deviceOf = async (c: Computer) => String((await rows(c, "SELECT v FROM _sync_state WHERE k = 'device'"))[0]?.v ?? '');
/** The device main.json in a copy of the folder names, or null without one. */
export const mainIn = (dir: string) => (existsSync(join(dir, 'main.json')) ? JSON.parse(readFileSync(join(dir, 'main.json'), 'utf8')).id : null);

/** A seeded random source, so a workload repeats exactly. */
export function mulberry32(seed: number): () => number {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
