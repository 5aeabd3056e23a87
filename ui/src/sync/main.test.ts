// The main computer and restores: who holds the role, when it is taken, and what a restore does to it
// and to the versions this computer hands out.
import { cpSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Cloud, clockOn, deviceOf, enable, exec, mainIn, makeComputer, mulberry32, restoreFile, rows, settings, type Computer } from './testing/computers';

let cleanups: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanups.reverse()) c();
  cleanups = [];
  vi.useRealTimers();
});


async function setup(names: string[], random: () => number = () => 0, maxDelay = 1) {
  const cloud = new Cloud(random, maxDelay);
  cleanups.push(() => cloud.dispose());
  const cs: Computer[] = [];
  for (const name of names) {
    const c = await makeComputer(cloud, name, `machine-${name}`);
    cleanups.push(() => c.fake.dispose());
    cs.push(c);
  }
  return { cloud, cs };
}


async function round(cloud: Cloud, cs: Computer[], times = 1) {
  for (let i = 0; i < times; i++) {
    for (const c of cs) {
      await c.sync.runSync();
      cloud.settle();
    }
  }
}

/** A first pass, then the user makes the first computer the main one. */
async function settleMain(cloud: Cloud, cs: Computer[]) {
  await round(cloud, cs);
  await cs[0].sync.makeMainComputer();
  await round(cloud, cs, 2);
}

/** The computers that sync and hold the main role (one with sync off runs everything itself). */
async function mains(cs: Computer[]) {
  const out: Computer[] = [];
  for (const c of cs) if ((await settings(c)).syncEnabled && (await c.sync.isMainComputer())) out.push(c);
  return out;
}

// Puts a database file in place of the computer's own and opens it afresh, as after the restart.
async function restore(c: Computer, file: string) {
  const own = await settings(c);
  await c.store.db.closeDb();
  const live = c.fake.pathOf('sqlite:tolvandreksa.db');
  cpSync(file, live);
  for (const sfx of ['-wal', '-shm']) rmSync(live + sfx, { force: true });
  await c.store.settings.reloadSettings();
  await c.store.settings.saveSettings({ syncEnabled: true, syncFolder: String(own.syncFolder) });
}

describe('versions after a restore', () => {
  const ADD = "INSERT INTO leads (id, name, created_at, updated_at) VALUES ('l1', 'Blue Door', '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z')";
  // This computer's clock runs five minutes behind: its changes take that clock's time, never earlier
  // than the version they change plus 1 ms.
  const behind = (c: Computer) =>
    exec(
      c,
      "UPDATE _sync_changes SET ts = max(strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-300 seconds'), COALESCE((SELECT strftime('%Y-%m-%dT%H:%M:%fZ', r.ts, '+0.001 seconds') FROM _sync_row r WHERE r.tbl = _sync_changes.tbl AND r.pk = _sync_changes.pk), ''))",
    );
  const edit = async (c: Computer, sql: string) => {
    await exec(c, sql);
    await behind(c);
  };
  const name = async (c: Computer) => (await rows(c, "SELECT name FROM leads WHERE id = 'l1'"))[0]?.name ?? null;

  it.each([
    // The issue case: the first edit after the restore comes before any pass.
    { label: 'renamed before a pass', passFirst: false, after: "UPDATE leads SET name = 'Second' WHERE id = 'l1'", expected: 'Second' },
    { label: 'deleted before a pass', passFirst: false, after: "DELETE FROM leads WHERE id = 'l1'", expected: null },
    { label: 'renamed after a pass', passFirst: true, after: "UPDATE leads SET name = 'Second' WHERE id = 'l1'", expected: 'Second' },
  ])('an edit right after restoring its own backup, with the clock 5 minutes behind, reaches the other computer ($label)', async ({ passFirst, after, expected }) => {
    const { cloud, cs: [laptop, studio] } = await setup(['Laptop', 'Studio']);
    await enable(laptop);
    await enable(studio);
    await round(cloud, [laptop, studio]);
    await exec(studio, ADD);
    await round(cloud, [studio, laptop]);
    const backup = join(cloud.root, 'laptop.db');
    await exec(laptop, 'VACUUM INTO $1', [backup]);
    await edit(laptop, "UPDATE leads SET name = 'First' WHERE id = 'l1'");
    await round(cloud, [laptop, studio]);
    expect(await name(studio)).toBe('First');
    await restore(laptop, backup);
    if (passFirst) await round(cloud, [laptop]);
    await edit(laptop, after);
    await round(cloud, [laptop, studio], 2);
    for (const c of [laptop, studio]) expect(await name(c)).toBe(expected);
    const [l, s] = await Promise.all([laptop, studio].map((c) => rows(c, "SELECT ts, dev, del FROM _sync_row WHERE tbl = 'leads'")));
    expect(l).toEqual(s);
  });

  it('a change the backup still held does not bring back what this computer wrote after it', async () => {
    const { cloud, cs: [laptop, studio] } = await setup(['Laptop', 'Studio']);
    await enable(laptop);
    await enable(studio);
    await exec(studio, ADD);
    await round(cloud, [studio, laptop]);
    await edit(laptop, "UPDATE leads SET name = 'First' WHERE id = 'l1'");
    const backup = join(cloud.root, 'laptop.db');
    await exec(laptop, 'VACUUM INTO $1', [backup]);
    await round(cloud, [laptop, studio]);
    // The clock moves on, so this edit is the later one.
    await new Promise((r) => setTimeout(r, 3));
    await exec(laptop, "UPDATE leads SET name = 'Later' WHERE id = 'l1'");
    await round(cloud, [laptop, studio]);
    await restore(laptop, backup);
    await round(cloud, [laptop, studio], 2);
    for (const c of [laptop, studio]) expect(await name(c)).toBe('Later');
  });
});

describe('the main role after a restore or a failed pass', () => {
  const failing = (c: Computer) => {
    c.failWhen = () => true;
  };

  it.each([
    { label: "another computer restored the main's backup", from: 0, to: 1 },
    { label: 'the main restored its own backup', from: 0, to: 0 },
    { label: "the main restored another computer's backup", from: 1, to: 0 },
  ])('the role stays where it was through a restore and a failed pass ($label)', async ({ from, to }) => {
    const { cloud, cs } = await setup(['Studio', 'Laptop']);
    await enable(cs[0]);
    await settleMain(cloud, [cs[0]]);
    await enable(cs[1]);
    await round(cloud, cs, 2);
    expect(await mains(cs)).toEqual([cs[0]]);
    const backup = join(cloud.root, 'backup.db');
    await exec(cs[from], 'VACUUM INTO $1', [backup]);
    await restoreFile(cs[to], backup);
    // Restored, nothing read yet, and the folder out of reach: the role is where it was.
    expect(await mains(cs)).toEqual([cs[0]]);
    failing(cs[to]);
    await expect(cs[to].sync.runSync()).rejects.toThrow(/Couldn't reach the folder/);
    expect(await mains(cs)).toEqual([cs[0]]);
    cs[to].failWhen = null;
    await round(cloud, cs, 2);
    expect(await mains(cs)).toEqual([cs[0]]);
  });

  it('the main keeps the role through a failed pass once this program read it', async () => {
    const { cloud, cs: [a, b] } = await setup(['Studio', 'Laptop']);
    await enable(a);
    await settleMain(cloud, [a]);
    await enable(b);
    await round(cloud, [a, b]);
    failing(a);
    await expect(a.sync.runSync()).rejects.toThrow(/Couldn't reach the folder/);
    expect(await mains([a, b])).toEqual([a]);
  });
});

describe('exactly one main computer', () => {
  // Two computers set up in one sitting, the second a few minutes after the first or both before the
  // cloud brought anything; passes every two minutes, files arriving one to three passes late.
  it.each([
    { label: 'the second a few minutes later', gap: 2, seed: 1 },
    { label: 'both before anything arrived', gap: 0, seed: 2 },
    { label: 'the second one pass later', gap: 1, seed: 3 },
  ])('two computers turned on in one sitting end with one main, the same on both ($label)', async ({ gap, seed }) => {
    const random = mulberry32(seed);
    const { cloud, cs: [a, b] } = await setup(['Studio', 'Laptop'], random, 3);
    // The studio is the first: the folder held no one else's files, and the user said so.
    await a.sync.turnOnSync(a.view, { first: true });
    const held: string[] = [];
    for (let minute = 0; minute < 80; minute += 2) {
      // Asked on the laptop too when the studio's files haven't arrived: it is not the first.
      if (minute === gap * 2) await b.sync.turnOnSync(b.view, (await b.sync.folderHasOthers(b.view)) ? undefined : { first: false });
      for (const c of random() < 0.5 ? [a, b] : [b, a]) {
        if ((await settings(c)).syncEnabled) await c.sync.runSync();
        cloud.step();
      }
      const now = await mains([a, b]);
      expect(now.length).toBeLessThanOrEqual(1);
      if (now.length) held.push(now[0].name);
      clockOn(2 * 60_000);
    }
    // Someone took it, and the role never moved.
    expect(new Set(held).size).toBe(1);
    expect(held.length).toBeGreaterThan(10);
    cloud.settle();
    expect(mainIn(a.view)).toBe(mainIn(b.view));
    const main = (await mains([a, b]))[0];
    expect(mainIn(a.view)).toBe(await deviceOf(main));
    for (const c of [a, b]) expect((await settings(c)).syncError).toBe('');
  });

  it.each([
    { label: 'nothing arrived for eight minutes', arrived: 'nothing', minutes: 8 },
    { label: 'the device folders arrived but not main.json', arrived: 'devices', minutes: 60 },
  ])("a computer whose cloud client hasn't brought the folder down doesn't claim ($label)", async ({ arrived, minutes }) => {
    const { cloud, cs } = await setup(['Studio', 'Laptop']);
    const [a, b] = cs;
    await enable(a);
    await settleMain(cloud, [a]);
    await enable(b);
    await round(cloud, [a, b], 2);
    // The third computer's copy of the folder, which its cloud client fills in late.
    const late = await makeComputer(cloud, 'Office', 'machine-Office');
    cleanups.push(() => late.fake.dispose());
    const local = mkdtempSync(join(tmpdir(), 'tolv-late-'));
    cleanups.push(() => rmSync(local, { recursive: true, force: true }));
    if (arrived === 'devices') cpSync(join(a.view, 'devices'), join(local, 'devices'), { recursive: true });
    else mkdirSync(local, { recursive: true });
    await late.sync.turnOnSync(local);
    for (let m = 0; m < minutes; m += 2) {
      clockOn(2 * 60_000);
      await late.sync.runSync();
      expect(existsSync(join(local, 'main.json'))).toBe(false);
      expect(await late.sync.isMainComputer()).toBe(false);
    }
    // Then everything arrives: the role stays where it was.
    cpSync(a.view, local, { recursive: true });
    await late.sync.runSync();
    await late.sync.runSync();
    expect(mainIn(local)).toBe(await deviceOf(a));
    expect(await mains([a, b, late])).toEqual([a]);
  });

  it('the role moves only by the user: a lost main.json is written back by the computer it named', async () => {
    const { cloud, cs: [a, b] } = await setup(['Studio', 'Laptop']);
    await enable(a);
    await settleMain(cloud, [a]);
    await enable(b);
    await round(cloud, [a, b], 2);
    expect(await mains([a, b])).toEqual([a]);
    await b.sync.makeMainComputer();
    cloud.settle();
    await round(cloud, [a, b]);
    expect(await mains([a, b])).toEqual([b]);
    // main.json goes missing everywhere; a joined first, yet the role stays with b.
    for (const c of [a, b]) rmSync(join(c.view, 'main.json'));
    cloud.settle();
    for (let m = 0; m < 40; m += 2) {
      clockOn(2 * 60_000);
      await round(cloud, [a, b]);
      expect((await mains([a, b])).map((c) => c.name)).not.toContain('Studio');
    }
    expect(mainIn(a.view)).toBe(await deviceOf(b));
    expect(await mains([a, b])).toEqual([b]);
  });
});
