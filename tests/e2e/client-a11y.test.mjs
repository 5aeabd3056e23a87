// The client's pages in a visitor's browser at the smallest window in both themes, with axe-core: every page
// the program publishes for a client or a visitor, before and after its form is sent, has no serious or
// critical violation, no heading that skips a level, no empty table header and no two landmarks of one kind
// without names of their own; the agreement on the signing page is read to its end by Tab and arrow keys, and
// a gallery photo is opened large and hearted by keyboard alone, focus going into the lightbox and back.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Key } from 'selenium-webdriver';
import { eventually, freePort, waitForPort } from './harness.mjs';
import { axeViolations } from './axe.mjs';
import { startVisitor } from './visitor.mjs';

const repo = resolve(import.meta.dirname, '../..');
const SMALLEST = { width: 980, height: 640 };
const RULES = ['empty-table-header', 'landmark-unique', 'heading-order'];
const P = 'springgala2026';
let folder;
let server;
let origin;

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'tolv-e2e-client-a11y-'));
  chmodSync(folder, 0o755);
  execFileSync('npx', ['vite-node', '../tests/e2e/client_a11y_pages.ts', folder], { cwd: join(repo, 'ui'), stdio: 'inherit' });
  // The host's part: the pages as files and the inbox's c.php, as in the client-pages walk.
  const port = await freePort();
  server = spawn('php', ['-S', `127.0.0.1:${port}`, '-t', folder], { stdio: 'ignore', detached: true });
  await waitForPort(port);
  origin = `http://127.0.0.1:${port}`;
});
after(() => {
  try { process.kill(-server.pid, 'SIGTERM'); } catch { /* gone */ }
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const active = (v) => v.script('const a = document.activeElement; return a ? (a.id || a.className || a.tagName) : ""');

// Presses Tab until the focus is on what `is` picks out; fails naming where the focus went.
async function tabTo(v, is, what) {
  const seen = [];
  for (let i = 0; i < 40; i++) {
    await v.driver.actions().sendKeys(Key.TAB).perform();
    if (await v.script(`return !!document.activeElement?.matches(arguments[0])`, is)) return;
    seen.push(await active(v));
  }
  throw new Error(`Tab never reached ${what}; the focus went to: ${seen.join(', ')}`);
}

const shown = (css) => `return [...document.querySelectorAll(${JSON.stringify(css)})].some((e) => e.offsetParent !== null)`;
const saying = (css, words) => `return (document.querySelector(${JSON.stringify(css)})?.textContent ?? '').includes(${JSON.stringify(words)})`;

// Each page in the states a visitor sees: opened (once `ready` holds), then after each step's `act`, once its
// `ready` holds.
const PAGES = [
  ['portal', `${P}/`, [{ ready: shown('a.btn[href*="book/"]') }]],
  ['signing page', `${P}/p-pr1slug/`, [
    { ready: saying('#agreement', 'The last line of the agreement.') },
    { name: 'signed', act: `document.getElementById('consent').click(); document.getElementById('signbtn').click();`, ready: saying('#signbox', 'Signed. Thank you.') },
  ]],
  ['invoice', `${P}/invoice-inv1slug/`, [{ ready: shown('a.btn[href^="https://pay."]') }]],
  ['signed contract', `${P}/contract/`, [{ ready: shown('.doc') }]],
  ['shoot brief', `${P}/brief/`, [
    { ready: shown('#brief') },
    { name: 'sent', act: `document.getElementById('send').click()`, ready: shown('#done') },
  ]],
  ['gallery', `${P}/g-slug1/`, [
    { ready: shown('.gopen') },
    { name: 'photo open', act: `document.querySelector('.gopen').click()`, ready: `return !document.getElementById('lb').hidden` },
  ]],
  ['proofs', `${P}/g-proofs/`, [{ ready: shown('.gopen') }]],
  ['closed gallery', `${P}/g-closed/`, [{ ready: shown('.card') }]],
  ['call booking', `book/planning-call/?p=${P}`, [
    { ready: shown('.slots button') },
    { name: 'time picked', act: `document.querySelector('.slots button').click()`, ready: shown('#f') },
    {
      name: 'booked',
      act: `document.querySelector('input[name=way][value=zoom]').click(); document.getElementById('send').click();`,
      ready: saying('#booking', 'Request sent for'),
    },
  ]],
  ['shoot request', `book/event-coverage/?p=${P}`, [
    { ready: shown('#f') },
    { name: 'refused', act: `document.getElementById('send').click()`, ready: saying('#msg', 'Pick a date') },
  ]],
  ['inquiry form', 'inquire/', [
    { ready: shown('#tq-form') },
    { name: 'refused', act: `document.getElementById('tq-send').click()`, ready: saying('#tq-err', 'Pick what') },
  ]],
  ['Snapshot', 'snapshot/', [{ ready: shown('.box') }]],
  ["lead's brief", 'snapshot/brief/', [
    { ready: shown('textarea') },
    // The line its script shows when the post fails, shown as that failure would.
    { name: 'not sent', act: `document.getElementById('err').hidden = false`, ready: shown('#err') },
  ]],
];

for (const theme of ['light', 'dark']) {
  test(`every client page passes axe, before and after its form is sent (${theme})`, async () => {
    const v = await startVisitor({ dark: theme === 'dark', size: SMALLEST });
    try {
      const found = [];
      for (const [page, path, steps] of PAGES) {
        await v.open(`${origin}/${path}`);
        for (const { name, act, ready } of steps) {
          const what = name ? `${page}, ${name}` : page;
          if (act) await v.script(act);
          await eventually(() => v.script(ready), what);
          found.push(...(await axeViolations(v.driver, { rules: RULES })).map((f) => `${what}: ${f}`));
          await v.screenshot(`client-a11y-${what.replace(/[^A-Za-z]+/g, '-')}-${theme}`);
        }
      }
      assert.deepEqual(found, []);
    } finally {
      await v.quit();
    }
  });

  test(`the signing page and the gallery by keyboard (${theme})`, async () => {
    const v = await startVisitor({ dark: theme === 'dark', size: SMALLEST });
    try {
      await v.open(`${origin}/${P}/p-pr1slug/`);
      await eventually(() => v.script(saying('#agreement', 'The last line of the agreement.')), 'the agreement');
      const box = `return (() => { const a = document.getElementById('agreement'); return { top: a.scrollTop, end: a.scrollHeight - a.clientHeight }; })()`;
      assert.ok((await v.script(box)).end > 200, 'the agreement scrolls in its box');
      await tabTo(v, '#agreement', 'the agreement');
      // Each press scrolls a line (smoothly, so the box may still be moving): press until it has reached its end.
      await eventually(async () => {
        await v.driver.actions().sendKeys(Key.ARROW_DOWN).perform();
        const at = await v.script(box);
        if (at.top < at.end - 1) throw new Error(`the box at ${at.top} of ${at.end}`);
        return true;
      }, 'the arrow keys to read the agreement to its end', 120000);
      assert.equal(await v.script(`return document.activeElement.id`), 'agreement');
      await v.screenshot(`client-agreement-end-${theme}`);

      await v.open(`${origin}/${P}/g-slug1/`);
      await v.waitFor('.gopen');
      await tabTo(v, '.gopen', 'a photo');
      const opener = await active(v);
      const photo = await v.script(`return document.activeElement.getAttribute('aria-label')`);
      await v.driver.actions().sendKeys(Key.ENTER).perform();
      await eventually(() => v.script(`return !document.getElementById('lb').hidden && document.activeElement?.id === 'lbclose'`), 'the lightbox with the focus in it');
      assert.equal(await v.script(`return document.getElementById('lbimg').alt`), photo.replace(/^Open /, ''));
      await v.screenshot(`client-gallery-lightbox-${theme}`);
      await tabTo(v, '#lbfav', 'the heart in the lightbox');
      await v.driver.actions().sendKeys(Key.ENTER).perform();
      await eventually(() => v.script(`return document.getElementById('lbfav').getAttribute('aria-pressed') === 'true'`), 'the photo hearted');
      await v.driver.actions().sendKeys(Key.ESCAPE).perform();
      await eventually(async () => (await v.script(`return document.getElementById('lb').hidden`)) && (await active(v)) === opener, 'the focus back on the photo');
      const heart = await v.script(`const f = document.activeElement.closest('figure').querySelector('.gheart'); return [f.getAttribute('aria-label'), f.getAttribute('aria-pressed'), f.textContent]`);
      assert.deepEqual(heart, [`Favorite ${photo.replace(/^Open /, '')}`, 'true', '♥']);
      await v.screenshot(`client-gallery-hearted-${theme}`);
    } finally {
      await v.quit();
    }
  });
}
