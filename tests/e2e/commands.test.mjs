// The program's own commands as the page calls them in the real web view: names, argument errors,
// asynchronous answers and progress events, and the secret store.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { eventually, startApp } from './harness.mjs';

const argError = (key, cmd, detail) => `invalid args \`${key}\` for command \`${cmd}\`: ${detail}`;
const missingKey = (key, cmd) => argError(key, cmd, `command ${cmd} missing required key ${key}`);
const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// An argument error whose detail starts as given (the rest is the JSON reader's own wording).
const argErrorStarting = (key, cmd, start) => new RegExp(`^${escapeRe(argError(key, cmd, start))}`);

function assertAnswer(got, want, label) {
  if (want instanceof RegExp) {
    assert.equal(got.ok, false, `${label}: ${JSON.stringify(got)}`);
    assert.match(got.error, want, label);
  } else {
    assert.deepEqual(got, typeof want === 'string' ? { ok: false, error: want } : want, label);
  }
}

function scratch(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

test('a name that differs from a command only in case, spacing or punctuation is not found, and does nothing', async () => {
  const dir = scratch('tolv-names-');
  const app = await startApp();
  try {
    await app.waitFor('#root > *');
    const target = join(dir, 'written.txt');
    const args = { path: target, base64: 'aGk=' };
    for (const name of ['Save_file', 'SAVE_FILE', 'save_file ', ' save_file', 'save-file', 'savefile', 'save_files',
      'save_fil', 'save_file\u0000', '']) {
      assert.deepEqual(await app.invoke(name, args), { ok: false, error: `Command ${name} not found` }, JSON.stringify(name));
    }
    assert.deepEqual(readdirSync(dir), []);
    // The same arguments under the exact name do the work.
    assert.deepEqual(await app.invoke('save_file', args), { ok: true, value: target });
    assert.equal(readFileSync(target, 'utf8'), 'hi');
  } finally {
    await app.quit();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('bad arguments are refused with their key and command before any work; extra members and `app` change nothing', async () => {
  const dir = scratch('tolv-args-');
  const app = await startApp();
  const key = `tolv_e2e_args_${process.pid}`;
  try {
    await app.waitFor('#root > *');
    const file = join(dir, 'never.txt');
    const tmpPath = await app.invoke('backup_tmp_path', {});
    assert.equal(tmpPath.ok, true);
    writeFileSync(tmpPath.value, 'database copy');
    const backups = join(dir, 'backups');
    const store = (keep) => ({ tmp: tmpPath.value, folder: backups, name: 'e2e', keep });
    const resize = { job: 'e2e-resize', items: [], largePx: 2048, thumbPx: 400, full: false, watermark: null };

    assert.deepEqual(await app.invoke('secret_set', { key, value: 'kept' }), { ok: true, value: null });

    const cases = [
      ['save_file', {}, missingKey('path', 'save_file')],
      ['save_file', { path: file }, missingKey('base64', 'save_file')],
      ['save_file', { Path: file, base64: 'aGk=' }, missingKey('path', 'save_file')],
      ['save_file', { path: 5, base64: 'aGk=' }, argErrorStarting('path', 'save_file', 'invalid type: ')],
      ['save_file', { path: file, base64: ['aGk='] }, argErrorStarting('base64', 'save_file', 'invalid type: ')],
      ['secret_set', { key, value: null }, argErrorStarting('value', 'secret_set', 'invalid type: ')],
      ['secret_get', { key: 7 }, argErrorStarting('key', 'secret_get', 'invalid type: ')],
      ['backup_store', store(-1), argErrorStarting('keep', 'backup_store', 'invalid value: integer `-1`')],
      ['backup_store', store(2.5), argErrorStarting('keep', 'backup_store', 'invalid type: floating point `2.5`')],
      ['backup_store', store('3'), argErrorStarting('keep', 'backup_store', 'invalid type: ')],
      ['backup_store', store(2 ** 64), argErrorStarting('keep', 'backup_store', 'invalid ')],
      ['backup_store', { ...store(3), keep: undefined }, missingKey('keep', 'backup_store')],
      // Asynchronous commands read their arguments in their task, with the same texts.
      ['resize_images', { ...resize, largePx: 2 ** 32 }, argErrorStarting('largePx', 'resize_images', 'invalid value: ')],
      ['resize_images', { ...resize, full: 'yes' }, argErrorStarting('full', 'resize_images', 'invalid type: ')],
      ['zip_photos', { job: 'e2e-zip', fileName: 'a.zip' }, missingKey('items', 'zip_photos')],
      ['sftp_test', {}, missingKey('config', 'sftp_test')],
      ['apple_calendar', {}, missingKey('args', 'apple_calendar')],
    ];
    for (const [cmd, args, want] of cases) assertAnswer(await app.invoke(cmd, args), want, `${cmd} ${JSON.stringify(args)}`);

    // Nothing of the refused calls happened.
    assert.deepEqual(readdirSync(dir), []);
    assert.equal(readFileSync(tmpPath.value, 'utf8'), 'database copy');
    assert.deepEqual(await app.invoke('secret_get', { key }), { ok: true, value: 'kept' });

    const mac = { ok: false, error: 'Apple Calendar is only on Mac. Use Google Calendar in Settings.' };
    const accepted = [
      ['secret_get', { key: `${key}_absent`, extra: 1, Key: 'other' }, { ok: true, value: null }],
      ['imap_watch', {}, { ok: true, value: null }],
      ['imap_watch', { config: null }, { ok: true, value: null }],
      ['resize_images', { ...resize, watermark: undefined }, { ok: true, value: [] }],
      ['apple_calendar', { args: null }, mac],
      ['apple_calendar', { args: { action: 'list' } }, mac],
      ['apple_calendar', { args: 'not an action' }, mac],
    ];
    for (const [cmd, args, want] of accepted) assertAnswer(await app.invoke(cmd, args), want, `${cmd} ${JSON.stringify(args)}`);
    for (const cmd of ['machine_id', 'sync_computer_name', 'sync_default_folder', 'backup_default_folder']) {
      const plain = await app.invoke(cmd, {});
      assert.equal(plain.ok, true, cmd);
      assert.equal(typeof plain.value, 'string', cmd);
      assert.deepEqual(await app.invoke(cmd, { unused: true, app: 'x' }), plain, cmd);
    }

    // `app` always comes from the calling view, whatever the arguments say.
    const bogusApp = { webview: 1, window: 1 };
    assert.deepEqual(await app.invoke('backup_tmp_path', { app: bogusApp }), tmpPath);
    assert.deepEqual(await app.invoke('clear_resized', { app: bogusApp, job: 'e2e-none' }), { ok: true, value: null });
    writeFileSync(tmpPath.value, 'database copy');
    const stored = await app.invoke('backup_store', { ...store(3), app: bogusApp, extra: 'ignored' });
    assert.equal(stored.ok, true, JSON.stringify(stored));
    assert.ok(stored.value.startsWith(backups + '/'), stored.value);
    assert.equal(readFileSync(stored.value, 'utf8'), 'database copy');
  } finally {
    await app.invoke('secret_delete', { key }).catch(() => {});
    await app.quit();
    rmSync(dir, { recursive: true, force: true });
  }
});

// A stand-in for the system's URL opener: it records each address, so the test plays the browser.
function fakeOpener() {
  const bin = scratch('tolv-opener-');
  const log = join(bin, 'opened.log');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  const opened = () => { try { return readFileSync(log, 'utf8').trim().split('\n').filter(Boolean); } catch { return []; } };
  return { bin, opened };
}

test('asynchronous calls answer later, run side by side and answer in the order their work ends', async () => {
  const opener = fakeOpener();
  const app = await startApp({ env: { PATH: `${opener.bin}:${process.env.PATH}` } });
  try {
    await app.waitFor('#root > *');
    // Anything but an https address is refused before a port is bound, and nothing is opened.
    for (const url of ['file:///etc/passwd', '--manual', 'javascript:alert(1)', 'http://127.0.0.1:{port}/cb']) {
      const refused = await app.invoke('oauth_loopback', { url, timeoutSecs: 60 });
      assert.deepEqual(refused, { ok: false, error: 'The sign-in address must be an https address.' }, url);
    }
    assert.deepEqual(opener.opened(), []);
    // Two sign-in waits of one command, started together; each ends only when its browser answer comes.
    await app.script(`window.__answers = {};
      for (const state of ['first', 'second'])
        window.__TOLV__.invoke('oauth_loopback', { url: 'https://accounts.example/auth?redirect_uri=http%3A%2F%2F127.0.0.1%3A{port}%2Fcb&state=' + state, timeoutSecs: 60 })
          .then((value) => { window.__answers[state] = { ok: true, value }; },
                (error) => { window.__answers[state] = { ok: false, error: String(error) }; });`);
    const opened = await eventually(() => { const o = opener.opened(); return o.length === 2 && o; }, 'both calls to open the browser');
    const ports = {};
    for (const url of opened) {
      const m = /^https:\/\/accounts\.example\/auth\?redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A(\d+)%2Fcb&state=(\w+)$/.exec(url);
      assert.ok(m, url);
      ports[m[2]] = Number(m[1]);
    }
    assert.deepEqual(Object.keys(ports).sort(), ['first', 'second']);
    assert.notEqual(ports.first, ports.second);

    // Both are still open, yet the window takes and answers other calls meanwhile.
    const meanwhile = await app.invoke('sync_computer_name', {});
    assert.equal(meanwhile.ok, true);
    assert.deepEqual(await app.script('return window.__answers;'), {});

    // The second call's work ends first: it is answered alone, the first stays open.
    const res = await fetch(`http://127.0.0.1:${ports.second}/cb?code=two&state=second`);
    assert.equal(res.status, 200);
    await res.text();
    const afterSecond = await eventually(() => app.script('return window.__answers.second && window.__answers;'), 'the second answer');
    assert.deepEqual(afterSecond, { second: { ok: true, value: { code: 'two', state: 'second', error: '', port: ports.second } } });

    await (await fetch(`http://127.0.0.1:${ports.first}/cb?code=one&state=first`)).text();
    const both = await eventually(() => app.script('return window.__answers.first && window.__answers;'), 'the first answer');
    assert.deepEqual(both.first, { ok: true, value: { code: 'one', state: 'first', error: '', port: ports.first } });
  } finally {
    await app.quit();
    rmSync(opener.bin, { recursive: true, force: true });
  }
});

test('progress events of a job arrive before its answer, apart from another job, also when the job fails', async () => {
  const photos = scratch('tolv-photos-');
  const app = await startApp();
  try {
    await app.waitFor('#root > *');
    const src = (n) => join(photos, n);
    for (const [n, size] of [['a.jpg', 70000], ['b.jpg', 1200], ['c.JPG', 300000]]) writeFileSync(src(n), Buffer.alloc(size, n));
    const good = { job: 'e2e-good-zip', fileName: 'photos.zip', items: [{ src: src('a.jpg'), name: 'a' }, { src: src('b.jpg'), name: 'b' }, { src: src('c.JPG'), name: 'c' }] };
    const bad = { job: 'e2e-bad-zip', fileName: 'photos.zip', items: [{ src: src('b.jpg'), name: 'b' }, { src: src('gone.jpg'), name: 'gone' }, { src: src('a.jpg'), name: 'a' }] };
    const empty = { job: 'e2e-empty', items: [], largePx: 1024, thumbPx: 200, full: false, watermark: null };

    const seen = await app.asyncScript(`const done = arguments[arguments.length - 1];
      const [calls] = arguments;
      const log = [];
      (async () => {
        const stops = [];
        for (const ev of ['zip-progress', 'resize-progress'])
          stops.push(await window.__TOLV__.listen(ev, (p) => log.push({ ev, keys: Object.keys(p), ...p })));
        await Promise.all(calls.map(([cmd, args]) => window.__TOLV__.invoke(cmd, args).then(
          (value) => { log.push({ answer: args.job, ok: true, value }); },
          (error) => { log.push({ answer: args.job, ok: false, error: String(error) }); })));
        // Nothing should happen here: a late event, sent after its answer, would land in this fixed wait.
        await new Promise((r) => setTimeout(r, 300));
        stops.forEach((stop) => stop());
        return log;
      })().then(done, (e) => done({ failed: String(e) }));`, [['zip_photos', good], ['zip_photos', bad], ['resize_images', empty]]);
    assert.ok(Array.isArray(seen), JSON.stringify(seen));

    const of = (job) => seen.filter((e) => e.job === job || e.answer === job);
    const zipFolder = join(app.home, 'cache', 'com.brenvoldt.tolvandreksa', 'galleries');
    const goodLog = of(good.job);
    const archive = join(zipFolder, good.job, 'photos.zip');
    assert.deepEqual(goodLog, [
      ...[1, 2, 3].map((n) => ({ ev: 'zip-progress', keys: ['job', 'done', 'total'], job: good.job, done: n, total: 3 })),
      { answer: good.job, ok: true, value: { path: archive, bytes: statSync(archive).size } },
    ]);
    assert.ok(statSync(archive).size > 70000 + 1200 + 300000);

    const badLog = of(bad.job);
    assert.deepEqual(badLog.slice(0, 1), [{ ev: 'zip-progress', keys: ['job', 'done', 'total'], job: bad.job, done: 1, total: 3 }]);
    assert.equal(badLog.length, 2, JSON.stringify(badLog));
    assert.equal(badLog[1].answer, bad.job);
    assert.equal(badLog[1].ok, false);
    assert.match(badLog[1].error, /^Couldn't read .*gone\.jpg/);

    assert.deepEqual(of(empty.job), [{ answer: empty.job, ok: true, value: [] }]);
    assert.equal(seen.length, goodLog.length + badLog.length + 1);
  } finally {
    await app.quit();
    rmSync(photos, { recursive: true, force: true });
  }
});

test('every call is answered once, whatever way it ends, and the window goes on', async () => {
  const dir = scratch('tolv-once-');
  const app = await startApp();
  try {
    await app.waitFor('#root > *');
    writeFileSync(join(dir, 'p.jpg'), 'not really a photo');
    const calls = [
      ['machine_id', {}],
      ['save_file', { path: 'relative.txt', base64: 'aGk=' }],
      ['save_file', { path: join(dir, 'out.txt'), base64: 'aGk=' }],
      ['save_file', {}],
      ['no_such_command', {}],
      ['sync_read', { root: dir, path: 'main.json' }],
      ['zip_photos', { job: 'e2e-once', fileName: 'x.zip', items: [{ src: join(dir, 'p.jpg'), name: 'p' }] }],
      ['zip_photos', { job: 'e2e-once-bad', fileName: 'x.zip', items: [{ src: join(dir, 'missing.jpg'), name: 'm' }] }],
      ['zip_photos', { job: '../escape', fileName: 'x.zip', items: [] }],
      ['zip_photos', { job: 'e2e-once', items: 5, fileName: 'x.zip' }],
      ['watermark_preview', { spec: 'not a spec', src: null }],
      ['list_images', { dir: join(dir, 'nowhere') }],
      ['apple_calendar', { args: {} }],
    ];
    const counts = await app.asyncScript(`const done = arguments[arguments.length - 1];
      const [calls] = arguments;
      const counts = calls.map(() => ({ value: 0, error: 0 }));
      const all = calls.map(([cmd, args], i) => window.__TOLV__.invoke(cmd, args).then(
        () => { counts[i].value++; }, () => { counts[i].error++; }));
      // Nothing should happen after the last answer: a second answer to a call would land in this fixed wait.
      Promise.all(all).then(() => setTimeout(() => done(counts), 500));`, calls);
    const outcomes = counts.map((c) => c.value + c.error);
    assert.deepEqual(outcomes, calls.map(() => 1));
    // Which way each ended.
    const kinds = counts.map((c) => (c.value ? 'value' : 'error'));
    assert.deepEqual(kinds, ['value', 'error', 'value', 'error', 'error', 'value', 'value', 'error', 'error', 'error', 'error', 'error', 'error']);
    const after = await app.invoke('machine_id', {});
    assert.equal(after.ok, true);
  } finally {
    await app.quit();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a secret is stored, read back, kept across a restart and deleted; an absent one is null', async () => {
  // Entry names of this test only, so no real entry on a developer's keyring is touched.
  const key = `tolv_e2e_secret_${process.pid}_${Date.now()}`;
  const other = `${key}_never_set`;
  const value = `e2e ✓ ${Math.random().toString(36).slice(2)} "quoted"`;
  let app = await startApp();
  const home = app.home;
  try {
    await app.waitFor('#root > *');
    assert.deepEqual(await app.invoke('secret_get', { key }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('secret_set', { key, value: 'first' }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('secret_get', { key }), { ok: true, value: 'first' });
    assert.deepEqual(await app.invoke('secret_set', { key, value }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('secret_get', { key }), { ok: true, value });
    assert.deepEqual(await app.invoke('secret_get', { key: other }), { ok: true, value: null });
  } finally {
    await app.quit({ keepHome: true });
  }
  app = await startApp({ home });
  try {
    await app.waitFor('#root > *');
    assert.deepEqual(await app.invoke('secret_get', { key }), { ok: true, value });
    assert.deepEqual(await app.invoke('secret_delete', { key }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('secret_get', { key }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('secret_delete', { key }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('secret_delete', { key: other }), { ok: true, value: null });
  } finally {
    await app.invoke('secret_delete', { key }).catch(() => {});
    await app.quit();
    rmSync(home, { recursive: true, force: true });
  }
  // Gone from the store itself, not only from the program's memory.
  app = await startApp();
  try {
    await app.waitFor('#root > *');
    assert.deepEqual(await app.invoke('secret_get', { key }), { ok: true, value: null });
  } finally {
    await app.quit();
  }
});

test('without a Secret Service the secret commands answer the no-store sentence and the program goes on', async () => {
  const nowhere = scratch('tolv-nobus-');
  const app = await startApp({ env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(nowhere, 'no-bus-here')}` } });
  const noStore = { ok: false, error: "Couldn't access platform secure storage: no keyring answered on this desktop. Start your keyring (for example GNOME Keyring) and try again." };
  const key = `tolv_e2e_nobus_${process.pid}`;
  const value = `never-shown-${Math.random().toString(36).slice(2)}`;
  try {
    await app.waitFor('#root > *');
    for (let round = 0; round < 2; round++) {
      assert.deepEqual(await app.invoke('secret_get', { key }), noStore, `get ${round}`);
      assert.deepEqual(await app.invoke('secret_set', { key, value }), noStore, `set ${round}`);
      assert.deepEqual(await app.invoke('secret_delete', { key }), noStore, `delete ${round}`);
    }
    // A failed store leaves nothing behind in memory either.
    assert.deepEqual(await app.invoke('secret_get', { key }), noStore);
    const alive = await app.invoke('machine_id', {});
    assert.equal(alive.ok, true);
    assert.ok(await app.waitFor('#root > *'));
  } finally {
    await app.quit();
    rmSync(nowhere, { recursive: true, force: true });
  }
});

test('a frame of the app\'s own origin gets no bridge, and its calls are refused', async () => {
  const app = await startApp();
  try {
    await app.waitFor('#root > *');
    await app.script(`const f = document.createElement('iframe');
      f.id = 'same-origin';
      f.srcdoc = '<p>inner</p>';
      document.body.append(f);`);
    const frame = await app.waitFor('#same-origin');
    await eventually(() => app.script(`const d = document.getElementById('same-origin').contentDocument;
      return !!d && d.readyState === 'complete' && !!d.querySelector('p');`), 'the frame to load');
    await app.driver.switchTo().frame(frame);
    const inFrame = await app.asyncScript(`const done = arguments[0];
      const seen = { bridge: typeof window.__TOLV__, emit: typeof window.__TOLV_EMIT__ };
      window.webkit.messageHandlers.tolv.postMessage(JSON.stringify({ cmd: 'machine_id', args: {} }))
        .then((r) => done({ ...seen, answer: JSON.parse(r) }), (e) => done({ ...seen, failed: String(e) }));`);
    await app.driver.switchTo().defaultContent();
    assert.deepEqual(inFrame, { bridge: 'undefined', emit: 'undefined', answer: { ok: false, error: 'Command machine_id not allowed by ACL', kind: 'plain' } });
  } finally {
    await app.quit();
  }
});
