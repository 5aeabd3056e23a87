// Each kind of failure reaches the page beside its sentence, as the window hands an answer over: the real
// SQL bridge with its sync reader, and the HTTP bridge, in one command runner session.
//   node tests/app/runner_kinds.test.mjs   (TOLV_BUILD_DIR names the build)
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

const runner = join(process.env.TOLV_BUILD_DIR ?? 'build', 'tolv-command-runner');

// One session; each request waits for its answer before the next is sent, so calls on two connections
// run in the order written.
function startSession() {
  const home = mkdtempSync(join(tmpdir(), 'tolv-kinds-'));
  const child = spawn(runner, ['--session'], { env: { ...process.env, XDG_CONFIG_HOME: join(home, 'config') } });
  const waiting = new Map();
  let pending = '';
  let next = 1;
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    for (let at = pending.indexOf('\n'); at >= 0; at = pending.indexOf('\n')) {
      const line = JSON.parse(pending.slice(0, at));
      pending = pending.slice(at + 1);
      if (line.id !== undefined) waiting.get(line.id)?.(line);
    }
  });
  const ask = (cmd, args = {}) =>
    new Promise((resolve) => {
      const id = next++;
      waiting.set(id, resolve);
      child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
  const end = () =>
    new Promise((resolve) => {
      child.on('close', () => {
        rmSync(home, { recursive: true, force: true });
        resolve();
      });
      child.stdin.end();
    });
  return { ask, end, home };
}

const sql = (db, query, values = []) => ['plugin:sql|execute', { db, query, values }];
const DB = 'sqlite:kinds.db';
// The same file through a second connection of its own.
const OTHER = 'sqlite:./kinds.db';

let s;
let root;
let silent;
// Requests the silent server has had (it answers none).
let heard = 0;
before(async () => {
  s = startSession();
  root = join(s.home, 'sync');
  mkdirSync(join(root, 'devices', 'abc', 'folder.json'), { recursive: true });
  writeFileSync(join(root, 'devices', 'abc', 'broken.json'), 'not entries');
  // Takes a connection and never answers it.
  silent = createServer(() => {
    heard++;
  });
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  for (const db of [DB, OTHER]) assert.equal((await s.ask('plugin:sql|load', { db })).ok, true);
  const made = await s.ask(...sql(DB, 'CREATE TABLE u (x UNIQUE); CREATE TABLE big (b BLOB); INSERT INTO u VALUES (1)'));
  assert.equal(made.ok, true, made.error);
});
after(async () => {
  await s.end();
  silent.close();
});

const entries = (path) => sql(DB, 'SELECT n FROM sync_entries($1, $2) WHERE i = -1', [root, path]);

// Each case: the calls before (answered ok), the failing call, and what the page is handed.
const cases = [
  {
    name: 'a UNIQUE constraint',
    call: () => sql(DB, 'INSERT INTO u VALUES (1)'),
    kind: 'unique',
    error: () => 'UNIQUE constraint failed: u.x',
  },
  {
    name: 'a file of the sync folder that is not one of entries',
    call: () => entries('devices/abc/broken.json'),
    kind: 'not_sync_file',
    error: () => /^Couldn't read devices\/abc\/broken\.json: it isn't a sync file \(/,
  },
  {
    name: 'a file of the sync folder that cannot be read',
    call: () => entries('devices/abc/folder.json'),
    kind: 'unreadable',
    error: () => `Couldn't read ${join(root, 'devices/abc/folder.json')}: it isn't a plain file`,
  },
  {
    name: 'a name the sync folder does not keep',
    call: () => entries('notes.txt'),
    kind: 'plain',
    error: () => "That isn't a file TOLVANDREKSA keeps in the sync folder.",
  },
  {
    name: 'the database held by another connection',
    before: () => [sql(OTHER, 'BEGIN IMMEDIATE')],
    call: () => sql(DB, 'INSERT INTO u VALUES (2)'),
    after: () => [sql(OTHER, 'ROLLBACK')],
    kind: 'busy',
    error: () => 'database is locked',
  },
  {
    name: 'a full database',
    before: () => [sql(DB, 'PRAGMA max_page_count = 1')],
    call: () => sql(DB, 'INSERT INTO big VALUES (zeroblob(1000000))'),
    after: () => [sql(DB, 'PRAGMA max_page_count = 1073741823')],
    kind: 'full',
    error: () => 'database or disk is full',
  },
  {
    name: 'a statement SQLite refuses',
    call: () => sql(DB, 'INSERT INTO nowhere VALUES (1)'),
    kind: 'plain',
    error: () => 'no such table: nowhere',
  },
];

for (const c of cases) {
  test(`${c.name}: its kind beside its sentence`, async () => {
    for (const call of c.before?.() ?? []) assert.equal((await s.ask(...call)).ok, true);
    const answer = await s.ask(...c.call());
    for (const call of c.after?.() ?? []) assert.equal((await s.ask(...call)).ok, true);
    assert.equal(answer.ok, false);
    assert.equal(answer.kind, c.kind, answer.error);
    const error = c.error();
    if (error instanceof RegExp) assert.match(answer.error, error);
    else assert.equal(answer.error, error);
  });
}

test('a request called off while it waits for its answer', async () => {
  const url = `http://127.0.0.1:${silent.address().port}/`;
  const made = await s.ask('plugin:http|fetch', { url, method: 'GET' });
  assert.equal(made.ok, true, made.error);
  const before = heard;
  const sent = s.ask('plugin:http|fetch_send', { rid: made.value });
  for (const end = Date.now() + 60000; heard === before; await new Promise((resolve) => setTimeout(resolve, 20)))
    if (Date.now() > end) throw new Error('the request never reached the server in 60 s');
  assert.equal((await s.ask('plugin:http|fetch_cancel', { rid: made.value })).ok, true);
  const answer = await sent;
  assert.deepEqual([answer.ok, answer.error, answer.kind], [false, 'Request cancelled', 'cancelled']);
});
