// Idle CPU: once start has settled and nothing happens, the CPU the whole program spends per second (its own
// process and WebKit's helper processes), against a static page left open in WebKitGTK's MiniBrowser in the
// same run. Prints both and the ratio; asserts nothing about speed. The goal is ≤ 5 ms of CPU per second.
//   node tests/bench/shell/idle.mjs [--tiny]   (under a display; TOLV_BUILD_DIR names the build)
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { saveAppSettings, startApp } from '../../e2e/harness.mjs';
import { startVisitor } from '../../e2e/visitor.mjs';

const tiny = process.argv.includes('--tiny');
// Collecting what start left behind (the collector, and the allocator giving pages back) goes on some 15 s
// after the first paint; the window spans one of WebKit's 30 s memory checks on either side.
const settle = tiny ? 4000 : 20000;
const window = tiny ? 2000 : 30000;
const TICK_MS = 10; // USER_HZ is 100 on Linux
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every process started with this HOME (the browser and its web and network processes), the driver left out.
function cpuOfHome(home) {
  const ticks = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const env = readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      if (!env.includes(`HOME=${home}`)) continue;
      const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
      const close = stat.lastIndexOf(')');
      if (stat.slice(stat.indexOf('(') + 1, close) === 'WebKitWebDriver') continue;
      const f = stat.slice(close + 2).split(' ');
      ticks.set(pid, (Number(f[11]) + Number(f[12])) * TICK_MS); // utime, stime
    } catch { /* ended meanwhile or not ours to read */ }
  }
  return ticks;
}

async function idleRate(home) {
  await sleep(settle);
  const c0 = cpuOfHome(home);
  const t0 = performance.now();
  await sleep(window);
  const c1 = cpuOfHome(home);
  // Only processes seen at both ends: one that ended or started meanwhile is not idling.
  let spent = 0;
  for (const [pid, ms] of c1) if (c0.has(pid)) spent += ms - c0.get(pid);
  return spent / ((performance.now() - t0) / 1000);
}

const dir = mkdtempSync(join(tmpdir(), 'tolv-idle-bench-'));
const page = join(dir, 'static.html');
writeFileSync(page, '<!doctype html><title>Static</title><nav><a class="nav-item">Today</a><a class="nav-item">Leads</a></nav><h1>Today</h1>');
let peer, setupPage, today;
try {
  const visitorHome = mkdtempSync(join(dir, 'visitor-'));
  const visitor = await startVisitor({ env: { HOME: visitorHome } });
  await visitor.open(`file://${page}`);
  peer = await idleRate(visitorHome);
  await visitor.quit();

  const home = mkdtempSync(join(dir, 'profile-'));
  let app = await startApp({ home });
  await app.waitFor('.page h1', 60000);
  setupPage = await idleRate(home);
  await saveAppSettings(app, { setupDismissed: true });
  await app.quit({ keepHome: true });
  app = await startApp({ home });
  await app.waitFor('.side .nav-item', 60000);
  today = await idleRate(home);
  await app.quit({ keepHome: true });
} finally {
  rmSync(dir, { recursive: true, force: true });
}
const ms = (x) => `${x.toFixed(1)} ms/s`;
console.log(`idle CPU over ${window / 1000} s after ${settle / 1000} s: static page in MiniBrowser ${ms(peer)}; ` +
  `app on the setup guide ${ms(setupPage)}; app on Today ${ms(today)}, ratio ${(today / Math.max(peer, 0.1)).toFixed(2)}x; goal ≤ 5 ms/s`);
