// @vitest-environment happy-dom
import { afterEach, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { createSqlFake, type SqlFake } from '../store/testing/sqlFake';
import { freshStore } from '../store/testing/fresh';
import { until } from '../testing';

let fake: SqlFake | null = null;
afterEach(() => fake?.dispose());

/** A panel that only holds the settings form, mounted with a fresh store; `form` is the latest render's. */
async function mountForm() {
  fake = createSqlFake();
  const { settings, db } = await freshStore(fake.bridge);
  const { useSettingsForm } = await import('./settingsHooks');
  const { ToastProvider } = await import('./toast');
  let latest!: ReturnType<typeof useSettingsForm>;
  function Panel() {
    latest = useSettingsForm();
    return null;
  }
  const root = document.createElement('div');
  await act(async () => render(<ToastProvider><Panel /></ToastProvider>, root));
  await until(() => !!latest.s, 'the settings form read');
  return {
    settings,
    db,
    root,
    get form() {
      return latest;
    },
  };
}

it('a panel save keeps its edits and what was saved elsewhere meanwhile, and never changes setup progress', async () => {
  const t = await mountForm();
  const { settings, root } = t;
  expect(t.form.s).not.toBeNull();

  // Another part of the front end marks a step; the panel edits; a timed job saves a setting; the panel saves.
  await act(async () => {
    await settings.markStep('claude');
    t.form.set({ businessName: 'Lumen Studio' });
  });
  await act(async () => {
    await settings.saveSettings({ backupTried: '2026-01-02T03:04:05.000Z' });
  });
  expect(t.form.s!.businessName).toBe('Lumen Studio');
  expect(t.form.dirty).toBe(true);
  await act(async () => {
    t.form.s!.setupDone = {};
    await t.form.save();
  });
  const stored = await settings.reloadSettings();
  expect(stored.businessName).toBe('Lumen Studio');
  expect(stored.backupTried).toBe('2026-01-02T03:04:05.000Z');
  expect(stored.setupDone).toEqual({ claude: true });
  expect(t.form.dirty).toBe(false);
  render(null, root);
});

it('a save elsewhere keeps the fields a form changed and brings new values for the others', async () => {
  const t = await mountForm();
  const { settings, root } = t;

  await act(async () => t.form.set({ claudeMonthlyCapUsd: 77 }));
  // A timed job stores something of its own, and a sync pass reloads the whole record.
  await act(async () => {
    await settings.saveSettings({ businessName: 'From the backup run' });
    await settings.reloadSettings();
  });
  expect(t.form.s!.claudeMonthlyCapUsd).toBe(77);
  expect(t.form.s!.businessName).toBe('From the backup run');
  expect(t.form.dirty).toBe(true);
  await act(async () => t.form.save());
  const stored = await settings.reloadSettings();
  expect(stored.claudeMonthlyCapUsd).toBe(77);
  expect(stored.businessName).toBe('From the backup run');

  // After the save the form follows outside changes of that field again.
  await act(async () => {
    await settings.saveSettings({ claudeMonthlyCapUsd: 30 });
  });
  expect(t.form.s!.claudeMonthlyCapUsd).toBe(30);
  render(null, root);
});

it.each([
  { label: 'a new value', patch: { businessName: 'Lumen Studio' }, stored: ['businessName'] },
  { label: 'a value typed back to what it showed', patch: { smtpHost: 'smtp.hostinger.com' }, stored: [] },
])('a panel save stores only what the user changed ($label)', async ({ patch, stored }) => {
  const t = await mountForm();
  const { settings, db, root } = t;
  const before = new Set((await (await db.db()).select<{ key: string }>('SELECT key FROM settings')).map((r) => r.key));
  await act(async () => t.form.set(patch));
  await act(async () => t.form.save());
  // A key stored at what it merely showed would carry a new time to the other computers.
  const after = (await (await db.db()).select<{ key: string }>('SELECT key FROM settings')).map((r) => r.key);
  expect(after.filter((k) => !before.has(k)).sort()).toEqual(stored);
  expect(await settings.loadSettings()).toMatchObject(patch);
  render(null, root);
});
