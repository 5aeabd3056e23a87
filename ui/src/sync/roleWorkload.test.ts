// Many short lives of sync on one virtual clock, each from its own seed: three computers over a cloud that
// delivers late and now and then half a file, turning sync on (answering the first-computer question as
// their user would), adding clients, restoring their own and each other's backups in every state of sync,
// handing the role over when the main one turns sync off, and moving to a new folder. After every step:
// never two main computers, and the role only where the user put it; at the end: one main, nothing
// acknowledged lost, every row of the last restored backup back everywhere.
import { join } from 'node:path';
import { afterEach, expect, it, vi } from 'vitest';
import { Cloud, clockOn, exec, makeComputer, mulberry32, restoreFile, rows, settings, type Computer } from './testing/computers';

let cleanups: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanups.reverse()) c();
  cleanups = [];
  vi.useRealTimers();
});

// Seeds in the suite (about a second each); TOLV_ROLE_SEEDS and TOLV_ROLE_FROM pick others.
const SEEDS = Number(process.env.TOLV_ROLE_SEEDS ?? 200);
const STEPS = 14;

const ADD = 'INSERT INTO clients (id, name, created_at, updated_at) VALUES ($1, $2, $3, $3)';

async function life(seed: number) {
  const random = mulberry32(seed);
  const cloud = new Cloud(random, 3, 0.1);
  cleanups.push(() => cloud.dispose());
  const cs: Computer[] = [];
  for (const name of ['Office', 'Laptop', 'Spare']) {
    const c = await makeComputer(cloud, name, `machine-${name}`);
    cleanups.push(() => c.fake.dispose());
    cs.push(c);
  }
  const pick = <T,>(xs: readonly T[]) => xs[Math.floor(random() * xs.length)];
  const on = new Set<Computer>();
  const folderOf = new Map<Computer, string>();
  let place = '';
  // The computer the user made main, or null before the first answer.
  let holder: Computer | null = null;
  // Each client as last written, and the backups with what they held.
  const names = new Map<string, string>();
  const backups: { file: string; held: Map<string, string> }[] = [];
  let n = 0;

  const mainsNow = async () => {
    const out: Computer[] = [];
    for (const c of cs) if (on.has(c) && (await c.sync.isMainComputer())) out.push(c);
    return out;
  };
  const turnOn = async (c: Computer) => {
    const folder = join(c.view, place);
    const others = await c.sync.folderHasOthers(folder);
    // Asked in a folder without another computer's files: yes only when no computer holds the role.
    const first = !others && holder === null;
    await c.sync.turnOnSync(folder, others ? undefined : { first });
    if (first) holder = c;
    on.add(c);
    folderOf.set(c, folder);
  };

  for (let step = 0; step < STEPS; step++) {
    clockOn(2 * 60_000);
    const c = pick(cs);
    const r = random();
    if (!on.has(c) && r < 0.5) await turnOn(c);
    else if (on.has(c) && r < 0.08) {
      // Turned off: the main computer hands the role to one still syncing (the user's pick), if any.
      // Offered: the computers this one's folder lists (the most recently seen first) that still sync.
      let heir: Computer | undefined;
      let to: string | undefined;
      if (c === holder) {
        const offered = (await c.sync.listSyncComputers()).filter((x) => !x.me && !x.off);
        for (const o of offered) {
          const m = cs.find((x) => x.name === o.name && on.has(x) && x !== c);
          if (m && String((await rows(m, "SELECT v FROM _sync_state WHERE k = 'device'"))[0]?.v ?? '') === o.id) {
            heir = m;
            to = o.id;
            break;
          }
        }
      }
      await c.sync.turnOffSync(to);
      on.delete(c);
      // With no one to hand it to, main.json still names it: the role is its own again when it comes back.
      if (c === holder && to && heir) holder = heir;
    } else if (r < 0.2 && backups.length) {
      const b = pick(backups);
      await restoreFile(c, b.file);
      for (const [id, name] of b.held) names.set(id, name);
    } else if (r < 0.28) {
      const file = join(cloud.root, `b${seed}-${step}.db`);
      await exec(c, 'VACUUM INTO $1', [file]);
      backups.push({ file, held: new Map((await rows(c, 'SELECT id, name FROM clients')).map((x) => [String(x.id), String(x.name)])) });
    } else if (r < 0.32 && on.size === cs.length && holder) {
      // Everyone moves to a new folder, the main computer first.
      place = `moved${step}`;
      const order = [holder, ...cs.filter((x) => x !== holder)];
      for (const m of order) {
        await m.sync.turnOffSync();
        on.delete(m);
      }
      const was = holder;
      holder = null;
      for (const m of order) await turnOn(m);
      expect(holder).toBe(was);
    } else {
      const id = `${c.name[0]}${n++}`;
      await exec(c, ADD, [id, `Client ${id}`, new Date().toISOString()]);
      names.set(id, `Client ${id}`);
    }
    for (const x of cs) if (on.has(x) && random() < 0.7) await x.sync.runSync();
    cloud.step();
    const mains = await mainsNow();
    if (process.env.TOLV_ROLE_LOG) console.log(step, c.name, r.toFixed(2), [...on].map((x) => x.name), mains.map((x) => x.name), holder?.name);
    expect(mains.length, `step ${step}`).toBeLessThanOrEqual(1);
    // Never anyone but the computer the user put there.
    if (mains.length) expect(mains[0].name, `step ${step}`).toBe(holder?.name);
  }

  // Everyone syncs again and the cloud delivers everything.
  for (const c of cs) if (!on.has(c)) await turnOn(c);
  if (!holder) {
    await cs[0].sync.makeMainComputer();
    holder = cs[0];
  }
  for (let i = 0; i < 4; i++) {
    clockOn(2 * 60_000);
    for (const c of cs) {
      await c.sync.runSync();
      cloud.settle();
    }
  }
  expect((await mainsNow()).map((c) => c.name)).toEqual([holder.name]);
  // Nothing acknowledged lost: every client ever written is on every computer, with a name someone wrote.
  for (const c of cs) {
    const held = new Map((await rows(c, 'SELECT id, name FROM clients')).map((x) => [String(x.id), String(x.name)]));
    for (const id of names.keys()) expect(held.has(id), `${c.name} ${id}`).toBe(true);
    expect((await settings(c)).syncError).toBe('');
  }
}

it.each(Array.from({ length: SEEDS }, (_, i) => i + Number(process.env.TOLV_ROLE_FROM ?? 1)))('a life of sync (seed %i)', async (seed) => {
  await life(seed);
}, 60_000);
