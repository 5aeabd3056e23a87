// A half-price audit batch as the page sends it: requests of about 1 MB of base64 images each, joined into
// one body and posted through the HTTP bridge from the real web view to the loopback server, against curl
// posting the same bytes. Prints the time ratio and the peak memory of the web process and the program
// for each body size; the byte bound of a batch body is chosen from these figures. Asserts nothing about speed.
//   node tests/bench/leads/batch_post_page.mjs [--tiny]   (under a display; TOLV_BUILD_DIR names the build)
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startApp, freePort, waitForPort } from '../../e2e/harness.mjs';

const tiny = process.argv.includes('--tiny');
const root = resolve(import.meta.dirname, '../../..');
const requestBytes = tiny ? 64 * 1024 : 1 << 20;
// Body sizes in requests: the bound the program uses (16 MB), and below and above it.
const sizes = tiny ? [3] : [8, 16, 32, 64];

// The body as the program builds it: each request serialised on its own, then joined. The page runs this
// same function (sent as its source text).
function bodyFor(count, requestBytes) {
  const image = 'A'.repeat(requestBytes);
  const parts = [];
  for (let i = 0; i < count; i++) {
    parts.push(JSON.stringify({
      custom_id: `lead${i}`,
      params: { model: 'claude-sonnet-5-5', max_tokens: 6000, messages: [{ role: 'user', content: [
        { type: 'image', source: { type: 'base64', media_type: 'image/jpeg', data: image } },
        { type: 'text', text: `Business: Lead ${i}` },
      ] }] },
    }));
  }
  return `{"requests":[${parts.join(',')}]}`;
}

// The program's processes are the ones started with this profile's home.
function processesOf(home) {
  const found = {};
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const env = readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      if (!env.includes(`HOME=${home}`)) continue;
      const comm = readFileSync(`/proc/${pid}/comm`, 'latin1').trim();
      if (comm === 'tolvandreksa' || comm.startsWith('WebKitWebProces')) found[comm.startsWith('WebKit') ? 'web' : 'app'] ??= pid;
    } catch {
      // Gone, or not ours to read.
    }
  }
  return found;
}
const peakMiB = (pid) => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'latin1'))?.[1] ?? 0) / 1024;
// Writing 5 resets the peak resident size, so each post is measured on its own.
const resetPeak = (pid) => {
  try {
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
  } catch {
    // Without it the figure is the peak since start.
  }
};

const port = await freePort();
const server = spawn('/usr/bin/python3', [join(root, 'tests/servers/http/server.py'), '--port', String(port)], { stdio: 'ignore' });
const url = `http://127.0.0.1:${port}/status/200`;
const scratch = mkdtempSync(join(tmpdir(), 'tolv-batch-bench-'));
const app = await startApp();
try {
  await waitForPort(port);
  await app.waitFor('#root > *');
  const procs = processesOf(app.home);
  if (!procs.web || !procs.app) throw new Error('could not find the program and its web process');
  for (const count of sizes) {
    resetPeak(procs.web);
    resetPeak(procs.app);
    const page = await app.asyncScript(`const done = arguments[arguments.length - 1];
      const [count, requestBytes, url] = arguments;
      const inv = window.__TOLV__.invoke;
      (async () => {
        const body = (${bodyFor.toString()})(count, requestBytes);
        const t0 = performance.now();
        const rid = await inv('plugin:http|fetch', { url, method: 'POST', headers: [['content-type', 'application/json']], body, connectTimeout: null });
        const res = await inv('plugin:http|fetch_send', { rid });
        for (;;) {
          const c = await inv('plugin:http|fetch_read_body', { rid: res.rid });
          if (c.done) break;
        }
        return { ms: performance.now() - t0, status: res.status, size: body.length };
      })().then(done, (e) => done({ error: String(e) }));`, count, requestBytes, url);
    if (page.error) throw new Error(page.error);
    const body = bodyFor(count, requestBytes);
    if (page.status !== 200 || page.size !== body.length) throw new Error('the page posted something else');
    const webPeak = peakMiB(procs.web);
    const appPeak = peakMiB(procs.app);

    const file = join(scratch, 'body.json');
    writeFileSync(file, body);
    const t0 = performance.now();
    execFileSync('curl', ['-sf', '-o', '/dev/null', '-H', 'content-type: application/json', '--data-binary', `@${file}`, url]);
    const curlMs = performance.now() - t0;
    const mib = body.length / (1 << 20);
    console.log(
      `batch post ${count} requests, ${mib.toFixed(1)} MiB: page ${page.ms.toFixed(0)} ms, curl ${curlMs.toFixed(0)} ms, time ratio ${(page.ms / curlMs).toFixed(2)}x; ` +
        `peak memory web process ${webPeak.toFixed(0)} MiB (${(webPeak / mib).toFixed(1)}x the body), program ${appPeak.toFixed(0)} MiB`,
    );
  }
} finally {
  await app.quit();
  server.kill();
  rmSync(scratch, { recursive: true, force: true });
}
