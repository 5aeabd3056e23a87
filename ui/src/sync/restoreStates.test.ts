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
