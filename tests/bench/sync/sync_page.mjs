// The sync pass as the user runs it: the real program, its own SQLite through the SQL bridge, Sync now in
// Settings over a folder where another computer left 100,000 lead entries. Printed against the 5 s goal
// and against plain inserts of the same rows through the same bridge into a copy of the table with the
// same key and indexes; the change-recording triggers against that copy too. Asserts nothing about speed.
//   node tests/bench/sync/sync_page.mjs [--tiny]   (under a display; TOLV_BUILD_DIR names the build)
import { mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { appSql, startApp } from '../../e2e/harness.mjs';
import { openSettings, press, sawToast, type } from '../../e2e/ui.mjs';

const tiny = process.argv.includes('--tiny');
const entries = tiny ? 500 : 100000;
const CHUNK = 400;
const GOAL_MS = 5000;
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

const app = await startApp();
let r;
try {
  await app.waitFor('.side .nav-item');
  await app.driver.manage().setTimeouts({ script: 900_000 });
  const root = join(app.home, 'cloud');
  mkdirSync(root, { recursive: true });
  await openSettings(app, 'Sync computers');
  await type(app, 'Sync through this folder', root);
  await press(app, 'Turn on sync');
  await sawToast(app, 'Sync is on.', 'that sync is on', 120000);

  // Every column of the table, as another computer's export writes a row.
  const cols = await appSql(app, 'select', "SELECT name, dflt_value AS d FROM pragma_table_info('leads')");
  const rows = Array.from({ length: entries }, (_, i) => {
    const row = Object.fromEntries(cols.map((c) => [c.name, literal(c.d)]));
    return Object.assign(row, { id: `l${i}`, name: `Lead ${i}`, website: `https://example${i}.com`, domain: `example${i}.com`, status: 'new', created_at: T, updated_at: T });
  });
  const dir = join(root, 'devices', OTHER);
  mkdirSync(dir, { recursive: true });
  const put = (name, value) => {
    writeFileSync(join(dir, `.${name}`), JSON.stringify(value));
    renameSync(join(dir, `.${name}`), join(dir, name));
  };
  put('snapshot.json', { v: 1, dev: OTHER, n: 0, entries: [] });
  put('seg-00000001.json', { v: 1, dev: OTHER, n: 1, entries: rows.map((row) => ({ t: 'leads', pk: row.id, ts: T, dev: OTHER, row })) });
  put('meta.json', { id: OTHER, name: 'Other', seen: T, app: '1', snap: 0 });

  const cpu0 = programCpu(app.home);
  const pass = await app.asyncScript(`const done = arguments[arguments.length - 1];
    const sync = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Sync now');
    if (!sync) return done({ error: 'no Sync now button' });
    const t0 = performance.now();
    window.addEventListener('app:synced', () => done({ ms: performance.now() - t0 }), { once: true });
    sync.click();`);
  const passCpu = programCpu(app.home) - cpu0;
  if (pass.error) throw new Error(pass.error);
  await sawToast(app, 'Synced.', 'that the pass finished', 120000);
  const [{ n }] = await appSql(app, 'select', 'SELECT count(*) AS n FROM leads');
  if (n !== entries) throw new Error(`the pass applied ${n} of ${entries} leads`);

  // The peer: the same rows, as the pass gets them, into a copy of the table with the same key and indexes,
  // through the same bridge, as many rows per call; then the change-recording triggers (on while sync is)
  // on local inserts into the table itself against the copy, in the same form.
  const ddl = await appSql(app, 'select', "SELECT sql FROM sqlite_master WHERE tbl_name = 'leads' AND type IN ('table', 'index') AND sql IS NOT NULL");
  for (const { sql } of ddl) {
    await appSql(app, 'execute', sql.replace(/^CREATE TABLE (IF NOT EXISTS )?leads\b/i, 'CREATE TABLE bench_leads').replace(/^CREATE (UNIQUE )?INDEX (IF NOT EXISTS )?leads_(\w+) ON leads\b/i, 'CREATE $1INDEX bench_leads_$3 ON bench_leads'));
  }
  const names = cols.map((c) => c.name);
  r = await app.asyncScript(`const done = arguments[arguments.length - 1];
    const [entries, chunk, names] = arguments;
    const inv = window.__TOLV__.invoke;
    const db = 'sqlite:tolvandreksa.db';
    const root = arguments[3];
    let rows = [];
    const list = names.map((c) => '"' + c + '"').join(', ');
    const one = '(' + names.map(() => '?').join(', ') + ')';
    const insert = async (table, prefix) => {
      const t0 = performance.now();
      for (let i = 0; i < rows.length; i += chunk) {
        const part = rows.slice(i, i + chunk);
        const values = [];
        for (const row of part) for (const c of names) values.push(c === 'id' ? prefix + row.id : row[c]);
        await inv('plugin:sql|execute', { db, query: 'INSERT INTO ' + table + ' (' + list + ') VALUES ' + part.map(() => one).join(', '), values });
      }
      return performance.now() - t0;
    };
    (async () => {
      const text = await inv('sync_read', { root, path: 'devices/${OTHER}/seg-00000001.json' });
      rows = JSON.parse(text).entries.map((e) => e.row);
      // The same rows as the pass got them into the copy (the first round prepares the statement), then
      // local inserts with the triggers against the copy, alternating, the best round of each.
      await insert('bench_leads', '');
      const plainMs = [], triggeredMs = [];
      for (const round of ['a', 'b']) {
        plainMs.push(await insert('bench_leads', round));
        triggeredMs.push(await insert('leads', round));
      }
      return { peerMs: Math.min(...plainMs), plainMs: Math.min(...plainMs), triggeredMs: Math.min(...triggeredMs) };
    })().then(done, (e) => done({ error: String(e) }));`, entries, CHUNK, names, root);
  if (r.error) throw new Error(r.error);
  r.passMs = pass.ms;
  r.passCpu = passCpu;
} finally {
  await app.quit();
}
const ratio = (a, b) => `${(a / b).toFixed(2)}x`;
console.log(
  `sync pass over ${entries} entries from another computer: ${r.passMs.toFixed(0)} ms against the ${GOAL_MS} ms goal (${ratio(r.passMs, GOAL_MS)}), ` +
    `plain inserts of the same rows ${r.peerMs.toFixed(0)} ms (${ratio(r.passMs, r.peerMs)}); the program's processes used ${(r.passCpu * 1000).toFixed(0)} ms of CPU in the pass`,
);
console.log(
  `change-recording triggers: ${entries} local inserts ${r.triggeredMs.toFixed(0)} ms against ${r.plainMs.toFixed(0)} ms into a copy with the same key and indexes, ratio ${ratio(r.triggeredMs, r.plainMs)} (goal: at most 1.50x)`,
);
