// What this computer sends: its changes as numbered segments, and now and then a whole snapshot.
import type { SyncedTable } from './tables';
import { NEWER, lit, q, tableColumns } from './triggers';
import { num, segName, settingsFilter, type PassState, type SyncContext, type SyncEntry } from './state';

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
export async function exportSyncChanges(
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
  const groups = await db.select<{ tbl: string; pk: string; ts: string; g: number; issued: string | null }>(
    'SELECT c.tbl, c.pk, max(c.ts) AS ts, max(c.g) AS g, (SELECT i.ts FROM temp._sync_issued i WHERE i.tbl = c.tbl AND i.pk = c.pk) AS issued ' +
      'FROM _sync_changes c WHERE c.seq > $1 AND c.seq <= $2 GROUP BY c.tbl, c.pk',
    [e, m],
  );
  const perTable = new Map<string, { pk: string; ts: string; g: number; issued: string | null }[]>();
  for (const g of groups) {
    if (!byName.has(g.tbl)) continue;
    let list = perTable.get(g.tbl);
    if (!list) perTable.set(g.tbl, (list = []));
    list.push({ pk: g.pk, ts: g.ts, g: Number(g.g ?? 0), issued: g.issued });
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
        await db.select<{ pk: string; ts: string; dev: string; g: number }>(
          'SELECT pk, ts, dev, g FROM _sync_row WHERE tbl = $1 AND pk IN (SELECT pk FROM _sync_changes WHERE tbl = $1 AND seq > $2 AND seq <= $3)',
          [name, e, m],
        )
      ).map((v) => [v.pk, v]),
    );
    const stamped: SyncEntry[] = [];
    for (const g of list) {
      // A version never moves backwards: a newer one applied since this change stands.
      const v = versions.get(g.pk);
      const vg = Number(v?.g ?? 0);
      if (v && (vg > g.g || (vg === g.g && (v.ts > g.ts || (v.ts === g.ts && v.dev > device))))) continue;
      // Never a stamp this computer gave the row before with other content (one only its folder still
      // holds, after a restore), or the others would take the new content for what they have.
      const entry: SyncEntry = { t: name, pk: g.pk, ts: stampAfter(g.ts, g.issued), dev: device, row: current.get(g.pk) ?? null };
      // A generation only when there is one: the entry is then as older versions wrote it.
      stamped.push(g.g > 0 ? { t: entry.t, pk: entry.pk, ts: entry.ts, dev: entry.dev, g: g.g, row: entry.row } : entry);
    }
    if (stamped.length) {
      await db.execute(
        `INSERT INTO _sync_row (tbl, pk, ts, dev, del, echo, g) SELECT $1, json_extract(value, '$.pk'), json_extract(value, '$.ts'), $2, json_extract(value, '$.del'), 0, json_extract(value, '$.g') FROM json_each($3) WHERE true ` +
          `ON CONFLICT(tbl, pk) DO UPDATE SET ts = excluded.ts, dev = excluded.dev, del = excluded.del, g = excluded.g ` +
          `WHERE ${NEWER({ g: 'excluded.g', ts: 'excluded.ts', dev: 'excluded.dev' }, { g: '_sync_row.g', ts: '_sync_row.ts', dev: '_sync_row.dev' })}`,
        [name, device, JSON.stringify(stamped.map((s) => ({ pk: s.pk, ts: s.ts, g: s.g ?? 0, del: s.row ? 0 : 1 })))],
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
export async function writeSyncSnapshot(ctx: SyncContext, state: PassState, device: string, segN: number): Promise<number> {
  const db = ctx.db;
  const parts: string[] = [];
  for (const t of ctx.tables) {
    const local = new Set(Object.keys(t.local ?? {}));
    const cols = (await tableColumns(db, t.name)).map((c) => c.name).filter((c) => !local.has(c));
    const key = `CAST(t.${q(t.key)} AS TEXT)`;
    const name = lit(t.name);
    parts.push(
      `SELECT ${name} AS t, ${key} AS pk, r.ts AS ts, r.dev AS dev, r.g AS g, ${rowJson('t', cols)} AS row FROM ${q(t.name)} t ` +
        `JOIN _sync_row r ON r.tbl = ${name} AND r.pk = ${key} WHERE 1${settingsFilter(ctx, t, `t.${q(t.key)}`)}`,
      `SELECT ${name}, r.pk, r.ts, r.dev, r.g, NULL FROM _sync_row r WHERE r.tbl = ${name} AND r.del = 1 ` +
        `AND NOT EXISTS (SELECT 1 FROM ${q(t.name)} WHERE CAST(${q(t.key)} AS TEXT) = r.pk)`,
    );
  }
  // The end mark: the file is put in place only once every row before it was written.
  parts.push('SELECT NULL, NULL, NULL, NULL, NULL, NULL');
  await db.execute(
    `SELECT sync_snapshot($1, $2, $3, $4, t, pk, ts, dev, g, row) FROM (${parts.join(' UNION ALL ')})`,
    [ctx.folder.root, `devices/${device}/snapshot.json`, device, segN],
  );
  await state.set('snapN', segN);
  return segN;
}

// The segments a snapshot took in are removed only after meta.json names that snapshot: a folder never
// holds fewer segments than its meta.json accounts for.
export async function removeCompacted(ctx: SyncContext, device: string, segN: number, ownSegs: number[]): Promise<void> {
  for (const s of ownSegs) {
    if (s > segN) continue;
    try {
      await ctx.folder.remove(`devices/${device}/${segName(s)}`);
    } catch {
      // Left for the next snapshot.
    }
  }
}
