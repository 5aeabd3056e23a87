// The Leads and Analytics pages in the real web view at two sizes of lead list: the time from opening each
// until its first rows or figures show (and Analytics until its breakdowns do), at 1,000 leads and at
// 100,000 (each lead with an audit of a few kilobytes, as audited leads carry), in two programs whose rounds
// alternate; on the Leads page also a search and a sort by name until their rows show, and the web
// process's CPU while each page sits idle against a static page in MiniBrowser; and each program's web
// process size on each page.
// Prints medians and the ratios with their goals; asserts nothing about speed.
//   node tests/bench/leads/pages_at_scale.mjs [--tiny]   (under a display; TOLV_BUILD_DIR names the build)
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp } from '../../e2e/harness.mjs';
import { startVisitor } from '../../e2e/visitor.mjs';

const tiny = process.argv.includes('--tiny');
const [small, large] = tiny ? [20, 200] : [1000, 100000];
const rounds = tiny ? 1 : 5;
// Painting a new page in software GL takes the web process a few seconds here, and collecting what opening
// it left behind (the collector and the allocator giving pages back) goes on for some 15 s more: the first
// window counts that after-opening work, the second the idle page. The second spans one of WebKit's 30 s
// memory checks on either side.
const [settleMs, idleMs, quietFromMs, quietMs] = tiny ? [1000, 1000, 2000, 1000] : [8000, 10000, 20000, 30000];

// The web processes started with this HOME.
function webProcesses(home) {
  const pids = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)) continue;
      if (/^Name:\s*WebKitWebProces/m.test(readFileSync(`/proc/${pid}/status`, 'latin1'))) pids.push(pid);
    } catch { /* ended meanwhile or not ours to read */ }
  }
  return pids;
}

// Resident size of the web process started with this HOME, in MB.
function webProcessMb(home) {
  let kb = 0;
  for (const pid of webProcesses(home)) {
    try {
      kb += Number(/^VmRSS:\s*(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'latin1'))?.[1] ?? 0);
    } catch { /* ended meanwhile */ }
  }
  return kb / 1024;
}

// CPU time the web process has used so far, in ms (user and system, in clock ticks of 10 ms).
function webProcessCpuMs(home) {
  let ticks = 0;
  for (const pid of webProcesses(home)) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, 'latin1').replace(/^.*\) /s, '').split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch { /* ended meanwhile */ }
  }
  return ticks * 10;
}

const SEED = `const done = arguments[arguments.length - 1];
  const [n] = arguments;
  const inv = window.__TOLV__.invoke;
  (async () => {
    const db = await inv('plugin:sql|load', { db: 'sqlite:tolvandreksa.db' });
    const at = new Date().toISOString();
    await inv('plugin:sql|execute', { db, values: [n, at], query: \`WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x + 1 < $1)
      INSERT INTO leads (id, name, address, industry, stage, status, score, distance_km, tags, audit, snapshot_slug, created_at, updated_at, sent_at)
      SELECT 'l' || x, 'Cafe ' || x, x || ' Main St, Tempe, AZ 8520' || (x % 10), CASE x % 3 WHEN 0 THEN 'Cafes' WHEN 1 THEN 'Bakeries' ELSE 'Florists' END,
        CASE x % 3 WHEN 0 THEN 'new' WHEN 1 THEN 'established' END,
        CASE x % 5 WHEN 0 THEN 'new' WHEN 1 THEN 'audited' WHEN 2 THEN 'sent' WHEN 3 THEN 'replied' ELSE 'call' END,
        x % 100, x % 60 + 0.5,
        '[{"group":"gap","value":"Hero","severity":"high"},{"group":"signal","value":"Just opened","trigger":true}]',
        '{"findings":[{"check":"hero","severity":"high","observation":"' || printf('%.3000c', 'x') || '"}]}',
        's' || x, $2, $2, CASE WHEN x % 5 >= 2 THEN $2 END FROM c\` });
    return n;
  })().then(done, (e) => done({ error: String(e) }));`;

// Opens the page from Today (the Leads page in its first order) and answers the time until it shows what
// `ready` looks for, and until it shows the rest (`whole`).
const OPEN = `const done = arguments[arguments.length - 1];
  const [label, n] = arguments;
  const nav = (name) => [...document.querySelectorAll('.side .nav-item')].find((b) => b.textContent.trim().startsWith(name));
  const ready = {
    Leads: () => document.querySelector('.page-head p')?.textContent.startsWith(n + ' saved.') && document.querySelector('table.list tbody tr.click .row-link'),
    Analytics: () => document.querySelector('.grid4')?.textContent.includes(n + ' found'),
  }[label];
  // What shows after the first figures: the Analytics breakdowns.
  const whole = { Leads: () => true, Analytics: () => document.querySelector('table.list.breakdown') }[label];
  let frames = 0;
  const frame = () => {
    if (++frames > 200000) throw new Error('the page never got there');
    return new Promise((r) => requestAnimationFrame(() => r()));
  };
  (async () => {
    nav('Today').click();
    while (document.querySelector('.page-head h1')?.textContent !== 'Today') await frame();
    for (const k of ['Sort', 'SortDir', 'Group']) localStorage.removeItem('tolvandreksa.leads' + k);
    const t0 = performance.now();
    nav(label).click();
    while (!ready()) await frame();
    const first = performance.now() - t0;
    while (!whole()) await frame();
    return { first, whole: performance.now() - t0 };
  })().then(done, (e) => done({ error: String(e) }));`;

// On the open Leads page: the time until a search's rows and count show, and then until a sort by name's
// rows do.
const SEARCH_AND_SORT = `const done = arguments[arguments.length - 1];
  const [n, matching] = arguments;
  let frames = 0;
  const frame = () => {
    if (++frames > 200000) throw new Error('the page never got there');
    return new Promise((r) => requestAnimationFrame(() => r()));
  };
  const names = () => [...document.querySelectorAll('table.list tbody tr.click:not(.group-row) .row-link')].map((b) => b.textContent);
  const counted = (k) => document.querySelector('table.list tr.group-row')?.textContent.endsWith(' · ' + k);
  const setValue = (el, v) => { el.value = v; el.dispatchEvent(new Event('input', { bubbles: true })); };
  (async () => {
    const box = document.querySelector('input[type=search]');
    let t0 = performance.now();
    setValue(box, 'cafe 1');
    while (!(counted(matching) && names().length && names().every((x) => x.startsWith('Cafe 1')))) await frame();
    const searchMs = performance.now() - t0;
    setValue(box, '');
    while (!counted(n)) await frame();
    t0 = performance.now();
    [...document.querySelectorAll('th.sortable')].find((t) => t.textContent.startsWith('Business')).click();
    while (names()[0] !== 'Cafe 0') await frame();
    return { searchMs, sortMs: performance.now() - t0 };
  })().then(done, (e) => done({ error: String(e) }));`;

// Names "Cafe 0" to "Cafe <n - 1>" that the search "cafe 1" finds.
const matchingCafe1 = (n) => Array.from({ length: n }, (_, x) => String(x)).filter((x) => x.startsWith('1')).length;

// Opens a page from the side bar (Settings from its button) and answers once its title shows.
const GO = `const done = arguments[arguments.length - 1];
  const [label] = arguments;
  const button = label === 'Settings' ? document.querySelector('button[aria-label="Settings"]')
    : [...document.querySelectorAll('.side .nav-item')].find((b) => b.textContent.trim().startsWith(label));
  (async () => {
    button.click();
    while (document.querySelector('.page-head h1')?.textContent !== label) await new Promise((r) => requestAnimationFrame(r));
    return true;
  })().then(done, (e) => done({ error: String(e) }));`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The web process's CPU per second of wall time over [from, from + ms) after `openedAt`.
async function cpuBetween(home, openedAt, from, ms) {
  await sleep(Math.max(0, openedAt + from - performance.now()));
  const [c0, t0] = [webProcessCpuMs(home), performance.now()];
  await sleep(ms);
  return ((webProcessCpuMs(home) - c0) / (performance.now() - t0)) * 1000;
}

const IDLE_PAGES = ['Today', 'Leads', 'Analytics', 'Settings'];
const PAGES = ['Leads', 'Analytics'];
const apps = [];
try {
  for (const n of [small, large]) {
    const app = await startApp();
    apps.push({ app, n, ms: { Leads: [], Analytics: [] }, wholeMs: [], searchMs: [], sortMs: [], idleStatic: [] });
    await app.waitFor('.side .nav-item');
    await app.driver.manage().setTimeouts({ script: 900_000 });
    const seeded = await app.asyncScript(SEED, n);
    if (seeded?.error) throw new Error(seeded.error);
  }
  // The Leads page first, so nothing the Analytics page leaves behind weighs on its figures.
  for (let i = 0; i < rounds; i++) {
    for (const side of apps) {
      const ms = await side.app.asyncScript(OPEN, 'Leads', side.n);
      if (ms?.error) throw new Error(ms.error);
      side.ms.Leads.push(ms.first);
      const t = await side.app.asyncScript(SEARCH_AND_SORT, side.n, matchingCafe1(side.n));
      if (t?.error) throw new Error(t.error);
      side.searchMs.push(t.searchMs);
      side.sortMs.push(t.sortMs);
    }
  }
  // Idle: each page of the large program, then a static page in MiniBrowser, in turn; the size of each
  // program's web process on each page.
  const big = apps[1];
  big.idle = Object.fromEntries(IDLE_PAGES.map((p) => [p, { after: [], quiet: [] }]));
  const dir = mkdtempSync(join(tmpdir(), 'tolv-leads-idle-'));
  const page = join(dir, 'static.html');
  writeFileSync(page, '<!doctype html><title>Static</title><h1>Leads</h1><table><tr><td>Cafe 0</td></tr></table>');
  const visitorHome = mkdtempSync(join(dir, 'visitor-'));
  const visitor = await startVisitor({ env: { HOME: visitorHome } });
  try {
    await visitor.open(`file://${page}`);
    for (let i = 0; i < Math.max(1, Math.ceil(rounds / 2)); i++) {
      for (const p of IDLE_PAGES) {
        const opened = await big.app.asyncScript(GO, p);
        if (opened?.error) throw new Error(opened.error);
        const at = performance.now();
        big.idle[p].after.push(await cpuBetween(big.app.home, at, settleMs, idleMs));
        big.idle[p].quiet.push(await cpuBetween(big.app.home, at, quietFromMs, quietMs));
      }
      big.idleStatic.push(await cpuBetween(visitorHome, performance.now(), 0, quietMs));
    }
  } finally {
    await visitor.quit();
    rmSync(dir, { recursive: true, force: true });
  }
  for (const side of apps) {
    side.pageMb = {};
    for (const p of IDLE_PAGES.slice(0, 3)) {
      const opened = await side.app.asyncScript(GO, p);
      if (opened?.error) throw new Error(opened.error);
      await sleep(settleMs);
      side.pageMb[p] = webProcessMb(side.app.home);
    }
    side.leadsMb = side.pageMb.Leads;
  }
  for (let i = 0; i < rounds; i++) {
    for (const side of apps) {
      const ms = await side.app.asyncScript(OPEN, 'Analytics', side.n);
      if (ms?.error) throw new Error(ms.error);
      side.ms.Analytics.push(ms.first);
      side.wholeMs.push(ms.whole);
    }
  }
  for (const side of apps) side.mb = webProcessMb(side.app.home);
} finally {
  for (const { app } of apps) await app.quit();
}
const median = (l) => l.slice().sort((a, b) => a - b)[Math.floor(l.length / 2)];
const [s, l] = apps;
for (const page of PAGES) {
  const [a, b] = [median(l.ms[page]), median(s.ms[page])];
  console.log(`${page} page, first ${page === 'Leads' ? 'rows' : 'figures'}: ${l.n} leads ${a.toFixed(0)} ms against ${s.n} leads ${b.toFixed(0)} ms, ratio ${(a / b).toFixed(2)}x (goal <= 1.50x)`);
}
{
  const [a, b] = [median(l.wholeMs), median(s.wholeMs)];
  console.log(`Analytics page, its breakdowns too: ${l.n} leads ${a.toFixed(0)} ms against ${s.n} leads ${b.toFixed(0)} ms, ratio ${(a / b).toFixed(2)}x (goal <= 1.50x)`);
}
for (const [what, key] of [['search "cafe 1"', 'searchMs'], ['sort by name', 'sortMs']]) {
  const [a, b] = [median(l[key]), median(s[key])];
  console.log(`Leads page, ${what} until its rows show: ${l.n} leads ${a.toFixed(0)} ms against ${s.n} leads ${b.toFixed(0)} ms, ratio ${(a / b).toFixed(2)}x (goal <= 1.50x)`);
}
for (const p of IDLE_PAGES.slice(0, 3)) {
  const [a, b] = [l.pageMb[p], s.pageMb[p]];
  console.log(`web process on the ${p} page: ${l.n} leads ${a.toFixed(0)} MB against ${s.n} leads ${b.toFixed(0)} MB, ${(a - b).toFixed(0)} MB more (goal <= 200 MB)`);
}
console.log(`web process after both pages' rounds: ${l.n} leads ${l.mb.toFixed(0)} MB against ${s.n} leads ${s.mb.toFixed(0)} MB, ${(l.mb - s.mb).toFixed(0)} MB more (goal <= 200 MB)`);
{
  const b = median(l.idleStatic);
  // A tick is 10 ms, so a page that does nothing reads 0: the ratio then stands against one tick per window.
  const floor = 10 / (quietMs / 1000);
  const each = (list) => list.map((x) => x.toFixed(1)).join(', ');
  console.log(`  static page rounds (ms/s): ${each(l.idleStatic)}`);
  for (const p of IDLE_PAGES) {
    const { after, quiet } = l.idle[p];
    const a = median(quiet);
    console.log(`  ${p} rounds (ms/s): ${settleMs / 1000}-${(settleMs + idleMs) / 1000} s after opening ${each(after)}; ` +
      `${quietFromMs / 1000}-${(quietFromMs + quietMs) / 1000} s ${each(quiet)}`);
    console.log(`web process CPU while idle: ${p} page at ${l.n} leads ${a.toFixed(1)} ms/s (${median(after).toFixed(1)} ms/s in its first seconds after opening) ` +
      `against a static page in MiniBrowser ${b.toFixed(1)} ms/s, ratio ${(a / Math.max(b, floor)).toFixed(2)}x (goal <= 1.50x)`);
  }
}
