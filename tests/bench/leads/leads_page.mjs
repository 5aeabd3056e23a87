// The Leads page in the real web view over many seeded leads: opening it until the list shows (load,
// filter, sort, group and the first rows rendered), then typing a search until its rows and counts show,
// sorting by name until the rows change and grouping by town, against one plain SELECT of the same rows
// through the bridge. Prints the ratios; asserts nothing
// about speed.
//   node tests/bench/leads/leads_page.mjs [--tiny]   (under a display; TOLV_BUILD_DIR names the build)
import { startApp } from '../../e2e/harness.mjs';

const tiny = process.argv.includes('--tiny');
const leads = tiny ? 200 : 20000;
const rounds = tiny ? 2 : 5;

const app = await startApp();
let r;
try {
  await app.waitFor('.side .nav-item');
  await app.driver.manage().setTimeouts({ script: 900_000 });
  r = await app.asyncScript(`const done = arguments[arguments.length - 1];
    const [n, rounds] = arguments;
    const inv = window.__TOLV__.invoke;
    const nav = (label) => [...document.querySelectorAll('.side .nav-item')].find((b) => b.textContent.trim().startsWith(label));
    let frames = 0;
    const frame = () => {
      if (++frames > 200000) throw new Error('the page never got there');
      return new Promise((r) => requestAnimationFrame(() => r()));
    };
    const names = () => [...document.querySelectorAll('table.list tbody tr.click:not(.group-row) .row-link')].map((b) => b.textContent);
    // The rows read are a window: the table is busy until its rows and counts are those of the chosen list.
    const busy = () => !!document.querySelector('table.list[aria-busy="true"]');
    const head = () => document.querySelector('.page-head p')?.textContent ?? '';
    const firstName = () => document.querySelector('table.list tbody tr.click:not(.group-row) .row-link')?.textContent ?? '';
    const setValue = (el, v, type) => { el.value = v; el.dispatchEvent(new Event(type, { bubbles: true })); };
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
      const pageMs = [], filterMs = [], sortMs = [], groupMs = [], peerMs = [];
      for (let i = 0; i < rounds; i++) {
        localStorage.removeItem('tolvandreksa.leadsSort');
        localStorage.removeItem('tolvandreksa.leadsSortDir');
        localStorage.removeItem('tolvandreksa.leadsGroup');
        nav('Today').click();
        while (document.querySelector('table.list th.sortable')) await frame();
        let t0 = performance.now();
        nav('Leads').click();
        while (!(head().startsWith(n + ' saved.') && firstName())) await frame();
        pageMs.push(performance.now() - t0);

        t0 = performance.now();
        setValue(document.querySelector('input[type=search]'), 'cafe 1', 'input');
        while (busy() || names().some((x) => /^Cafe [02-9]/.test(x))) await frame();
        await frame();
        filterMs.push(performance.now() - t0);
        setValue(document.querySelector('input[type=search]'), '', 'input');
        while (busy() || !names().some((x) => /^Cafe [02-9]/.test(x))) await frame();

        const before = names().join('|');
        t0 = performance.now();
        [...document.querySelectorAll('th.sortable')].find((t) => t.textContent.startsWith('Business')).click();
        while (document.querySelector('th.sortable.on')?.textContent !== 'Business ↑' || busy() || names().join('|') === before) await frame();
        await frame();
        sortMs.push(performance.now() - t0);

        t0 = performance.now();
        setValue(document.querySelector('select[aria-label="Group by"]'), 'town', 'change');
        while (!document.querySelector('table.list tr.group-row')?.textContent.includes('Aurora')) await frame();
        await frame();
        groupMs.push(performance.now() - t0);

        t0 = performance.now();
        const plain = await inv('plugin:sql|select', { db, query: 'SELECT * FROM leads ORDER BY score DESC, created_at DESC', values: [] });
        peerMs.push(performance.now() - t0);
        if (plain.length !== n) throw new Error('the plain read saw ' + plain.length + ' rows');
      }
      const rendered = document.querySelectorAll('table.list tbody tr').length;
      const median = (l) => l.slice().sort((a, b) => a - b)[Math.floor(l.length / 2)];
      return { pageMs: median(pageMs), filterMs: median(filterMs), sortMs: median(sortMs), groupMs: median(groupMs), peerMs: median(peerMs), rendered };
    })().then(done, (e) => done({ error: String(e) }));`, leads, rounds);
} finally {
  await app.quit();
}
if (r.error) throw new Error(r.error);
const ratio = (ms) => `${ms.toFixed(0)} ms (${(ms / r.peerMs).toFixed(2)}x)`;
console.log(
  `leads page over ${leads} leads, against one plain SELECT * of the rows (${r.peerMs.toFixed(0)} ms): open ${ratio(r.pageMs)}, search ${ratio(r.filterMs)}, sort ${ratio(r.sortMs)}, group ${ratio(r.groupMs)}; ${r.rendered} table rows in the page`,
);
