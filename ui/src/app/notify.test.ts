import { afterEach, describe, expect, it } from 'vitest';
import { createSqlFake, type SqlFake } from '../store/testing/sqlFake';
import { freshStore } from '../store/testing/fresh';

let fake: SqlFake | null = null;
afterEach(() => {
  fake?.dispose();
  fake = null;
});

async function setup({ focused, granted = true }: { focused: boolean; granted?: boolean }) {
  const shown: { title: string; body: string }[] = [];
  const badges: (number | null)[] = [];
  fake = createSqlFake({
    commands: {
      'plugin:window|is_focused': () => focused,
      'plugin:notification|is_permission_granted': () => granted,
      'plugin:notification|request_permission': () => (granted ? 'granted' : 'denied'),
      'plugin:notification|notify': (a) => void shown.push((a as { options: { title: string; body: string } }).options),
      'plugin:window|set_badge_count': (a) => void badges.push((a as { value: number | null }).value),
    },
  });
  const { settings } = await freshStore(fake.bridge);
  const notify = await import('./notify');
  return { shown, badges, settings, notify };
}

describe('notify', () => {
  it('stays quiet while the window is in front', async () => {
    const { shown, notify } = await setup({ focused: true });
    await notify.notify('replies', 'Ann replied.');
    expect(shown).toEqual([]);
  });

  it('notifies in the background by kind; "other" is off by default', async () => {
    const { shown, notify } = await setup({ focused: false });
    await notify.notify('replies', 'Ann replied.');
    await notify.notify('other', 'Search finished.');
    expect(shown).toEqual([{ title: 'TOLVANDREKSA', body: 'Ann replied.' }]);
  });

  it('the switches and the permission stop it', async () => {
    const { shown, notify, settings } = await setup({ focused: false, granted: false });
    await notify.notify('replies', 'Ann replied.');
    expect(shown).toEqual([]);
    expect(await notify.ensureNotifyPermission(true)).toBe(false);
    await settings.saveSettings({ notifyEnabled: false });
    await notify.notify('replies', 'Ann replied.');
    expect(shown).toEqual([]);
  });

  it('notifyWhenFocused lets it through in front', async () => {
    const { shown, notify, settings } = await setup({ focused: true });
    await settings.saveSettings({ notifyWhenFocused: true });
    await notify.notify('clients', 'Paid.');
    expect(shown).toHaveLength(1);
  });
});

describe('setAppBadge', () => {
  it('follows the count and the switches', async () => {
    const { badges, notify, settings } = await setup({ focused: true });
    await notify.setAppBadge(3);
    await notify.setAppBadge(0);
    await settings.saveSettings({ notifyBadge: false });
    await notify.setAppBadge(3);
    await settings.saveSettings({ notifyBadge: true, notifyEnabled: false });
    await notify.setAppBadge(3);
    expect(badges).toEqual([3, null, null, null]);
  });
});
