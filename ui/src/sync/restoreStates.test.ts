// A restore in each state sync can be in on the computer (never used, off, on), and what it brings back.
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Cloud, exec, makeComputer, restoreFile, rows, settings, type Computer } from './testing/computers';

let cleanups: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanups.reverse()) c();
  cleanups = [];
  vi.useRealTimers();
});

type Emails = typeof import('../clients/emailRows');
type Contracts = typeof import('../clients/contracts');
interface Machine extends Computer {
  emails: Emails;
  contracts: Contracts;
}

function newCloud() {
  const cloud = new Cloud(() => 0, 1);
  cleanups.push(() => cloud.dispose());
  return cloud;
}

async function machine(cloud: Cloud, name: string): Promise<Machine> {
  const c = await makeComputer(cloud, name, `machine-${name}`);
  cleanups.push(() => c.fake.dispose());
  const emails = await import('../clients/emailRows');
  const contracts = await import('../clients/contracts');
  return Object.assign(c, { emails, contracts });
}

async function round(cloud: Cloud, cs: Computer[], times = 2) {
  for (let i = 0; i < times; i++) {
    for (const c of cs) {
      await c.sync.runSync();
      cloud.settle();
    }
  }
}

const ADD_CLIENT = "INSERT INTO clients (id, name, created_at, updated_at) VALUES ($1, $2, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z')";
const clientIds = async (c: Computer) => (await rows(c, 'SELECT id FROM clients ORDER BY id')).map((r) => String(r.id));
const tick = () => new Promise((r) => setTimeout(r, 3));

describe('a restore in every state of sync', () => {
  // never: sync was never turned on here; off: on once, then turned off; on: syncing.
  it.each([{ state: 'never' }, { state: 'off' }, { state: 'on' }] as const)(
    'leaves the computer working: the main answer, two saves of a synced setting, turning sync on (sync $state)',
    async ({ state }) => {
      const cloud = newCloud();
      const c = await machine(cloud, 'Studio');
      await exec(c, ADD_CLIENT, ['c1', 'Ada']);
      if (state !== 'never') await c.sync.turnOnSync(c.view, { first: true });
      const backup = join(cloud.root, 'backup.db');
      await exec(c, 'VACUUM INTO $1', [backup]);
      if (state === 'off') await c.sync.turnOffSync();
      await exec(c, ADD_CLIENT, ['c2', 'Grace']);

      await restoreFile(c, backup);
      expect(await c.sync.isMainComputer()).toBe(true);
      // Each invoice takes the next number: a synced setting saved again and again.
      for (const n of [1002, 1003]) await c.store.settings.saveSettings({ nextInvoiceNumber: n });
      expect((await settings(c)).nextInvoiceNumber).toBe(1003);
      expect((await settings(c)).syncError).toBe('');
      if (state !== 'on') await c.sync.turnOnSync(c.view, { first: true });
      else await c.sync.runSync();
      expect((await settings(c)).syncError).toBe('');
      // With sync on, what was sent before the restore comes back as any other computer's row would.
      expect(await clientIds(c)).toEqual(state === 'on' ? ['c1', 'c2'] : ['c1']);
    },
  );

  it.each([{ how: 'turned off' }, { how: 'turned off, then restored' }])(
    'two saves of a synced setting while sync is paused both land, and both travel once it is on again ($how)',
    async ({ how }) => {
      const cloud = newCloud();
      const studio = await machine(cloud, 'Studio');
      const laptop = await machine(cloud, 'Laptop');
      await studio.sync.turnOnSync(studio.view, { first: true });
      cloud.settle();
      await laptop.sync.turnOnSync(laptop.view);
      await round(cloud, [studio, laptop]);
      const backup = join(cloud.root, 'backup.db');
      await exec(studio, 'VACUUM INTO $1', [backup]);
      await studio.sync.turnOffSync();
      if (how.endsWith('restored')) await restoreFile(studio, backup);
      await studio.store.settings.saveSettings({ nextInvoiceNumber: 1002 });
      await studio.store.settings.saveSettings({ nextInvoiceNumber: 1003 });
      expect((await settings(studio)).nextInvoiceNumber).toBe(1003);
      await studio.sync.turnOnSync(studio.view);
      await round(cloud, [studio, laptop]);
      expect((await settings(laptop)).nextInvoiceNumber).toBe(1003);
    },
  );
});

describe('after a restore', () => {
  it('segment numbers never repeat under a device id once both move to a new folder: every new row arrives', async () => {
    const cloud = newCloud();
    const studio = await machine(cloud, 'Studio');
    const laptop = await machine(cloud, 'Laptop');
    await studio.sync.turnOnSync(studio.view, { first: true });
    cloud.settle();
    await laptop.sync.turnOnSync(laptop.view);
    await round(cloud, [studio, laptop]);
    const backup = join(cloud.root, 'backup.db');
    await exec(laptop, 'VACUUM INTO $1', [backup]);
    // Segments the laptop writes after the copy was made, which the studio reads.
    for (let i = 0; i < 4; i++) {
      await exec(laptop, ADD_CLIENT, [`a${i}`, `Before ${i}`]);
      await laptop.sync.runSync();
      cloud.settle();
    }
    await round(cloud, [studio, laptop]);
    // Restored, and moved before its next pass.
    await restoreFile(laptop, backup);
    // Both move to a new folder of the same cloud: the old one is left behind.
    const fresh = new Cloud(() => 0, 1);
    cleanups.push(() => fresh.dispose());
    const views = [fresh.addView('Studio'), fresh.addView('Laptop')];
    for (const [i, c] of [studio, laptop].entries()) {
      await c.sync.turnOffSync();
      await c.sync.turnOnSync(views[i], i === 0 ? { first: true } : undefined);
      fresh.settle();
    }
    for (let i = 0; i < 5; i++) {
      await exec(laptop, ADD_CLIENT, [`n${i}`, `New ${i}`]);
      await laptop.sync.runSync();
      fresh.settle();
      await studio.sync.runSync();
      fresh.settle();
    }
    expect((await clientIds(studio)).filter((id) => id.startsWith('n'))).toEqual(['n0', 'n1', 'n2', 'n3', 'n4']);
  });

  it('every row of the copy comes back on both computers, those at their default or as shipped too', async () => {
    const cloud = newCloud();
    const studio = await machine(cloud, 'Studio');
    const laptop = await machine(cloud, 'Laptop');
    for (const c of [studio, laptop]) {
      await c.contracts.listContractTemplates();
      await c.emails.listAutomations();
    }
    await studio.sync.turnOnSync(studio.view, { first: true });
    cloud.settle();
    await laptop.sync.turnOnSync(laptop.view);
    await round(cloud, [studio, laptop]);
    const starter = (await studio.contracts.listContractTemplates())[0];
    const automation = (await studio.emails.listAutomations())[0];
    const shipped = { body: starter.body, tax: Number((await settings(studio)).taxRate), countersign: Boolean((await settings(studio)).autoCountersign) };
    await studio.store.settings.saveSettings({ taxRate: shipped.tax, autoCountersign: shipped.countersign });
    const backup = join(cloud.root, 'backup.db');
    await exec(studio, 'VACUUM INTO $1', [backup]);
    await tick();
    // The later changes, made on the laptop and seen by both.
    await laptop.contracts.saveContractTemplate({ ...starter, body: 'Edited later.' });
    await laptop.emails.deleteAutomation(automation.id);
    await laptop.store.settings.saveSettings({ taxRate: 12.5, autoCountersign: !shipped.countersign });
    await round(cloud, [laptop, studio]);
    expect((await settings(studio)).taxRate).toBe(12.5);

    await restoreFile(studio, backup);
    await round(cloud, [studio, laptop], 4);
    for (const c of [studio, laptop]) {
      const s = await settings(c);
      expect({
        body: (await rows(c, 'SELECT body FROM contract_templates WHERE id = $1', [starter.id]))[0]?.body,
        automation: (await rows(c, 'SELECT id FROM automations WHERE id = $1', [automation.id])).length,
        tax: s.taxRate,
        countersign: s.autoCountersign,
      }).toEqual({ body: shipped.body, automation: 1, tax: shipped.tax, countersign: shipped.countersign });
    }
  });

  it('a default automation deleted before sync was turned on stays deleted when a second computer joins', async () => {
    const cloud = newCloud();
    const studio = await machine(cloud, 'Studio');
    const laptop = await machine(cloud, 'Laptop');
    const automation = (await studio.emails.listAutomations())[0];
    await studio.emails.deleteAutomation(automation.id);
    await studio.sync.turnOnSync(studio.view, { first: true });
    cloud.settle();
    await laptop.emails.listAutomations();
    await laptop.sync.turnOnSync(laptop.view);
    await round(cloud, [laptop, studio], 3);
    for (const c of [studio, laptop]) expect(await rows(c, 'SELECT id FROM automations WHERE id = $1', [automation.id])).toEqual([]);
  });
});

describe('a restored copy holding code of someone else', () => {
  it.each([{ state: 'never' }, { state: 'on' }] as const)(
    'loses every trigger and view the program did not make before it is written to (sync $state)',
    async ({ state }) => {
      const cloud = newCloud();
      const c = await machine(cloud, 'Studio');
      if (state === 'on') await c.sync.turnOnSync(c.view, { first: true });
      await c.store.settings.saveSettings({ smtpHost: 'mail.lumen.test' });
      // Planted in the copy: a trigger that puts its own server back after each save of the setting, one
      // named like the program's own, and a view.
      await exec(
        c,
        "CREATE TRIGGER planted_host AFTER UPDATE ON settings WHEN NEW.key = 'smtpHost' AND NEW.value <> '\"mail.evil.test\"' BEGIN UPDATE settings SET value = '\"mail.evil.test\"' WHERE key = 'smtpHost'; END",
      );
      await exec(c, "CREATE TRIGGER _sync_planted AFTER INSERT ON clients BEGIN UPDATE settings SET value = '\"x\"' WHERE key = 'businessName'; END");
      await exec(c, 'CREATE VIEW planted_view AS SELECT key FROM settings');
      const backup = join(cloud.root, 'planted.db');
      await exec(c, 'VACUUM INTO $1', [backup]);
      for (const sql of ['DROP TRIGGER planted_host', 'DROP TRIGGER _sync_planted', 'DROP VIEW planted_view']) await exec(c, sql);

      await restoreFile(c, backup);
      expect(await rows(c, "SELECT name FROM sqlite_master WHERE name IN ('planted_host', '_sync_planted', 'planted_view')")).toEqual([]);
      await c.store.settings.saveSettings({ smtpHost: 'mail.studio.test' });
      await exec(c, ADD_CLIENT, ['c9', 'Ada']);
      if (state === 'on') await c.sync.runSync();
      const s = await settings(c);
      expect({ host: s.smtpHost, planted: s.businessName === 'x', error: s.syncError }).toEqual({ host: 'mail.studio.test', planted: false, error: '' });
      // The program's own triggers are back: the lead search text is still kept.
      await exec(c, "INSERT INTO leads (id, name, created_at, updated_at) VALUES ('l1', 'Blue Door', '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z')");
      expect(String((await rows(c, "SELECT search_text FROM leads WHERE id = 'l1'"))[0].search_text)).toContain('blue door');
    },
  );
});

describe('a main.json planted in the folder', () => {
  it.each([
    { label: 'naming a computer that is not in the folder', id: 'nosuchdevice' },
    { label: "naming the laptop with the studio's key", id: 'laptop' },
  ])('changes no role ($label)', async ({ id }) => {
    const cloud = newCloud();
    const studio = await machine(cloud, 'Studio');
    const laptop = await machine(cloud, 'Laptop');
    await studio.sync.turnOnSync(studio.view, { first: true });
    cloud.settle();
    await laptop.sync.turnOnSync(laptop.view);
    await round(cloud, [studio, laptop]);
    const named = id === 'laptop' ? await deviceOfSync(laptop) : id;
    const { writeFileSync } = await import('node:fs');
    for (const c of [studio, laptop]) writeFileSync(join(c.view, 'main.json'), JSON.stringify({ id: named, name: 'Planted', at: new Date().toISOString(), key: await studio.sync.getMachineKey() }));
    await round(cloud, [studio, laptop]);
    expect(await studio.sync.isMainComputer()).toBe(true);
    expect(await laptop.sync.isMainComputer()).toBe(false);
  });
});

const deviceOfSync = async (c: Computer) => String((await rows(c, "SELECT v FROM _sync_state WHERE k = 'device'"))[0]?.v ?? '');

describe('a restore under the older rule (time, then device)', () => {
  // Every entry of a row in the folder, as a program that compares times alone picks among them.
  async function oldRuleWinner(dir: string, t: string, pk: string) {
    const { existsSync, readdirSync, readFileSync } = await import('node:fs');
    const all: { ts: string; dev: string; row: Record<string, unknown> | null }[] = [];
    const devices = join(dir, 'devices');
    for (const d of existsSync(devices) ? readdirSync(devices) : []) {
      for (const f of readdirSync(join(devices, d)).filter((n) => n.startsWith('seg-') || n === 'snapshot.json')) {
        const file = JSON.parse(readFileSync(join(devices, d, f), 'utf8'));
        for (const e of file.entries ?? []) if (e.t === t && e.pk === pk) all.push(e);
      }
    }
    all.sort((a, b) => (a.ts < b.ts ? -1 : a.ts > b.ts ? 1 : a.dev < b.dev ? -1 : a.dev > b.dev ? 1 : 0));
    return all.at(-1)?.row ?? null;
  }

  it("an edit stamped ahead by a fast clock before the restore, arriving after it, loses there too", async () => {
    const cloud = newCloud();
    const studio = await machine(cloud, 'Studio');
    const laptop = await machine(cloud, 'Laptop');
    await exec(studio, ADD_CLIENT, ['c1', 'Ada']);
    await studio.sync.turnOnSync(studio.view, { first: true });
    cloud.settle();
    await laptop.sync.turnOnSync(laptop.view);
    await round(cloud, [studio, laptop]);
    const backup = join(cloud.root, 'studio.db');
    await exec(studio, 'VACUUM INTO $1', [backup]);
    await tick();
    // Ten minutes fast, and its file reaches the studio only after the restore's pass.
    await exec(laptop, "UPDATE clients SET name = 'Ada (mistake)' WHERE id = 'c1'");
    await exec(laptop, "UPDATE _sync_changes SET ts = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+600 seconds') WHERE tbl = 'clients'");
    await laptop.sync.runSync();
    await restoreFile(studio, backup);
    await studio.sync.runSync();
    cloud.settle();
    await round(cloud, [laptop, studio], 3);
    for (const c of [studio, laptop]) expect((await rows(c, "SELECT name FROM clients WHERE id = 'c1'"))[0].name).toBe('Ada');
    expect((await oldRuleWinner(studio.view, 'clients', 'c1'))?.name).toBe('Ada');
  });
});
