// What the other computers sent: their files read past each cursor and applied in order.
import type { Db } from '../store/db';
import { holdingRolledBack } from '../store/db';
import { NEWER, inboxView, q } from './triggers';
import { loadEntryFile, takenSql, type LoadedFile } from './entries';
import { SEG, segName, type PassState, type SyncContext } from './state';
import { errorText } from '../shell/redact';

export interface Tally {
  applied: number;
  skipped: number;
  failed: number;
  firstError: string;
}

// The version of an entry held as JSON text, for NEWER.
const version = (entry: string) => {
  const at = (f: string) => `json_extract(${entry}, '$.${f}')`;
  return { g: `ifnull(${at('g')}, 0)`, ts: at('ts'), dev: at('dev') };
};

// An apply leaves a mark per entry until its call empties them, counting them; the marks must never be
// stored, or a later local change of a marked row would go unrecorded: every apply is in a transaction,
// here one of its own that `apply` commits.
function alone(db: Db, apply: (own: Db) => Promise<number>): Promise<number> {
  return holdingRolledBack(db, async (own) => {
    await own.execute('BEGIN IMMEDIATE');
    return apply(own);
  });
}

/** Applies one entry held in the page (a retried one), its row as JSON text or null; answers 1 when applied. */
function applyHeld(db: Db, e: { t: string; pk: string; ts: string; dev: string; g: number | null; row: string | null }): Promise<number> {
  return alone(db, async (own) => {
    const { rowsAffected } = await own.execute(
      `INSERT INTO ${q(inboxView(e.t))} (pk, ts, dev, g, row) VALUES ($1, $2, $3, $4, $5);\nDELETE FROM _sync_marks;\nCOMMIT`,
      [e.pk, e.ts, e.dev, e.g, e.row],
    );
    return rowsAffected;
  });
}

/**
 * Applies loaded entries of one table, places lo to hi, in one call; answers how many applied. `begin`
 * opens a transaction first, `commit` ends it after.
 */
async function applyLoadedRange(db: Db, table: string, lo: number, hi: number, begin = false, commit = false): Promise<number> {
  const { rowsAffected } = await db.execute(
    (begin ? 'BEGIN IMMEDIATE;\n' : '') +
      `INSERT INTO ${q(inboxView(table))} (pk, ts, dev, g, row) SELECT pk, ts, dev, g, row FROM temp._sync_in ` +
      'WHERE i BETWEEN $1 AND $2 AND ok ORDER BY i;\nDELETE FROM _sync_marks' +
      (commit ? ';\nCOMMIT' : ''),
    [lo, hi],
  );
  return rowsAffected;
}

// Batches applied per transaction: one write to disk for them all, while other changes wait that long.
const GROUP = 10;

/** The step that ends a file once its entries are in: run in the last batches' transaction, `commit` ending it. */
type FileDone = (db: Db, commit: boolean) => Promise<void>;

/**
 * Applies a loaded file in order, then runs `done`; each entry on its own is all or nothing, and failures
 * wait for a later pass. The batches go a group to a transaction, the last with `done`; a group that fails
 * in any way is undone and goes again batch by batch, each its own transaction, and then `done`.
 */
async function applyLoaded(ctx: SyncContext, file: LoadedFile, tally: Tally, done: FileDone): Promise<void> {
  tally.skipped += file.others;
  if (!file.runs.length) return done(ctx.db, false);
  for (let from = 0; from < file.runs.length; from += GROUP) {
    const group = file.runs.slice(from, from + GROUP);
    const last = from + GROUP >= file.runs.length;
    const counted = { applied: 0, skipped: 0 };
    const ok = await holdingRolledBack(ctx.db, async (own) => {
      for (let k = 0; k < group.length; k++) {
        const run = group[k];
        const applied = await applyLoadedRange(own, run.t, run.lo, run.hi, k === 0, !last && k === group.length - 1);
        counted.applied += applied;
        counted.skipped += run.count - applied;
      }
      if (last) await done(own, true);
    }).then(
      () => true,
      () => false,
    );
    if (!ok) return applyEach(ctx, file.runs.slice(from), tally, done);
    tally.applied += counted.applied;
    tally.skipped += counted.skipped;
  }
}

/** Applies runs a batch per call, and one entry per call through a batch that fails. */
async function applyEach(ctx: SyncContext, runs: LoadedFile['runs'], tally: Tally, done: FileDone): Promise<void> {
  for (const run of runs) {
    try {
      const applied = await alone(ctx.db, (own) => applyLoadedRange(own, run.t, run.lo, run.hi, false, true));
      tally.applied += applied;
      tally.skipped += run.count - applied;
      continue;
    } catch {
      // One entry spoils the batch: go through it one by one.
    }
    const places = await ctx.db.select<{ i: number }>('SELECT i FROM temp._sync_in WHERE i BETWEEN $1 AND $2 AND ok ORDER BY i', [
      run.lo,
      run.hi,
    ]);
    for (const { i } of places) {
      try {
        const applied = await alone(ctx.db, (own) => applyLoadedRange(own, run.t, i, i, false, true));
        tally.applied += applied;
        tally.skipped += 1 - applied;
      } catch (err) {
        tally.failed += 1;
        if (!tally.firstError) tally.firstError = `${run.t}: ${errorText(err)}`;
        await ctx.db.execute(
          "INSERT INTO _sync_retry (tbl, pk, entry) SELECT t, pk, json_object('t', t, 'pk', pk, 'ts', ts, 'dev', dev, 'g', g, 'row', json(row)) " +
            'FROM temp._sync_in WHERE i = $1 ON CONFLICT(tbl, pk) DO UPDATE SET entry = excluded.entry ' +
            `WHERE NOT ${NEWER(version('_sync_retry.entry'), version('excluded.entry'))}`,
          [i],
        );
      }
    }
  }
  await done(ctx.db, false);
}

// Entries that failed before are tried again until they apply or a newer version makes them moot.
export async function retryFailed(ctx: SyncContext, tally: Tally): Promise<void> {
  const at = (f: string) => `json_extract(entry, '$.${f}')`;
  // The stored entry's fields, and whether this computer still takes it, by the same test as a file's
  // (text that isn't JSON has no fields to test).
  const fields = { t: at('t'), pk: at('pk'), ts: at('ts'), dev: at('dev'), g: at('g'), kind: "json_type(entry, '$.row')" };
  const rows = await ctx.db.select<{ tbl: string; pk: string; entry: string; t: string; epk: string; ts: string; dev: string; g: number | null; row: string | null; ok: number }>(
    `SELECT tbl, pk, entry, ${at('t')} AS t, ${at('pk')} AS epk, ${at('ts')} AS ts, ${at('dev')} AS dev, ${at('g')} AS g, json_extract(entry, '$.row') AS row, ` +
      `ifnull(CASE WHEN json_valid(entry) THEN ${takenSql(ctx, fields)} END, 0) AS ok FROM _sync_retry`,
  );
  for (const r of rows) {
    try {
      // One no table takes any more (or not an entry at all) is moot.
      const applied = r.ok ? await applyHeld(ctx.db, { t: r.t, pk: r.epk, ts: r.ts, dev: r.dev, g: r.g, row: r.row }) : 0;
      tally.applied += applied;
      await ctx.db.execute('DELETE FROM _sync_retry WHERE tbl = $1 AND pk = $2 AND entry = $3', [r.tbl, r.pk, r.entry]);
    } catch (err) {
      tally.failed += 1;
      if (!tally.firstError) tally.firstError = `${r.tbl}: ${errorText(err)}`;
    }
  }
}

/** Reads a device folder's segments and snapshot past the cursor and applies them in order. */
export async function readDevice(
  ctx: SyncContext,
  state: PassState,
  id: string,
  cursorKey: string | null,
  startCursor: number,
  metaSnap: number,
  tally: Tally,
  listing?: Promise<string[]>,
  restored = false,
): Promise<number> {
  // Reading back this computer's own folder: every stamp in it was issued here, whatever this database
  // remembers; the cursor is left to the export, so a pass that stops early reads them again.
  const own = cursorKey === null;
  const issued = async () => {
    await ctx.db.execute(
      'INSERT INTO temp._sync_issued (tbl, pk, ts) SELECT t, pk, max(ts) FROM temp._sync_in WHERE ok AND dev = $1 GROUP BY t, pk ' +
        'ON CONFLICT(tbl, pk) DO UPDATE SET ts = max(ts, excluded.ts)',
      [id],
    );
  };
  // After a restore the copy's rows stand: what any computer wrote of them before is not taken back, and
  // their new versions go past it, in time and in generation.
  const keepRestored = () =>
    ctx.db.execute(
      'INSERT INTO temp._sync_gens (g) SELECT ifnull(max(g), 0) FROM temp._sync_in WHERE ok;\n' +
        'INSERT INTO temp._sync_outdone (tbl, pk, ts) SELECT t, pk, max(ts) FROM temp._sync_in i WHERE ok ' +
        'AND EXISTS (SELECT 1 FROM temp._sync_restamped r WHERE r.tbl = i.t AND r.pk = i.pk) GROUP BY t, pk ' +
        'ON CONFLICT(tbl, pk) DO UPDATE SET ts = max(ts, excluded.ts);\n' +
        'UPDATE temp._sync_in SET ok = 0 WHERE ok AND EXISTS (SELECT 1 FROM temp._sync_restamped r WHERE r.tbl = t AND r.pk = temp._sync_in.pk)',
    );
  // An entry that loses to a version of this computer only by its generation (written without knowing of a
  // restore here) but whose time is later: a program that compares times alone would take it. This
  // computer's version goes out again, timed past it, so those programs keep the restore too.
  const outrunByTime = () =>
    ctx.db.execute(
      "INSERT INTO _sync_changes (tbl, pk, ts, g) SELECT i.t, i.pk, strftime('%Y-%m-%dT%H:%M:%fZ', max(i.ts), '+0.001 seconds'), max(r.g) " +
        'FROM temp._sync_in i JOIN _sync_row r ON r.tbl = i.t AND r.pk = i.pk ' +
        "WHERE i.ok AND r.dev = (SELECT v FROM _sync_state WHERE k = 'device') AND r.g > ifnull(i.g, 0) AND i.ts >= r.ts AND julianday(i.ts) IS NOT NULL " +
        'GROUP BY i.t, i.pk',
    );
  const loaded = async () => {
    if (own) await issued();
    if (restored) await keepRestored();
    if (!own) await outrunByTime();
  };
  const load = (path: string) => loadEntryFile(ctx, path, loaded);
  // A file applied: its entries leave the temporary table, and the cursor moves past it, in one call
  // (with its last entries' commit).
  const keep = (c: number) => async (db: Db, commit: boolean) => {
    const end = commit ? ';\nCOMMIT' : '';
    if (cursorKey === null) {
      await db.execute(`DELETE FROM temp._sync_in${end}`);
      return;
    }
    await db.execute(
      `DELETE FROM temp._sync_in;\nINSERT INTO _sync_state (k, v) VALUES ($1, $2) ON CONFLICT(k) DO UPDATE SET v = excluded.v${end}`,
      [cursorKey, String(c)],
    );
  };
  const kept = (c: number) => {
    if (cursorKey !== null) state.noted([[cursorKey, c]]);
  };
  const names = await (listing ?? ctx.folder.list(`devices/${id}`));
  const segs = names
    .map((n) => SEG.exec(n))
    .filter((m): m is RegExpExecArray => !!m)
    .map((m) => Number(m[1]))
    .sort((a, b) => a - b);
  let c = startCursor;
  let snapshotTried = false;
  // The snapshot, when it reaches past the cursor; false when it doesn't (or can't be read).
  const fromSnapshot = async () => {
    snapshotTried = true;
    const snap = await load(`devices/${id}/snapshot.json`);
    if (!snap || snap.n <= c) return false;
    await applyLoaded(ctx, snap, tally, keep(snap.n));
    c = snap.n;
    kept(c);
    return true;
  };
  const needSnapshot = c < 0 || (segs.length > 0 && segs[0] > c + 1) || (segs.length === 0 && metaSnap > c);
  if (needSnapshot && !(await fromSnapshot()) && c < 0) return c;
  for (let i = 0; i < segs.length; i++) {
    const s = segs[i];
    if (s <= c) continue;
    const seg = s === c + 1 ? await load(`devices/${id}/${segName(s)}`) : null;
    if (!seg) {
      // A segment missing before this one (removed by a compaction that left an older one behind, or not
      // arrived yet): the snapshot may cover the gap.
      if (snapshotTried || !(await fromSnapshot())) break;
      i -= 1;
      continue;
    }
    await applyLoaded(ctx, seg, tally, keep(s));
    c = s;
    kept(c);
  }
  // Segments left over from a compaction that couldn't remove them all end below what the snapshot holds.
  if (!snapshotTried && metaSnap > c && names.includes('snapshot.json')) await fromSnapshot();
  return c;
}

export function ownSegments(names: string[]): number[] {
  return names
    .map((n) => SEG.exec(n))
    .filter((m): m is RegExpExecArray => !!m)
    .map((m) => Number(m[1]));
}
