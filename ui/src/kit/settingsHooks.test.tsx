// @vitest-environment happy-dom
import { afterEach, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { createSqlFake, type SqlFake } from '../store/testing/sqlFake';
import { freshStore } from '../store/testing/fresh';

let fake: SqlFake | null = null;
afterEach(() => fake?.dispose());

it('a panel save never changes setup progress, even from a stale copy', async () => {
  fake = createSqlFake();
  const { settings } = await freshStore(fake.bridge);
  const { useSettingsForm } = await import('./settingsHooks');
  const { ToastProvider } = await import('./toast');
  let form!: ReturnType<typeof useSettingsForm>;
  function Panel() {
    form = useSettingsForm();
    return null;
  }
  const root = document.createElement('div');
  await act(async () => render(<ToastProvider><Panel /></ToastProvider>, root));
  for (let i = 0; i < 100 && !form.s; i++) await act(() => new Promise<void>((r) => setTimeout(r, 10)));
  expect(form.s).not.toBeNull();

  // Another part of the front end marks a step; then the panel edits and saves its copy.
  await act(async () => {
    await settings.markStep('claude');
    form.set({ businessName: 'Lumen Studio' });
  });
  expect(form.dirty).toBe(true);
  await act(async () => {
    form.s!.setupDone = {};
    await form.save();
  });
  const stored = await settings.reloadSettings();
  expect(stored.businessName).toBe('Lumen Studio');
  expect(stored.setupDone).toEqual({ claude: true });
  expect(form.dirty).toBe(false);
  render(null, root);
});
