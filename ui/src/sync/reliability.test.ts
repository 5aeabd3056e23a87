// Computers against one cloud folder that delays, reorders and half-delivers files, with a seeded random
// workload on every synced table: interrupted passes, edits during passes, restores of this and other
// computers' backups, a late joiner, clocks minutes apart and clocks that jump.
import { copyFileSync, existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, expect, it, vi } from 'vitest';
import { SYNCED_SETTING_KEYS, SYNCED_TABLES, type SyncedTable } from './tables';
import { Cloud, clockOn, enable, makeComputer, type Computer } from './testing/computers';
import { tableColumns } from './triggers';

function mulberry32(seed: number) {
  return () => {
    seed |= 0;
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

let cleanups: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanups.reverse()) c();
  cleanups = [];
  vi.useRealTimers();
});

const SEED = 20251215;

interface Workload {
  seed: number;
  computers: { name: string; skewMs: number }[];
  steps: number;
  partial: number;
  /** A computer that joins at this step, with its clock's skew. */
  joiner?: { name: string; skewMs: number; at: number };
  /** Computer `from` backs up at `backupAt`; computer `to` restores that copy at `restoreAt`. */
  restore: { from: number; to: number; backupAt: number; restoreAt: number };
  /** With every clock right, each row must end as its last write left it; otherwise clocks also jump. */
  exact: boolean;
}

async function runWorkload(w: Workload) {
  const rand = mulberry32(w.seed);
  const pick = <T,>(xs: readonly T[]) => xs[Math.floor(rand() * xs.length)];
  const cloud = new Cloud(rand, 4, w.partial);
  cleanups.push(() => cloud.dispose());
  const cs: Computer[] = [];
  const skew = new Map<Computer, number>();
  const join_ = async (name: string, skewMs: number) => {
    const c = await makeComputer(cloud, name, `machine-${name}`);
    cleanups.push(() => c.fake.dispose());
    cs.push(c);
    skew.set(c, skewMs);
    return c;
  };
  for (const c of w.computers) await join_(c.name, c.skewMs);

  // What each table needs for a valid row, from the real schema.
  const db0 = await cs[0].store.db.db();
  const shape = new Map<string, { cols: { name: string; notnull: number; type: string; dflt: string | null }[]; edit: string }>();
  for (const t of SYNCED_TABLES) {
    const cols = await db0.select<{ name: string; notnull: number; type: string; dflt_value: string | null }>(
      'SELECT name, "notnull", type, dflt_value FROM pragma_table_info($1)',
      [t.name],
    );
    const banned = new Set([t.key, ...(t.natural ?? []), ...Object.keys(t.local ?? {}), ...Object.keys(t.refs ?? {})]);
    const fallback = new Set([t.key, ...Object.keys(t.local ?? {}), ...Object.keys(t.refs ?? {})]);
    const edit = (cols.find((c) => c.type === 'TEXT' && !banned.has(c.name)) ?? cols.find((c) => c.type === 'TEXT' && !fallback.has(c.name)))!.name;
    shape.set(t.name, { cols: cols.map((c) => ({ ...c, dflt: c.dflt_value })), edit });
  }
  const localOf = (t: SyncedTable) => new Set(Object.keys(t.local ?? {}));
  let counter = 0;
  const text = () => `v${++counter}-${Math.floor(rand() * 1e6)}`;

  // The model: the last write of every row, in real order (each write lands on its own millisecond).
  const model = new Map<string, Record<string, unknown> | null>();
  // Whatever a computer had in front of it when it wrote over a row: that version must never come back.
  const superseded = new Map<string, Set<string>>();
  const written = new Map<string, Set<string>>();
  const note = (map: Map<string, Set<string>>, key: string, row: unknown) => {
    let set = map.get(key);
    if (!set) map.set(key, (set = new Set()));
    set.add(JSON.stringify(row));
  };
  const record = async (c: Computer, t: SyncedTable, pk: string, before: Record<string, unknown> | null, deleted = false) => {
    const key = `${t.name}|${pk}`;
    if (before) note(superseded, key, before);
    const after = deleted ? null : await readRow(c, t, pk);
    note(written, key, after);
    model.set(key, after);
    // A clock that runs ahead or behind: the change gets that clock's time, never below the version seen.
    const ms = skew.get(c) ?? 0;
    const tracking = async () =>
      (await (await c.store.db.db()).select("SELECT 1 FROM sqlite_master WHERE name = '_sync_changes'")).length > 0;
    if (ms && (await tracking())) {
      await (await c.store.db.db()).execute(
        `UPDATE _sync_changes SET ts = max(strftime('%Y-%m-%dT%H:%M:%fZ', 'now', $1), COALESCE((SELECT strftime('%Y-%m-%dT%H:%M:%fZ', r.ts, '+0.001 seconds') FROM _sync_row r WHERE r.tbl = _sync_changes.tbl AND r.pk = _sync_changes.pk), '')) WHERE tbl = $2 AND pk = $3`,
        [`${ms >= 0 ? '+' : ''}${ms / 1000} seconds`, t.name, pk],
      );
    }
  };
  // The databases stamp changes with the real clock, whatever the pages' clock says.
  let lastWrite = 0;
  const nextMs = async () => {
    while (performance.now() <= lastWrite + 2) await new Promise((r) => setTimeout(r, 1));
    lastWrite = performance.now();
  };
  const readRow = async (c: Computer, t: SyncedTable, pk: string) => {
    const rows = await (await c.store.db.db()).select<Record<string, unknown>>(
      `SELECT * FROM "${t.name}" WHERE CAST("${t.key}" AS TEXT) = $1`,
      [pk],
    );
    if (!rows.length) return null;
    const row = { ...rows[0] };
    for (const l of localOf(t)) delete row[l];
    return row;
  };

  async function randomWrite(c: Computer) {
    const h = await c.store.db.db();
    const t = pick(SYNCED_TABLES);
    const s = shape.get(t.name)!;
    await nextMs();
    if (t.name === 'settings') {
      const key = pick(SYNCED_SETTING_KEYS.slice(0, 12));
      const before = await readRow(c, t, key);
      await h.execute('INSERT INTO settings (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value', [
        key,
        JSON.stringify(text()),
      ]);
      await record(c, t, key, before);
      return;
    }
    const keys = (await h.select<{ k: string }>(`SELECT CAST("${t.key}" AS TEXT) AS k FROM "${t.name}" ORDER BY 1`)).map((r) => r.k);
    const action = keys.length === 0 ? 0 : rand();
    if (action < 0.45) {
      const pk = `${c.name[0]}${text()}`;
      // The program always gives a booking its token; one left empty is filled in at the next start (after the
      // restore below), which the model here would not know about.
      const alwaysSet = (col: { name: string }) => t.name === 'bookings' && col.name === 'token';
      const cols = s.cols.filter(
        (col) => col.name === t.key || col.notnull || (t.natural ?? []).includes(col.name) || alwaysSet(col),
      );
      const values = cols.map((col) => (col.name === t.key ? pk : col.type === 'INTEGER' ? Math.floor(rand() * 100) : text()));
      await h.execute(
        `INSERT INTO "${t.name}" (${cols.map((col) => `"${col.name}"`).join(', ')}) VALUES (${cols.map((_, i) => `$${i + 1}`).join(', ')})`,
        values,
      );
      await record(c, t, pk, null);
    } else if (action < 0.85) {
      const pk = pick(keys);
      const before = await readRow(c, t, pk);
      await h.execute(`UPDATE "${t.name}" SET "${s.edit}" = $1 WHERE CAST("${t.key}" AS TEXT) = $2`, [text(), pk]);
      await record(c, t, pk, before);
    } else {
      const pk = pick(keys);
      const before = await readRow(c, t, pk);
      await h.execute(`DELETE FROM "${t.name}" WHERE CAST("${t.key}" AS TEXT) = $1`, [pk]);
      await record(c, t, pk, before, true);
    }
  }

  async function pass(c: Computer, rough: boolean) {
    let ops = 0;
    const failAt = rough && rand() < 0.25 ? 1 + Math.floor(rand() * 12) : -1;
    c.failWhen = failAt > 0 ? () => ++ops >= failAt : null;
    c.duringPass =
      rough && rand() < 0.3
        ? async () => {
            if (rand() < 0.15) await randomWrite(c);
          }
        : null;
    try {
      await c.sync.runSync();
    } catch {
      // An interrupted pass: the next one repeats the unread work.
    }
    c.failWhen = null;
    c.duringPass = null;
    await checkMain();
  }

  // Never two main computers among those syncing, and once one took the role no other ever holds it
  // (nobody presses Make this the main computer here); a restore may leave none until its next pass.
  let mainOnce: Computer | null = null;
  async function checkMain() {
    const mains: Computer[] = [];
    for (const c of cs) {
      const on = Boolean(((await c.store.settings.loadSettings()) as Record<string, unknown>).syncEnabled);
      if (on && (await c.sync.isMainComputer())) mains.push(c);
    }
    expect(mains.length).toBeLessThanOrEqual(1);
    if (mains.length) {
      mainOnce ??= mains[0];
      expect(mains[0].name).toBe(mainOnce.name);
    }
  }

  // The first computer, made main by the user's answer when sync was turned on there.
  await enable(cs[0]);
  await pass(cs[0], false);
  await cs[0].sync.makeMainComputer();
  cloud.settle();
  for (const c of cs.slice(1)) await enable(c);

  let backup: string | null = null;
  for (let step = 0; step < w.steps; step++) {
    if (w.joiner && step === w.joiner.at) await enable(await join_(w.joiner.name, w.joiner.skewMs));
    const c = pick(cs);
    // Minutes pass between steps; now and then a clock is set back or jumps ahead.
    clockOn(Math.floor(rand() * 90_000));
    if (!w.exact && rand() < 0.03) {
      const jump = Math.floor((rand() - 0.5) * 6 * 60_000);
      clockOn(jump);
      skew.set(c, (skew.get(c) ?? 0) + jump);
    }
    const writes = Math.floor(rand() * 4);
    for (let i = 0; i < writes; i++) await randomWrite(c);
    if (rand() < 0.6) await pass(c, true);
    cloud.step();
    if (step === w.restore.backupAt) {
      const from = cs[w.restore.from];
      await pass(from, false);
      backup = join(cloud.root, `${from.name}-backup.db`);
      await (await from.store.db.db()).execute('VACUUM INTO $1', [backup]);
    }
    if (step === w.restore.restoreAt && backup) {
      // Everything of this computer is in the folder first; then the copy replaces its database. Its
      // folder setting is its own and stays.
      const to = cs[w.restore.to];
      await pass(to, false);
      const own = (await to.store.settings.loadSettings()) as Record<string, unknown>;
      await to.store.db.closeDb();
      const live = to.fake.pathOf('sqlite:tolvandreksa.db');
      copyFileSync(backup, live);
      for (const sfx of ['-wal', '-shm']) rmSync(live + sfx, { force: true });
      // This computer's part in sync stays as it was, as the program's restore keeps it.
      await to.store.settings.saveSettings({ syncEnabled: true, syncFolder: String(own.syncFolder), syncMain: own.syncMain !== false });
    }
  }

  for (let r = 0; r < 6; r++) {
    clockOn(5 * 60_000);
    for (const c of cs) {
      await pass(c, false);
      cloud.settle();
    }
  }

  // Every computer holds the same rows of every synced table.
  const dump = async (c: Computer) => {
    const out: Record<string, unknown[]> = {};
    const h = await c.store.db.db();
    for (const t of SYNCED_TABLES) {
      const cols = (await tableColumns(h, t.name)).map((x) => x.name).filter((n) => !localOf(t).has(n));
      const filter = t.name === 'settings' ? `WHERE key IN (${SYNCED_SETTING_KEYS.map((k) => `'${k}'`).join(', ')})` : '';
      out[t.name] = await h.select(
        `SELECT ${cols.map((n) => `"${n}"`).join(', ')} FROM "${t.name}" ${filter} ORDER BY CAST("${t.key}" AS TEXT)`,
      );
    }
    return out;
  };
  const first = await dump(cs[0]);
  for (const c of cs.slice(1)) expect(await dump(c)).toEqual(first);

  // No write is lost to one it had seen: no row holds a version some computer wrote over, and every row
  // holds a version that was written; with clocks right, each row is as its last write left it.
  expect(model.size).toBeGreaterThan(w.steps / 2);
  for (const [key, row] of model) {
    const [name, pk] = key.split('|');
    const t = SYNCED_TABLES.find((x) => x.name === name)!;
    const now = await readRow(cs[0], t, pk);
    expect(superseded.get(key)?.has(JSON.stringify(now)) ?? false, key).toBe(false);
    expect(written.get(key)?.has(JSON.stringify(now)), key).toBe(true);
    if (w.exact) expect(now, key).toEqual(row);
  }

  // No segment number was ever written twice with different content.
  const seen = new Map<string, string>();
  for (const c of cs) {
    for (const w of c.segmentWrites) {
      const had = seen.get(w.path);
      if (had !== undefined) expect(w.text, w.path).toBe(had);
      seen.set(w.path, w.text);
    }
  }

  // Exactly one main computer, the one main.json names in every view.
  const mains = await Promise.all(cs.map((c) => c.sync.isMainComputer()));
  expect(mains.filter(Boolean)).toHaveLength(1);
  expect(cs[mains.indexOf(true)]).toBe(mainOnce);
  const records = cs.map((c) => (existsSync(join(c.view, 'main.json')) ? readFileSync(join(c.view, 'main.json'), 'utf8') : ''));
  expect(new Set(records).size).toBe(1);
  for (const c of cs) expect(((await c.store.settings.loadSettings()) as Record<string, unknown>).syncError).toBe('');
}

it('three computers converge with no write lost, no segment number reused and exactly one main', async () => {
  await runWorkload({
    seed: SEED,
    computers: [
      { name: 'Studio', skewMs: 0 },
      { name: 'Laptop', skewMs: 0 },
      { name: 'Office', skewMs: 0 },
    ],
    steps: 160,
    partial: 0,
    restore: { from: 2, to: 2, backupAt: 40, restoreAt: 90 },
    exact: true,
  });
}, 120_000);

// Clocks minutes apart and jumping, files landing half-written, a computer joining late, and restores: the
// main computer restoring another one's backup, another computer restoring the main's, the main its own.
// Further seeds on request (TOLV_STEADY_SEEDS of them from TOLV_STEADY_FROM), taking the restores in turn.
const RESTORES = [{ from: 1, to: 0 }, { from: 0, to: 2 }, { from: 0, to: 0 }, { from: 2, to: 1 }];
const MORE = Number(process.env.TOLV_STEADY_SEEDS ?? 0);
const MORE_FROM = Number(process.env.TOLV_STEADY_FROM ?? 6);
it.each([
  [1, { from: 1, to: 0 }],
  [2, { from: 1, to: 0 }],
  [3, { from: 1, to: 0 }],
  [4, { from: 0, to: 2 }],
  [5, { from: 0, to: 0 }],
  ...Array.from({ length: MORE }, (_, i) => [MORE_FROM + i, RESTORES[(MORE_FROM + i) % RESTORES.length]] as [number, { from: number; to: number }]),
])('four computers under faults converge the same way (seed %i)', async (n, restore) => {
  await runWorkload({
    seed: SEED + n,
    computers: [
      { name: 'Studio', skewMs: 0 },
      { name: 'Laptop', skewMs: 4 * 60_000 },
      { name: 'Office', skewMs: -3 * 60_000 },
    ],
    joiner: { name: 'Spare', skewMs: 90_000, at: 30 },
    steps: 110,
    partial: 0.15,
    restore: { ...restore, backupAt: 35, restoreAt: 70 },
    exact: false,
  });
}, 120_000);
