// The bridges as the page sees them, in the real web view: the SQL bridge's one-row round trip and the app's
// version echo against a bare message round trip in the same view (the window answers bare messages at once
// under WebDriver), with a bare web view of its own beside them; a bulk read against the same statements run
// natively on the same database; and the HTTP bridge's download against curl on the same loopback server (runs
// taken in turn, medians compared), beside a bare web view's own fetch() of the same address, the most any page
// read reaches on this machine. Prints ratios; asserts nothing about speed.
//   node tests/bench/bridges/bridges_page.mjs [--tiny]   (under a display; TOLV_BUILD_DIR names the build)
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { startApp, freePort, waitForPort } from '../../e2e/harness.mjs';

const tiny = process.argv.includes('--tiny');
const root = resolve(import.meta.dirname, '../../..');
const build = process.env.TOLV_BUILD_DIR ?? join(root, 'build');
const rows = tiny ? 200 : 10000;
const rounds = tiny ? 50 : 7000;
const bulkRounds = tiny ? 2 : 10;
// Not a whole number of any piece size (the bridge's, WebKit's, the server's pattern), so a lost tail shows.
const bytes = tiny ? (1 << 20) + 7 : 128 << 20;
const downloads = tiny ? 1 : 7;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};


// The floor: a bare round trip in the app's own view, taken in turn with the calls in each batch below so a busy
// spell of the machine falls on all of them; medians of the batches are compared. A bare web view of our own,
// in a program of its own, is measured between the batches too: what the app's page and process add to the
// bare trip shows beside it.
const roundtrip = process.env.TOLV_ROUNDTRIP_BENCH ?? join(build, 'tests/bench/bridges/page_roundtrip');
const batches = tiny ? 2 : 7;
const bareRuns = [];
const ownBareRuns = [];
const oneRuns = [];
const echoRuns = [];

// CPU time the web processes started with this HOME have used so far, in ms (clock ticks of 10 ms).
function webProcessCpuMs(home) {
  let ticks = 0;
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)) continue;
      if (!/^Name:\s*WebKitWebProces/m.test(readFileSync(`/proc/${pid}/status`, 'latin1'))) continue;
      const fields = readFileSync(`/proc/${pid}/stat`, 'latin1').replace(/^.*\) /s, '').split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch { /* ended meanwhile or not ours to read */ }
  }
  return ticks * 10;
}

// Painting the first page in software GL goes on for a few seconds after it shows: the round trips are timed
// once the web process has used under a tenth of a core for a whole second.
async function webProcessQuiet(home) {
  const deadline = Date.now() + 120000;
  for (let last = webProcessCpuMs(home); Date.now() < deadline;) {
    await new Promise((r) => setTimeout(r, 1000));
    const now = webProcessCpuMs(home);
    if (now - last < 100) return;
    last = now;
  }
  throw new Error('the web process never went quiet');
}

const port = await freePort();
const server = spawn('/usr/bin/python3', [join(root, 'tests/servers/http/server.py'), '--port', String(port)], { stdio: 'ignore' });
const app = await startApp();
let page;
let failed;
const httpRuns = [];
const curlRuns = [];
const viewRuns = [];
let callsMs;
try {
  await waitForPort(port);
  await app.waitFor('#root > *');
  page = await app.asyncScript(`const done = arguments[arguments.length - 1];
    const [rows] = arguments;
    const inv = window.__TOLV__.invoke;
    (async () => {
      const db = await inv('plugin:sql|load', { db: 'sqlite:tolvandreksa.db' });
      await inv('plugin:sql|execute', { db, query: 'DROP TABLE IF EXISTS bench_rows', values: [] });
      await inv('plugin:sql|execute', { db, query: 'CREATE TABLE bench_rows (id TEXT PRIMARY KEY, name TEXT, city TEXT, score INTEGER, notes TEXT)', values: [] });
      await inv('plugin:sql|execute', { db, values: [rows], query:
        "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x + 1 < $1) " +
        "INSERT INTO bench_rows SELECT 'id' || x, 'Studio ' || x, 'Denver', x % 100, 'Some notes about this lead, long enough to look real.' FROM c" });
      return { db };
    })().then(done, (e) => done({ error: String(e) }));`, rows);
  if (page.error) throw new Error(page.error);
  await webProcessQuiet(app.home);
  // The two layouts of a bulk read once the first painting has ended, in turn, so a busy spell falls on both.
  const bulk = await app.asyncScript(`const done = arguments[arguments.length - 1];
    const [db, bulkRounds] = arguments;
    const inv = window.__TOLV__.invoke;
    const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    (async () => {
      // As the front end reads: names once, rows as lists, turned into records here.
      const records = async (query, values) => {
        const { columns, rows } = await inv('plugin:sql|select', { db, query, values, layout: 'columns' });
        return rows.map((row) => {
          const r = {};
          for (let i = 0; i < columns.length; i++) r[columns[i]] = row[i];
          return r;
        });
      };
      // The keyed record per row the bridge answered before, on the same rows.
      const keyed = (query, values) => inv('plugin:sql|select', { db, query, values });
      const all = 'SELECT id, name, city, score, notes FROM bench_rows';
      const [columnsMs, keyedMs] = [[], []];
      let [seen, keyedSeen] = [0, 0];
      for (let i = 0; i < bulkRounds; i++) {
        let t0 = performance.now();
        seen += (await records(all, [])).length;
        columnsMs.push(performance.now() - t0);
        t0 = performance.now();
        keyedSeen += (await keyed(all, [])).length;
        keyedMs.push(performance.now() - t0);
      }
      if (keyedSeen !== seen) throw new Error('the two layouts read different rows');
      return { allMs: median(columnsMs), keyedMs: median(keyedMs), seen };
    })().then(done, (e) => done({ error: String(e) }));`, page.db, bulkRounds);
  if (bulk.error) throw new Error(bulk.error);
  Object.assign(page, bulk);
  const perBatch = Math.max(1, Math.round(rounds / batches));
  for (let b = 0; b < batches; b++) {
    bareRuns.push(JSON.parse(execFileSync(roundtrip, [String(perBatch)]).toString()).roundUs);
    const got = await app.asyncScript(`const done = arguments[arguments.length - 1];
      const [db, rounds] = arguments;
      const inv = window.__TOLV__.invoke;
      const bare = window.webkit.messageHandlers.bare;
      (async () => {
        const one = 'SELECT id, name, city, score, notes FROM bench_rows WHERE id = $1';
        // Each in turn, a hundred calls at a time, so a busy spell falls on all three alike.
        const kinds = [
          async () => JSON.parse(await bare.postMessage(JSON.stringify({ i: 1 }))),
          async () => {
            const { columns, rows } = await inv('plugin:sql|select', { db, query: one, values: ['id7'], layout: 'columns' });
            rows.map((row) => Object.fromEntries(columns.map((c, k) => [c, row[k]])));
          },
          () => inv('plugin:app|version', {}),
        ];
        const ms = [0, 0, 0];
        for (let i = 0; i < rounds; i += 100)
          for (let k = 0; k < kinds.length; k++) {
            const t0 = performance.now();
            for (let j = i; j < Math.min(rounds, i + 100); j++) await kinds[k]();
            ms[k] += performance.now() - t0;
          }
        const [bareUs, oneUs, echoUs] = ms.map((m) => m * 1000 / rounds);
        return { bareUs, oneUs, echoUs };
      })().then(done, (e) => done({ error: String(e) }));`, page.db, perBatch);
    if (got.error) throw new Error(got.error);
    ownBareRuns.push(got.bareUs);
    oneRuns.push(got.oneUs);
    echoRuns.push(got.echoUs);
  }
  page.oneUs = median(oneRuns);
  page.echoUs = median(echoRuns);
  page.bareUs = median(ownBareRuns);
  // The download as httpFetch reads it: the body's bytes from its own address, then the bridge's word that
  // it ended; every byte is checked after the clock stops. Page and curl runs alternate.
  const url = `http://127.0.0.1:${port}/bytes?n=${bytes}`;
  for (let i = 0; i < downloads; i++) {
    const got = await app.asyncScript(`const done = arguments[arguments.length - 1];
      const inv = window.__TOLV__.invoke;
      (async () => {
        const t0 = performance.now();
        const rid = await inv('plugin:http|fetch', { url: arguments[0], method: 'GET', headers: [] });
        const res = await inv('plugin:http|fetch_send', { rid });
        const body = new Uint8Array(await (await fetch(res.body, { cache: 'no-store' })).arrayBuffer());
        const last = await inv('plugin:http|fetch_read_body', { rid: res.rid });
        const ms = performance.now() - t0;
        let exact = last.done;
        for (let i = 0; i < body.length && exact; i++) if (body[i] !== i % 251) exact = false;
        return { ms, size: body.length, exact };
      })().then(done, (e) => done({ error: String(e) }));`, url);
    if (got.error) throw new Error(got.error);
    if (got.size !== bytes || !got.exact) throw new Error(`the page read ${got.size} of ${bytes} bytes, exact: ${got.exact}`);
    httpRuns.push(got.ms);
    const t0 = performance.now();
    execFileSync('curl', ['-sf', '-o', '/dev/null', url]);
    curlRuns.push(performance.now() - t0);
    const own = JSON.parse(execFileSync(roundtrip, ['1', url]).toString());
    if (own.size !== bytes) throw new Error(`the bare web view read ${own.size} of ${bytes} bytes`);
    viewRuns.push(own.fetchMs);
  }
  // For reference, once: the body in calls, as base64 inside the answers' JSON text.
  const calls = await app.asyncScript(`const done = arguments[arguments.length - 1];
    const inv = window.__TOLV__.invoke;
    (async () => {
      const t0 = performance.now();
      const rid = await inv('plugin:http|fetch', { url: arguments[0], method: 'GET', headers: [] });
      const res = await inv('plugin:http|fetch_send', { rid });
      let size = 0;
      for (;;) {
        const c = await inv('plugin:http|fetch_read_body', { rid: res.rid });
        if (c.done) break;
        const bin = atob(c.data);
        const out = new Uint8Array(bin.length);
        for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
        size += out.length;
      }
      return { ms: performance.now() - t0, size };
    })().then(done, (e) => done({ error: String(e) }));`, url);
  if (calls.error || calls.size !== bytes) throw new Error(calls.error ?? `the page read ${calls.size} of ${bytes} bytes in calls`);
  callsMs = calls.ms;
} catch (e) {
  failed = e;
} finally {
  await app.quit({ keepHome: true });
}
try {
  if (failed) throw failed;
  if (page.seen !== rows * bulkRounds) throw new Error('the page read less than it asked for');
  const file = join(app.home, 'config', 'com.brenvoldt.tolvandreksa', 'tolvandreksa.db');
  const native = JSON.parse(execFileSync(process.env.TOLV_SQL_BENCH ?? join(build, 'tests/bench/bridges/sql_bridge_bench'), ['--native', file, String(rounds)]).toString());
  const httpMs = median(httpRuns);
  const curlMs = median(curlRuns);
  const viewMs = median(viewRuns);
  const mib = bytes / (1 << 20);
  const bareUs = median(bareRuns);
  const own = page.bareUs;
  console.log(`page bare round trip in the app's own view, median of ${batches} batches with the calls in turn: ${own.toFixed(1)} us; ` +
    `a bare web view of its own ${bareUs.toFixed(1)} us (the app's page and process add ${(own / bareUs).toFixed(2)}x)`);
  console.log(`page app version echo: ${page.echoUs.toFixed(1)} us, bare round trip ${own.toFixed(1)} us, ratio ${(page.echoUs / own).toFixed(2)}x (goal: at most 1.1x); ` +
    `${(page.echoUs / bareUs).toFixed(2)}x the bare web view's`);
  console.log(`page sql one-row select: ${page.oneUs.toFixed(1)} us, bare round trip ${own.toFixed(1)} us, ratio ${(page.oneUs / own).toFixed(2)}x (goal: at most 1.3x); ` +
    `${(page.oneUs / bareUs).toFixed(2)}x the bare web view's; native with a kept statement ${native.oneUs.toFixed(1)} us`);
  console.log(`page sql ${rows}-row read: ${page.allMs.toFixed(2)} ms, keyed records ${page.keyedMs.toFixed(2)} ms, medians of ${bulkRounds} alternated runs after the first painting, ratio ${(page.allMs / page.keyedMs).toFixed(2)}x (goal: at most 0.6x); native ${native.allMs.toFixed(2)} ms`);
  console.log(`page http download ${mib.toFixed(0)} MiB: median of ${downloads} ${httpMs.toFixed(0)} ms (${(mib / (httpMs / 1000)).toFixed(0)} MiB/s), ` +
    `curl ${curlMs.toFixed(0)} ms (${(mib / (curlMs / 1000)).toFixed(0)} MiB/s), time ratio ${(httpMs / curlMs).toFixed(2)}x (goal: at most 2x); ` +
    `a bare web view's own fetch ${viewMs.toFixed(0)} ms, ${(viewMs / curlMs).toFixed(2)}x curl, the bridge ${(httpMs / viewMs).toFixed(2)}x it; ` +
    `in calls as base64 (once) ${callsMs.toFixed(0)} ms, ${(callsMs / curlMs).toFixed(2)}x curl`);
} finally {
  server.kill();
  const { rmSync } = await import('node:fs');
  rmSync(app.home, { recursive: true, force: true });
}
