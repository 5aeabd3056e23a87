// The Analytics page after a large import, in the real web view: many new leads written at once (each with an
// audit of a few kilobytes, as audited leads carry), announced as the program's own writes announce
// themselves; then, once the program has had the time it takes to count them in on its own (the bench waits
// for that state, up to a deadline, and prints how long it took), the first visit of Analytics until its
// figures and breakdowns show, against later visits (their median). Prints the ratio; asserts nothing about
// speed.
//   node tests/bench/leads/analytics_visit.mjs [--tiny]   (under a display; TOLV_BUILD_DIR names the build,
//   ANALYTICS_BENCH_N the number of new leads, ANALYTICS_BENCH_WAIT_S the longest wait for the counting)
import { startApp } from '../../e2e/harness.mjs';

const tiny = process.argv.includes('--tiny');
const leads = Number(process.env.ANALYTICS_BENCH_N ?? (tiny ? 200 : 100000));
const rounds = tiny ? 2 : 5;
const waitS = Number(process.env.ANALYTICS_BENCH_WAIT_S ?? 600);
const GOAL = 1.5;
const median = (l) => l.slice().sort((a, b) => a - b)[Math.floor(l.length / 2)];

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
    // The seed goes past the program's store, so it says what the store says after a change of leads.
    window.dispatchEvent(new Event('app:counts-changed'));
    return n;
  })().then(done, (e) => done({ error: String(e) }));`;

// Leads written but not yet counted in by the program.
const MARKED = `const done = arguments[arguments.length - 1];
  const inv = window.__TOLV__.invoke;
  (async () => {
    const db = await inv('plugin:sql|load', { db: 'sqlite:tolvandreksa.db' });
    const { rows } = await inv('plugin:sql|select', { db, query: 'SELECT count(*) FROM lead_tally_dirty', values: [], layout: 'columns' });
    return rows[0][0];
  })().then(done, (e) => done({ error: String(e) }));`;

// Opens Analytics from Today (settled) and answers the time until its figures count every lead and its breakdowns show.
const VISIT = `const done = arguments[arguments.length - 1];
  const [n] = arguments;
  const nav = (name) => [...document.querySelectorAll('.side .nav-item')].find((b) => b.textContent.trim().startsWith(name));
  let frames = 0;
  const frame = () => {
    if (++frames > 200000) throw new Error('the page never got there');
    return new Promise((r) => requestAnimationFrame(() => r()));
  };
  (async () => {
    // From Today once its own reads have shown, so they do not run beside the visit.
    nav('Today').click();
    const today = () => document.querySelector('.page-head h1')?.textContent === 'Today' && document.querySelector('.grid4') &&
      !document.querySelector('.grid4').textContent.includes('…') && !document.querySelector('.main')?.textContent.includes('Loading…');
    while (!today()) await frame();
    const t0 = performance.now();
    nav('Analytics').click();
    const broken = () => (n ? document.querySelector('table.list.breakdown') : document.querySelector('.main')?.textContent.includes('No leads in this period.'));
    while (!(document.querySelector('.grid4')?.textContent.includes(n + ' found') && broken())) await frame();
    return performance.now() - t0;
  })().then(done, (e) => done({ error: String(e) }));`;

const app = await startApp();
let first;
const later = [];
let countedS = null;
try {
  await app.waitFor('.side .nav-item');
  await app.driver.manage().setTimeouts({ script: 900_000 });
  // One visit before the import, so the first one after it is not the page's first load.
  const empty = await app.asyncScript(VISIT, 0);
  if (empty?.error) throw new Error(empty.error);
  const t0 = performance.now();
  const seeded = await app.asyncScript(SEED, leads);
  if (seeded?.error) throw new Error(seeded.error);
  const written = performance.now();
  for (;;) {
    const left = await app.asyncScript(MARKED);
    if (typeof left !== 'number') throw new Error(left?.error ?? 'no count of the marked leads');
    if (left === 0) {
      countedS = (performance.now() - written) / 1000;
      break;
    }
    if (performance.now() - written > waitS * 1000) break;
    await new Promise((r) => setTimeout(r, 200));
  }
  console.log(`imported ${leads} leads in ${((written - t0) / 1000).toFixed(1)} s`);
  first = await app.asyncScript(VISIT, leads);
  if (typeof first !== 'number') throw new Error(first?.error ?? 'no time of the first visit');
  for (let i = 0; i < rounds; i++) {
    const ms = await app.asyncScript(VISIT, leads);
    if (typeof ms !== 'number') throw new Error(ms?.error ?? 'no time of a later visit');
    later.push(ms);
  }
} finally {
  await app.quit();
}
const b = median(later);
console.log(
  `Analytics after ${leads} new leads: ` +
    (countedS === null ? `not counted in after ${waitS} s; ` : `counted in by the program ${countedS.toFixed(1)} s after the import; `) +
    `first visit ${first.toFixed(0)} ms against a later visit ${b.toFixed(0)} ms (median of ${rounds}), ratio ${(first / b).toFixed(2)}x (goal: at most ${GOAL}x)`,
);
