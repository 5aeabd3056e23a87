// A test process's own desktop: a session bus with an unlocked keyring of its own, and a display of its own,
// so test files running side by side share no stored secret and no window. The end-to-end harness takes
// both when it loads; the Vitest command runner takes a keyring per test file.
//
//   const keyring = startKeyring();   // { env: { DBUS_SESSION_BUS_ADDRESS }, stop() }
//   const display = await startDisplay();   // { env: { DISPLAY }, stop() }
//
// Each is stopped by its pid when the process that started it ends.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const started = new Set();
const stopAll = () => {
  for (const stop of [...started]) stop();
};
process.once('exit', stopAll);

const kill = (pid) => {
  try { process.kill(pid, 'SIGTERM'); } catch { /* already ended */ }
};

// Stops pid (and removes dir) once this process has ended, however it ended: a test runner may kill its
// workers without their exit handlers.
const endsWithThisProcess = (pid, dir = '') =>
  spawn('sh', ['-c', 'tail --pid="$0" -f /dev/null; kill "$1" 2>/dev/null; [ -z "$2" ] || rm -rf "$2"', String(process.pid), String(pid), dir], {
    detached: true,
    stdio: 'ignore',
  }).unref();

// Asks the bus itself, which starts nothing for the name.
const secretsOwned = (env) =>
  execFileSync(
    'dbus-send',
    ['--session', '--dest=org.freedesktop.DBus', '--print-reply', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
    { env, stdio: ['ignore', 'pipe', 'pipe'] },
  )
    .toString()
    .includes('boolean true');

/** A session bus of its own with a keyring unlocked by a throwaway password, in a throwaway folder. */
export function startKeyring() {
  const dir = mkdtempSync(join(tmpdir(), 'tolv-keyring-'));
  const control = join(dir, 'control');
  mkdirSync(control);
  // The daemon refuses a control folder others can read.
  chmodSync(control, 0o700);
  const env = { ...process.env };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  delete env.GNOME_KEYRING_CONTROL;
  const [address, pid] = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], { env, stdio: ['ignore', 'pipe', 'pipe'] })
    .toString()
    .trim()
    .split('\n');
  const bus = { ...env, DBUS_SESSION_BUS_ADDRESS: address, XDG_DATA_HOME: join(dir, 'data') };
  // The keyring daemon ends with its bus.
  const stop = () => {
    started.delete(stop);
    kill(Number(pid));
    rmSync(dir, { recursive: true, force: true });
  };
  started.add(stop);
  endsWithThisProcess(Number(pid), dir);
  try {
    execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets', `--control-directory=${control}`], {
      env: bus,
      input: 'test-keyring-password',
      stdio: ['pipe', 'pipe', 'pipe'],
    });
  } catch (e) {
    stop();
    throw new Error(`the test keyring did not start: ${e.stderr ?? e.message}`);
  }
  // The daemon takes its name on the bus a moment after --unlock returns. A call in between has the bus start a
  // second daemon, which never got the password: its keyring is locked and a store waits on a prompt nobody
  // answers. So the keyring is handed out once the name is taken.
  const deadline = Date.now() + 60000;
  while (!secretsOwned(bus)) {
    if (Date.now() > deadline) {
      stop();
      throw new Error('the test keyring did not take its name on the bus in 60 s');
    }
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 50);
  }
  return { env: { DBUS_SESSION_BUS_ADDRESS: address }, stop };
}

/** An Xvfb display of its own, 1920×1080 in 24-bit colour, numbered by the server. */
export async function startDisplay() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let errors = '';
  child.stderr.on('data', (c) => (errors += String(c)));
  const number = await new Promise((resolve, reject) => {
    let text = '';
    const deadline = setTimeout(() => reject(new Error(`Xvfb named no display in 60 s: ${errors}`)), 60000);
    child.stdio[3].on('data', (c) => {
      text += String(c);
      if (text.includes('\n')) {
        clearTimeout(deadline);
        resolve(text.trim());
      }
    });
    child.on('exit', (code) => {
      clearTimeout(deadline);
      reject(new Error(`Xvfb ended (${code}): ${errors}`));
    });
  }).catch((e) => {
    kill(child.pid);
    throw e;
  });
  child.stderr.destroy();
  child.stdio[3].destroy();
  child.unref();
  const stop = () => {
    started.delete(stop);
    kill(child.pid);
  };
  started.add(stop);
  endsWithThisProcess(child.pid);
  return { env: { DISPLAY: `:${number}` }, stop };
}
