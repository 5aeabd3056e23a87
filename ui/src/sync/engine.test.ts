import { afterEach, describe, expect, it, vi } from 'vitest';
import { KindError } from '../shell/errors';
import { TALLY_FOLD } from '../store/schema';
import { Cloud, clockOn, enable, makeComputer, restoreFile, type Computer } from './testing/computers';

let cleanups: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanups.reverse()) c();
  cleanups = [];
  vi.useRealTimers();
});

async function setup(n: number) {
  const cloud = new Cloud(() => 0, 1);
  const computers: Computer[] = [];
  for (let i = 0; i < n; i++) {
    const c = await makeComputer(cloud, `Computer ${i + 1}`, `machine-${i + 1}`);
    computers.push(c);
    cleanups.push(() => c.fake.dispose());
  }
  cleanups.push(() => cloud.dispose());
  return { cloud, computers };
}

const h = (c: Computer) => c.store.db.db();
async function rows(c: Computer, sql: string, values: (string | number | null)[] = []) {
  return (await h(c)).select<Record<string, unknown>>(sql, values);
}
async function exec(c: Computer, sql: string, values: (string | number | null)[] = []) {
  await (await h(c)).execute(sql, values);
}
// Passes on every computer in turn, with the cloud delivering between them, until nothing moves.
async function round(cloud: Cloud, cs: Computer[], times = 3) {
  for (let i = 0; i < times; i++) {
    for (const c of cs) {
      await c.sync.runSync();
      cloud.settle();
    }
  }
}
const T0 = '2020-01-01T00:00:00.000Z';
const lead = (id: string, name: string, place: string | null = null) => [id, place, name, T0, T0];
const ADD_LEAD = 'INSERT INTO leads (id, place_id, name, created_at, updated_at) VALUES ($1, $2, $3, $4, $5)';

describe('two computers', () => {
  it('exchange inserts, updates and deletions; the later edit wins and a deletion stays', async () => {
    const { cloud, computers: [a, b] } = await setup(2);
    await enable(a);
    await exec(a, ADD_LEAD, lead('l1', 'Blue Door Cafe'));
    await exec(a, "INSERT INTO clients (id, name, created_at, updated_at) VALUES ('c1', 'Ada', '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z')");
    await round(cloud, [a]);
    await a.sync.makeMainComputer();
    await round(cloud, [a], 1);
    await enable(b);
    await exec(b, ADD_LEAD, lead('l2', 'Harbor Gym'));
    await round(cloud, [a, b]);
    for (const c of [a, b]) {
      expect((await rows(c, 'SELECT id, name FROM leads ORDER BY id')).map((r) => r.name)).toEqual(['Blue Door Cafe', 'Harbor Gym']);
      expect(await rows(c, 'SELECT name FROM clients')).toEqual([{ name: 'Ada' }]);
      // The Analytics tally counts every lead, the one that arrived whole too.
      await exec(c, TALLY_FOLD);
      expect(await rows(c, 'SELECT SUM(n) AS n FROM lead_tally')).toEqual([{ n: 2 }]);
    }
    // b edits the client, then a deletes it later: the deletion wins on both and the edit does not bring it back.
    await exec(b, "UPDATE clients SET name = 'Ada Lovelace' WHERE id = 'c1'");
    // The clock moves on, so the deletion is the later edit.
    await new Promise((r) => setTimeout(r, 5));
    await exec(a, "DELETE FROM clients WHERE id = 'c1'");
    await exec(a, "UPDATE leads SET name = 'Blue Door' WHERE id = 'l1'");
    await round(cloud, [b, a]);
    for (const c of [a, b]) {
      expect(await rows(c, 'SELECT name FROM clients')).toEqual([]);
      expect(await rows(c, "SELECT name FROM leads WHERE id = 'l1'")).toEqual([{ name: 'Blue Door' }]);
      expect(await rows(c, 'SELECT count(*) AS n FROM _sync_marks')).toEqual([{ n: 0 }]);
      // What the list searches and sorts by is made on each computer from what arrived, never sent.
      expect(await rows(c, "SELECT search_text, name_sort FROM leads WHERE id = 'l1'")).toEqual([{ search_text: 'blue door\x1f\x1f', name_sort: 'blue\x01 door' }]);
    }
    // So are the tag facts the figures count by, for a lead that arrived new and one retagged elsewhere.
    await exec(a, "UPDATE leads SET tags = $1 WHERE id = 'l1'", ['[{"group":"signal","value":"Hiring","trigger":true},{"group":"gap","value":"Hero"}]']);
    await exec(b, "UPDATE leads SET tags = $1 WHERE id = 'l2'", ['[{"group":"gap","value":"Menu","severity":"high"}]']);
    await round(cloud, [a, b]);
    for (const c of [a, b]) {
      expect(await rows(c, 'SELECT id, tag_facts FROM leads ORDER BY id')).toEqual([
        { id: 'l1', tag_facts: '{"signals":["Hiring"],"gaps":["Hero"],"highGap":0}' },
        { id: 'l2', tag_facts: '{"signals":[],"gaps":["Menu"],"highGap":1}' },
      ]);
    }
    const fs = await import('node:fs');
    const sent = (dir: string): string[] =>
      fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? sent(`${dir}/${e.name}`) : [fs.readFileSync(`${dir}/${e.name}`, 'utf8')]));
    const files = sent(a.view).join('');
    expect(files).toContain('Blue Door');
    expect(files).not.toMatch(/search_text|name_sort|tag_facts/);
    const first = (await a.store.settings.loadSettings()) as Record<string, unknown>;
    expect(first.syncMain).toBe(true);
    expect(((await b.store.settings.loadSettings()) as Record<string, unknown>).syncMain).toBe(false);
  });
});

describe('merging and references', () => {
  it('joins the same map place into the lead with the lower id and re-points its drafts', async () => {
    const { cloud, computers: [a, b] } = await setup(2);
    await enable(a);
    await round(cloud, [a], 1);
    await enable(b);
    await round(cloud, [b], 1);
    await exec(a, ADD_LEAD, lead('zzz', 'Corner Bakery', 'osm:node/42'));
    await exec(a, "INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, created_at) VALUES ('d1', 'zzz', 's', 'b', 's', 'b', $1)", [T0]);
    await exec(b, ADD_LEAD, lead('aaa', 'Corner Bakery Ltd', 'osm:node/42'));
    await round(cloud, [a, b], 3);
    for (const c of [a, b]) {
      expect(await rows(c, 'SELECT id FROM leads')).toEqual([{ id: 'aaa' }]);
      expect(await rows(c, 'SELECT lead_id FROM drafts')).toEqual([{ lead_id: 'aaa' }]);
    }
  });
});

describe('triggers', () => {
  it('record synced changes only, match their names exactly and are rebuilt whole', async () => {
    const { cloud, computers: [a] } = await setup(1);
    await enable(a);
    // A trigger of someone else whose name LIKE '_sync_%' would also match.
    await exec(a, 'CREATE TABLE notes_x (v TEXT)');
    await exec(a, "CREATE TRIGGER xsyncXkeep AFTER INSERT ON notes_x BEGIN SELECT 1; END");
    await round(cloud, [a], 1);
    const names = (await rows(a, "SELECT name FROM sqlite_master WHERE type = 'trigger'")).map((r) => String(r.name));
    expect(names.filter((n) => n.startsWith('_sync_') && /_(i|u|d)$/.test(n) && !n.startsWith('_sync_apply_'))).toHaveLength(84);
    expect(names).toContain('xsyncXkeep');
    await exec(a, 'DELETE FROM _sync_changes');
    await exec(a, "INSERT INTO galleries (id, project_id, slug, title, created_at) VALUES ('g1', 'p', 's', 't', $1)", [T0]);
    await exec(a, "INSERT INTO gallery_photos (id, gallery_id, file_name, local_path) VALUES ('ph1', 'g1', 'a.jpg', '/x')");
    await exec(a, 'DELETE FROM _sync_changes');
    await exec(a, "UPDATE gallery_photos SET local_path = '/y', src_sig = 'z' WHERE id = 'ph1'");
    await a.store.settings.saveSettings({ smtpHost: 'mail.example.com', syncFolder: a.view, inboxLastUid: 9 } as never);
    const changes = await rows(a, 'SELECT tbl, pk FROM _sync_changes ORDER BY seq');
    expect(changes).toEqual([{ tbl: 'settings', pk: 'smtpHost' }]);
    // Dropped triggers come back whole at the next pass (and rows made meanwhile are exported).
    await a.sync.turnOffSync();
    expect((await rows(a, "SELECT count(*) AS n FROM sqlite_master WHERE type = 'trigger' AND name GLOB '_sync_*'"))[0].n).toBe(0);
    await exec(a, ADD_LEAD, lead('off1', 'Made while off'));
    await enable(a);
    const r = await a.sync.runSync();
    expect(r?.exported).toBeGreaterThanOrEqual(1);
    const fs = await import('node:fs');
    const dir = `${a.view}/devices/${r!.device}`;
    const text = fs.readdirSync(dir).map((n) => fs.readFileSync(`${dir}/${n}`, 'utf8')).join('');
    expect(text).toContain('Made while off');
  });

  it("take over an older build's engine tables and views, with what they held", async () => {
    const { cloud, computers: [a, b] } = await setup(2);
    // As an older build left them: no generation columns, an inbox view without one, changes waiting.
    await exec(
      a,
      'CREATE TABLE _sync_changes (seq INTEGER PRIMARY KEY AUTOINCREMENT, tbl TEXT NOT NULL, pk TEXT NOT NULL, ts TEXT NOT NULL);\n' +
        'CREATE TABLE _sync_row (tbl TEXT NOT NULL, pk TEXT NOT NULL, ts TEXT NOT NULL, dev TEXT NOT NULL, del INTEGER NOT NULL DEFAULT 0, echo INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (tbl, pk));\n' +
        'CREATE TABLE _sync_paused (tbl TEXT NOT NULL, pk TEXT NOT NULL, ts TEXT NOT NULL, PRIMARY KEY (tbl, pk));\n' +
        'CREATE VIEW _sync_inbox_leads AS SELECT NULL AS pk, NULL AS ts, NULL AS dev, NULL AS row',
    );
    await exec(a, ADD_LEAD, lead('w1', 'Waiting to go out'));
    await exec(a, ADD_LEAD, lead('p1', 'Changed while paused'));
    await exec(a, "INSERT INTO _sync_changes (tbl, pk, ts) VALUES ('leads', 'w1', $1)", [T0]);
    await exec(a, "INSERT INTO _sync_paused (tbl, pk, ts) VALUES ('leads', 'p1', $1)", [T0]);
    await enable(a);
    await enable(b);
    await exec(b, ADD_LEAD, lead('b1', 'From the other computer'));
    await round(cloud, [a, b]);
    for (const c of [a, b])
      expect((await rows(c, 'SELECT id FROM leads ORDER BY id')).map((r) => r.id)).toEqual(['b1', 'p1', 'w1']);
    expect((await a.sync.runSync())?.failed).toBe(0);
  });
});

describe('incoming entries', () => {
  async function feed(c: Computer, entries: unknown[], n = 1, dev = 'zzzzzzzzzzzz') {
    const fs = await import('node:fs');
    fs.mkdirSync(`${c.view}/devices/${dev}`, { recursive: true });
    fs.writeFileSync(`${c.view}/devices/${dev}/meta.json`, JSON.stringify({ id: dev, name: 'Other', seen: T0, app: '1', snap: 0 }));
    fs.writeFileSync(`${c.view}/devices/${dev}/snapshot.json`, JSON.stringify({ v: 1, dev, n: 0, entries: [] }));
    fs.writeFileSync(`${c.view}/devices/${dev}/seg-${String(n).padStart(8, '0')}.json`, JSON.stringify({ v: 1, dev, n, entries }));
  }

  it('are hostile input: unknown tables and columns never reach the SQL, values are bound', async () => {
    const { computers: [a] } = await setup(1);
    await enable(a);
    await a.sync.runSync();
    const ts = '2030-01-01T00:00:00.000Z';
    await feed(a, [
      { t: 'usage', pk: 'u1', ts, dev: 'z', row: { id: 'u1', at: ts, kind: 'x' } },
      { t: 'leads; DROP TABLE leads', pk: 'x', ts, dev: 'z', row: {} },
      { t: 'leads', pk: 7, ts, dev: 'z', row: { name: 'n' } },
      { pk: 'no-table', ts, dev: 'z', row: { name: 'n' } },
      { t: 'leads', pk: 'no-row', ts, dev: 'z' },
      'not an entry',
      { t: 'settings', pk: 'syncFolder', ts, dev: 'z', row: { key: 'syncFolder', value: '"/evil"' } },
      {
        t: 'leads',
        pk: "l'1",
        ts,
        dev: 'z',
        row: { id: "l'1", name: "O'Brien\"; DROP TABLE leads; --", 'name" = 1; DROP TABLE clients; --': 'x', created_at: ts, updated_at: ts },
      },
    ]);
    const r = await a.sync.runSync();
    expect(r).toMatchObject({ applied: 1, skipped: 7, failed: 0 });
    expect(await rows(a, 'SELECT id, name FROM leads')).toEqual([{ id: "l'1", name: "O'Brien\"; DROP TABLE leads; --" }]);
    expect(await rows(a, 'SELECT count(*) AS n FROM clients')).toEqual([{ n: 0 }]);
    expect(await rows(a, 'SELECT count(*) AS n FROM usage')).toEqual([{ n: 0 }]);
    expect(((await a.store.settings.loadSettings()) as Record<string, unknown>).syncFolder).toBe(a.view);
  });

  it('that fail leave no echo flag set, are counted, and are tried again until applied', async () => {
    const { computers: [a] } = await setup(1);
    await enable(a);
    await a.sync.runSync();
    const ts = '2030-01-01T00:00:00.000Z';
    const good = (i: number) => ({ t: 'leads', pk: `g${i}`, ts, dev: 'z', row: { id: `g${i}`, name: `Lead ${i}`, created_at: ts, updated_at: ts } });
    // No name: the NOT NULL constraint fails this one entry.
    const bad = { t: 'leads', pk: 'bad', ts, dev: 'z', row: { id: 'bad', created_at: ts, updated_at: ts } };
    await feed(a, [good(1), good(2), bad, good(3), good(4), good(5), good(6), good(7), good(8), good(9)]);
    const r = await a.sync.runSync();
    expect(r).toMatchObject({ applied: 9, failed: 1 });
    expect(r?.firstError).toMatch(/^leads: .*NOT NULL/);
    const s = (await a.store.settings.loadSettings()) as Record<string, unknown>;
    expect(s.syncError).toMatch(/^1 item couldn't be applied \(leads: .*\)$/);
    expect(await rows(a, 'SELECT count(*) AS n FROM _sync_marks')).toEqual([{ n: 0 }]);
    expect(await rows(a, "SELECT count(*) AS n FROM _sync_row WHERE pk = 'bad'")).toEqual([{ n: 0 }]);
    // The schema gains a default; the next pass applies the entry that failed.
    await exec(a, "DELETE FROM _sync_retry");
    await exec(a, "INSERT INTO _sync_retry (tbl, pk, entry) VALUES ('leads', 'bad', $1)", [JSON.stringify({ ...bad, row: { ...bad.row, name: 'Fixed' } })]);
    const again = await a.sync.runSync();
    expect(again).toMatchObject({ failed: 0 });
    expect(await rows(a, "SELECT name FROM leads WHERE id = 'bad'")).toEqual([{ name: 'Fixed' }]);
    expect(await rows(a, 'SELECT count(*) AS n FROM _sync_retry')).toEqual([{ n: 0 }]);
  });

  // Batches are applied ten to a transaction: a write failing inside one undoes that transaction alone,
  // and its batches go again one at a time, each its own transaction, each entry applied once and counted
  // once. An entry that can't be applied (no name) sends its group back so, and the write that fails then
  // is in the first batch's own transaction.
  it.each([
    { what: 'the first transaction', entries: 450, skip: 0, bad: -1 },
    { what: 'a later transaction', entries: 4500, skip: 1, bad: -1 },
    { what: 'a batch gone again alone', entries: 450, skip: 1, bad: 420 },
  ])('when a write fails inside $what, are applied once each and the cursor moves past them', async ({ entries, skip, bad }) => {
    const { computers: [a] } = await setup(1);
    await enable(a);
    await a.sync.runSync();
    const ts = '2030-01-01T00:00:00.000Z';
    const good = (i: number) => ({ t: 'leads', pk: `g${i}`, ts, dev: 'z', row: { id: `g${i}`, name: i === bad ? null : `Lead ${i}`, created_at: ts, updated_at: ts } });
    await feed(a, Array.from({ length: entries }, (_, i) => good(i)));
    const begun = a.fake.transactions.length;
    a.fake.failWrite(1, { skip });
    const r = await a.sync.runSync();
    expect(a.fake.transactions.length - begun).toBeGreaterThan(skip);
    const failed = bad < 0 ? 0 : 1;
    expect(r).toMatchObject({ applied: entries - failed, skipped: 0, failed });
    expect(await rows(a, "SELECT count(*) AS n FROM leads WHERE id GLOB 'g*'")).toEqual([{ n: entries - failed }]);
    expect(await rows(a, "SELECT count(*) AS n FROM _sync_changes WHERE pk GLOB 'g*'")).toEqual([{ n: 0 }]);
    expect(await rows(a, "SELECT v FROM _sync_state WHERE k = 'cur:zzzzzzzzzzzz'")).toEqual([{ v: '1' }]);
    // No entry's mark outlives its apply: one left would hide this edit from the next export.
    expect(await rows(a, 'SELECT count(*) AS n FROM _sync_marks')).toEqual([{ n: 0 }]);
    await exec(a, "UPDATE leads SET name = 'Edited here' WHERE id = 'g449'");
    expect(await rows(a, "SELECT count(*) AS n FROM _sync_changes WHERE pk = 'g449'")).toEqual([{ n: 1 }]);
    expect(await a.sync.runSync()).toMatchObject({ applied: 0, skipped: 0, failed });
  }, 180_000);

  // The count a pass gives: an entry merged into a row already here was not applied; one that takes a row over was.
  it('count an entry merged away as not applied, and its winner as applied', async () => {
    const { computers: [a] } = await setup(1);
    await enable(a);
    await exec(a, ADD_LEAD, lead('mmm', 'Corner Bakery', 'osm:node/7'));
    await a.sync.runSync();
    const ts = '2030-01-01T00:00:00.000Z';
    const entry = (id: string, place: string | null) => ({ t: 'leads', pk: id, ts, dev: 'z', row: { id, name: id, place_id: place, created_at: ts, updated_at: ts } });
    await feed(a, [entry('zzz', 'osm:node/7'), entry('bbb', null)]);
    expect(await a.sync.runSync()).toMatchObject({ applied: 1, failed: 0 });
    expect((await rows(a, 'SELECT id FROM leads ORDER BY id')).map((r) => r.id)).toEqual(['bbb', 'mmm']);
    await feed(a, [entry('aaa', 'osm:node/7')], 2);
    expect(await a.sync.runSync()).toMatchObject({ applied: 1, failed: 0 });
    expect((await rows(a, 'SELECT id FROM leads ORDER BY id')).map((r) => r.id)).toEqual(['aaa', 'bbb']);
    expect(await rows(a, 'SELECT count(*) AS n FROM _sync_marks')).toEqual([{ n: 0 }]);
  });

  it('lose against a local edit made while the pass runs', async () => {
    const { computers: [a] } = await setup(1);
    await enable(a);
    await exec(a, ADD_LEAD, lead('l1', 'Mine'));
    await a.sync.runSync();
    await feed(a, [{ t: 'leads', pk: 'l1', ts: new Date(Date.now() + 50).toISOString(), dev: 'z', row: { id: 'l1', name: 'Theirs', created_at: T0, updated_at: T0 } }]);
    let edited = false;
    a.duringPass = async (cmd, args) => {
      // Right before the segment is read: the edit is newer than the entry and must stand.
      if (edited || cmd !== 'sync_read' || !String(args.path).includes('seg-')) return;
      edited = true;
      await new Promise((r) => setTimeout(r, 80));
      await exec(a, "UPDATE leads SET name = 'Mine, edited' WHERE id = 'l1'");
    };
    await a.sync.runSync();
    a.duringPass = null;
    expect(await rows(a, "SELECT name FROM leads WHERE id = 'l1'")).toEqual([{ name: 'Mine, edited' }]);
    expect(await rows(a, "SELECT count(*) AS n FROM _sync_changes WHERE pk = 'l1'")).toEqual([{ n: 1 }]);
  });
});

describe('main computer', () => {
  it('is the one the user made main; a missing or unreadable record never makes a second one', async () => {
    const { cloud, computers: [a, b] } = await setup(2);
    await enable(a);
    await enable(b);
    await a.sync.runSync();
    await a.sync.makeMainComputer();
    await a.sync.runSync();
    // b runs before the cloud brought main.json but after it brought a's folder: b must not claim.
    cloud.settle();
    const fs = await import('node:fs');
    fs.rmSync(`${b.view}/main.json`);
    await b.sync.runSync();
    expect(fs.existsSync(`${b.view}/main.json`)).toBe(false);
    expect(await b.sync.isMainComputer()).toBe(false);
    fs.writeFileSync(`${b.view}/main.json`, '{"id": ');
    await b.sync.runSync();
    const s = (await b.store.settings.loadSettings()) as Record<string, unknown>;
    expect(s.syncError).toMatch(/^The main computer record couldn't be read/);
    expect(fs.readFileSync(`${b.view}/main.json`, 'utf8')).toBe('{"id": ');
    expect(await b.sync.isMainComputer()).toBe(false);
    expect(await a.sync.isMainComputer()).toBe(true);
    await b.sync.makeMainComputer();
    cloud.settle();
    await a.sync.runSync();
    expect(await a.sync.isMainComputer()).toBe(false);
    expect(await b.sync.isMainComputer()).toBe(true);
  });

  it('is whoever runs with sync off', async () => {
    const { computers: [a] } = await setup(1);
    await a.store.settings.saveSettings({ syncEnabled: false, syncMain: false });
    expect(await a.sync.isMainComputer()).toBe(true);
    expect(await a.sync.runSync()).toBeNull();
  });
});

describe("a pass's own meta.json", () => {
  const fs = () => import('node:fs');
  // Each case: what happens between two passes, and whether the second rewrites meta.json.
  it.each<[string, boolean, (c: Computer, path: string) => Promise<void>]>([
    ['nothing, a moment later', false, async () => {}],
    ['a minute passes', true, async () => clockOn(60_000)],
    ['the clock is set back', true, async () => clockOn(-60_000)],
    ['the folder holds an older program\'s meta.json', true, async (_c: Computer, path: string) => {
      const f = await fs();
      f.writeFileSync(path, JSON.stringify({ ...JSON.parse(f.readFileSync(path, 'utf8')), app: '0.9.0' }));
    }],
    ['the folder holds one naming an older snapshot', true, async (_c: Computer, path: string) => {
      const f = await fs();
      const meta = JSON.parse(f.readFileSync(path, 'utf8'));
      f.writeFileSync(path, JSON.stringify({ ...meta, snap: meta.snap - 1 }));
    }],
    ['the folder holds one with a field more', true, async (_c: Computer, path: string) => {
      const f = await fs();
      f.writeFileSync(path, JSON.stringify({ ...JSON.parse(f.readFileSync(path, 'utf8')), extra: 1 }));
    }],
    ['the folder holds one cut short', true, async (_c: Computer, path: string) => {
      const f = await fs();
      f.writeFileSync(path, f.readFileSync(path, 'utf8').slice(0, 20));
    }],
    ['a change, then a compaction', true, async (c: Computer) => {
      await exec(c, ADD_LEAD, lead('l1', 'Blue Door Cafe'));
      await exec(c, "UPDATE _sync_state SET v = '-1000' WHERE k = 'snapN'");
    }],
  ])('%s: written again, %s', async (_what, written, between) => {
    const { computers: [a] } = await setup(1);
    await enable(a);
    const first = await a.sync.runSync();
    const path = `${a.view}/devices/${first!.device}/meta.json`;
    await between(a, path);
    const writes: string[] = [];
    a.duringPass = async (cmd, args) => {
      if (cmd === 'sync_write' && String(args.path).endsWith('/meta.json')) writes.push(String(args.text));
    };
    await a.sync.runSync();
    a.duringPass = null;
    expect(writes.length).toBe(written ? 1 : 0);
    // Whatever the pass did, the folder's copy is what this computer would write but for the time seen.
    const meta = JSON.parse((await fs()).readFileSync(path, 'utf8'));
    const snap = Number((await rows(a, "SELECT v FROM _sync_state WHERE k = 'snapN'"))[0].v);
    expect({ ...meta, seen: '' }).toEqual({ id: first!.device, name: a.name, seen: '', app: '1.0.0', snap, joined: first!.joined, key: await a.sync.getMachineKey() });
    expect(Math.abs(Date.parse(meta.seen) - Date.now())).toBeLessThan(60_000);
  });
});

describe('joining and restoring', () => {
  it('a joining computer loses every seeding tie, so its untouched built-in rows never win', async () => {
    const { cloud, computers: [a, b] } = await setup(2);
    const builtin = "INSERT INTO email_templates (id, name, subject, body, updated_at) VALUES ('tpl-welcome', $1, 's', 'b', $2)";
    await exec(a, builtin, ['Welcome (edited on the first computer)', T0]);
    await exec(b, builtin, ['Welcome', T0]);
    await enable(a);
    await round(cloud, [a], 1);
    await enable(b);
    await round(cloud, [b, a, b], 1);
    for (const c of [a, b])
      expect(await rows(c, 'SELECT name FROM email_templates')).toEqual([{ name: 'Welcome (edited on the first computer)' }]);
  });

  it('a row whose own time is not a time still takes later edits', async () => {
    const { cloud, computers: [a, b] } = await setup(2);
    await exec(a, "INSERT INTO clients (id, name, created_at, updated_at) VALUES ('c1', 'Ada', $1, 'imported')", [T0]);
    await enable(a);
    await enable(b);
    await round(cloud, [a, b], 1);
    await exec(b, "UPDATE clients SET name = 'Ada Lovelace' WHERE id = 'c1'");
    await round(cloud, [b, a], 2);
    for (const c of [a, b]) expect(await rows(c, 'SELECT name FROM clients')).toEqual([{ name: 'Ada Lovelace' }]);
  });

  it('after a restore, segment numbers are never reused and the computers converge', async () => {
    const { cloud, computers: [a, b] } = await setup(2);
    await enable(a);
    await enable(b);
    await round(cloud, [a, b], 1);
    const fs = await import('node:fs');
    const backup = `${cloud.root}/backup.db`;
    await exec(a, 'VACUUM INTO $1', [backup]);
    await exec(a, ADD_LEAD, lead('after', 'Added after the backup'));
    await round(cloud, [a, b], 2);
    const device = String((await rows(a, "SELECT v FROM _sync_state WHERE k = 'device'"))[0].v);
    const before = fs.readdirSync(`${a.view}/devices/${device}`).filter((n) => n.startsWith('seg-'));
    const contents = new Map(before.map((n) => [n, fs.readFileSync(`${a.view}/devices/${device}/${n}`, 'utf8')]));
    // Put the backup in place of a's database and start a's store afresh.
    await a.store.db.closeDb();
    fs.copyFileSync(backup, a.fake.pathOf('sqlite:tolvandreksa.db'));
    for (const sfx of ['-wal', '-shm']) fs.rmSync(a.fake.pathOf('sqlite:tolvandreksa.db') + sfx, { force: true });
    await exec(a, ADD_LEAD, lead('post', 'Added after the restore'));
    await round(cloud, [a, b], 2);
    for (const [n, text] of contents) {
      if (fs.existsSync(`${a.view}/devices/${device}/${n}`)) expect(fs.readFileSync(`${a.view}/devices/${device}/${n}`, 'utf8')).toBe(text);
    }
    for (const c of [a, b])
      expect((await rows(c, 'SELECT id FROM leads ORDER BY id')).map((r) => r.id)).toEqual(['after', 'post']);
  });
});

describe('clocks that differ', () => {
  it('an edit made after seeing a version from a computer minutes ahead still wins everywhere', async () => {
    const { cloud, computers: [laptop, studio] } = await setup(2);
    await enable(laptop);
    await enable(studio);
    await round(cloud, [laptop, studio], 1);
    // The laptop's clock runs five minutes ahead when it adds the client.
    await exec(laptop, "INSERT INTO clients (id, name, created_at, updated_at) VALUES ('c1', 'Ada', $1, $1)", [T0]);
    const ahead = new Date(Date.now() + 5 * 60_000).toISOString();
    await exec(laptop, 'UPDATE _sync_changes SET ts = $1', [ahead]);
    await round(cloud, [laptop, studio], 1);
    expect(await rows(studio, 'SELECT name FROM clients')).toEqual([{ name: 'Ada' }]);
    // The studio, whose clock is right, renames it after having seen it.
    await exec(studio, "UPDATE clients SET name = 'Ada Lovelace' WHERE id = 'c1'");
    await round(cloud, [studio, laptop], 3);
    for (const c of [laptop, studio]) expect(await rows(c, 'SELECT name FROM clients')).toEqual([{ name: 'Ada Lovelace' }]);
    const [l, s] = await Promise.all([laptop, studio].map((c) => rows(c, "SELECT ts, dev FROM _sync_row WHERE tbl = 'clients'")));
    expect(l).toEqual(s);
    expect(String(l[0].ts) > ahead).toBe(true);
  });
});

describe('folder faults', () => {
  const fs = () => import('node:fs');
  const deviceOf = async (c: Computer) => String((await rows(c, "SELECT v FROM _sync_state WHERE k = 'device'"))[0].v);
  const ids = async (c: Computer) => (await rows(c, 'SELECT id FROM leads ORDER BY id')).map((r) => r.id);
  // Puts a database file in place of the computer's own and starts its store afresh.
  async function restore(c: Computer, file: string) {
    const f = await fs();
    await c.store.db.closeDb();
    f.copyFileSync(file, c.fake.pathOf('sqlite:tolvandreksa.db'));
    for (const sfx of ['-wal', '-shm']) f.rmSync(c.fake.pathOf('sqlite:tolvandreksa.db') + sfx, { force: true });
  }
  // The next pass writes a snapshot and removes the segments it took in.
  const compactNext = (c: Computer) => exec(c, "UPDATE _sync_state SET v = '-1000' WHERE k = 'snapN'");

  it('the main computer stays main after restoring a backup another computer made', async () => {
    const { cloud, computers: [a, b] } = await setup(2);
    await enable(a);
    await round(cloud, [a], 2);
    await a.sync.makeMainComputer();
    await enable(b);
    await round(cloud, [a, b], 1);
    expect(await a.sync.isMainComputer()).toBe(true);
    const backup = `${cloud.root}/from-b.db`;
    await exec(b, 'VACUUM INTO $1', [backup]);
    // The program's own restore, which keeps this computer's part in sync.
    await restoreFile(a, backup);
    await round(cloud, [a, b], 2);
    expect(await a.sync.isMainComputer()).toBe(true);
    expect(await b.sync.isMainComputer()).toBe(false);
    expect(JSON.parse((await fs()).readFileSync(`${b.view}/main.json`, 'utf8')).id).toBe(await deviceOf(a));
  });

  it('a meta.json older than its snapshot never lets a restored database number segments again', async () => {
    const { cloud, computers: [a, b] } = await setup(2);
    await enable(a);
    await enable(b);
    await round(cloud, [a, b], 1);
    const backup = `${cloud.root}/a-early.db`;
    await exec(a, 'VACUUM INTO $1', [backup]);
    for (const id of ['after1', 'after2', 'after3']) {
      await exec(a, ADD_LEAD, lead(id, id));
      await round(cloud, [a, b], 1);
    }
    await compactNext(a);
    await a.sync.runSync();
    // The compaction removed the segments, but meta.json still names the old snapshot (its write failed).
    const f = await fs();
    const dir = `${a.view}/devices/${await deviceOf(a)}`;
    expect(f.readdirSync(dir).filter((n) => n.startsWith('seg-'))).toEqual([]);
    const meta = JSON.parse(f.readFileSync(`${dir}/meta.json`, 'utf8'));
    f.writeFileSync(`${dir}/meta.json`, JSON.stringify({ ...meta, snap: 0 }));
    cloud.settle();
    await restore(a, backup);
    await exec(a, ADD_LEAD, lead('post', 'post'));
    await round(cloud, [a, b], 2);
    for (const c of [a, b]) expect(await ids(c)).toEqual(['after1', 'after2', 'after3', 'post']);
  });

  it('a meta.json that cannot be read fails the pass and writes nothing', async () => {
    const { cloud, computers: [a] } = await setup(1);
    await enable(a);
    await round(cloud, [a], 1);
    const device = await deviceOf(a);
    await exec(a, ADD_LEAD, lead('l1', 'Held back'));
    const written = a.segmentWrites.length;
    a.duringPass = async (cmd, args) => {
      if (cmd === 'sync_read' && String(args.path) === `devices/${device}/meta.json`) throw new Error('Input/output error');
    };
    await expect(a.sync.runSync()).rejects.toThrow(/Input\/output error/);
    expect(a.segmentWrites.length).toBe(written);
    expect(String(((await a.store.settings.loadSettings()) as Record<string, unknown>).syncError)).toMatch(/Input\/output error/);
    a.duringPass = null;
    await round(cloud, [a], 1);
    expect(a.segmentWrites.length).toBe(written + 1);
  });

  // A file that can't be read yet may still be arriving and waits for the next pass; a failure that
  // isn't the file's must not pass for a missing file, or the pass says "Synced." having skipped a computer.
  // The file's failures are told by their kind, not their words.
  it.each([
    ['the database fails the read', 'the pass fails', 'database is locked', 'busy'],
    ['the database fails the read, in words like a file', 'the pass fails', "Couldn't read the database: it isn't a sync file", 'plain'],
    ["the other computer's file can't be read", 'the pass goes on', "Couldn't read the segment: Input/output error", 'unreadable'],
    ["the other computer's file can't be read (worded otherwise)", 'the pass goes on', 'The segment is out of reach: Input/output error', 'unreadable'],
  ] as const)('%s while its entries are read: %s, and nothing is lost', async (_what, outcome, error, kind) => {
    const fails = outcome === 'the pass fails';
    const { cloud, computers: [a, b] } = await setup(2);
    await enable(a);
    await enable(b);
    await round(cloud, [a, b], 1);
    await exec(a, ADD_LEAD, lead('l1', 'Blue Door Cafe'));
    await round(cloud, [a], 1);
    const from = `devices/${await deviceOf(a)}/`;
    b.duringPass = async (cmd, args) => {
      if (cmd === 'sync_read' && String(args.path).startsWith(from)) throw new KindError(kind, error);
    };
    if (fails) await expect(b.sync.runSync()).rejects.toThrow(error);
    else await b.sync.runSync();
    expect(await ids(b)).toEqual([]);
    b.duringPass = null;
    await round(cloud, [b], 1);
    expect(await ids(b)).toEqual(['l1']);
  });

  it('a computer behind reads past a segment a compaction could not remove', async () => {
    const { cloud, computers: [a, b] } = await setup(2);
    await enable(a);
    await enable(b);
    await round(cloud, [a, b], 1);
    // b stops running while a writes three segments.
    for (const id of ['l1', 'l2', 'l3']) {
      await exec(a, ADD_LEAD, lead(id, id));
      await a.sync.runSync();
      cloud.settle();
    }
    const first = a.segmentWrites.at(-3)!.path;
    await compactNext(a);
    await exec(a, ADD_LEAD, lead('l4', 'l4'));
    a.duringPass = async (cmd, args) => {
      if (cmd === 'sync_remove' && String(args.path) === first) throw new Error('Permission denied');
    };
    await a.sync.runSync();
    a.duringPass = null;
    cloud.settle();
    const f = await fs();
    expect(f.existsSync(`${b.view}/${first}`)).toBe(true);
    await b.sync.runSync();
    expect(await ids(b)).toEqual(['l1', 'l2', 'l3', 'l4']);
  });
});
