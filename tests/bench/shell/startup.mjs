// Start-up: from launching the program to its painted shell (side bar entries on screen), on a fresh profile
// and again on the same profile, against a static page painted in WebKitGTK's MiniBrowser launched the same
// way (WebKitWebDriver, --automation) in the same run. Prints medians and ratios; asserts nothing about speed.
//   node tests/bench/shell/startup.mjs [--tiny]   (under a display; TOLV_BUILD_DIR names the build)
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp } from '../../e2e/harness.mjs';
import { startVisitor } from '../../e2e/visitor.mjs';

const tiny = process.argv.includes('--tiny');
const rounds = tiny ? 1 : 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const painted = 'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));';

const dir = mkdtempSync(join(tmpdir(), 'tolv-start-bench-'));
const page = join(dir, 'static.html');
writeFileSync(page, '<!doctype html><title>Static</title><nav><a class="nav-item">Today</a><a class="nav-item">Leads</a></nav><h1>Today</h1>');

const peer = [];
const fresh = [];
const again = [];
try {
  for (let i = 0; i < rounds; i++) {
    let t0 = performance.now();
    const visitor = await startVisitor();
    await visitor.open(`file://${page}`);
    peer.push(performance.now() - t0);
    await visitor.quit();

    const home = mkdtempSync(join(dir, 'profile-'));
    for (const into of [fresh, again]) {
      t0 = performance.now();
      const app = await startApp({ home });
      await app.waitFor('.side .nav-item', 60000);
      await app.driver.executeAsyncScript(painted);
      into.push(performance.now() - t0);
      await app.quit({ keepHome: true });
    }
    rmSync(home, { recursive: true, force: true });
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}

const p = median(peer);
console.log(`start to painted shell (median of ${rounds}): static page in MiniBrowser ${p.toFixed(0)} ms; ` +
  `app on a fresh profile ${median(fresh).toFixed(0)} ms, ratio ${(median(fresh) / p).toFixed(2)}x; ` +
  `app on its second start ${median(again).toFixed(0)} ms, ratio ${(median(again) / p).toFixed(2)}x`);
