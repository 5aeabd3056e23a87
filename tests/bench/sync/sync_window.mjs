// The window while sync and backups work on a large database: the real program with 100,000 leads and
// 5,000 clients turns sync on and runs Sync now with three other computers' files in the folder, then
// Back up now, then a restore of that backup. For each step it prints how long it took, the longest wait of
// the window's thread (a tiny native command every 100 ms) and of a 50 ms page timer, each against the
// same probes over the idle seconds before it, and the peak memory of the program and its web process over
// idle. Goal: no wait over 100 ms, added memory under 300 MB. Asserts nothing about speed.
// --peer-rows=N gives the first other computer a snapshot of N rows, so joining reads a full-size one.
//   node tests/bench/sync/sync_window.mjs [--tiny] [--peer-rows=N]   (under a display; TOLV_BUILD_DIR names the build)
import { mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { appSql, startApp } from '../../e2e/harness.mjs';
import { openSettings, press, sawToast, turnOnSync, type } from '../../e2e/ui.mjs';

const tiny = process.argv.includes('--tiny');
const LEADS = tiny ? 200 : 100000;
const CLIENTS = tiny ? 20 : 5000;
const OTHER_ROWS = tiny ? 5 : 2000;
const PEER_ROWS = Number(process.argv.find((a) => a.startsWith('--peer-rows='))?.slice('--peer-rows='.length) ?? OTHER_ROWS);
const WAIT_GOAL_MS = 100;
const MEMORY_GOAL_MB = 300;
const IDLE_MS = tiny ? 500 : 3000;
const T = '2030-01-01T00:00:00.000Z';

// Resident memory in MB of the program and of its web processes (every process of this run's HOME).
function memory(home) {
  const out = { program: 0, web: 0 };
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (!readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)) continue;
      const status = readFileSync(`/proc/${pid}/status`, 'latin1');
      const name = /^Name:\s*(.*)$/m.exec(status)?.[1] ?? '';
      const kb = Number(/^VmRSS:\s*(\d+)/m.exec(status)?.[1] ?? 0);
      if (name === 'tolvandreksa') out.program += kb / 1024;
      else if (name.startsWith('WebKitWeb')) out.web += kb / 1024;
    } catch {
      // gone, or not ours to read
    }
  }
  return out;
}

// Samples memory every 100 ms until stopped; answers the peaks.
function watchMemory(home) {
  const peak = { program: 0, web: 0 };
  const take = () => {
    const m = memory(home);
    peak.program = Math.max(peak.program, m.program);
    peak.web = Math.max(peak.web, m.web);
  };
  take();
  const timer = setInterval(take, 100);
  return () => {
    clearInterval(timer);
    take();
    return peak;
  };
}

// The two probes in the page: a tiny native command on the window's thread every 100 ms, and a 50 ms timer.
const START_PROBES = `
  const st = { cmd: 0, timer: 0, stop: false };
  (async () => {
    while (!st.stop) {
      const t0 = performance.now();
      await window.__TOLV__.invoke('sync_computer_name');
      st.cmd = Math.max(st.cmd, performance.now() - t0);
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  let last = performance.now();
  st.iv = setInterval(() => { const now = performance.now(); st.timer = Math.max(st.timer, now - last - 50); last = now; }, 50);
  window.__probes = st;`;
const STOP_PROBES = `const st = window.__probes; st.stop = true; clearInterval(st.iv); return { cmd: st.cmd, timer: st.timer };`;

async function idleProbes(app) {
  await app.script(START_PROBES);
  await new Promise((r) => setTimeout(r, IDLE_MS));
  return app.script(STOP_PROBES);
}

const rows = [];
// One step: idle probes first (the peer), then the step with the probes and the memory watch running.
async function step(app, name, act) {
  console.error(`bench: ${name}`);
  const idle = await idleProbes(app);
  const base = memory(app.home);
  const stop = watchMemory(app.home);
  await app.script(START_PROBES);
  const t0 = Date.now();
  try {
    await act();
  } catch (e) {
    const shown = await app.script("return [...document.querySelectorAll('[role=status], [role=alert], .toast')].map((t) => t.textContent).join(' | ')");
    throw new Error(`${name}: ${e.message} (the window shows: ${shown})`);
  }
  const ms = Date.now() - t0;
  const busy = await app.script(STOP_PROBES);
  const peak = stop();
  rows.push({ name, ms, busy, idle, added: { program: peak.program - base.program, web: peak.web - base.web } });
}

// Rows through the SQL bridge, 500 to a statement, with every column that needs a value.
async function fill(app, table, n, make) {
  const cols = await appSql(app, 'select', `SELECT name, "notnull" AS nn, dflt_value AS d, pk FROM pragma_table_info('${table}')`);
  const needed = cols.filter((c) => c.nn && c.d === null && !c.pk).map((c) => c.name);
  for (let at = 0; at < n; at += 500) {
    const part = Array.from({ length: Math.min(500, n - at) }, (_, k) => make(at + k));
    const names = [...new Set([...Object.keys(part[0]), ...needed])];
    const values = part.flatMap((r) => names.map((c) => r[c] ?? ''));
    const one = `(${names.map(() => '?').join(', ')})`;
    await appSql(app, 'execute', `INSERT INTO ${table} (${names.map((c) => `"${c}"`).join(', ')}) VALUES ${part.map(() => one).join(', ')}`, values);
  }
}

const app = await startApp();
try {
  await app.waitFor('.side .nav-item');
  await app.driver.manage().setTimeouts({ script: 900_000 });
  console.error('bench: filling the database');
  await fill(app, 'leads', LEADS, (i) => ({ id: `l${i}`, name: `Lead ${i}`, website: `https://example${i}.com`, domain: `example${i}.com`, status: 'new', created_at: T, updated_at: T }));
  await fill(app, 'clients', CLIENTS, (i) => ({ id: `c${i}`, name: `Client ${i}`, email: `client${i}@example.com`, created_at: T, updated_at: T }));

  // Three other computers, each with a snapshot and a segment of its own leads.
  const root = join(app.home, 'cloud');
  const leadCols = await appSql(app, 'select', "SELECT name FROM pragma_table_info('leads')");
  const snapshotRows = { otherdevice1: PEER_ROWS, otherdevice2: OTHER_ROWS, otherdevice3: OTHER_ROWS };
  for (const [dev, snapRows] of Object.entries(snapshotRows)) {
    const dir = join(root, 'devices', dev);
    mkdirSync(dir, { recursive: true });
    const put = (name, value) => {
      writeFileSync(join(dir, `.${name}`), JSON.stringify(value));
      renameSync(join(dir, `.${name}`), join(dir, name));
    };
    const entry = (i) => {
      const row = Object.fromEntries(leadCols.map((c) => [c.name, null]));
      Object.assign(row, { id: `${dev}-${i}`, name: `Lead ${dev} ${i}`, status: 'new', created_at: T, updated_at: T });
      return { t: 'leads', pk: row.id, ts: T, dev, row };
    };
    put('snapshot.json', { v: 1, dev, n: 0, entries: Array.from({ length: snapRows }, (_, i) => entry(i)) });
    put('seg-00000001.json', { v: 1, dev, n: 1, entries: Array.from({ length: OTHER_ROWS / 5 }, (_, i) => entry(snapRows + i)) });
    put('meta.json', { id: dev, name: dev, seen: T, app: '1', snap: 0, joined: T });
  }

  await openSettings(app, 'Sync computers');
  await type(app, 'Sync through this folder', root);
  await step(app, 'turn sync on', async () => {
    await turnOnSync(app, 'that sync is on', tiny ? 60000 : 600000);
  });
  await step(app, 'Sync now', async () => {
    await press(app, 'Sync now');
    await sawToast(app, 'Synced.', 'that the pass finished', tiny ? 60000 : 600000);
  });
  const [{ n }] = await appSql(app, 'select', 'SELECT count(*) AS n FROM leads');
  if (n !== LEADS + PEER_ROWS + 2 * OTHER_ROWS + 3 * (OTHER_ROWS / 5)) {
    // What the passes said of themselves, so a pass that took nothing reads apart from one that failed.
    const said = await appSql(app, 'select', "SELECT key, value FROM settings WHERE key IN ('syncError', 'syncLast', 'syncMain', 'syncEnabled', 'syncFolder')");
    const state = await appSql(app, 'select', 'SELECT k, v FROM _sync_state').catch((e) => String(e));
    const retry = await appSql(app, 'select', 'SELECT count(*) AS n FROM _sync_retry').catch((e) => String(e));
    throw new Error(`the passes left ${n} leads; settings ${JSON.stringify(said)}, state ${JSON.stringify(state)}, waiting to apply ${JSON.stringify(retry)}`);
  }

  await openSettings(app, 'Backups');
  await step(app, 'Back up now', async () => {
    await press(app, 'Back up now');
    await sawToast(app, 'Backed up.', 'that the backup finished', tiny ? 60000 : 600000);
  });

  // The restore ends in a restart that takes the page with it: its probes are read until then, and the
  // step's time runs from the press to the program's restart.
  console.error('bench: restore');
  const idle = await idleProbes(app);
  const base = memory(app.home);
  const stop = watchMemory(app.home);
  await app.script(START_PROBES);
  const t0 = Date.now();
  await press(app, 'Restore');
  await press(app, 'Replace everything with this copy?');
  let busy = { cmd: 0, timer: 0 };
  // Deadlines far above a busy machine's times: a slow answer is not a restart, nor a slow restart a failure.
  const until = Date.now() + 600000;
  for (;;) {
    let read = null;
    try {
      read = await Promise.race([
        app.script('const st = window.__probes; return st ? { cmd: st.cmd, timer: st.timer } : null;'),
        new Promise((res) => setTimeout(() => res('gone'), 60000).unref()),
      ]);
    } catch {
      read = 'gone';
    }
    if (read === 'gone' || read === null) break;
    busy = read;
    if (Date.now() > until) throw new Error('restore: the program did not restart');
    await new Promise((r) => setTimeout(r, 50));
  }
  const peak = stop();
  rows.push({ name: 'restore', ms: Date.now() - t0, busy, idle, added: { program: peak.program - base.program, web: peak.web - base.web } });
} finally {
  await app.quit();
}

const f = (x) => x.toFixed(0);
const ratio = (a, b) => `${(a / Math.max(b, 1)).toFixed(2)}x`;
console.log(`window and memory with ${LEADS} leads and ${CLIENTS} clients, other computers' snapshots of ${PEER_ROWS}, ${OTHER_ROWS} and ${OTHER_ROWS} rows (goal: no wait over ${WAIT_GOAL_MS} ms, added memory under ${MEMORY_GOAL_MB} MB)`);
for (const r of rows) {
  const waits = `window thread waited ${f(r.busy.cmd)} ms at most (idle ${f(r.idle.cmd)} ms, ${ratio(r.busy.cmd, WAIT_GOAL_MS)} of the goal), ` +
      `the 50 ms timer was late by ${f(r.busy.timer)} ms at most (idle ${f(r.idle.timer)} ms, ${ratio(r.busy.timer, WAIT_GOAL_MS)} of the goal), `;
  console.log(
    `${r.name}: ${f(r.ms)} ms; ${waits}memory over idle: program +${f(r.added.program)} MB, web process +${f(r.added.web)} MB ` +
      `(${ratio(r.added.program + r.added.web, MEMORY_GOAL_MB)} of the goal)`,
  );
}
