// The sync pass as the user runs it: the real program, its own SQLite through the SQL bridge, Sync now in
// Settings over a folder where another computer left 1,000, 10,000 and 100,000 lead entries. Printed
// against plain inserts of the same rows through the same bridge into a copy of the table with the same
// key and indexes (and, at 100,000, the 5 s goal); the change-recording triggers against that copy too.
// Asserts nothing about speed.
//   node tests/bench/sync/sync_page.mjs [--tiny] [--entries=N,M] [--rounds=R]   (under a display; TOLV_BUILD_DIR names the build)
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { appSql, eventually, startApp } from '../../e2e/harness.mjs';
import { openSettings, press, sawToast, turnOnSync, type } from '../../e2e/ui.mjs';

const tiny = process.argv.includes('--tiny');
// Sizes of the other computer's segment; each is its own program run of `ROUNDS` passes, every pass over
// new rows, taking turns with the plain inserts of the same rows (medians, not minima).
const sizeArg = process.argv.find((a) => a.startsWith('--entries='))?.slice('--entries='.length);
const SIZES = tiny ? [500] : sizeArg ? sizeArg.split(',').map(Number) : [1000, 10000, 100000];
const ROUNDS = tiny ? 1 : Number(process.argv.find((a) => a.startsWith('--rounds='))?.slice('--rounds='.length) ?? 3);
const CHUNK = 400;
const GOAL_MS = 5000;
const RATIO_GOAL = 1.5;
const T = '2030-01-01T00:00:00.000Z';
const OTHER = 'otherdevice1';

// CPU seconds so far of every process of this program's run (the app, its web view's processes, the driver):
// they all carry the run's own HOME.
function programCpu(home) {
  const tick = 100;
  let total = 0;
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (!readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)) continue;
      const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += (Number(f[11]) + Number(f[12])) / tick;
    } catch {
      // gone, or not ours to read
    }
  }
  return total;
}

// A stored default as the other computer's database would hold it ('' , '[]', 0, or NULL).
const literal = (d) => (d === null ? null : /^'.*'$/s.test(d) ? d.slice(1, -1).replace(/''/g, "'") : Number.isFinite(Number(d)) ? Number(d) : null);

const median = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

async function runSize(entries) {
  const app = await startApp();
  const passMs = [], passCpu = [], plainMs = [], triggeredMs = [];
  let triggersPeer = 0;
  try {
    await app.waitFor('.side .nav-item');
    await app.driver.manage().setTimeouts({ script: 900_000 });
    const root = join(app.home, 'cloud');
    mkdirSync(root, { recursive: true });
    await openSettings(app, 'Sync computers');
    await type(app, 'Sync through this folder', root);
    await turnOnSync(app, 'that sync is on', 120000);

    // Every column of the table, as another computer's export writes a row.
    const cols = await appSql(app, 'select', "SELECT name, dflt_value AS d FROM pragma_table_info('leads')");
    const names = cols.map((c) => c.name);
    const dir = join(root, 'devices', OTHER);
    mkdirSync(dir, { recursive: true });
    const put = (name, value) => {
      writeFileSync(join(dir, `.${name}`), JSON.stringify(value));
      renameSync(join(dir, `.${name}`), join(dir, name));
    };
    put('snapshot.json', { v: 1, dev: OTHER, n: 0, entries: [] });
    put('meta.json', { id: OTHER, name: 'Other', seen: T, app: '1', snap: 0 });
    // The peer's table: a copy of leads with the same key and indexes.
    const ddl = await appSql(app, 'select', "SELECT sql FROM sqlite_master WHERE tbl_name = 'leads' AND type IN ('table', 'index') AND sql IS NOT NULL");
    for (const { sql } of ddl) {
      await appSql(app, 'execute', sql.replace(/^CREATE TABLE (IF NOT EXISTS )?leads\b/i, 'CREATE TABLE bench_leads').replace(/^CREATE (UNIQUE )?INDEX (IF NOT EXISTS )?leads_(\w+) ON leads\b/i, 'CREATE $1INDEX bench_leads_$3 ON bench_leads'));
    }

    // The pass: Sync now over segment `k` of new rows, timed to the app's own "synced" event.
    const pass = async (k) => {
      // The segment appears only now: a pass of the program's own timer can't have taken it in first.
      renameSync(join(dir, stageName(k)), join(dir, segName(k)));
      const cpu0 = programCpu(app.home);
      const got = await app.asyncScript(`const done = arguments[arguments.length - 1];
        const sync = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Sync now' && !b.disabled);
        if (!sync) return done({ error: 'no Sync now button' });
        const t0 = performance.now();
        window.addEventListener('app:synced', () => done({ ms: performance.now() - t0 }), { once: true });
        sync.click();`);
      if (got.error) throw new Error(got.error);
      passCpu.push(programCpu(app.home) - cpu0);
      passMs.push(got.ms);
      // The button comes back once the pass has ended; then every row must be there.
      await eventually(
        () => app.script("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Sync now' && !b.disabled)"),
        'Sync now to come back after the pass',
        120000,
      );
      const [{ n }] = await appSql(app, 'select', 'SELECT count(*) AS n FROM leads');
      const before = (k - 1) * entries;
      if (n - before !== entries) {
        const said = await appSql(app, 'select', "SELECT key, value FROM settings WHERE key IN ('syncError', 'syncLast')");
        const retry = await appSql(app, 'select', 'SELECT count(*) AS n FROM _sync_retry').catch((e) => String(e));
        const shown = await app.script("return [...document.querySelectorAll('.toast')].map((t) => t.textContent).join(' | ')");
        throw new Error(`pass ${k} applied ${n - before} of ${entries} leads; settings ${JSON.stringify(said)}, waiting to apply ${JSON.stringify(retry)}, toasts: ${shown}`);
      }
    };
    // The peer: the same rows, as the pass gets them, through the same bridge, as many rows per call; then
    // the change-recording triggers (on while sync is) on local inserts into the table itself, in the same form.
    const plain = (k, triggers = false) =>
      app.asyncScript(`const done = arguments[arguments.length - 1];
        const [chunk, names, root, path, prefix, triggers] = arguments;
        const inv = window.__TOLV__.invoke;
        const db = 'sqlite:tolvandreksa.db';
        const list = names.map((c) => '"' + c + '"').join(', ');
        const one = '(' + names.map(() => '?').join(', ') + ')';
        const insert = async (rows, table, pre) => {
          const t0 = performance.now();
          for (let i = 0; i < rows.length; i += chunk) {
            const part = rows.slice(i, i + chunk);
            const values = [];
            for (const row of part) for (const c of names) values.push(c === 'id' ? pre + row.id : row[c]);
            await inv('plugin:sql|execute', { db, query: 'INSERT INTO ' + table + ' (' + list + ') VALUES ' + part.map(() => one).join(', '), values });
          }
          return performance.now() - t0;
        };
        (async () => {
          const rows = JSON.parse(await inv('sync_read', { root, path })).entries.map((e) => e.row);
          return { plain: await insert(rows, 'bench_leads', prefix), triggered: triggers ? await insert(rows, 'leads', 'local-' + prefix) : 0 };
        })().then(done, (e) => done({ error: String(e) }));`, CHUNK, names, root, `devices/${OTHER}/${existsSync(join(dir, stageName(k))) ? stageName(k) : segName(k)}`, `${triggers ? 'q' : 'p'}${k}-`, triggers);

    // A first round of plain inserts prepares the statements, as the pass's first batch does its own.
    for (let k = 1; k <= ROUNDS + 1; k++) {
      const rows = Array.from({ length: entries }, (_, i) => {
        const row = Object.fromEntries(cols.map((c) => [c.name, literal(c.d)]));
        return Object.assign(row, { id: `r${k}l${i}`, name: `Lead ${k} ${i}`, website: `https://example${i}.com`, domain: `r${k}example${i}.com`, status: 'new', created_at: T, updated_at: T });
      });
      put(stageName(k), { v: 1, dev: OTHER, n: k, entries: rows.map((row) => ({ t: 'leads', pk: row.id, ts: T, dev: OTHER, row })) });
      if (k === 1) {
        await pass(k);
        const warm = await plain(k);
        if (warm.error) throw new Error(warm.error);
        passMs.length = passCpu.length = 0;
        continue;
      }
      // Turns: the pass first in one round, the plain inserts first in the next.
      const order = k % 2 === 0 ? ['pass', 'plain'] : ['plain', 'pass'];
      for (const side of order) {
        if (side === 'pass') await pass(k);
        else {
          const r = await plain(k);
          if (r.error) throw new Error(r.error);
          plainMs.push(r.plain);
        }
      }
    }
    // Local inserts would be the next pass's changes to export: the triggers are timed after the passes,
    // against plain inserts of the same rows again.
    const plainAgain = [];
    for (let k = 2; k <= ROUNDS + 1; k++) {
      const r = await plain(k, true);
      if (r.error) throw new Error(r.error);
      plainAgain.push(r.plain);
      triggeredMs.push(r.triggered);
    }
    triggersPeer = median(plainAgain);
  } finally {
    await app.quit();
  }
  return { entries, passMs: median(passMs), passCpu: median(passCpu), plainMs: median(plainMs), triggeredMs: median(triggeredMs), triggersPeer };
}

// A name no pass reads: the plain inserts take their rows from it before the pass's turn.
function stageName(k) {
  return `stage-${String(k).padStart(8, '0')}.json`;
}

function segName(k) {
  return `seg-${String(k).padStart(8, '0')}.json`;
}

const ratio = (a, b) => `${(a / b).toFixed(2)}x`;
for (const entries of SIZES) {
  const r = await runSize(entries);
  console.log(
    `sync pass over ${entries} entries from another computer (median of ${ROUNDS}, taking turns): ${r.passMs.toFixed(0)} ms, ` +
      `plain inserts of the same rows ${r.plainMs.toFixed(0)} ms, ratio ${ratio(r.passMs, r.plainMs)} (goal: at most ${RATIO_GOAL.toFixed(2)}x)` +
      (entries >= 100000 ? `; against the ${GOAL_MS} ms goal ${ratio(r.passMs, GOAL_MS)}` : '') +
      `; the program's processes used ${(r.passCpu * 1000).toFixed(0)} ms of CPU in the pass`,
  );
  console.log(
    `change-recording triggers: ${entries} local inserts ${r.triggeredMs.toFixed(0)} ms against ${r.triggersPeer.toFixed(0)} ms into a copy with the same key and indexes, ratio ${ratio(r.triggeredMs, r.triggersPeer)} (goal: at most 1.50x)`,
  );
}
