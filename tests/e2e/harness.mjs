// Drives the real program in its real web view through WebKitWebDriver under the test display.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Builder, By, error as driverError, until } from 'selenium-webdriver';
import { freePort, waitForPort } from './servers.mjs';
import { startDisplay, startKeyring } from './session.mjs';

// Each test file has a display, a session bus and a keyring of its own, so files run side by side share no
// window, focus or stored secret; the programs, drivers and tools the file starts inherit them.
Object.assign(process.env, startKeyring().env, (await startDisplay()).env);

const root = resolve(import.meta.dirname, '../..');
export const binary = join(process.env.TOLV_BUILD_DIR ?? join(root, 'build'), 'tolvandreksa');

// Screenshots are kept as test artifacts in the build folder (not committed).
export const artifacts = join(process.env.TOLV_BUILD_DIR ?? join(root, 'build'), 'e2e-artifacts');

export async function saveScreenshot(driver, name) {
  mkdirSync(artifacts, { recursive: true });
  const file = join(artifacts, `${name}.png`);
  writeFileSync(file, await driver.takeScreenshot(), 'base64');
  return file;
}

// A browser's home and XDG folders inside one throwaway folder.
export const profileEnv = (home) => ({
  HOME: home,
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_DATA_HOME: join(home, 'data'),
  XDG_CACHE_HOME: join(home, 'cache'),
});

// A WebKitWebDriver of its own (stopped by its pid) driving a browser started with --automation.
export async function startDriver({ env, browserName, binary: program, args = [] }) {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env: { ...process.env, ...env }, stdio: process.env.TOLV_E2E_DEBUG ? 'inherit' : 'ignore', detached: true });
  try {
    await waitForPort(port);
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({ browserName, 'webkitgtk:browserOptions': { binary: program, args: ['--automation', ...args] } })
      .build();
    return { driver, driverProcess };
  } catch (e) {
    try { process.kill(-driverProcess.pid, 'SIGTERM'); } catch { /* already ended */ }
    throw e;
  }
}

// Starts the program with a fresh profile (or the one given, to test what survives a restart);
// `program` runs another copy of the executable.
export async function startApp({ home, env = {}, program = binary } = {}) {
  const ownHome = !home;
  home ??= mkdtempSync(join(tmpdir(), 'tolv-e2e-'));
  const { driver, driverProcess } = await startDriver({
    env: { ...profileEnv(home), ...env },
    browserName: 'tolvandreksa',
    binary: program,
  });
  const app = {
    driver,
    home,
    // Calls the native side from the page, the way the front end does; resolves to {ok, value|error}.
    async invoke(cmd, args = {}) {
      return driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__TOLV__.invoke(arguments[0], arguments[1]).then(
           (value) => done({ ok: true, value }), (error) => done({ ok: false, error: error && error.name === 'CommandError' ? error.message : error instanceof Error ? "JS " + error.name + ": " + error.message : error }));`,
        cmd, args);
    },
    waitFor(css, ms = WAIT_MS) {
      return elementShown(driver, css, ms);
    },
    async script(src, ...args) {
      return driver.executeScript(src, ...args);
    },
    async asyncScript(src, ...args) {
      return driver.executeAsyncScript(src, ...args);
    },
    async quit({ keepHome = false } = {}) {
      // A program that restarted itself leaves the session without its browser; don't wait long for it.
      const gone = new Promise((res) => setTimeout(res, 10000).unref());
      try { await Promise.race([driver.quit(), gone]); } catch { /* the window may be gone already */ }
      try { process.kill(-driverProcess.pid, 'SIGTERM'); } catch { /* already ended */ }
      if (ownHome && !keepHome) rmSync(home, { recursive: true, force: true });
    },
  };
  return app;
}

// Runs data-changing statements ([query, values] pairs) one after another inside the page, through the
// real SQL bridge of the program's database.
export async function runSql(app, statements) {
  const answer = await app.asyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => {
       for (const [query, values] of arguments[0]) await window.__TOLV__.invoke('plugin:sql|execute', { db: 'sqlite:tolvandreksa.db', query, values });
     })().then(() => done({ ok: true }), (e) => done({ ok: false, error: String(e && e.message || e) }));`,
    statements,
  );
  if (!answer.ok) throw new Error(`SQL in the page failed: ${answer.error}`);
}

// How long a wait for something to happen allows unless told: far above its time on a busy machine.
export const WAIT_MS = 60000;

// The first element matching css once there is one. An element the page replaces while the driver hands it
// over reads as stale: look again then.
export function elementShown(driver, css, ms = WAIT_MS) {
  return driver.wait(async () => {
    try {
      return (await driver.findElements(By.css(css)))[0] ?? null;
    } catch (e) {
      if (e instanceof driverError.StaleElementReferenceError) return null;
      throw e;
    }
  }, ms, `waiting for ${css}`);
}

// Sets the checkbox (the index-th match of css) to on. A script's click can land while the page is re-rendering
// from a read that answered just then; the render puts the box back before its change is read, and the click is
// lost. So it is clicked again until the box is seen holding on a later look.
export function setChecked(app, css, on, what, index = 0) {
  return eventually(
    () =>
      app.script(
        `const b = document.querySelectorAll(arguments[0])[arguments[2]];
         if (!b || b.disabled) return false;
         if (b.checked === arguments[1]) return true;
         b.click();
         return false;`,
        css,
        on,
        index,
      ),
    what,
  );
}

// What a check last answered, for a timeout's message.
function described(value) {
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  if (typeof value === 'string') return JSON.stringify(value.length > 2000 ? `${value.slice(0, 2000)}…` : value);
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json.length > 2000 ? `${json.slice(0, 2000)}…` : json;
  } catch { /* a cycle or a driver's element */ }
  return String(value);
}

// Polls until check answers something truthy; a check that throws is tried again until the time is up. The
// timeout says what was waited for and what the check last answered (or threw); `seen`, when given, is
// asked then for more of what the page showed.
export async function eventually(check, what, ms = WAIT_MS, { seen } = {}) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  let shown = '';
  if (seen) {
    try {
      shown = `; it showed ${described(await seen())}`;
    } catch (e) {
      shown = `; and what it showed could not be read: ${described(e)}`;
    }
  }
  throw new Error(`timed out after ${ms} ms waiting for ${what}; last seen: ${described(last)}${shown}`);
}

// The program's database through the page's SQL bridge, as the front end reaches it; a failure throws.
export async function appSql(app, op, query, values = []) {
  const answer = await app.invoke(`plugin:sql|${op}`, { db: 'sqlite:tolvandreksa.db', query, values });
  if (!answer.ok) throw new Error(`${op} failed: ${answer.error}`);
  return answer.value;
}

/** Stores the settings in one statement, each value as JSON, replacing what was there. */
export async function saveAppSettings(app, settings) {
  const entries = Object.entries(settings);
  await appSql(
    app,
    'execute',
    `INSERT INTO settings (key, value) VALUES ${entries.map((_, i) => `($${2 * i + 1}, $${2 * i + 2})`).join(', ')} ON CONFLICT(key) DO UPDATE SET value = excluded.value`,
    entries.flatMap(([k, v]) => [k, JSON.stringify(v)]),
  );
}

// One stored setting, parsed; undefined when the row is missing.
export async function appSetting(app, key) {
  const rows = await appSql(app, 'select', 'SELECT value FROM settings WHERE key = $1', [key]);
  return rows.length ? JSON.parse(rows[0].value) : undefined;
}

export { By, until, freePort, waitForPort };
