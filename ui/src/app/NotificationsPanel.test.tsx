// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { buttonNamed, mountShell, type Mounted } from '../testing/mount';

let m: Mounted | null = null;
afterEach(() => {
  m?.dispose();
  m = null;
});

async function openPanel(granted: boolean) {
  const shown: unknown[] = [];
  m = await mountShell({
    commands: {
      'plugin:notification|is_permission_granted': () => granted,
      'plugin:notification|request_permission': () => (granted ? 'granted' : 'denied'),
      'plugin:notification|notify': (a) => void shown.push(a),
      'plugin:opener|open_url': () => null,
    },
  });
  const { NotificationsPanel } = await import('./NotificationsPanel');
  await m.show(<NotificationsPanel />);
  await m.waitFor(() => !!m!.root.querySelector('.check'), 'the panel');
  await m.waitFor(() => m!.callsOf('plugin:notification|is_permission_granted').length > 0, 'the permission query');
  return { shown };
}

const checks = () => [...m!.root.querySelectorAll('.check')].map((c) => [c.textContent, (c.querySelector('input') as HTMLInputElement).checked]);

describe('the Notifications panel', () => {
  it('shows the switches by the settings; the master switch hides the rest; Save stores the form', async () => {
    await openPanel(true);
    expect(m!.root.querySelector('.notice')).toBeNull();
    expect(checks()).toEqual([
      ['Send desktop notifications', true],
      ['Replies to pitches · Someone answered a pitch or a follow-up.', true],
      ['Clients · Booking requests from your site, signed contracts, payments, booked times and gallery favorites.', true],
      ['Snapshots and shoot briefs · A lead opened their Snapshot or sent their shoot brief.', true],
      ["Everything else · Finished audits, scheduled searches, follow-ups drafted and backups that didn't work.", false],
      ['Notify me even when TOLVANDREKSA is in front', false],
      ["Show the number of waiting replies on the app's icon in the dock or task bar", true],
    ]);
    const save = buttonNamed(m!.root, 'Save')!;
    expect(save.disabled).toBe(true);
    await m!.click(m!.root.querySelector('.check input'));
    expect(checks()).toEqual([['Send desktop notifications', false]]);
    // Nothing takes effect before Save.
    expect((await m!.settings.loadSettings()).notifyEnabled).toBe(true);
    await m!.click(save);
    await m!.waitFor(() => m!.text().includes('Saved.'), 'the toast');
    expect((await m!.settings.reloadSettings()).notifyEnabled).toBe(false);
  });

  it('sends a test notification directly when allowed', async () => {
    const { shown } = await openPanel(true);
    await m!.settings.saveSettings({ notifyEnabled: false });
    await m!.click(buttonNamed(m!.root, 'Send a test notification'));
    await m!.waitFor(() => shown.length === 1, 'the notification');
    expect(shown).toEqual([{ options: { title: 'TOLVANDREKSA', body: 'Notifications are working.' } }]);
  });

  it('with permission refused shows the notice for the platform, and the test raises nothing', async () => {
    const { shown } = await openPanel(false);
    await m!.waitFor(() => !!m!.root.querySelector('.notice'), 'the notice');
    // On Linux each desktop has its own settings program and no address to open: the button is not offered.
    expect(m!.root.querySelector('.notice')!.textContent).toBe(
      "Notifications are switched off for TOLVANDREKSA. Turn them on in your desktop's notification settings.",
    );
    await m!.click(buttonNamed(m!.root, 'Send a test notification'));
    // Nothing should happen: a notification would show within this fixed wait.
    await new Promise((r) => setTimeout(r, 20));
    expect(shown).toEqual([]);
    expect(m!.root.querySelector('.notice')).not.toBeNull();
    expect(buttonNamed(m!.root, 'Open Notifications settings')).toBeUndefined();
  });
});
