// The Clients page in the real web view: opening it over thousands of projects (each with its money)
// until the first rows show and until every row is on the page, against one plain SELECT of the same
// project rows through the bridge. Prints the ratios; asserts nothing about speed.
//   node tests/bench/clients/clients_page.mjs [--tiny]   (under a display; TOLV_BUILD_DIR names the build)
import { startApp } from '../../e2e/harness.mjs';

const tiny = process.argv.includes('--tiny');
const projects = tiny ? 200 : 5000;
const rounds = tiny ? 2 : 5;

const app = await startApp();
let r;
try {
  await app.waitFor('.side .nav-item');
  await app.driver.manage().setTimeouts({ script: 600_000 });
  r = await app.asyncScript(`const done = arguments[arguments.length - 1];
    const [n, rounds] = arguments;
    const inv = window.__TOLV__.invoke;
    const nav = (label) => [...document.querySelectorAll('.side .nav-item')].find((b) => b.textContent.trim().startsWith(label));
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const rows = () => document.querySelectorAll('table.projects tbody tr').length;
    (async () => {
      const db = await inv('plugin:sql|load', { db: 'sqlite:tolvandreksa.db' });
      const run = (query, values = []) => inv('plugin:sql|execute', { db, query, values });
      const at = new Date().toISOString();
      await run("WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x + 1 < $1) INSERT INTO clients (id, name, email, created_at, updated_at) SELECT 'c' || x, 'Client ' || x, 'c' || x || '@example.org', $2, $2 FROM c", [n, at]);
      await run("WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x + 1 < $1) INSERT INTO projects (id, client_id, title, status, shoot_start, location, slug, created_at, updated_at) SELECT 'p' || x, 'c' || x, 'Project ' || x, 'booked', date('now', (x % 300) || ' days'), 'Denver', 's' || x, $2, $2 FROM c", [n, at]);
      await run("WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x + 1 < $1) INSERT INTO invoices (id, project_id, number, status, slug, created_at) SELECT 'v' || x, 'p' || x, x, 'sent', 'vs' || x, $2 FROM c", [n, at]);
      await run("WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x + 1 < $1) INSERT INTO installments (id, invoice_id, label, amount_cents, status, paid_cents, sort) SELECT 'i' || x, 'v' || (x / 2), 'Part', 50000, CASE WHEN x % 2 = 0 THEN 'paid' ELSE 'due' END, 0, x FROM c", [2 * n]);
      const firstMs = [];
      const pageMs = [];
      const peerMs = [];
      for (let i = 0; i < rounds; i++) {
        nav('Today').click();
        while (document.querySelector('table.projects')) await frame();
        let t0 = performance.now();
        nav('Clients').click();
        while (!rows()) await frame();
        firstMs.push(performance.now() - t0);
        while (rows() < n) await frame();
        pageMs.push(performance.now() - t0);
        t0 = performance.now();
        const plain = await inv('plugin:sql|select', { db, query: 'SELECT * FROM projects', values: [], layout: 'columns' });
        peerMs.push(performance.now() - t0);
        if (plain.rows.length !== n) throw new Error('the plain read saw ' + plain.rows.length + ' rows');
      }
      const median = (l) => l.slice().sort((a, b) => a - b)[Math.floor(l.length / 2)];
      return { firstMs: median(firstMs), pageMs: median(pageMs), peerMs: median(peerMs) };
    })().then(done, (e) => done({ error: String(e) }));`, projects, rounds);
} finally {
  await app.quit();
}
if (r.error) throw new Error(r.error);
console.log(
  `clients page over ${projects} projects: first rows ${r.firstMs.toFixed(0)} ms, every row ${r.pageMs.toFixed(0)} ms; one plain SELECT ${r.peerMs.toFixed(1)} ms; ratios ${(r.firstMs / r.peerMs).toFixed(2)}x and ${(r.pageMs / r.peerMs).toFixed(2)}x`,
);
