// A computer's life with sync: joining a folder others use, moving and pausing, restoring and retiring.
// Several computers over one folder, the cloud delivering late.
import { copyFileSync, cpSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ENGINE_SCRIPT } from './triggers';
import { Cloud, clockOn, deviceOf, enable, exec, mainIn, makeComputer, mulberry32, restoreFile, rows, settings, type Computer } from './testing/computers';

let cleanups: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanups.reverse()) c();
  cleanups = [];
  vi.useRealTimers();
});

type Contracts = typeof import('../clients/contracts');
type Emails = typeof import('../clients/emailRows');
interface Machine extends Computer {
  contracts: Contracts;
  emails: Emails;
}

// Each computer's own modules: imported right after its store, before the next computer's.
async function machine(cloud: Cloud, name: string): Promise<Machine> {
  const c = await makeComputer(cloud, name, `machine-${name}`);
  cleanups.push(() => c.fake.dispose());
  const contracts = await import('../clients/contracts');
  const emails = await import('../clients/emailRows');
  return Object.assign(c, { contracts, emails });
}

function newCloud() {
  const cloud = new Cloud(() => 0, 1);
  cleanups.push(() => cloud.dispose());
  return cloud;
}


/** Gives the computer the device id it will sync as, so a test decides which id is the larger. */
async function pinDevice(c: Computer, id: string) {
  await exec(c, ENGINE_SCRIPT);
  await exec(c, "INSERT OR REPLACE INTO _sync_state (k, v) VALUES ('device', $1), ('machineKey', $2)", [id, await c.sync.getMachineKey()]);
}

async function round(cloud: Cloud, cs: Computer[], times = 2) {
  for (let i = 0; i < times; i++) {
    for (const c of cs) {
      await c.sync.runSync();
      cloud.settle();
    }
  }
}

const tick = () => new Promise((r) => setTimeout(r, 3));

describe('joining', () => {
  // The office syncs with its business name and sending host set; the laptop has every setting stored at
  // what it showed (a panel saved whole by an older version) and its starters seeded later than the office's
  // edit of them. The laptop's id is the larger, and it turns sync on before or after the folder arrives.
  it.each([
    { label: 'sync on before the folder arrived, seeded while off', arrived: false, seedWhileOn: false },
    { label: 'sync on before the folder arrived, seeded while on', arrived: false, seedWhileOn: true },
    { label: 'sync on once the folder arrived, seeded while off', arrived: true, seedWhileOn: false },
  ])('what the laptop never chose never replaces what the office stored ($label)', async ({ arrived, seedWhileOn }) => {
    const cloud = newCloud();
    const laptop = await machine(cloud, 'Laptop');
    const office = await machine(cloud, 'Office');
    await pinDevice(office, 'mmmmmmmmmmmm');
    await pinDevice(laptop, 'zzzzzzzzzzzz');
    const { DEFAULTS, isLocalSettingKey } = laptop.store.settings;
    const everything = Object.fromEntries(Object.entries(DEFAULTS).filter(([k]) => !isLocalSettingKey(k)));
    await laptop.store.settings.saveSettings(everything);

    await office.store.settings.saveSettings({ businessName: 'Lumen Studio', fromEmail: 'hi@lumen.test', smtpHost: 'mail.lumen.test' });
    const starter = (await office.contracts.listContractTemplates())[0];
    await office.contracts.saveContractTemplate({ ...starter, body: 'The office wrote this contract.' });
    const template = (await office.emails.listTemplates())[0];
    await office.emails.saveTemplate({ ...template, subject: 'The office wrote this subject' });
    const automation = (await office.emails.listAutomations())[0];
    await office.emails.saveAutomation({ ...automation, offsetDays: 9, enabled: false });
    await enable(office);
    await office.sync.runSync();
    await tick();

    if (!seedWhileOn) {
      await laptop.contracts.listContractTemplates();
      await laptop.emails.listTemplates();
      await laptop.emails.listAutomations();
    }
    if (arrived) cloud.settle();
    await enable(laptop);
    await laptop.sync.runSync();
    if (seedWhileOn) {
      await laptop.contracts.listContractTemplates();
      await laptop.emails.listTemplates();
      await laptop.emails.listAutomations();
    }
    await round(cloud, [laptop, office]);
    for (const c of [laptop, office]) {
      const s = await settings(c);
      expect({ name: s.businessName, from: s.fromEmail, host: s.smtpHost }).toEqual({
        name: 'Lumen Studio',
        from: 'hi@lumen.test',
        host: 'mail.lumen.test',
      });
      expect((await rows(c, 'SELECT body FROM contract_templates WHERE id = $1', [starter.id]))[0].body).toBe('The office wrote this contract.');
      expect((await rows(c, 'SELECT subject FROM email_templates WHERE id = $1', [template.id]))[0].subject).toBe('The office wrote this subject');
      expect(await rows(c, 'SELECT offset_days, enabled FROM automations WHERE id = $1', [automation.id])).toEqual([{ offset_days: 9, enabled: 0 }]);
    }
  });

  it('a value the laptop chose still travels, and an edit of a built-in after joining wins', async () => {
    const cloud = newCloud();
    const office = await machine(cloud, 'Office');
    const laptop = await machine(cloud, 'Laptop');
    await pinDevice(office, 'zzzzzzzzzzzz');
    await pinDevice(laptop, 'mmmmmmmmmmmm');
    await office.contracts.listContractTemplates();
    await enable(office);
    await enable(laptop);
    await round(cloud, [office, laptop]);
    await laptop.store.settings.saveSettings({ businessName: 'Chosen on the laptop' });
    const starter = (await laptop.contracts.listContractTemplates())[0];
    await laptop.contracts.saveContractTemplate({ ...starter, body: 'Edited on the laptop.' });
    const automation = (await laptop.emails.listAutomations())[0];
    await laptop.emails.saveAutomation({ ...automation, offsetDays: 5 });
    await round(cloud, [laptop, office]);
    for (const c of [laptop, office]) {
      expect((await settings(c)).businessName).toBe('Chosen on the laptop');
      expect((await rows(c, 'SELECT body FROM contract_templates WHERE id = $1', [starter.id]))[0].body).toBe('Edited on the laptop.');
      expect((await rows(c, 'SELECT offset_days FROM automations WHERE id = $1', [automation.id]))[0].offset_days).toBe(5);
    }
  });
});

describe('moving and pausing', () => {
  const ADD_LEAD = "INSERT INTO leads (id, name, created_at, updated_at) VALUES ($1, $2, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z')";
  const names = async (c: Computer) => (await rows(c, 'SELECT id, name FROM leads ORDER BY id')).map((r) => `${r.id} ${r.name}`);

  it.each([
    { label: 'a few segments in', segments: 2 },
    { label: 'right after a snapshot', segments: 0 },
  ])('a computer that joins the folder sync moved to gets everything the mover holds ($label)', async ({ segments }) => {
    const cloud = newCloud();
    const mover = await machine(cloud, 'Studio');
    const joiner = await machine(cloud, 'Laptop');
    await enable(mover);
    await exec(mover, ADD_LEAD, ['l0', 'Before any pass']);
    await mover.sync.runSync();
    for (let i = 1; i <= segments; i++) {
      await exec(mover, ADD_LEAD, [`l${i}`, `Segment ${i}`]);
      await mover.sync.runSync();
    }
    await mover.sync.turnOffSync();
    await mover.sync.turnOnSync(`${mover.view}/moved`);
    await exec(mover, ADD_LEAD, ['l9', 'After the move']);
    await mover.sync.runSync();
    cloud.settle();
    await joiner.sync.turnOnSync(`${joiner.view}/moved`);
    await round(cloud, [joiner, mover]);
    expect(await names(joiner)).toEqual(await names(mover));
    expect(await names(joiner)).toContain('l9 After the move');
  });

  it('a computer that moves to a copy of the old folder made while it still wrote there is read past the copy', async () => {
    const cloud = newCloud();
    const mover = await machine(cloud, 'Studio');
    const reader = await machine(cloud, 'Laptop');
    await enable(mover);
    await enable(reader);
    await exec(mover, ADD_LEAD, ['l0', 'Before the copy']);
    await round(cloud, [mover, reader]);
    cpSync(join(mover.view, 'devices'), join(mover.view, 'moved', 'devices'), { recursive: true });
    // Written to the old folder after the copy, and not yet brought down to the laptop there.
    await exec(mover, ADD_LEAD, ['l1', 'After the copy']);
    await mover.sync.runSync();
    await mover.sync.turnOffSync();
    await mover.sync.turnOnSync(`${mover.view}/moved`);
    cloud.settle();
    await reader.sync.turnOffSync();
    await reader.sync.turnOnSync(`${reader.view}/moved`);
    await exec(mover, ADD_LEAD, ['l9', 'After the move']);
    await round(cloud, [mover, reader]);
    expect(await names(reader)).toEqual(['l0 Before the copy', 'l1 After the copy', 'l9 After the move']);
  });

  it.each([
    { label: 'a renamed lead', edit: "UPDATE leads SET name = 'Renamed while off' WHERE id = 'l1'", read: "SELECT name AS v FROM leads WHERE id = 'l1'", expected: 'Renamed while off' },
    { label: "a client's new phone", edit: "UPDATE clients SET phone = '555-0101' WHERE id = 'c1'", read: "SELECT phone AS v FROM clients WHERE id = 'c1'", expected: '555-0101' },
    { label: 'a synced setting', edit: "UPDATE settings SET value = '\"Changed while off\"' WHERE key = 'businessName'", read: "SELECT value AS v FROM settings WHERE key = 'businessName'", expected: '"Changed while off"' },
  ])('a row changed while sync was off reaches the others once it is on again ($label)', async ({ edit, read, expected }) => {
    const cloud = newCloud();
    const a = await machine(cloud, 'Studio');
    const b = await machine(cloud, 'Laptop');
    await exec(a, ADD_LEAD, ['l1', 'Blue Door']);
    await exec(a, "INSERT INTO clients (id, name, phone, created_at, updated_at) VALUES ('c1', 'Ada', '555-0100', '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z')");
    await a.store.settings.saveSettings({ businessName: 'Lumen Studio' });
    await enable(a);
    await enable(b);
    await round(cloud, [a, b]);
    await a.sync.turnOffSync();
    await tick();
    await exec(a, edit);
    await a.sync.turnOnSync(a.view);
    await round(cloud, [a, b]);
    for (const c of [a, b]) expect((await rows(c, read))[0].v).toBe(expected);
  });
});

describe('restoring', () => {
  const ADD_CLIENT = "INSERT INTO clients (id, name, created_at, updated_at) VALUES ($1, $2, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z')";
  const clients = async (c: Computer) => (await rows(c, 'SELECT id, name FROM clients ORDER BY id')).map((r) => `${r.id} ${r.name}`);

  // The studio and the laptop sync; one of them is backed up (before sync was set up, or after); then the
  // mistakes: a client renamed, one deleted, each reaching both computers; both add a client; then the
  // copy is restored on one of them, a client added there just before. Passes run in between, as every
  // two minutes.
  it.each([
    { label: "the laptop restores its own backup", from: 1, to: 1, preSync: false },
    { label: "the laptop restores the studio's backup", from: 0, to: 1, preSync: false },
    { label: "the studio restores the laptop's backup", from: 1, to: 0, preSync: false },
    { label: 'the laptop restores its backup from before sync', from: 1, to: 1, preSync: true },
  ])('every row of the copy comes back on both, later new rows stay, and sync and the role stay as they were ($label)', async ({ from, to, preSync }) => {
    const cloud = newCloud();
    const cs = [await machine(cloud, 'Studio'), await machine(cloud, 'Laptop')];
    const [studio] = cs;
    await exec(studio, ADD_CLIENT, ['c1', 'Ada']);
    await exec(studio, ADD_CLIENT, ['c2', 'Grace']);
    const backup = join(cloud.root, 'backup.db');
    if (preSync) {
      await exec(cs[1], ADD_CLIENT, ['c1', 'Ada']);
      await exec(cs[1], ADD_CLIENT, ['c2', 'Grace']);
      await exec(cs[from], 'VACUUM INTO $1', [backup]);
    }
    await studio.sync.turnOnSync(studio.view);
    await round(cloud, [studio]);
    await studio.sync.makeMainComputer();
    await cs[1].sync.turnOnSync(cs[1].view);
    await round(cloud, cs);
    if (!preSync) await exec(cs[from], 'VACUUM INTO $1', [backup]);
    await tick();
    await exec(cs[0], "UPDATE clients SET name = 'Ada (renamed by mistake)' WHERE id = 'c1'");
    await exec(cs[1], "DELETE FROM clients WHERE id = 'c2'");
    await exec(cs[0], ADD_CLIENT, ['c3', 'Added on the studio after']);
    await exec(cs[1], ADD_CLIENT, ['c4', 'Added on the laptop after']);
    await round(cloud, cs);
    expect(await clients(cs[to])).toEqual(['c1 Ada (renamed by mistake)', 'c3 Added on the studio after', 'c4 Added on the laptop after']);
    const before = await Promise.all(cs.map(async (c) => ({ on: (await settings(c)).syncEnabled, main: await c.sync.isMainComputer() })));
    // Made there a moment before the restore, before a pass could send it.
    await exec(cs[to], ADD_CLIENT, ['c5', 'Added there just before the restore']);

    await restoreFile(cs[to], backup);
    // Right after the restart, before any pass: the same part in sync and the same role.
    expect({ on: (await settings(cs[to])).syncEnabled, main: await cs[to].sync.isMainComputer() }).toEqual(before[to]);
    await round(cloud, to === 0 ? cs : [cs[1], cs[0]], 3);
    const expected = ['c1 Ada', 'c2 Grace', 'c3 Added on the studio after', 'c4 Added on the laptop after', 'c5 Added there just before the restore'];
    for (const c of cs) expect(await clients(c)).toEqual(expected);
    for (const [i, c] of cs.entries()) {
      expect({ on: (await settings(c)).syncEnabled, main: await c.sync.isMainComputer() }).toEqual(before[i]);
      expect((await settings(c)).syncError).toBe('');
    }
  });

  // The laptop renames a client and deletes another before the studio restores, but its file reaches the
  // studio (and the spare) only after the restore's pass; its versions are ahead of the studio's clock.
  it.each([
    { label: "the laptop's clock runs ten minutes fast", fast: true, ahead: false },
    { label: 'the rows were made on a computer whose clock was ahead', fast: false, ahead: true },
  ])('an edit made before a restore never wins over it, however late its file arrives ($label)', async ({ fast, ahead }) => {
    const cloud = newCloud();
    const cs = [await machine(cloud, 'Studio'), await machine(cloud, 'Laptop'), await machine(cloud, 'Spare')];
    const [studio, laptop] = cs;
    const made = ahead ? new Date(Date.now() + 10 * 60_000).toISOString() : '2020-01-01T00:00:00.000Z';
    for (const [id, name] of [['c1', 'Ada'], ['c2', 'Grace']])
      await exec(studio, 'INSERT INTO clients (id, name, created_at, updated_at) VALUES ($1, $2, $3, $3)', [id, name, made]);
    for (const c of cs) {
      await c.sync.turnOnSync(c.view);
      await round(cloud, cs, 1);
    }
    const backup = join(cloud.root, 'studio.db');
    await exec(studio, 'VACUUM INTO $1', [backup]);
    // Edits a pass apart, each going past the version before it; only the first reaches the others in time.
    for (const [k, name] of ['Ada (first mistake)', 'Ada (second mistake)', 'Ada (third mistake)'].entries()) {
      await tick();
      await exec(laptop, "UPDATE clients SET name = $1 WHERE id = 'c1'", [name]);
      if (k === 2) await exec(laptop, "DELETE FROM clients WHERE id = 'c2'");
      if (fast)
        await exec(laptop, "UPDATE _sync_changes SET ts = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+600 seconds') WHERE tbl = 'clients'");
      await laptop.sync.runSync();
      if (k === 0) cloud.settle();
    }
    await restoreFile(studio, backup);
    await studio.sync.runSync();
    cloud.settle();
    await round(cloud, cs, 3);
    for (const c of cs) expect(await clients(c)).toEqual(['c1 Ada', 'c2 Grace']);
    // An edit made once the restore arrived goes past it as any edit does.
    await exec(laptop, "UPDATE clients SET name = 'Ada Lovelace' WHERE id = 'c1'");
    await round(cloud, cs);
    for (const c of cs) expect(await clients(c)).toEqual(['c1 Ada Lovelace', 'c2 Grace']);
  });
});

describe('the main role, by the user only', () => {
  const mainsOf = async (cs: Computer[]) => {
    const out: string[] = [];
    for (const c of cs) if ((await settings(c)).syncEnabled && (await c.sync.isMainComputer())) out.push(c.name);
    return out;
  };
  // Passes every two minutes for `minutes`.
  async function passFor(cloud: Cloud, cs: Computer[], minutes: number) {
    for (let m = 0; m < minutes; m += 2) {
      clockOn(2 * 60_000);
      for (const c of cs) {
        await c.sync.runSync();
        cloud.settle();
      }
    }
  }

  it.each([
    { label: 'the user says it is the first', first: true, want: ['Studio'] },
    { label: "the user says the others' files are still arriving", first: false, want: [] },
  ])('a folder with no other computer asks, and the answer alone decides ($label)', async ({ first, want }) => {
    const cloud = newCloud();
    const [studio, laptop] = [await machine(cloud, 'Studio'), await machine(cloud, 'Laptop')];
    expect(await studio.sync.folderHasOthers(studio.view)).toBe(false);
    await studio.sync.turnOnSync(studio.view, { first });
    expect(await mainsOf([studio])).toEqual(want);
    cloud.settle();
    // The laptop finds the studio there: not asked, and never takes the role itself, however long.
    expect(await laptop.sync.folderHasOthers(laptop.view)).toBe(true);
    await laptop.sync.turnOnSync(laptop.view);
    await passFor(cloud, [studio, laptop], 60);
    expect(await mainsOf([studio, laptop])).toEqual(want);
  });

  it('the main computer turning sync off hands the role to the computer picked', async () => {
    const cloud = newCloud();
    const cs = [await machine(cloud, 'Studio'), await machine(cloud, 'Laptop'), await machine(cloud, 'Office')];
    const [studio, laptop, office] = cs;
    await studio.sync.turnOnSync(studio.view, { first: true });
    cloud.settle();
    for (const c of [laptop, office]) {
      await c.sync.turnOnSync(c.view);
      cloud.settle();
    }
    await passFor(cloud, cs, 4);
    // Offered most recently seen first.
    const offered = (await studio.sync.listSyncComputers()).filter((c) => !c.me);
    expect(offered.map((c) => c.name).sort()).toEqual(['Laptop', 'Office']);
    expect(offered.map((c) => c.seen)).toEqual(offered.map((c) => c.seen).sort().reverse());
    await studio.sync.turnOffSync(offered.find((c) => c.name === 'Laptop')!.id);
    cloud.settle();
    await passFor(cloud, [laptop, office], 4);
    expect(await mainsOf(cs)).toEqual(['Laptop']);
    expect(mainIn(office.view)).toBe(await deviceOf(laptop));
  });

  it("the main computer gone quiet for over a day is named on Today's notice of the others; Make this the main computer ends it", async () => {
    const cloud = newCloud();
    const [studio, laptop] = [await machine(cloud, 'Studio'), await machine(cloud, 'Laptop')];
    await studio.sync.turnOnSync(studio.view, { first: true });
    cloud.settle();
    await laptop.sync.turnOnSync(laptop.view);
    await passFor(cloud, [studio, laptop], 4);
    // The studio is never started again; the laptop goes on.
    await passFor(cloud, [laptop], 60);
    expect((await settings(laptop)).syncError).toBe('');
    clockOn(24 * 3_600_000);
    await laptop.sync.runSync();
    expect(String((await settings(laptop)).syncError)).toMatch(
      /^Studio, the main computer, hasn't synced since \w+ \d+, \d{4}\. Timed e-mails, inbox checks and payments wait until a computer is main\.$/,
    );
    expect(await mainsOf([laptop])).toEqual([]);
    await laptop.sync.makeMainComputer();
    expect((await settings(laptop)).syncError).toBe('');
    cloud.settle();
    // The studio comes back: the role stays where the user put it.
    await passFor(cloud, [studio, laptop], 4);
    expect(await mainsOf([studio, laptop])).toEqual(['Laptop']);
  });

  it('both pressing Make this the main computer settle on one, the same everywhere', async () => {
    const cloud = new Cloud(mulberry32(7), 3);
    cleanups.push(() => cloud.dispose());
    const [studio, laptop] = [await machine(cloud, 'Studio'), await machine(cloud, 'Laptop')];
    await studio.sync.turnOnSync(studio.view, { first: true });
    cloud.settle();
    await laptop.sync.turnOnSync(laptop.view);
    cloud.settle();
    await laptop.sync.makeMainComputer();
    await studio.sync.makeMainComputer();
    await passFor(cloud, [studio, laptop], 6);
    expect(await mainsOf([studio, laptop])).toHaveLength(1);
    expect(mainIn(studio.view)).toBe(mainIn(laptop.view));
  });
});

const mains = async (cs: Computer[]) => {
  const out: string[] = [];
  for (const c of cs) if ((await settings(c)).syncEnabled && (await c.sync.isMainComputer())) out.push(c.name);
  return out;
};


// Three computers over one folder on one virtual clock, files arriving one to four passes late. The office
// sets up first. The laptop joins while the folder is still coming down, its built-ins seeded and a
// setting chosen. The spare joins with a view of the folder 20 minutes behind, its built-ins seeded after.
// The laptop pauses sync, edits and comes back. The folder moves to a new place, empty, each computer in
// turn; the spare is retired; the laptop restores the office's backup, the office its own, and the laptop
// its copy from before it set up sync; then the folder moves again, the office copying the old files
// there first. Clients are added all along, and renamed until the first restore.
describe('lifecycle workload', () => {
  it.each([1, 2, 3])('nothing acknowledged is lost, no choice is undone by no one, a restore comes back whole, one main (seed %i)', async (seed) => {
    const random = mulberry32(seed);
    const cloud = new Cloud(random, 4);
    cleanups.push(() => cloud.dispose());
    const office = await machine(cloud, 'Office');
    const laptop = await machine(cloud, 'Laptop');
    const spare = await machine(cloud, 'Spare');
    const cs = [office, laptop, spare];
    const on = new Set<Computer>();
    const addClient = 'INSERT INTO clients (id, name, created_at, updated_at) VALUES ($1, $2, $3, $3)';

    await office.store.settings.saveSettings({ businessName: 'Lumen Studio', smtpHost: 'mail.lumen.test' });
    const starter = (await office.contracts.listContractTemplates())[0];
    await office.contracts.saveContractTemplate({ ...starter, body: 'The office contract.' });
    const automation = (await office.emails.listAutomations())[0];
    await office.emails.saveAutomation({ ...automation, offsetDays: 9 });
    // The first computer: the folder holds no one else's files, and the user says so.
    await office.sync.turnOnSync(office.view, { first: !(await office.sync.folderHasOthers(office.view)) });
    on.add(office);
    // The spare's cloud client brings everything down 20 minutes late, until step 8: joining at step 1, it
    // sees the folder empty (asked, its user answers that the others' files are still arriving).
    cloud.lag(spare.view, 10);
    const lagEnds = 8;

    // The model: each client's name as last written by anyone; what each backup held.
    const names = new Map<string, string>();
    const backups = new Map<string, { file: string; names: Map<string, string> }>();
    let restored = false;
    const backUp = async (c: Computer, label: string) => {
      const file = join(cloud.root, `${label}.db`);
      await exec(c, 'VACUUM INTO $1', [file]);
      backups.set(label, { file, names: new Map((await rows(c, 'SELECT id, name FROM clients')).map((r) => [String(r.id), String(r.name)])) });
    };
    const restore = async (c: Computer, label: string) => {
      const { file, names: held } = backups.get(label)!;
      const was = await c.sync.isMainComputer();
      await restoreFile(c, file);
      expect(await c.sync.isMainComputer()).toBe(was);
      restored = true;
      for (const [id, name] of held) names.set(id, name);
    };
    // The sync folder changed to another place inside the computer's view of the cloud.
    // The main computer is the first into a new place, and its user says so when asked.
    const move = async (c: Computer, place: string) => {
      await c.sync.turnOffSync();
      const folder = join(c.view, place);
      await c.sync.turnOnSync(folder, (await c.sync.folderHasOthers(folder)) ? undefined : { first: c === office });
    };
    // The role: the office's from the first answer on, never moved, never shared.
    const mainSeen = 'Office';
    let n = 0;

    for (let step = 0; step < 80; step++) {
      clockOn(2 * 60_000);
      if (step === 3) {
        await backUp(laptop, 'laptop before sync');
        // Seeded while sync is still off, then on while the folder is still on its way.
        await laptop.contracts.listContractTemplates();
        await laptop.emails.listTemplates();
        await laptop.emails.listAutomations();
        await laptop.sync.turnOnSync(laptop.view, (await laptop.sync.folderHasOthers(laptop.view)) ? undefined : { first: false });
        on.add(laptop);
        await laptop.store.settings.saveSettings({ fromEmail: 'laptop@lumen.test' });
      }
      if (step === 1) {
        await spare.sync.turnOnSync(spare.view, (await spare.sync.folderHasOthers(spare.view)) ? undefined : { first: false });
        on.add(spare);
        await spare.contracts.listContractTemplates();
        await spare.emails.listTemplates();
        await spare.emails.listAutomations();
      }
      if (step === lagEnds) cloud.lag(spare.view, 0);
      if (step === 20) {
        await laptop.sync.turnOffSync();
        on.delete(laptop);
      }
      if (step === 24) {
        await laptop.sync.turnOnSync(laptop.view);
        on.add(laptop);
      }
      if (step === 28) {
        await move(office, 'moved');
      }
      if (step === 30) await move(laptop, 'moved');
      if (step === 32) await move(spare, 'moved');
      if (step === 36) {
        await office.sync.runSync();
        await backUp(office, 'office');
      }
      if (step === 40) {
        await spare.sync.turnOffSync();
        on.delete(spare);
      }
      if (step === 44) await restore(laptop, 'office');
      if (step === 50) await restore(office, 'office');
      if (step === 56) await restore(laptop, 'laptop before sync');
      if (step === 62) {
        for (const f of ['devices', 'main.json']) cpSync(join(office.view, 'moved', f), join(office.view, 'moved2', f), { recursive: true });
        await move(office, 'moved2');
      }
      if (step === 64) await move(laptop, 'moved2');
      // Work on a computer: add a client, or (before the first restore) rename one; the laptop works while paused too.
      const worker = cs[Math.floor(random() * 2)];
      if (random() < 0.5) {
        const id = `${worker.name[0]}${n++}`;
        const name = `Client ${id}`;
        await exec(worker, addClient, [id, name, new Date().toISOString()]);
        names.set(id, name);
      } else if (!restored && names.size) {
        const ids = [...names.keys()];
        const id = ids[Math.floor(random() * ids.length)];
        const held = await rows(worker, 'SELECT id FROM clients WHERE id = $1', [id]);
        if (held.length) {
          await tick();
          const name = `Renamed ${step} on ${worker.name}`;
          await exec(worker, "UPDATE clients SET name = $1 WHERE id = $2", [name, id]);
          names.set(id, name);
        }
      }
      for (const c of cs) if (on.has(c) && random() < 0.7) await c.sync.runSync();
      cloud.step();
      // Whatever each computer's view of the folder holds.
      expect(await mains([...on])).toEqual([mainSeen]);
    }
    for (let i = 0; i < 4; i++) {
      clockOn(2 * 60_000);
      for (const c of on) {
        await c.sync.runSync();
        cloud.settle();
      }
    }
    expect(mainSeen).toBe('Office');
    expect(await mains([office, laptop])).toEqual(['Office']);
    const want = [...names].sort(([a], [b]) => (a < b ? -1 : 1)).map(([id, name]) => `${id} ${name}`);
    for (const c of [office, laptop]) {
      const s = await settings(c);
      expect({ name: s.businessName, host: s.smtpHost, from: s.fromEmail }).toEqual({ name: 'Lumen Studio', host: 'mail.lumen.test', from: 'laptop@lumen.test' });
      expect((await rows(c, 'SELECT body FROM contract_templates WHERE id = $1', [starter.id]))[0].body).toBe('The office contract.');
      expect((await rows(c, 'SELECT offset_days FROM automations WHERE id = $1', [automation.id]))[0].offset_days).toBe(9);
      expect((await rows(c, 'SELECT id, name FROM clients ORDER BY id')).map((r) => `${r.id} ${r.name}`)).toEqual(want);
      expect(s.syncError).toBe('');
      expect(s.syncFolder).toBe(join(c.view, 'moved2'));
    }
  });
});
