// Three computers against one cloud folder that delays and reorders files, with a seeded random workload
// on every synced table, interrupted passes, edits during passes and a restore on one computer.
import { copyFileSync, existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, expect, it } from 'vitest';
import { SYNCED_SETTING_KEYS, SYNCED_TABLES, type SyncedTable } from './tables';
import { Cloud, enable, makeComputer, type Computer } from './testing/computers';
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
});

const SEED = 20251215;

it('three computers converge with no write lost, no segment number reused and exactly one main', async () => {
  const rand = mulberry32(SEED);
  const pick = <T,>(xs: readonly T[]) => xs[Math.floor(rand() * xs.length)];
  const cloud = new Cloud(rand, 4);
  cleanups.push(() => cloud.dispose());
  const cs: Computer[] = [];
  for (const name of ['Studio', 'Laptop', 'Office']) {
    const c = await makeComputer(cloud, name, `machine-${name}`);
    cleanups.push(() => c.fake.dispose());
    cs.push(c);
  }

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
  let lastWrite = 0;
  const nextMs = async () => {
    while (Date.now() <= lastWrite + 2) await new Promise((r) => setTimeout(r, 1));
    lastWrite = Date.now();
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
      await h.execute('INSERT INTO settings (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value', [
        key,
        JSON.stringify(text()),
      ]);
      model.set(`settings|${key}`, await readRow(c, t, key));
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
      model.set(`${t.name}|${pk}`, await readRow(c, t, pk));
    } else if (action < 0.85) {
      const pk = pick(keys);
      await h.execute(`UPDATE "${t.name}" SET "${s.edit}" = $1 WHERE CAST("${t.key}" AS TEXT) = $2`, [text(), pk]);
      model.set(`${t.name}|${pk}`, await readRow(c, t, pk));
    } else {
      const pk = pick(keys);
      await h.execute(`DELETE FROM "${t.name}" WHERE CAST("${t.key}" AS TEXT) = $1`, [pk]);
      model.set(`${t.name}|${pk}`, null);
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
  }

  await enable(cs[0]);
  await pass(cs[0], false);
  cloud.settle();
  for (const c of cs.slice(1)) await enable(c);

  let backup: string | null = null;
  const restoreAt = 90;
  for (let step = 0; step < 160; step++) {
    const c = pick(cs);
    const writes = Math.floor(rand() * 4);
    for (let i = 0; i < writes; i++) await randomWrite(c);
    if (rand() < 0.6) await pass(c, true);
    cloud.step();
    const last = cs[2];
    if (step === 40) {
      await pass(last, false);
      backup = join(cloud.root, 'office-backup.db');
      await (await last.store.db.db()).execute('VACUUM INTO $1', [backup]);
    }
    if (step === restoreAt && backup) {
      // Everything of this computer is in the folder first; then the old copy replaces its database.
      await pass(last, false);
      await last.store.db.closeDb();
      const live = last.fake.pathOf('sqlite:tolvandreksa.db');
      copyFileSync(backup, live);
      for (const sfx of ['-wal', '-shm']) rmSync(live + sfx, { force: true });
    }
  }

  for (let r = 0; r < 6; r++) {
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

  // No write is lost: each row is as its last write left it.
  expect(model.size).toBeGreaterThan(100);
  for (const [key, row] of model) {
    const [name, pk] = key.split('|');
    const t = SYNCED_TABLES.find((x) => x.name === name)!;
    expect(await readRow(cs[0], t, pk), key).toEqual(row);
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
  const records = cs.map((c) => (existsSync(join(c.view, 'main.json')) ? readFileSync(join(c.view, 'main.json'), 'utf8') : ''));
  expect(new Set(records).size).toBe(1);
  for (const c of cs) expect(((await c.store.settings.loadSettings()) as Record<string, unknown>).syncError).toBe('');
}, 120_000);
