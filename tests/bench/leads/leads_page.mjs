// The Leads page in the real web view over many seeded leads: opening it until the list shows (load,
// filter, sort, group and the first rows rendered), then typing a search until its rows and counts show,
// sorting by name until the rows change and grouping by town, each against its floor: the same reads the
// page makes for it (listQuery.ts, written down by list_queries.ts through the real bridge) run natively on
// the same database with the app's text functions and kept statements (leads_list_queries). Page rounds and
// native runs alternate; medians are compared. Prints the ratios; asserts nothing about speed.
//   node tests/bench/leads/leads_page.mjs [--tiny]   (under a display; TOLV_BUILD_DIR names the build,
//   LEADS_BENCH_N the number of leads)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startApp } from '../../e2e/harness.mjs';

const tiny = process.argv.includes('--tiny');
const leads = Number(process.env.LEADS_BENCH_N ?? (tiny ? 200 : 100000));
const rounds = tiny ? 2 : 5;
const root = resolve(import.meta.dirname, '../../..');
const build = process.env.TOLV_BUILD_DIR ?? join(root, 'build');
const listQueries = process.env.TOLV_LIST_QUERIES ?? join(build, 'tests/bench/leads/leads_list_queries');
const median = (l) => l.slice().sort((a, b) => a - b)[Math.floor(l.length / 2)];
// The page's time over the floor's, for each step, and what it should be.
const GOAL = 2;

const app = await startApp();
const work = mkdtempSync(join(tmpdir(), 'tolv-leads-reads-'));
const reads = join(work, 'reads.json');
const file = join(app.home, 'config', 'com.brenvoldt.tolvandreksa', 'tolvandreksa.db');
const page = { open: [], search: [], sort: [], group: [] };
const peer = { open: [], search: [], sort: [], group: [] };
let rendered = 0;
try {
  await app.waitFor('.side .nav-item');
  await app.driver.manage().setTimeouts({ script: 900_000 });
  const seeded = await app.asyncScript(`const done = arguments[arguments.length - 1];
    const [n] = arguments;
    const inv = window.__TOLV__.invoke;
    (async () => {
      const db = await inv('plugin:sql|load', { db: 'sqlite:tolvandreksa.db' });
      const run = (query, values = []) => inv('plugin:sql|execute', { db, query, values });
      const at = new Date().toISOString();
      // Every lead carries an audit of a few kilobytes, as audited leads do; a tenth are events.
      await run(\`WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x + 1 < $1)
        INSERT INTO leads (id, name, address, industry, status, score, distance_km, lat, lng, tags, audit, event, created_at, updated_at)
        SELECT 'l' || x, 'Cafe ' || x, x || ' Main St, ' || CASE x % 4 WHEN 0 THEN 'DENVER' WHEN 1 THEN 'Boulder' WHEN 2 THEN 'Golden' ELSE 'Aurora' END || ', CO 80202, USA',
          CASE x % 3 WHEN 0 THEN 'Cafes' WHEN 1 THEN 'Bakeries' ELSE 'Florists' END,
          CASE x % 5 WHEN 0 THEN 'new' WHEN 1 THEN 'audited' WHEN 2 THEN 'drafted' WHEN 3 THEN 'sent' ELSE 'closed' END,
          x % 100, x % 80, 39.7 + (x % 100) / 1000.0, -105 + (x % 70) / 1000.0,
          '[{"group":"gap","value":"Hero","severity":"high"},{"group":"signal","value":"Just opened","trigger":true}]',
          '{"findings":[{"check":"hero","severity":"high","observation":"' || printf('%.3000c', 'x') || '"}]}',
          CASE WHEN x % 10 = 0 THEN '{"start":"' || date('now', (x % 90) || ' days') || 'T19:00:00","end":null,"type":"festival","venue":"Hall ' || (x % 50) || '","organizer":"","url":"","source":"web","pastPhotosUrl":null,"recurring":false}' END,
          $2, $2 FROM c\`, [n, at]);
    })().then(() => done({}), (e) => done({ error: String(e) }));`, leads);
  if (seeded.error) throw new Error(seeded.error);
  // The page's reads for each step, written down once through the real bridge on this database.
  execFileSync('npx', ['vite-node', join(root, 'tests/bench/leads/list_queries.ts'), join(app.home, 'config'), reads],
    { cwd: join(root, 'ui'), stdio: ['ignore', 'ignore', 'inherit'] });
  for (let i = 0; i < rounds; i++) {
    const got = await app.asyncScript(`const done = arguments[arguments.length - 1];
      const [n] = arguments;
      const nav = (label) => [...document.querySelectorAll('.side .nav-item')].find((b) => b.textContent.trim().startsWith(label));
      // A step that takes more than some minutes of frames has gone wrong: its name says which.
      let frames = 0, step = '';
      const frame = () => {
        if (step !== window.__benchStep) [step, frames] = [window.__benchStep, 0];
        if (++frames > 20000) throw new Error('the page never got past its ' + step + ' step');
        return new Promise((r) => requestAnimationFrame(() => r()));
      };
      const names = () => [...document.querySelectorAll('table.list tbody tr.click:not(.group-row) .row-link')].map((b) => b.textContent);
      // The rows read are a window: the table is busy until its rows and counts are those of the chosen list.
      // Its first rows can be alike before and after a step (at many leads they all start "Cafe 1"), so the
      // group rows' counts tell the lists apart.
      const busy = () => !!document.querySelector('table.list[aria-busy="true"]');
      const groups = () => [...document.querySelectorAll('table.list tr.group-row')].map((t) => t.textContent).join('|');
      const head = () => document.querySelector('.page-head p')?.textContent ?? '';
      const firstName = () => document.querySelector('table.list tbody tr.click:not(.group-row) .row-link')?.textContent ?? '';
      const setValue = (el, v, type) => { el.value = v; el.dispatchEvent(new Event(type, { bubbles: true })); };
      // Waits from the next frame on (what a step changes shows no sooner), then one more frame for it to paint.
      const until = async (shown) => {
        do await frame(); while (!shown());
        await frame();
      };
      (async () => {
        window.__benchStep = 'today';
        localStorage.removeItem('tolvandreksa.leadsSort');
        localStorage.removeItem('tolvandreksa.leadsSortDir');
        localStorage.removeItem('tolvandreksa.leadsGroup');
        nav('Today').click();
        await until(() => !document.querySelector('table.list th.sortable'));
        window.__benchStep = 'open';
        let t0 = performance.now();
        nav('Leads').click();
        await until(() => head().startsWith(n + ' saved.') && firstName() && !busy());
        const open = performance.now() - t0;
        const opened = groups();

        window.__benchStep = 'search';
        t0 = performance.now();
        setValue(document.querySelector('input[type=search]'), 'cafe 1', 'input');
        await until(() => !busy() && groups() !== opened && names().every((x) => /^Cafe 1/.test(x)));
        const search = performance.now() - t0;
        setValue(document.querySelector('input[type=search]'), '', 'input');
        await until(() => !busy() && groups() === opened);

        window.__benchStep = 'sort';
        const before = names().join('|');
        t0 = performance.now();
        [...document.querySelectorAll('th.sortable')].find((t) => t.textContent.startsWith('Business')).click();
        await until(() => document.querySelector('th.sortable.on')?.textContent === 'Business ↑' && !busy() && names().join('|') !== before);
        const sort = performance.now() - t0;

        window.__benchStep = 'group';
        t0 = performance.now();
        setValue(document.querySelector('select[aria-label="Group by"]'), 'town', 'change');
        await until(() => !busy() && document.querySelector('table.list tr.group-row')?.textContent.includes('Aurora'));
        const group = performance.now() - t0;
        return { open, search, sort, group, rendered: document.querySelectorAll('table.list tbody tr').length };
      })().then(done, (e) => done({ error: String(e) }));`, leads);
    if (got.error) throw new Error(got.error);
    for (const step of Object.keys(page)) page[step].push(got[step]);
    rendered = got.rendered;
    // The floor, in turn with the page's round, on the same file while the program has it open.
    const native = JSON.parse(execFileSync(listQueries, [file, reads, '3']).toString());
    for (const step of Object.keys(peer)) peer[step].push(native[step]);
  }
} finally {
  await app.quit();
  rmSync(work, { recursive: true, force: true });
}
const line = (step) => {
  const a = median(page[step]);
  const b = median(peer[step]);
  return `${step} ${a.toFixed(0)} ms against ${b.toFixed(1)} ms, ratio ${(a / b).toFixed(2)}x`;
};
console.log(
  `leads page over ${leads} leads, medians of ${rounds} rounds against the page's own reads run natively (goal: at most ${GOAL}x each): ` +
    `${Object.keys(page).map(line).join('; ')}; ${rendered} table rows in the page`,
);
