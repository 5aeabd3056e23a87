// The command runner's session mode on the real SQL bridge: one process keeps the connection, and a
// transaction open on it, from line to line; a write armed to fail answers its message in place of running,
// and SQLite undoes the writes before it.
//   node tests/app/runner_session.test.mjs   (TOLV_BUILD_DIR names the build)
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

const runner = join(process.env.TOLV_BUILD_DIR ?? 'build', 'tolv-command-runner');
const DB = 'sqlite:session.db';

// Sends every request at once (no waiting for answers), closes the input and collects every line.
function session(requests) {
  const home = mkdtempSync(join(tmpdir(), 'tolv-session-'));
  return new Promise((resolve, reject) => {
    const child = spawn(runner, ['--session'], { env: { ...process.env, XDG_CONFIG_HOME: join(home, 'config') } });
    let out = '';
    let err = '';
    child.stdout.on('data', (c) => (out += c));
    child.stderr.on('data', (c) => (err += c));
    child.on('error', reject);
    child.on('close', (code) => {
      rmSync(home, { recursive: true, force: true });
      if (code !== 0) return reject(new Error(`runner ended with ${code}: ${err}`));
      resolve(out.trim().split('\n').map((l) => JSON.parse(l)));
    });
    // A request given as text is sent as it is.
    child.stdin.end(requests.map((r, i) => (typeof r === 'string' ? r : JSON.stringify({ id: i + 1, ...r })) + '\n').join(''));
  });
}

const exec = (query) => ({ cmd: 'plugin:sql|execute', args: { db: DB, query, values: [] } });
const count = { cmd: 'plugin:sql|select', args: { db: DB, query: 'SELECT COUNT(*) AS n FROM t', values: [] } };
const transaction = (...values) => [exec('BEGIN IMMEDIATE'), ...values.map((v) => exec(`INSERT INTO t VALUES (${v})`))];
const opening = [{ cmd: 'plugin:sql|load', args: { db: DB } }, exec('CREATE TABLE t (x INTEGER)')];

const cases = [
  {
    name: 'the armed write fails with its message and the ROLLBACK undoes the one before it',
    requests: [{ cmd: 'runner:fail_write', args: { n: 2, message: 'database or disk is full' } }, ...transaction(1, 2), exec('ROLLBACK'), count],
    failed: ['INSERT INTO t VALUES (2)', 'database or disk is full'],
    rows: 0,
    transactions: [['INSERT INTO t VALUES (1)', 'INSERT INTO t VALUES (2)']],
  },
  {
    name: 'a skipped transaction commits, and the one after it fails at its first write',
    requests: [
      { cmd: 'runner:fail_write', args: { n: 1, skip: 1 } },
      ...transaction(1, 2), exec('COMMIT'),
      ...transaction(3), exec('ROLLBACK'),
      ...transaction(4), exec('COMMIT'),
      count,
    ],
    failed: ['INSERT INTO t VALUES (3)', 'disk I/O error'],
    rows: 3,
    transactions: [['INSERT INTO t VALUES (1)', 'INSERT INTO t VALUES (2)'], ['INSERT INTO t VALUES (3)'], ['INSERT INTO t VALUES (4)']],
  },
  {
    name: 'a BEGIN … COMMIT batch in one text counts as a transaction and leaves none open',
    requests: [
      { cmd: 'runner:fail_write', args: { n: 1, skip: 1 } },
      exec('BEGIN IMMEDIATE;\nINSERT INTO t VALUES (1);\nCOMMIT'),
      exec('INSERT INTO t VALUES (2)'),
      ...transaction(3), exec('ROLLBACK'),
      count,
    ],
    failed: ['INSERT INTO t VALUES (3)', 'disk I/O error'],
    rows: 2,
    transactions: [[], ['INSERT INTO t VALUES (3)']],
  },
];

for (const c of cases) {
  test(c.name, async () => {
    const requests = [...opening, ...c.requests];
    const lines = await session(requests);
    const answers = lines.filter((l) => l.id !== undefined);
    // Every request answered once; the bridge's calls (the failed write among them) in the order sent.
    assert.deepEqual(answers.map((a) => a.id).sort((a, b) => a - b), requests.map((_, i) => i + 1));
    const sql = answers.filter((a) => requests[a.id - 1].cmd.startsWith('plugin:sql|')).map((a) => a.id);
    assert.deepEqual(sql, [...sql].sort((a, b) => a - b));
    const failures = answers.filter((a) => !a.ok).map((a) => [requests[a.id - 1].args.query, a.error]);
    assert.deepEqual(failures, [c.failed]);
    assert.deepEqual(answers.at(-1).value, [{ n: c.rows }]);
    // What each transaction wrote, as the bridge's callers learn it.
    const transactions = [];
    for (const l of lines) {
      if (l.begun !== undefined) transactions[l.begun] = [];
      if (l.written !== undefined) transactions[l.written].push(l.query);
    }
    assert.deepEqual(transactions, c.transactions);
  });
}

test('a malformed arming and a line that is no request are answered, and the session goes on', async () => {
  const lines = await session([{ cmd: 'runner:fail_write', args: { n: 0 } }, '{"args": {}}', ...opening, count]);
  assert.deepEqual(lines.map((l) => [l.id, l.ok]), [[1, false], [undefined, false], [3, true], [4, true], [5, true]]);
  assert.match(lines[0].error, /runner:fail_write takes n/);
  assert.match(lines[1].error, /reads one JSON object/);
  assert.deepEqual(lines.at(-1).value, [{ n: 0 }]);
});
