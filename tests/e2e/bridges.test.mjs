// The bridges and the permission list as the page meets them in the real web view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { startApp, eventually, freePort, waitForPort } from './harness.mjs';

const root = resolve(import.meta.dirname, '../..');

test('the permission list admits and refuses as the page calls', async () => {
  const app = await startApp();
  try {
    await app.waitFor('#root > *');
    const cases = [
      ['plugin:window|set_title', { value: 'x' }, { ok: false, error: 'Command plugin:window|set_title not allowed by ACL' }],
      ['plugin:process|exit', { code: 0 }, { ok: false, error: 'Command plugin:process|exit not allowed by ACL' }],
      ['plugin:opener|open_path', { path: '/etc' }, { ok: false, error: 'Command plugin:opener|open_path not allowed by ACL' }],
      ['plugin:tray|new', {}, { ok: false, error: 'plugin tray not found' }],
      ['plugin:http|fetch', { url: 'ftp://example.com/x' }, { ok: false, error: 'url not allowed on the configured scope: ftp://example.com/x' }],
      ['plugin:opener|open_url', { url: 'x-apple.systempreferences:com.apple.preference.notifications' },
        { ok: false, error: 'Not allowed to open url x-apple.systempreferences:com.apple.preference.notifications' }],
      ['plugin:app|version', {}, { ok: true, value: '1.0.0' }],
      // Half of a character in a text: refused for what it is, naming the command.
      ['plugin:app|version', { note: 'a\ud83d' }, { ok: false, error: "The text sent to plugin:app|version holds half of a character (a lone surrogate), which can't be passed on. Type that character again." }],
    ];
    for (const [cmd, args, want] of cases) assert.deepEqual(await app.invoke(cmd, args), want, cmd);
    const focused = await app.invoke('plugin:window|is_focused', { label: 'main' });
    assert.equal(focused.ok, true);
    assert.equal(typeof focused.value, 'boolean');
  } finally {
    await app.quit();
  }
});

test('the SQL bridge keeps the database in the configuration folder', async () => {
  const app = await startApp();
  try {
    await app.waitFor('#root > *');
    const db = 'sqlite:tolvandreksa.db';
    assert.deepEqual(await app.invoke('plugin:sql|load', { db }), { ok: true, value: db });
    const run = (query, values = []) => app.invoke('plugin:sql|execute', { db, query, values });
    assert.equal((await run('CREATE TABLE IF NOT EXISTS e2e_probe (a TEXT, b TEXT UNIQUE)')).ok, true);
    assert.deepEqual(await run('INSERT INTO e2e_probe (b, a) VALUES ($2, $1)', ['first', 'second']), { ok: true, value: [1, 1] });
    assert.deepEqual(await app.invoke('plugin:sql|select', { db, query: 'SELECT a, b FROM e2e_probe', values: [] }),
      { ok: true, value: [{ a: 'first', b: 'second' }] });
    assert.deepEqual(await run('INSERT INTO e2e_probe (a, b) VALUES ($1, $2)', ['x', 'second']),
      { ok: false, error: 'UNIQUE constraint failed: e2e_probe.b' });
    assert.ok(existsSync(join(app.home, 'config', 'com.brenvoldt.tolvandreksa', 'tolvandreksa.db')));
  } finally {
    await app.quit();
  }
});



test('the SQL bridge reaches no file and no pointer beyond the program database', async () => {
  const app = await startApp();
  try {
    await app.waitFor('#root > *');
    const db = 'sqlite:tolvandreksa.db';
    assert.equal((await app.invoke('plugin:sql|load', { db })).ok, true);
    for (const name of ['../x.db', join(app.home, 'x.db'), `file:${join(app.home, 'x.db')}`]) {
      assert.deepEqual(await app.invoke('plugin:sql|load', { db: `sqlite:${name}` }),
        { ok: false, error: `Invalid database address sqlite:${name}: it must name a file in the app's own folder` }, name);
    }
    const run = (query, values = []) => app.invoke('plugin:sql|execute', { db, query, values });
    const outside = join(app.home, 'x.db');
    for (const [query, values] of [
      ["SELECT fts3_tokenizer('simple')", []],
      ['PRAGMA writable_schema = ON', []],
      ['ATTACH $1 AS other', [outside]],
      [`ATTACH '${outside}' AS other`, []],
      ['VACUUM INTO $1', [outside]],
    ]) {
      const answer = await run(query, values);
      assert.equal(answer.ok, false, query);
      assert.match(answer.error, /not authorized|authorization denied/, query);
    }
    assert.equal(existsSync(outside), false);
    assert.equal(existsSync(join(app.home, 'config', 'x.db')), false);
    // The timed backup's own copy still goes through.
    const tmp = await app.invoke('backup_tmp_path', {});
    assert.equal(tmp.ok, true);
    assert.equal((await run('VACUUM INTO $1', [tmp.value])).ok, true);
    assert.ok(existsSync(tmp.value));
  } finally {
    await app.quit();
  }
});

test('page script that replaces the page helpers never sees the launch token, and the top frame stays the app', async () => {
  const app = await startApp();
  try {
    await app.waitFor('#root > *');
    const seen = await app.asyncScript(`const done = arguments[arguments.length - 1];
      const seen = [];
      const keep = { stringify: JSON.stringify, parse: JSON.parse, toJSON: Object.prototype.toJSON };
      JSON.stringify = function (v, ...rest) { seen.push(keep.stringify.call(JSON, Object.keys(v ?? {}))); return keep.stringify.call(JSON, v, ...rest); };
      JSON.parse = function (t, ...rest) { seen.push(String(t)); return keep.parse.call(JSON, t, ...rest); };
      let inside = false;
      Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, value: function () {
        if (!inside) { inside = true; try { seen.push(keep.stringify.call(JSON, Object.keys(this))); } finally { inside = false; } }
        return this;
      } });
      const restore = () => { JSON.stringify = keep.stringify; JSON.parse = keep.parse; delete Object.prototype.toJSON; };
      window.__TOLV__.invoke('sync_computer_name', {}).then(
        (name) => { restore(); done({ name, seen }); },
        (error) => { restore(); done({ name: null, error: String(error), seen }); });`);
    assert.equal(typeof seen.name, 'string');
    for (const text of seen.seen) {
      assert.doesNotMatch(text, /token/);
      assert.doesNotMatch(text, /[0-9a-f]{64}/);
    }
    // The top frame cannot be emptied: the app comes back and still answers.
    await app.script(`window.__beforeBlank = true; location.href = 'about:blank';`);
    await eventually(
      async () => (await app.driver.getCurrentUrl()).startsWith('tolv://') && (await app.script(`return !window.__beforeBlank && !!document.querySelector('#root > *')`)),
      'the app loaded again after the blank page',
    );
    assert.match(await app.driver.getCurrentUrl(), /^tolv:\/\/localhost\//);
    assert.equal((await app.invoke('sync_computer_name', {})).ok, true);
  } finally {
    await app.quit();
  }
});

test('the HTTP bridge answers the page with status, final address and a body in chunks', async () => {
  const port = await freePort();
  const server = spawn('/usr/bin/python3', [join(root, 'tests/servers/http/server.py'), '--port', String(port)], { stdio: 'ignore' });
  const app = await startApp();
  try {
    await waitForPort(port);
    await app.waitFor('#root > *');
    const target = `http://127.0.0.1:${port}/bytes?n=3000000`;
    const got = await app.asyncScript(`const done = arguments[arguments.length - 1];
      const inv = window.__TOLV__.invoke;
      (async () => {
        const rid = await inv('plugin:http|fetch', { url: arguments[0], method: 'GET', headers: [] });
        const res = await inv('plugin:http|fetch_send', { rid });
        let size = 0, reads = 0, ok = true;
        for (;;) {
          const c = await inv('plugin:http|fetch_read_body', { rid: res.rid });
          if (c.done) break;
          const bin = atob(c.data);
          for (let i = 0; i < bin.length; i += 9973) if (bin.charCodeAt(i) !== (size + i) % 251) ok = false;
          size += bin.length;
          reads++;
        }
        return { status: res.status, url: res.url, size, reads, ok };
      })().then(done, (e) => done({ error: String(e) }));`, `http://127.0.0.1:${port}/redirect?to=${encodeURIComponent(target)}`);
    assert.deepEqual({ ...got, reads: got.reads > 0 }, { status: 200, url: target, size: 3000000, reads: true, ok: true });
  } finally {
    await app.quit();
    server.kill();
  }
});

test('the page reads a body as bytes from its own address, once, and a body cut short fails there', async () => {
  const port = await freePort();
  const server = spawn('/usr/bin/python3', [join(root, 'tests/servers/http/server.py'), '--port', String(port)], { stdio: 'ignore' });
  const app = await startApp();
  try {
    await waitForPort(port);
    await app.waitFor('#root > *');
    // Larger than a piece and a whole number of none; the pattern has zero bytes in it.
    const n = 3 * (1 << 20) + 7;
    const got = await app.asyncScript(`const done = arguments[arguments.length - 1];
      const [n, base] = arguments;
      const inv = window.__TOLV__.invoke;
      const send = async (path) => inv('plugin:http|fetch_send', { rid: await inv('plugin:http|fetch', { url: base + path, method: 'GET', headers: [] }) });
      // The bytes, or the name of the failure.
      const read = async (address) => {
        try {
          return new Uint8Array(await (await fetch(address)).arrayBuffer());
        } catch (e) {
          return e.name;
        }
      };
      (async () => {
        const whole = await send('/bytes?n=' + n);
        const body = await read(whole.body);
        let exact = body.length === n;
        for (let i = 0; exact && i < body.length; i++) if (body[i] !== i % 251) exact = false;
        const again = await read(whole.body);
        const last = await inv('plugin:http|fetch_read_body', { rid: whole.rid });

        const other = await send('/status/200');
        const wrongKey = await read(other.body.replace(/key=(.)/, (m, c) => 'key=' + (c === 'a' ? 'b' : 'a')));
        await inv('plugin:http|fetch_cancel_body', { rid: other.rid });

        const cut = await send('/bytes?n=3000000&cut=1500000');
        const cutRead = await read(cut.body);
        let cutError = null;
        try {
          await inv('plugin:http|fetch_read_body', { rid: cut.rid });
        } catch (e) {
          cutError = String(e);
        }
        return { exact, again, lastDone: last.done, wrongKey, cutRead, cutError };
      })().then(done, (e) => done({ error: String(e) }));`, n, `http://127.0.0.1:${port}`);
    assert.equal(got.error, undefined, got.error);
    assert.match(got.cutError ?? '', /^The request to 127\.0\.0\.1 failed: /, JSON.stringify(got));
    assert.deepEqual({ ...got, cutError: true }, { exact: true, again: 'TypeError', lastDone: true, wrongKey: 'TypeError', cutRead: 'TypeError', cutError: true });
  } finally {
    await app.quit();
    server.kill();
  }
});

test('links to other sites go to the system handler; other clicks proceed as usual', async () => {
  const { mkdtempSync, writeFileSync, chmodSync, readFileSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const bin = mkdtempSync(join(tmpdir(), 'tolv-open-'));
  const log = join(bin, 'opened.log');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  const app = await startApp({ env: { PATH: `${bin}:${process.env.PATH}` } });
  try {
    await app.waitFor('#root > *');
    const cases = [
      ['https://example.com/a', '_blank', {}, true],
      ['https://example.com/alt', '_blank', { altKey: true }, false],
      ['https://example.com/meta', '_blank', { metaKey: true }, false],
      ['https://example.com/right', '_blank', { button: 2 }, false],
      ['mailto:studio@example.com', '_blank', {}, true],
      ['file:///tmp/x', '_blank', {}, false],
      ['https://example.com/same', '', {}, false],
      ['https://example.com/ctrl', '', { ctrlKey: true }, true],
      ['tel:+15550100', '', { shiftKey: true }, true],
    ];
    const seen = await app.script(`
      const results = [];
      for (const [href, target, mods] of arguments[0]) {
        const a = document.createElement('a');
        a.href = href;
        if (target) a.target = target;
        const inner = document.createElement('span');
        a.append(inner);
        document.body.append(a);
        let intercepted = null;
        // Runs after the app's own listener: records its decision, then keeps the test page where it is.
        const after = (e) => { intercepted = e.defaultPrevented; e.preventDefault(); };
        window.addEventListener('click', after);
        inner.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, ...mods }));
        window.removeEventListener('click', after);
        a.remove();
        results.push(intercepted);
      }
      return results;`, cases.map(([h, t, m]) => [h, t, m]));
    assert.deepEqual(seen, cases.map((c) => c[3]));
    const want = cases.filter((c) => c[3]).map((c) => c[0]);
    const opened = await eventually(() => {
      try {
        const lines = readFileSync(log, 'utf8').trim().split('\n');
        return lines.length >= want.length && lines;
      } catch {
        return null; // nothing opened yet
      }
    }, `${want.length} addresses handed to the opener`);
    assert.deepEqual(opened.sort(), want.sort());
  } finally {
    await app.quit();
    rmSync(bin, { recursive: true, force: true });
  }
});
