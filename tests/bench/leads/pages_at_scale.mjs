// The Leads and Analytics pages in the real web view at two sizes of lead list: the time from opening each
// until its first rows or figures show, at 1,000 leads and at 100,000 (each lead with an audit of a few
// kilobytes, as audited leads carry), in two programs whose rounds alternate; and each program's web process
// size after the rounds. Prints medians and the ratios with their goals; asserts nothing about speed.
//   node tests/bench/leads/pages_at_scale.mjs [--tiny]   (under a display; TOLV_BUILD_DIR names the build)
import { readdirSync, readFileSync } from 'node:fs';
import { startApp } from '../../e2e/harness.mjs';

const tiny = process.argv.includes('--tiny');
const [small, large] = tiny ? [20, 200] : [1000, 100000];
const rounds = tiny ? 1 : 5;

// Resident size of the web process started with this HOME, in MB.
function webProcessMb(home) {
  let kb = 0;
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)) continue;
      const status = readFileSync(`/proc/${pid}/status`, 'latin1');
      if (!/^Name:\s*WebKitWebProces/m.test(status)) continue;
      kb += Number(/^VmRSS:\s*(\d+)/m.exec(status)?.[1] ?? 0);
    } catch { /* ended meanwhile or not ours to read */ }
  }
  return kb / 1024;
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

// Opens the page from Today and answers the time until it shows what `ready` looks for.
const OPEN = `const done = arguments[arguments.length - 1];
  const [label, n] = arguments;
  const nav = (name) => [...document.querySelectorAll('.side .nav-item')].find((b) => b.textContent.trim().startsWith(name));
  const ready = {
    Leads: () => document.querySelector('.page-head p')?.textContent.startsWith(n + ' saved.') && document.querySelector('table.list tbody tr.click .row-link'),
    Analytics: () => document.querySelector('.grid4')?.textContent.includes(n + ' found'),
  }[label];
  let frames = 0;
  const frame = () => {
    if (++frames > 200000) throw new Error('the page never got there');
    return new Promise((r) => requestAnimationFrame(() => r()));
  };
  (async () => {
    nav('Today').click();
    while (document.querySelector('.page-head h1')?.textContent !== 'Today') await frame();
    const t0 = performance.now();
    nav(label).click();
    while (!ready()) await frame();
    return performance.now() - t0;
  })().then(done, (e) => done({ error: String(e) }));`;

const PAGES = ['Leads', 'Analytics'];
const apps = [];
try {
  for (const n of [small, large]) {
    const app = await startApp();
    apps.push({ app, n, ms: { Leads: [], Analytics: [] } });
    await app.waitFor('.side .nav-item');
    await app.driver.manage().setTimeouts({ script: 900_000 });
    const seeded = await app.asyncScript(SEED, n);
    if (seeded?.error) throw new Error(seeded.error);
  }
  for (let i = 0; i < rounds; i++) {
    for (const page of PAGES) {
      for (const side of apps) {
        const ms = await side.app.asyncScript(OPEN, page, side.n);
        if (ms?.error) throw new Error(ms.error);
        side.ms[page].push(ms);
      }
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
console.log(`web process after both pages: ${l.n} leads ${l.mb.toFixed(0)} MB against ${s.n} leads ${s.mb.toFixed(0)} MB, ${(l.mb - s.mb).toFixed(0)} MB more (goal <= 200 MB)`);
