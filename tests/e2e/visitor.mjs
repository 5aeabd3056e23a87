// A visitor's browser for the pages the program publishes: WebKitGTK's MiniBrowser under WebKitWebDriver,
// started with --automation (not headless) on the test display.
//
//   const visitor = await startVisitor({ dark: true, timeZone: 'Europe/Oslo', size: { width: 390, height: 844 } });
//   await visitor.open(`${hosting.webUrl}/booking/`);        // e.g. the hosting fixture's php -S
//   await visitor.screenshot('booking-dark');                 // build/e2e-artifacts/booking-dark.png
//   await visitor.quit();
//
// `dark` sets GTK_THEME=Adwaita:dark (the page sees prefers-color-scheme: dark); `timeZone` is the TZ of
// the driver and so of the browser, for a visitor in another time zone than the photographer.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { elementShown, profileEnv, saveScreenshot, startDriver, WAIT_MS } from './harness.mjs';

export const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

export async function startVisitor({ dark = false, timeZone, size, env = {} } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'tolv-visitor-'));
  const { driver, driverProcess } = await startDriver({
    env: {
      ...profileEnv(home),
      ...(dark ? { GTK_THEME: 'Adwaita:dark' } : {}),
      ...(timeZone ? { TZ: timeZone } : {}),
      ...env,
    },
    browserName: 'MiniBrowser',
    binary: miniBrowser,
  });
  if (size) await driver.manage().window().setRect(size);
  return {
    driver,
    async open(url) {
      await driver.get(url);
      // Two frames after load, so what is shown is painted.
      await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    },
    waitFor(css, ms = WAIT_MS) {
      return elementShown(driver, css, ms);
    },
    script(src, ...args) {
      return driver.executeScript(src, ...args);
    },
    screenshot(name) {
      return saveScreenshot(driver, name);
    },
    async quit() {
      try { await driver.quit(); } catch { /* the browser may be gone already */ }
      try { process.kill(-driverProcess.pid, 'SIGTERM'); } catch { /* already ended */ }
      rmSync(home, { recursive: true, force: true });
    },
  };
}
