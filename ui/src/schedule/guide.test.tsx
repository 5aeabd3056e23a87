// @vitest-environment happy-dom
import { afterEach, expect, it } from 'vitest';
import { mountShell, type Mounted } from '../testing/mount';

let m: Mounted | null = null;
afterEach(() => {
  m?.dispose();
  m = null;
});

// The guide counts the session types stored in the database: one active type and a calendar finish
// the Scheduling step, a removed one doesn't count.
it('the Scheduling step of the setup guide counts active session types from the database', { timeout: 60_000 }, async () => {
  m = await mountShell();
  const types = await import('./sessionTypes');
  const removed = await types.saveSessionType({ name: 'Old call' });
  await types.deleteSessionType(removed);
  await m.settings.saveSettings({ calendarProvider: 'google' });
  const { SetupGuide } = await import('../app/SetupGuide');
  await m.show(<SetupGuide onFinish={() => {}} />);
  const scheduling = () => [...m!.root.querySelectorAll('.step-list .step')].find((s) => s.textContent?.includes('Scheduling')) as HTMLButtonElement;
  await m.waitFor(() => !!scheduling(), 'the guide');
  await m.click(scheduling());
  // Nothing should happen: the step would be marked done within this fixed wait.
  await new Promise((r) => setTimeout(r, 50));
  expect(scheduling().classList.contains('done')).toBe(false);

  await types.saveSessionType({ name: 'Portrait session', kind: 'shoot' });
  await m.click(m.root.querySelector('.step-list .step') as HTMLElement);
  await m.click(scheduling());
  await m.waitFor(() => scheduling().classList.contains('done'), 'the Scheduling step done');
});
