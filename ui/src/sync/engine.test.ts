import { afterEach, describe, expect, it } from 'vitest';
import { Cloud, enable, makeComputer, type Computer } from './testing/computers';

let cleanups: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanups.reverse()) c();
  cleanups = [];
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
    await enable(b);
    await exec(b, ADD_LEAD, lead('l2', 'Harbor Gym'));
    await round(cloud, [a, b]);
    for (const c of [a, b]) {
      expect((await rows(c, 'SELECT id, name FROM leads ORDER BY id')).map((r) => r.name)).toEqual(['Blue Door Cafe', 'Harbor Gym']);
      expect(await rows(c, 'SELECT name FROM clients')).toEqual([{ name: 'Ada' }]);
    }
    // b edits the client, then a deletes it later: the deletion wins on both and the edit does not bring it back.
    await exec(b, "UPDATE clients SET name = 'Ada Lovelace' WHERE id = 'c1'");
    await new Promise((r) => setTimeout(r, 5));
    await exec(a, "DELETE FROM clients WHERE id = 'c1'");
    await exec(a, "UPDATE leads SET name = 'Blue Door' WHERE id = 'l1'");
    await round(cloud, [b, a]);
    for (const c of [a, b]) {
      expect(await rows(c, 'SELECT name FROM clients')).toEqual([]);
      expect(await rows(c, "SELECT name FROM leads WHERE id = 'l1'")).toEqual([{ name: 'Blue Door' }]);
      expect(await rows(c, 'SELECT count(*) AS n FROM _sync_row WHERE echo = 1')).toEqual([{ n: 0 }]);
    }
    const first = (await a.store.settings.loadSettings()) as Record<string, unknown>;
    expect(first.syncMain).toBe(true);
    expect(((await b.store.settings.loadSettings()) as Record<string, unknown>).syncMain).toBe(false);
  });
});
