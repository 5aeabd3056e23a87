// One sync pass: record, export, snapshot, and apply what the other computers wrote into the shared folder.
import { now } from '../store/db';
import { UNCHOSEN_AT, type SyncedTable } from './tables';
import { ENGINE_SCRIPT, ensureSyncTriggers, lit, q } from './triggers';
import { entryFileNumber } from './entries';
import { exportSyncChanges, removeCompacted, writeSyncSnapshot } from './exporting';
import { ownSegments, readDevice, retryFailed, type Tally } from './applying';
import { EPOCH, PassState, isObj, num, parseJson, settingsFilter, type OtherComputer, type SyncContext, type SyncResult } from './state';

export { getState, segName, setState, type FolderClient, type OtherComputer, type SqlValue, type SyncContext, type SyncEntry, type SyncResult } from './state';

// ---- device identity and seeding ----

async function syncDeviceId(ctx: SyncContext, state: PassState): Promise<{ device: string; fresh: boolean }> {
  const device = state.get('device');
  if (device && state.get('machineKey') === ctx.machineKey) return { device, fresh: false };
  const id = ctx.makeId();
  // The ids this database synced as on this computer before (a restore since): a record naming one of
  // them names this computer.
  const former = JSON.stringify(
    device && (state.get('machineKey') === null || state.get('machineKey') === ctx.machineKey)
      ? [...new Set([...(parseJson(state.get('former')) as string[] | null ?? []), device])]
      : [],
  );
  await ctx.db.execute(
    "DELETE FROM _sync_state WHERE k NOT IN ('triggers', 'restored', 'computers');\nINSERT OR REPLACE INTO _sync_state (k, v) VALUES ('device', $1), ('machineKey', $2), ('former', $3)",
    [id, ctx.machineKey, former],
  );
  state.noted([['former', former]]);
  const kept = (['restored', 'computers', 'former'] as const).flatMap((k) => { const v = state.get(k); return v !== null ? ([[k, v]] as [string, string][]) : []; });
  state.noted([['device', id], ['machineKey', ctx.machineKey], ...kept], true);
  return { device: id, fresh: true };
}

/** SQL over a row of `t` (bound unchosen values as $3): it holds what no one chose. */
function unchosenRow(t: SyncedTable): string {
  if (t.name === 'settings')
    return `EXISTS (SELECT 1 FROM json_each($3) u WHERE json_extract(u.value, '$.k') = ${q(t.name)}.${q(t.key)} AND json_extract(u.value, '$.v') = ${q(t.name)}.${q('value')})`;
  return t.seed ? `${q(t.name)}.${q(t.seed)} = ${lit(UNCHOSEN_AT)}` : '0';
}
const unchosenJson = (ctx: SyncContext) => JSON.stringify((ctx.unchosen ?? []).map(([k, v]) => ({ k, v })));

// A computer that joins a folder others already use loses every seeding tie (its versions take the lowest
// device text). A row holding what no one chose here (a setting at its default, a built-in as it came)
// loses them always: whether the others' folders are in view yet must not decide it.
async function seedSyncRows(ctx: SyncContext, state: PassState, device: string, joining: boolean): Promise<void> {
  const dev = joining ? '' : device;
  const unchosen = unchosenJson(ctx);
  for (const t of ctx.tables) {
    // The row's own time, in the form versions compare in; a text that isn't a time would outrank every
    // later edit, so it counts as the oldest.
    const seed = t.seed ? `COALESCE(strftime('%Y-%m-%dT%H:%M:%fZ', NULLIF(${q(t.seed)}, '')), ${lit(EPOCH)})` : lit(EPOCH);
    const none = unchosenRow(t);
    await ctx.db.execute(
      `INSERT OR IGNORE INTO _sync_row (tbl, pk, ts, dev, del, echo) SELECT $1, CAST(${q(t.key)} AS TEXT), ${seed}, ` +
        `CASE WHEN ${none} THEN '' ELSE $2 END, 0, 0 FROM ${q(t.name)} WHERE 1${settingsFilter(ctx, t, q(t.key))}`,
      t.name === 'settings' ? [t.name, dev, unchosen] : [t.name, dev],
    );
  }
  // A built-in the user deleted before sync was first used here: a computer joining later seeds it
  // again, so the deletion is a version of its own, travelling with the first snapshot.
  for (const b of ctx.builtIns ?? []) {
    const t = ctx.tables.find((x) => x.name === b.table);
    if (!t || !b.ids.length) continue;
    await ctx.db.execute(
      `INSERT OR IGNORE INTO _sync_row (tbl, pk, ts, dev, del, echo) SELECT $1, j.value, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), $2, 1, 0 ` +
        // An empty table had its built-ins not put in yet (they come with the page that lists them).
        `FROM json_each($3) j WHERE EXISTS (SELECT 1 FROM ${q(t.name)}) AND NOT EXISTS (SELECT 1 FROM ${q(t.name)} WHERE CAST(${q(t.key)} AS TEXT) = j.value)`,
      [t.name, device, JSON.stringify(b.ids)],
    );
  }
  await state.set('seeded', '1');
}

/**
 * After a restore every row of the copy is the user's going back: each gets a new version of this
 * computer, later than any it knows and of a generation past every one it knows (so it beats every edit
 * made before the restore, however that edit's clock ran and whenever its file arrives), which the
 * snapshot that follows carries to the others. Rows the copy neither holds nor knows as deleted keep
 * theirs. Answers the generation given.
 */
async function restampRestored(ctx: SyncContext, device: string): Promise<number> {
  // Past every version this database knows, whatever the clock says.
  const [top] = await ctx.db.select<{ ts: string | null; g: number | null }>(
    "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', max(CASE WHEN julianday(ts) IS NOT NULL THEN ts END), '+0.001 seconds') AS ts, max(g) AS g FROM _sync_row",
  );
  // A restore is the user's action, timed like the others by the page's clock (the database's, should it be
  // ahead): of two restores that didn't know of each other, the later one stands.
  const stamp = `max(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ${lit(now())}, ${lit(top?.ts ?? EPOCH)})`;
  const gen = Number(top?.g ?? 0) + 1;
  await ctx.db.execute(
    'CREATE TEMP TABLE IF NOT EXISTS _sync_restamped (tbl TEXT NOT NULL, pk TEXT NOT NULL, PRIMARY KEY (tbl, pk));\nDELETE FROM temp._sync_restamped;\n' +
      'CREATE TEMP TABLE IF NOT EXISTS _sync_outdone (tbl TEXT NOT NULL, pk TEXT NOT NULL, ts TEXT NOT NULL, PRIMARY KEY (tbl, pk));\nDELETE FROM temp._sync_outdone;\n' +
      'CREATE TEMP TABLE IF NOT EXISTS _sync_gens (g INTEGER NOT NULL);\nDELETE FROM temp._sync_gens',
  );
  for (const t of ctx.tables) {
    // Every row of the copy, a setting at its default and a built-in as shipped too: the restore puts
    // back all it holds, and so do its deletions.
    const which = `FROM ${q(t.name)} WHERE 1${settingsFilter(ctx, t, q(t.key))}`;
    const values = [t.name, device];
    await ctx.db.execute(
      `UPDATE _sync_row SET ts = ${stamp}, dev = $2, g = ${gen} WHERE tbl = $1 AND del = 1 AND NOT EXISTS (SELECT 1 FROM ${q(t.name)} WHERE CAST(${q(t.key)} AS TEXT) = _sync_row.pk);\n` +
        `INSERT OR IGNORE INTO temp._sync_restamped (tbl, pk) SELECT tbl, pk FROM _sync_row WHERE tbl = $1 AND del = 1 AND g = ${gen} AND dev = $2`,
      values,
    );
    await ctx.db.execute(
      `INSERT INTO _sync_row (tbl, pk, ts, dev, del, echo, g) SELECT $1, CAST(${q(t.key)} AS TEXT), ${stamp}, $2, 0, 0, ${gen} ${which} ` +
        'ON CONFLICT(tbl, pk) DO UPDATE SET ts = excluded.ts, dev = excluded.dev, del = 0, g = excluded.g;\n' +
        `INSERT OR IGNORE INTO temp._sync_restamped (tbl, pk) SELECT $1, CAST(${q(t.key)} AS TEXT) ${which}`,
      values,
    );
  }
  return gen;
}

// Rows made or removed while the triggers were off become changes, so the next export carries them;
// stamped by the database's clock, as the triggers stamp every other change.
async function catchUp(ctx: SyncContext): Promise<void> {
  const stamp = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";
  for (const t of ctx.tables) {
    const key = `CAST(${q(t.key)} AS TEXT)`;
    await ctx.db.execute(
      `INSERT INTO _sync_changes (tbl, pk, ts) SELECT $1, ${key}, ${stamp} FROM ${q(t.name)} ` +
        `WHERE NOT EXISTS (SELECT 1 FROM _sync_row r WHERE r.tbl = $1 AND r.pk = ${key})${settingsFilter(ctx, t, q(t.key))}`,
      [t.name],
    );
    await ctx.db.execute(
      `INSERT INTO _sync_changes (tbl, pk, ts, g) SELECT $1, r.pk, ${stamp}, r.g FROM _sync_row r WHERE r.tbl = $1 AND r.del = 0 ` +
        `AND NOT EXISTS (SELECT 1 FROM ${q(t.name)} WHERE ${key} = r.pk)`,
      [t.name],
    );
  }
}


// meta.json tells the others when this computer was last seen to the minute: a pass that would only move
// that time on by less leaves the file as it is.
const SEEN_EVERY_MS = 60_000;

/** The text of meta.json to write, or null when the folder's copy already says the same. */
function metaToWrite(
  held: string | null,
  meta: { id: string; name: string; seen: string; app: string; snap: number; joined: string; key: string },
): string | null {
  const text = JSON.stringify(meta);
  const was = parseJson(held);
  if (!isObj(was) || typeof was.seen !== 'string') return text;
  const age = Date.parse(meta.seen) - Date.parse(was.seen);
  if (!(age >= 0 && age < SEEN_EVERY_MS)) return text;
  return JSON.stringify({ ...meta, seen: was.seen }) === held ? null : text;
}

/** The engine pass itself. */
export async function syncOnce(ctx: SyncContext): Promise<SyncResult> {
  const db = ctx.db;
  // Each batch empties the marks as it counts, in its own transaction; none should be left, and one that
  // was would hide a local change. The stamps this pass finds in its own folder start empty.
  await db.execute(
    `${ENGINE_SCRIPT};\nDELETE FROM _sync_marks;\n` +
      'CREATE TEMP TABLE IF NOT EXISTS _sync_issued (tbl TEXT NOT NULL, pk TEXT NOT NULL, ts TEXT NOT NULL, PRIMARY KEY (tbl, pk));\n' +
      'DELETE FROM temp._sync_issued',
  );
  // The engine's state, its triggers and the entries waiting to be tried again, in one read.
  const read = await db.select<{ w: number; k: string | null; v: string | number | null }>(
    'SELECT 0 AS w, k, v FROM _sync_state UNION ALL ' +
      "SELECT 1, NULL, count(*) FROM sqlite_master WHERE type = 'trigger' AND name GLOB '_sync_*' UNION ALL " +
      'SELECT 2, NULL, count(*) FROM _sync_retry',
  );
  const values = new Map<string, string>();
  let triggers = 0;
  let waiting = 0;
  for (const r of read) {
    if (r.w === 0 && r.k !== null) values.set(r.k, String(r.v));
    else if (r.w === 1) triggers = Number(r.v);
    else if (r.w === 2) waiting = Number(r.v);
  }
  const state = new PassState(db, values);
  const recreated = await ensureSyncTriggers(db, ctx.tables, ctx.syncedKeys, { stored: state.get('triggers'), count: triggers });
  const { device } = await syncDeviceId(ctx, state);
  const tally: Tally = { applied: 0, skipped: 0, failed: 0, firstError: '' };

  // This database may be behind its own folder (restored from a backup, or a pass that stopped after
  // writing): what the folder holds beyond it is read back, and new numbers continue above it.
  // A meta.json that can't be read fails the pass: taken as absent, numbering would start over below it.
  const [listed, ownNames, ownMetaText] = await Promise.all([
    ctx.folder.list('devices'),
    ctx.folder.list(`devices/${device}`),
    ctx.folder.read(`devices/${device}/meta.json`),
  ]);
  const deviceNames = listed.filter((n) => n !== device && /^[A-Za-z0-9_-]+$/.test(n) && !(ctx.ignore ?? []).includes(n));
  if (state.get('seeded') !== '1') {
    await seedSyncRows(ctx, state, device, deviceNames.length > 0);
  } else if (recreated) {
    await catchUp(ctx);
  }
  // Before this folder's own files are read back: what they hold of the copy's rows is older now.
  const restored = state.get('restored') !== null;
  const generation = restored ? await restampRestored(ctx, device) : 0;

  const own = ownSegments(ownNames);
  const ownMeta = parseJson(ownMetaText);
  let ownSnap = isObj(ownMeta) && Number.isInteger(ownMeta.snap) ? (ownMeta.snap as number) : 0;
  // meta.json can be older than the snapshot (its write failed after a compaction): when no segment follows
  // what it names, the snapshot itself says how far this folder got.
  if (ownNames.includes('snapshot.json') && (own.length === 0 || Math.min(...own) > ownSnap + 1)) {
    const snapN = await entryFileNumber(ctx, `devices/${device}/snapshot.json`);
    if (snapN !== null && snapN > ownSnap) ownSnap = snapN;
  }
  const segState = num(state.get('segN'), 0);
  const folderTop = Math.max(ownSnap, ...own, 0);
  const reached = folderTop > segState ? await readDevice(ctx, state, device, null, segState, ownSnap, tally, undefined, restored) : segState;


  const exportedTo = await exportSyncChanges(ctx, state, device, folderTop, reached);
  const { exported } = exportedTo;
  let { segN } = exportedTo;
  let joined = state.get('joined');
  if (joined === null) {
    joined = now();
    await state.set('joined', joined);
  }
  // The snapshot when one is due, then meta.json: after a restore only once every other computer's files
  // were read, so the copy's new versions go past all they hold.
  const publish = async () => {
    // A restore's snapshot takes a number past every file this folder held, so every other computer,
    // however far it read here, reads it.
    if (restored) {
      // A generation read meanwhile at or past the one given (another restore this copy didn't know of)
      // is passed too, by the rows restamped and by edits made of them since.
      await db.execute(
        `UPDATE _sync_row SET ts = (SELECT strftime('%Y-%m-%dT%H:%M:%fZ', o.ts, '+0.001 seconds') FROM temp._sync_outdone o WHERE o.tbl = _sync_row.tbl AND o.pk = _sync_row.pk) ` +
          'WHERE dev = $1 AND EXISTS (SELECT 1 FROM temp._sync_outdone o WHERE o.tbl = _sync_row.tbl AND o.pk = _sync_row.pk AND o.ts >= _sync_row.ts);\n' +
          'UPDATE _sync_row SET g = (SELECT max(g) + 1 FROM temp._sync_gens) WHERE g = $2 AND (SELECT max(g) FROM temp._sync_gens) >= $2 ' +
          'AND EXISTS (SELECT 1 FROM temp._sync_restamped r WHERE r.tbl = _sync_row.tbl AND r.pk = _sync_row.pk);\n' +
          'UPDATE _sync_changes SET g = (SELECT max(g) + 1 FROM temp._sync_gens) WHERE g = $2 AND (SELECT max(g) FROM temp._sync_gens) >= $2',
        [device, generation],
      );
      segN = Math.max(segN, folderTop) + 1;
      await state.set('segN', segN);
    }
    const snapN = state.get('snapN');
    let snap = num(snapN, 0);
    let compacted = false;
    // A folder that holds nothing of this computer (sync moved to a new folder) gets a snapshot at once: a
    // computer joining there reads this one from its snapshot, and would otherwise find none. So does one
    // holding less than this computer wrote (sync moved to a copy of the old folder made while it still
    // wrote there): the others would stop at the segments missing.
    const newFolder = ownMetaText === null && own.length === 0 && !ownNames.includes('snapshot.json');
    const behind = folderTop < segState;
    if (snapN === null || newFolder || behind || restored || segN - snap >= (ctx.compactEvery ?? 30)) {
      snap = await writeSyncSnapshot(ctx, state, device, segN);
      compacted = true;
    }
    const meta = metaToWrite(ownMetaText, { id: device, name: ctx.computerName, seen: now(), app: ctx.appVersion, snap, joined, key: ctx.machineKey });
    if (meta !== null) await ctx.folder.write(`devices/${device}/meta.json`, meta);
    if (compacted) await removeCompacted(ctx, device, snap, ownSegments(await ctx.folder.list(`devices/${device}`)));
    // Only once the others can read the restore: a pass that stops before goes through it again.
    if (restored) await db.execute("DELETE FROM _sync_state WHERE k = 'restored'");
  };
  if (!restored) await publish();

  // Only a failed entry goes to wait, so with none waiting at the start and none failed since there is
  // nothing to try again.
  if (waiting > 0 || tally.failed > 0) await retryFailed(ctx, tally);
  const others: OtherComputer[] = [];
  for (const id of deviceNames) {
    // The folder is listed while its meta.json is read; a failed listing fails the pass when it is used.
    const listing = ctx.folder.list(`devices/${id}`);
    listing.catch(() => undefined);
    let meta: unknown = null;
    try {
      meta = parseJson(await ctx.folder.read(`devices/${id}/meta.json`));
    } catch {
      meta = null;
    }
    let metaSnap = 0;
    if (isObj(meta)) {
      const text = (v: unknown) => (typeof v === 'string' ? v : '');
      others.push({ id, name: text(meta.name), seen: text(meta.seen), joined: text(meta.joined), key: text(meta.key), off: text(meta.off) });
      if (Number.isInteger(meta.snap)) metaSnap = meta.snap as number;
    }
    const cursorKey = `cur:${id}`;
    await readDevice(ctx, state, id, cursorKey, num(state.get(cursorKey), -1), metaSnap, tally, listing, restored);
  }
  if (restored) await publish();
  return { exported, ...tally, device, joined, others };
}

