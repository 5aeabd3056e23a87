// A computer's life with sync: joining a folder others use, moving and pausing, restoring and retiring.
// Several computers over one folder, the cloud delivering late.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ENGINE_SCRIPT } from './triggers';
import { Cloud, enable, makeComputer, type Computer } from './testing/computers';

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

const h = (c: Computer) => c.store.db.db();
const rows = async (c: Computer, sql: string, values: (string | number | null)[] = []) =>
  (await h(c)).select<Record<string, unknown>>(sql, values);
const exec = async (c: Computer, sql: string, values: (string | number | null)[] = []) => {
  await (await h(c)).execute(sql, values);
};
const settings = async (c: Computer) => (await c.store.settings.loadSettings()) as Record<string, unknown>;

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
    await enable(office);
    await office.sync.runSync();
    await tick();

    if (!seedWhileOn) {
      await laptop.contracts.listContractTemplates();
      await laptop.emails.listTemplates();
    }
    if (arrived) cloud.settle();
    await enable(laptop);
    await laptop.sync.runSync();
    if (seedWhileOn) {
      await laptop.contracts.listContractTemplates();
      await laptop.emails.listTemplates();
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
    await round(cloud, [laptop, office]);
    for (const c of [laptop, office]) {
      expect((await settings(c)).businessName).toBe('Chosen on the laptop');
      expect((await rows(c, 'SELECT body FROM contract_templates WHERE id = $1', [starter.id]))[0].body).toBe('Edited on the laptop.');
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
