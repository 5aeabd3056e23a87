import Database from 'better-sqlite3';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CommandError } from '../shell/errors';
import type { IpcBridge } from '../shell/ipc';
import { createSqlFake, type SqlFake } from './testing/sqlFake';
import { freshStore } from './testing/fresh';
import { repairMojibake } from './text';

let fakes: SqlFake[] = [];
function fake(options: Parameters<typeof createSqlFake>[0] = {}) {
  const f = createSqlFake(options);
  fakes.push(f);
  return f;
}
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  for (const f of fakes.reverse()) f.dispose();
  fakes = [];
});

// The fake bridge, with chosen statements failing by a script of failures as the native side answers them
// (null = run it for real).
function scripted(f: SqlFake, match: RegExp, script: (CommandError | null)[]) {
  let attempts = 0;
  const bridge: IpcBridge = {
    ...f.bridge,
    invoke(cmd, args = {}) {
      const isData = cmd === 'plugin:sql|execute' || cmd === 'plugin:sql|select';
      if (isData && match.test(String(args.query))) {
        const step = script[Math.min(attempts, script.length - 1)];
        attempts += 1;
        if (step !== null) return Promise.reject(step);
      }
      return f.bridge.invoke(cmd, args);
    },
  };
  return { bridge, attempts: () => attempts };
}

// Runs the work while another connection holds the write lock, released after ms.
async function lockedFor(f: SqlFake, ms: number, work: () => Promise<void>) {
  const holder = new Database(f.pathOf('sqlite:tolvandreksa.db'));
  try {
    holder.exec('BEGIN IMMEDIATE');
    const release = setTimeout(() => holder.exec('COMMIT'), ms);
    try {
      await work();
    } finally {
      clearTimeout(release);
    }
  } finally {
    holder.close();
  }
}

const LOCKED = new CommandError('database is locked', 'busy');

const INSERT_CLIENT =
  "INSERT INTO clients (id, name, created_at, updated_at) VALUES ($1, 'Ada', '2025-01-01', '2025-01-01')";

describe('locked or busy database', () => {
  it('retries a change held up by a real lock of another connection until the lock is gone', async () => {
    const f = fake({ busyTimeoutMs: 0 });
    const { db } = await freshStore(f.bridge);
    const h = await db.db();
    // Released between the second try (250 ms) and the third (750 ms).
    await lockedFor(f, 400, async () => {
      const started = Date.now();
      const result = await h.execute(INSERT_CLIENT, ['c1']);
      expect(result.rowsAffected).toBe(1);
      expect(Date.now() - started).toBeGreaterThanOrEqual(700);
      expect(f.calls.filter((c) => c.args.query === INSERT_CLIENT)).toHaveLength(3);
      expect(await h.select('SELECT id FROM clients')).toEqual([{ id: 'c1' }]);
    });
  });

  it('waits 250 ms, then 500 ms, through failures of the busy kind, whatever their words, before the success', async () => {
    const f = fake();
    const s = scripted(f, /^INSERT INTO clients/, [LOCKED, new CommandError('the file is held by another program', 'busy'), null]);
    const { db } = await freshStore(s.bridge);
    const h = await db.db();
    vi.useFakeTimers();
    let done = false;
    const pending = h.execute(INSERT_CLIENT, ['c1']).then((r) => ((done = true), r));
    await vi.advanceTimersByTimeAsync(249);
    expect(s.attempts()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.attempts()).toBe(2);
    await vi.advanceTimersByTimeAsync(499);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(pending).resolves.toEqual({ rowsAffected: 1, lastInsertId: 1 });
    expect(s.attempts()).toBe(3);
  });

  it('gives up after the seventh try with the bridge failure unchanged', async () => {
    const f = fake();
    const s = scripted(f, /^INSERT INTO clients/, [LOCKED]);
    const { db } = await freshStore(s.bridge);
    const h = await db.db();
    vi.useFakeTimers();
    const pending = h.execute(INSERT_CLIENT, ['c1']);
    const outcome = pending.catch((e) => e);
    await vi.advanceTimersByTimeAsync(5249);
    expect(s.attempts()).toBe(6);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe(LOCKED);
    expect(s.attempts()).toBe(7);
  });

  it('does not retry other failures, nor any select', async () => {
    const f = fake();
    const s = scripted(f, /FROM clients/, [LOCKED]);
    const { db } = await freshStore(s.bridge);
    const h = await db.db();
    await expect(h.select('SELECT id FROM clients')).rejects.toBe(LOCKED);
    expect(s.attempts()).toBe(1);
    // Words that read like a lock do not make one.
    const worded = scripted(f, /^UPDATE clients/, [new CommandError('the row is locked by its owner'), null]);
    const h2 = await (await freshStore(worded.bridge)).db.db();
    await expect(h2.execute("UPDATE clients SET name = 'x'")).rejects.toThrow('the row is locked by its owner');
    expect(worded.attempts()).toBe(1);
    await h.execute(INSERT_CLIENT, ['c1']);
    const before = f.calls.length;
    await expect(h.execute(INSERT_CLIENT, ['c1'])).rejects.toThrow(/UNIQUE constraint failed/);
    expect(f.calls.length - before).toBe(1);
  });
});

describe('binding', () => {
  it('binds values by number whatever order they appear in, booleans as 0 and 1', async () => {
    const f = fake();
    const h = await (await freshStore(f.bridge)).db.db();
    await h.execute('INSERT INTO services (created_at, active, name, id) VALUES ($4, $3, $2, $1)', ['s1', 'Mini', false, 'x']);
    expect(await h.select('SELECT id, name, active FROM services WHERE id = $1 AND active = $2', ['s1', false])).toEqual([
      { id: 's1', name: 'Mini', active: 0 },
    ]);
    expect(f.calls.at(-1)?.args.values).toEqual(['s1', 0]);
  });
});

describe('counts event', () => {
  it('follows changes to drafts, replies, leads, projects and activity only', async () => {
    const f = fake();
    const { db } = await freshStore(f.bridge);
    const h = await db.db();
    const win = new EventTarget();
    vi.stubGlobal('window', win);
    let fired = 0;
    win.addEventListener(db.COUNTS_EVENT, () => (fired += 1));
    await h.execute("INSERT INTO leads (id, name, created_at, updated_at) VALUES ('l1', 'A', 'x', 'x')");
    const cases: [string, boolean][] = [
      ["UPDATE leads SET notes = 'n' WHERE id = 'l1'", true],
      ["  delete from Drafts where id = 'none'", true],
      ["INSERT INTO activity (id, project_id, at, kind, text) VALUES ('a1', 'p', 'x', 'k', 't')", true],
      ["UPDATE clients SET notes = '' WHERE id = 'none'", false],
      ["INSERT INTO lead_notes (id, at, body, created_at) VALUES ('n1', 'x', 'b', 'x')", false],
      ["CREATE TABLE IF NOT EXISTS leads (id TEXT)", false],
    ];
    for (const [sql, counts] of cases) {
      fired = 0;
      await h.execute(sql);
      expect(fired, sql).toBe(counts ? 1 : 0);
    }
    fired = 0;
    await h.select('SELECT * FROM leads');
    expect(fired).toBe(0);
    expect(db.COUNTS_EVENT).toBe('app:counts-changed');
  });
});

describe('uid and now', () => {
  it('draws n characters (16 by default) from the alphabet, one random byte modulo 32 each', async () => {
    const { uid, UID_ALPHABET } = await import('./db');
    expect(UID_ALPHABET).toBe('abcdefghijkmnpqrstuvwxyz23456789');
    for (const n of [undefined, 4, 12, 16, 20, 24]) {
      const id = uid(n);
      expect(id).toHaveLength(n ?? 16);
      expect(id).toMatch(/^[abcdefghijkmnpqrstuvwxyz23456789]+$/);
    }
    expect(new Set(Array.from({ length: 50 }, () => uid())).size).toBe(50);
    vi.spyOn(crypto, 'getRandomValues').mockImplementation(<T extends ArrayBufferView>(a: T) => {
      (a as unknown as Uint8Array).set([0, 31, 32, 63, 200, 255]);
      return a;
    });
    expect(uid(6)).toBe('a9a9i9');
  });

  it('stamps ISO-8601 UTC with milliseconds', async () => {
    const { now } = await import('./db');
    expect(now()).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(Math.abs(Date.parse(now()) - Date.now())).toBeLessThan(1000);
  });
});

describe('text repair', () => {
  it.each([
    ['CafÃ©', 'Café'],
    ['donâ€™t', 'don’t'],
    ['Café', 'Café'],
    ['Ãa', 'Ãa'],
    ['', ''],
    ['Cafã©Teria', 'Caféteria'],
    ['â€œQuotedâ€\u009d', '“Quoted”'],
    ['plain ascii', 'plain ascii'],
  ])('%j → %j', (input, output) => {
    expect(repairMojibake(input)).toBe(output);
  });

  it('leaves null alone', () => {
    expect(repairMojibake(null)).toBeNull();
  });

  it('repairs stored leads and pending drafts once per database', async () => {
    const dir = fake().dir;
    const first = fake({ dir });
    const h1 = await (await freshStore(first.bridge)).db.db();
    await h1.execute(
      "INSERT INTO leads (id, name, notes, created_at, updated_at) VALUES ('l1', 'CafÃ© Luna', 'donâ€™t call', 'x', 'x')",
    );
    await h1.execute("INSERT INTO leads (id, name, created_at, updated_at) VALUES ('l2', 'Ãa', 'x', 'x')");
    const draft = (id: string, status: string) =>
      h1.execute(
        "INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at) VALUES ($1, 'l1', 'CafÃ©', 'Hi', 'o', 'o', $2, 'x')",
        [id, status],
      );
    await draft('d1', 'pending');
    await draft('d2', 'sent');
    // As on a database from before the repair existed.
    await h1.execute("DELETE FROM settings WHERE key = 'textRepaired'");
    first.dispose();

    const second = fake({ dir });
    const h2 = await (await freshStore(second.bridge)).db.db();
    expect(await h2.select('SELECT id, name, notes FROM leads ORDER BY id')).toEqual([
      { id: 'l1', name: 'Café Luna', notes: 'don’t call' },
      { id: 'l2', name: 'Ãa', notes: '' },
    ]);
    expect(await h2.select('SELECT id, subject FROM drafts ORDER BY id')).toEqual([
      { id: 'd1', subject: 'Café' },
      { id: 'd2', subject: 'CafÃ©' },
    ]);
    expect(await h2.select("SELECT value FROM settings WHERE key = 'textRepaired'")).toEqual([{ value: '1' }]);
    await h2.execute("UPDATE leads SET name = 'CafÃ©' WHERE id = 'l2'");
    second.dispose();

    const third = fake({ dir });
    const h3 = await (await freshStore(third.bridge)).db.db();
    expect(await h3.select("SELECT name FROM leads WHERE id = 'l2'")).toEqual([{ name: 'CafÃ©' }]);
  });
});

describe('transaction', () => {
  const client = (id: string) => ({ sql: INSERT_CLIENT, values: [id] });

  it('holds a change made meanwhile until it ends, so a rollback never takes that change along', async () => {
    const f = fake();
    // Another change is asked for while the transaction's first write runs.
    let meanwhile: Promise<unknown> | null = null;
    const bridge: IpcBridge = {
      ...f.bridge,
      async invoke(cmd, args = {}) {
        const answer = await f.bridge.invoke(cmd, args);
        if (!meanwhile && (args.values as unknown[] | undefined)?.[0] === 'c1') meanwhile = h.execute(INSERT_CLIENT, ['c3']);
        return answer;
      },
    };
    const { db } = await freshStore(bridge);
    const h = await db.db();
    f.failWrite(2);
    await expect(db.transaction(h, [client('c1'), client('c2')])).rejects.toThrow('disk I/O error');
    await meanwhile;
    expect(await h.select('SELECT id FROM clients ORDER BY id')).toEqual([{ id: 'c3' }]);
    expect(f.transactions.at(-1)).toEqual([INSERT_CLIENT, INSERT_CLIENT]);
  });

  it('waits out a lock held by another connection at its start, then stores every write', async () => {
    const f = fake({ busyTimeoutMs: 0 });
    const { db } = await freshStore(f.bridge);
    const h = await db.db();
    await lockedFor(f, 400, async () => {
      const results = await db.transaction(h, [client('c1'), client('c2')]);
      expect(results?.map((r) => r.rowsAffected)).toEqual([1, 1]);
      expect(await h.select('SELECT id FROM clients ORDER BY id')).toEqual([{ id: 'c1' }, { id: 'c2' }]);
    });
  });

  it('undoes every write and answers null when a guard write changes nothing', async () => {
    const f = fake();
    const { db } = await freshStore(f.bridge);
    const h = await db.db();
    const answer = await db.transaction(h, [client('c1'), { sql: "UPDATE clients SET name = 'B' WHERE id = 'none'", guard: true }]);
    expect(answer).toBeNull();
    expect(await h.select('SELECT id FROM clients')).toEqual([]);
    await db.transaction(h, [client('c2')]);
    expect(await h.select('SELECT id FROM clients')).toEqual([{ id: 'c2' }]);
  });
});
