// The update bar against a loopback HTTPS feed signed with a throwaway key, and a real self-update.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { appendFileSync, copyFileSync, chmodSync, mkdtempSync, readFileSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startApp, binary, By, freePort, waitForPort } from './harness.mjs';
import { makeCertificates } from './servers.mjs';

const root = resolve(import.meta.dirname, '../..');
let dir, www, server, port, env;

const sh = (cmd, args, cwd = dir) => execFileSync(cmd, args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });

// Signs `file` with the throwaway key and publishes a feed offering it as `version`.
function publish(version, file) {
  sh('minisign', ['-S', '-q', '-s', join(dir, 'release.key'), '-m', file, '-x', `${file}.minisig`, '-t', `version:${version}\tfile:tolvandreksa-${version}-linux-x86_64`]);
  const signature = readFileSync(`${file}.minisig`).toString('base64');
  const url = `https://127.0.0.1:${port}/${file.slice(www.length + 1)}`;
  writeFileSync(join(www, 'latest.json'), JSON.stringify({
    version,
    notes: 'Test release.',
    pub_date: '2026-12-01T10:00:00Z',
    platforms: { 'linux-x86_64': { url, signature } },
  }));
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'tolv-e2e-update-'));
  www = join(dir, 'www');
  sh('mkdir', ['-p', www]);
  const certs = makeCertificates([], join(dir, 'ca'));
  sh('minisign', ['-G', '-W', '-p', 'release.pub', '-s', 'release.key']);
  port = await freePort();
  server = spawn('/usr/bin/python3', [join(root, 'tests/servers/update/serve.py'), '--port', String(port), '--root', www,
    '--cert', certs.cert, '--key', certs.key], { stdio: 'ignore', detached: true });
  await waitForPort(port);
  env = {
    TOLV_TEST_UPDATE_ENDPOINT: `https://127.0.0.1:${port}/latest.json`,
    TOLV_TEST_UPDATE_PUBKEY: readFileSync(join(dir, 'release.pub')).toString('base64'),
    TOLV_TEST_EXTRA_ROOT: certs.ca,
  };
  writeFileSync(join(www, 'installer.bin'), 'not a real program\n');
});

after(() => {
  try { process.kill(-server.pid, 'SIGTERM'); } catch { /* already ended */ }
  rmSync(dir, { recursive: true, force: true });
});

async function barShows(app, ms) {
  try {
    await app.waitFor('.update-bar', ms);
    return true;
  } catch {
    return false;
  }
}

test('a feed at the running version shows no update bar', async () => {
  publish('1.0.0', join(www, 'installer.bin'));
  const app = await startApp({ env });
  try {
    await app.waitFor('#root > *');
    // The feed is reachable and trusted, so the timed check really answers "no update".
    assert.deepEqual(await app.invoke('plugin:updater|check'), { ok: true, value: null });
    // Nothing should happen: the bar would show within this fixed wait.
    assert.equal(await barShows(app, 15000), false);
  } finally {
    await app.quit();
  }
});

test('a newer version is offered in the bar and "Later" puts it away', async () => {
  publish('1.0.1', join(www, 'installer.bin'));
  const app = await startApp({ env });
  try {
    const bar = await app.waitFor('.update-bar');
    const text = await bar.getText();
    assert.match(text, /TOLVANDREKSA 1\.0\.1 is ready\./);
    assert.match(text, /Your data stays as it is\./);
    assert.equal(await bar.findElement(By.css('b')).getText(), 'TOLVANDREKSA 1.0.1 is ready.');
    const [install, later] = await bar.findElements(By.css('.update-actions button'));
    assert.equal(await install.getText(), 'Update and restart');
    assert.equal(await later.getText(), 'Later');
    await later.click();
    await app.driver.wait(async () => (await app.driver.findElements(By.css('.update-bar'))).length === 0, 5000);
  } finally {
    await app.quit();
  }
});

// The running program's executable, as the kernel sees it (the inode it was started from).
function runningImages(path) {
  let pids = [];
  try {
    pids = execFileSync('pgrep', ['-f', path]).toString().trim().split('\n').filter(Boolean).map(Number);
  } catch { /* none */ }
  return pids.flatMap((pid) => {
    try {
      return [{ pid, exe: readlinkSync(`/proc/${pid}/exe`), ino: statSync(`/proc/${pid}/exe`).ino }];
    } catch {
      return [];
    }
  });
}

test('"Update and restart" replaces the program and runs the new one', { timeout: 300000 }, async () => {
  const appDir = join(dir, 'installed');
  sh('mkdir', ['-p', appDir]);
  const program = join(appDir, 'tolvandreksa');
  copyFileSync(binary, program);
  chmodSync(program, 0o755);
  // The new version: the same program with bytes appended (it still runs).
  const marker = `\nTOLV-UPDATE-MARKER-${process.pid}\n`;
  const installer = join(www, 'tolvandreksa-1.0.1-linux-x86_64');
  copyFileSync(binary, installer);
  appendFileSync(installer, marker);
  publish('1.0.1', installer);

  const app = await startApp({ env, program });
  try {
    const bar = await app.waitFor('.update-bar');
    const oldIno = statSync(program).ino;
    const before = runningImages(program).filter((p) => p.exe === program);
    assert.equal(before.length, 1, 'the copy runs once before the update');
    assert.equal(before[0].ino, oldIno);

    await bar.findElement(By.xpath(".//button[text()='Update and restart']")).click();

    // The file is replaced with the signed installer, and the same process now runs the new file.
    let now = [];
    const end = Date.now() + 60000;
    while (Date.now() < end) {
      const replaced = statSync(program).ino !== oldIno;
      now = runningImages(program).filter((p) => p.exe === program && p.ino === statSync(program).ino);
      if (replaced && now.length > 0) break;
      await new Promise((r) => setTimeout(r, 250));
    }
    const onDisk = readFileSync(program);
    assert.ok(onDisk.subarray(onDisk.length - marker.length).equals(Buffer.from(marker)), 'the program file ends with the marker');
    assert.ok(onDisk.equals(readFileSync(installer)), 'the program file is the installer, byte for byte');
    assert.equal(now.length, 1, 'a process of the new program is running');
    assert.deepEqual(execFileSync('ls', ['-A', appDir]).toString().trim().split('\n'), ['tolvandreksa']);
  } finally {
    for (const p of runningImages(program)) {
      try { process.kill(p.pid, 'SIGKILL'); } catch { /* gone */ }
    }
    await app.quit();
  }
});
