// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonNamed, mountShell, type Mounted } from '../testing/mount';
import type { IpcBridge } from '../shell/ipc';

let m: Mounted | null = null;
beforeEach(() => localStorage.clear());
afterEach(() => {
  m?.dispose();
  m = null;
});

async function openSettings(options: Parameters<typeof mountShell>[0] = {}) {
  m = await mountShell(options);
  const { SettingsPage } = await import('./SettingsPage');
  const onRunSetup = vi.fn();
  await m.show(<SettingsPage onRunSetup={onRunSetup} />);
  const root = m.root;
  return {
    onRunSetup,
    entries: () => [...root.querySelectorAll('.step-list .step')] as HTMLButtonElement[],
    title: () => root.querySelector('.card .card-head h2')!.textContent,
    box: () => root.querySelector('.card details.howto') as HTMLDetailsElement | null,
  };
}

describe('the Settings page', () => {
  it('lists 26 panels under four groups and opens on AI Assistance', async () => {
    const p = await openSettings();
    expect(m!.root.querySelector('h1')!.textContent).toBe('Settings');
    expect(m!.root.querySelector('.page-head p')!.textContent).toBe(
      'Keys live in your keyring. Everything else stays in a local database on this computer.',
    );
    const nav = m!.root.querySelector('.step-list')!;
    const layout = [...nav.children].map((el) => (el.classList.contains('step-group') ? `# ${el.textContent}` : el.textContent));
    expect(layout).toEqual([
      '# The basics', 'AI Assistance', 'Home and area', 'Hosting', 'Integrations', 'Digest and schedules', 'Backups', 'Sync computers',
      'Notifications', 'Theme',
      '# Finding leads', 'Industries and signals', 'Scoring weights',
      '# Pitching', 'Your voice', 'Sending', 'Email design', 'Inbox', 'Domain health', 'Newsletter', 'Do-not-contact',
      '# Clients and jobs', 'Business and payments', 'Website form', 'Services and pricing', 'Pricing profile', 'Contracts', 'Scheduling',
      'Galleries', 'Client emails',
    ]);
    expect(p.entries()).toHaveLength(26);
    expect(p.title()).toBe('AI Assistance');
    expect(p.entries()[0].className).toBe('step active');
    // Closed by default here, and the panel below it.
    expect(p.box()!.open).toBe(false);
    expect(p.box()!.querySelector('summary')!.textContent).toBe('How to set this up · 8 steps');
  });

  it('names the Keychain and the Mac on a Mac', async () => {
    const ua = vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5)');
    try {
      await openSettings();
    } finally {
      ua.mockRestore();
    }
    expect(m!.root.querySelector('.page-head p')!.textContent).toBe(
      'Keys live in your Keychain. Everything else stays in a local database on this Mac.',
    );
  });

  it('switches panels; each box keeps its own state; Sync computers has no box', async () => {
    const p = await openSettings();
    await m!.click(buttonNamed(m!.root, 'Sending'));
    expect(p.title()).toBe('Sending');
    expect(p.entries().filter((e) => e.classList.contains('active')).map((e) => e.textContent)).toEqual(['Sending']);
    await m!.act(() => {
      p.box()!.open = true;
      p.box()!.dispatchEvent(new Event('toggle'));
    });
    expect(localStorage.getItem('howto-settings-sending')).toBe('1');
    await m!.click(buttonNamed(m!.root, 'Inbox'));
    expect(p.box()!.open).toBe(false);
    await m!.click(buttonNamed(m!.root, 'Sending'));
    expect(p.box()!.open).toBe(true);
    await m!.click(buttonNamed(m!.root, 'Sync computers'));
    expect(p.title()).toBe('Sync computers');
    expect(p.box()).toBeNull();
    await m!.click(buttonNamed(m!.root, 'Notifications'));
    await m!.waitFor(() => !!m!.root.querySelector('.card .check'), 'the Notifications panel');
    expect(m!.root.querySelector('.card .check')!.textContent).toBe('Send desktop notifications');
  });

  it("every panel's headings go down one level at a time under the page title", async () => {
    const p = await openSettings();
    const skips: string[] = [];
    const deepest = new Map<string, number>();
    for (const entry of p.entries().map((e) => e.textContent!)) {
      await m!.click(buttonNamed(m!.root, entry));
      await m!.waitFor(() => p.title() === entry, entry);
      // Panels read their settings before they draw their sub-headings.
      for (let i = 0; i < 5; i++) await m!.act(() => new Promise((r) => setTimeout(r, 0)));
      const levels = [...m!.root.querySelectorAll('h1, h2, h3, h4, h5, h6')].map((h) => Number(h.tagName[1]));
      levels.forEach((level, i) => {
        if (level > (i ? levels[i - 1] : 0) + 1) skips.push(`${entry}: h${level} after h${i ? levels[i - 1] : 0}`);
      });
      deepest.set(entry, Math.max(...levels));
    }
    expect(skips).toEqual([]);
    // The panels with sub-headings were drawn with them.
    expect([deepest.get('Hosting'), deepest.get('Business and payments'), deepest.get('Theme')]).toEqual([3, 3, 4]);
  });

  it('"Run setup guide again" stores setupDismissed false, then opens the guide', async () => {
    const p = await openSettings();
    await m!.settings.saveSettings({ setupDismissed: true });
    await m!.click(buttonNamed(m!.root, 'Run setup guide again'));
    await m!.waitFor(() => p.onRunSetup.mock.calls.length === 1, 'onRunSetup');
    expect((await m!.settings.reloadSettings()).setupDismissed).toBe(false);
  });

  it('a failed store leaves the page where it is', async () => {
    const p = await openSettings({
      wrap: (b): IpcBridge => ({
        ...b,
        invoke: (cmd, args) =>
          cmd === 'plugin:sql|execute' && JSON.stringify(args).includes('setupDismissed') ? Promise.reject('disk I/O error') : b.invoke(cmd, args),
      }),
    });
    await m!.click(buttonNamed(m!.root, 'Run setup guide again'));
    // Nothing should happen: the guide would open within this fixed wait.
    await new Promise((r) => setTimeout(r, 20));
    expect(p.onRunSetup).not.toHaveBeenCalled();
  });
});

describe('scroll position', () => {
  it('a Settings entry brings its panel into view; the page opens without moving', async () => {
    const seen: Element[] = [];
    const spy = vi.spyOn(HTMLElement.prototype, 'scrollIntoView').mockImplementation(function (this: HTMLElement) {
      seen.push(this);
    });
    try {
      await openSettings();
      expect(seen).toEqual([]);
      await m!.click(buttonNamed(m!.root, 'Galleries'));
      expect(seen).toEqual([m!.root.querySelector('section.card')]);
    } finally {
      spy.mockRestore();
    }
  });

  it('each page of the shell opens at its top', async () => {
    m = await mountShell({ commands: { 'plugin:app|version': () => '1.0.0' } });
    await m.settings.saveSettings({ setupDismissed: true });
    const { AppShell } = await import('./AppShell');
    await m.show(<AppShell />);
    await m.waitFor(() => !!m!.root.querySelector('main.main'), 'the shell');
    const main = m.root.querySelector('main.main') as HTMLElement;
    main.scrollTop = 900;
    await m.click(m.root.querySelector('button[title="Settings"]') ?? buttonNamed(m.root, 'Settings'));
    expect(main.scrollTop).toBe(0);
  });
});
