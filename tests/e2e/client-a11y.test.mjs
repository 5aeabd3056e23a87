// The client's pages by keyboard in a visitor's browser at the smallest window in both themes, with axe-core:
// the agreement on the signing page read to its end by Tab and arrow keys, and a gallery photo opened large and
// hearted by keyboard alone, focus going into the lightbox and back.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Key } from 'selenium-webdriver';
import { eventually } from './harness.mjs';
import { axeViolations } from './axe.mjs';
import { startVisitor } from './visitor.mjs';

const repo = resolve(import.meta.dirname, '../..');
const SMALLEST = { width: 980, height: 640 };
let folder;

before(() => {
  folder = mkdtempSync(join(tmpdir(), 'tolv-e2e-client-a11y-'));
  execFileSync('npx', ['vite-node', '../tests/e2e/client_a11y_pages.ts', folder], { cwd: join(repo, 'ui'), stdio: 'inherit' });
});
after(() => folder && rmSync(folder, { recursive: true, force: true }));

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

for (const theme of ['light', 'dark']) {
  test(`the signing page and the gallery by keyboard, with axe (${theme})`, async () => {
    const v = await startVisitor({ dark: theme === 'dark', size: SMALLEST });
    try {
      await v.open(`file://${folder}/sign/index.html`);
      await eventually(() => v.script(`return document.getElementById('agreement').textContent.includes('The last line of the agreement.')`), 'the agreement');
      assert.deepEqual(await axeViolations(v.driver), []);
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

      await v.open(`file://${folder}/gallery/index.html`);
      await v.waitFor('.gopen');
      assert.deepEqual(await axeViolations(v.driver), []);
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
