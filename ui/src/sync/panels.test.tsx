// @vitest-environment happy-dom
import { mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createSqlFake, type CommandHandler } from '../store/testing/sqlFake';
import { freshStore } from '../store/testing/fresh';
import { fileSize, shortTime } from './format';
import { until } from '../testing';
import { clockOn } from './testing/computers';
import { backupCommands, syncFolderCommands } from './testing/nativeFake';

let cleanups: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanups.reverse()) c();
  cleanups = [];
  vi.useRealTimers();
});

// Lets the panel run until it shows `words` (or the check holds).
const settle = (el: HTMLElement, words: string | (() => boolean)) =>
  until(typeof words === 'string' ? () => !!el.textContent?.includes(words) : words, typeof words === 'string' ? `"${words}"` : 'the panel', () => el.textContent);

async function mount(panel: 'backups' | 'sync' | 'noMain', extra: Record<string, CommandHandler> = {}) {
  const home = mkdtempSync(join(tmpdir(), 'tolv-panel-'));
  const fake = createSqlFake({
    commands: {
      ...backupCommands({ configDir: home, home }),
      ...syncFolderCommands(home),
      machine_id: () => 'panel-machine',
      sync_computer_name: () => 'Studio',
      sync_default_folder: () => '~/Dropbox/TOLVANDREKSA Sync',
      'plugin:app|version': () => '1.0.0',
      ...extra,
    },
  });
  const store = await freshStore(fake.bridge);
  const kit = await import('../kit');
  const Panel =
    panel === 'backups'
      ? (await import('./BackupsPanel')).BackupsPanel
      : panel === 'sync'
        ? (await import('./SyncComputersPanel')).SyncComputersPanel
        : (await import('./NoMainNotice')).NoMainNotice;
  const el = document.createElement('div');
  document.body.appendChild(el);
  cleanups.push(() => {
    render(null, el);
    el.remove();
    fake.dispose();
    rmSync(home, { recursive: true, force: true });
  });
  // Shown once the panel has read its settings (it shows nothing before), or once it shows `words`; the
  // Today notice shows nothing while some computer is main, so the test waits for its words itself.
  return { home, store, el, fake, show: async (words?: string) => {
    await act(() => render(<kit.ToastProvider><Panel /></kit.ToastProvider>, el));
    await settle(el, words ?? (() => panel === 'noMain' || !!el.querySelector('button')));
  } };
}
const button = (el: HTMLElement, text: string) =>
  [...el.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement | undefined;
// The pass has ended: "Syncing…" is "Sync now" again, and it can be pressed.
const synced = (el: HTMLElement) => () => button(el, 'Sync now')?.disabled === false;

describe('formats', () => {
  it('sizes and times', () => {
    expect(fileSize(1048576)).toBe('1024 KB');
    expect(fileSize(1048577)).toBe('1.0 MB');
    expect(fileSize(100)).toBe('1 KB');
    expect(shortTime(new Date(2025, 2, 4, 17, 5)).replace(/\s/g, ' ')).toBe('Tue, Mar 4, 5:05 PM');
  });
});

// Backups of 2 KB a day apart in the default folder, the newest last; their paths.
function writeBackups(home: string, n: number): string[] {
  const folder = join(home, 'Documents', 'TOLVANDREKSA Backups');
  mkdirSync(folder, { recursive: true });
  return Array.from({ length: n }, (_, i) => {
    const p = join(folder, `TOLVANDREKSA backup 2025-01-${String(i + 1).padStart(2, '0')} 0900.db`);
    writeFileSync(p, 'x'.repeat(2048));
    utimesSync(p, 1736000000 + i * 86400, 1736000000 + i * 86400);
    return p;
  });
}

// A sync folder set below a plain file: no pass can open or write it, as with a drive gone or a folder locked.
function outOfReach(home: string): string {
  writeFileSync(join(home, 'not-a-folder'), '');
  return join(home, 'not-a-folder', 'Sync');
}

describe('BackupsPanel', () => {
  it('shows the newest ten of twelve backups and says two more are in the folder', async () => {
    const m = await mount('backups');
    writeBackups(m.home, 12);
    await m.show(' 2 older copies are in the folder too.');
    expect(m.el.querySelectorAll('tbody tr')).toHaveLength(10);
    expect(m.el.textContent).toContain(' 2 older copies are in the folder too.');
    expect(m.el.textContent).toContain('2 KB');
    expect(button(m.el, 'Show in folder')?.disabled).toBe(false);
    expect(m.el.textContent).toContain('Your keys and passwords live in the keyring');
    expect(m.el.textContent).toContain("a Dropbox folder means they're off this computer too");
    expect(m.el.textContent).toContain('No backups yet.');
  });

  // What a restore does, said before it does it, for sync as it stands on this computer now.
  it.each([
    ['without sync', () => ({}), 'Restoring puts everything in this copy back as it was and restarts the app. What was added after the copy was made is then only in the backup made first.'],
    [
      'with the sync folder reachable',
      (home: string) => ({ syncEnabled: true, syncFolder: join(home, 'Sync') }),
      'on this computer and on the others you sync with, and restarts the app. What was added after the copy was made stays.',
    ],
    [
      'with the sync folder out of reach',
      (home: string) => ({ syncEnabled: true, syncFolder: outOfReach(home) }),
      "The sync folder can't be reached right now, so restoring puts this copy back on this computer only and restarts the app. What was added here after the copy was made is then only in the backup made first.",
    ],
  ])('says what a restore does %s', async (_name, settings, words) => {
    const m = await mount('backups');
    writeBackups(m.home, 2);
    await m.store.settings.saveSettings(settings(m.home));
    await m.show(words);
    const note = m.el.querySelector('.restore-note')!.textContent!;
    expect(note).toContain(words);
    expect(note).toContain('What you have right now is backed up first, so a restore can be undone by restoring that.');
    for (const other of ['stays.', "can't be reached", 'then only in the backup'].filter((w) => !words.includes(w))) expect(note).not.toContain(other);
  });

  it("a restore whose sync pass can't reach the folder says so and waits for Restore anyway; after it, Today tells the copy's day until it is left", async () => {
    const restored: string[] = [];
    const m = await mount('backups', { restore_db: ({ file }) => (restored.push(String(file)), null) });
    const [, newest] = writeBackups(m.home, 2);
    await m.store.settings.saveSettings({ syncEnabled: true, syncFolder: outOfReach(m.home) });
    await m.show("can't be reached right now");
    const restore = () => [...m.el.querySelectorAll('tbody tr')][0].querySelector('button') as HTMLButtonElement;
    await act(() => restore().click());
    await act(() => restore().click());
    await settle(m.el, "The sync folder couldn't be reached (");
    expect(m.el.textContent).toContain("what was added on this computer since the last sync isn't sent to your other computers first");
    expect(restored).toEqual([]);
    await act(() => button(m.el, 'Restore anyway')!.click());
    await act(() => button(m.el, 'Replace everything with this copy?')!.click());
    await until(() => restored.length > 0, 'the restore', () => m.el.textContent);
    expect(restored).toEqual([newest]);
    // After the restart Today says which copy came back, until it is left.
    const words = `Restored the copy from ${shortTime(1736086400000)}. What you had before is kept as a backup.`;
    const { RestoredNotice } = await import('./RestoredNotice');
    const today = document.createElement('div');
    await act(() => render(<RestoredNotice />, today));
    expect(today.textContent).toBe(words);
    await act(() => render(<RestoredNotice />, today));
    expect(today.textContent).toBe(words);
    await act(() => render(null, today));
    await act(() => render(<RestoredNotice />, today));
    expect(today.textContent).toBe('');
  });

  it('a restore that fails leaves no word for after a restart', async () => {
    const m = await mount('backups', {
      restore_db: () => {
        throw new Error("Couldn't read the copy.");
      },
    });
    writeBackups(m.home, 1);
    await m.show('Restoring puts');
    const restore = () => m.el.querySelector('tbody tr button') as HTMLButtonElement;
    await act(() => restore().click());
    await act(() => restore().click());
    await settle(m.el, "Couldn't read the copy.");
    const { restoredSentenceNow } = await import('./restoreWords');
    expect(restoredSentenceNow()).toBeNull();
  });

  it('has Show in folder disabled without backups, and backs up now', async () => {
    const m = await mount('backups');
    await m.show();
    expect(button(m.el, 'Show in folder')?.disabled).toBe(true);
    expect(m.el.textContent).not.toContain('Your backups');
    await act(() => button(m.el, 'Back up now')!.click());
    await settle(m.el, 'Backed up.');
    expect(m.el.querySelectorAll('tbody tr')).toHaveLength(1);
    expect(m.el.textContent).toContain('Backed up.');
    expect(m.el.textContent).toMatch(/Last backup: .+\./);
  });

  it('says when the backup folder cannot be listed, instead of showing no backups', async () => {
    const m = await mount('backups', {
      backup_list: () => {
        throw new Error("Couldn't list the backups in /mnt/drive/Backups: Input/output error.");
      },
    });
    await m.show("Couldn't list the backups");
    expect(m.el.textContent).toContain("Couldn't list the backups in /mnt/drive/Backups: Input/output error.");
    expect(m.el.textContent).not.toContain('Your backups');
  });
});

describe('SyncComputersPanel', () => {
  it('asks in an empty folder whether this is the first computer, takes the role on yes, and arms Turn off before it acts', async () => {
    const m = await mount('sync');
    await m.show();
    const input = m.el.querySelector('input[type=text]') as HTMLInputElement;
    await settle(m.el, () => input.value === '~/Dropbox/TOLVANDREKSA Sync');
    await act(() => button(m.el, 'Turn on sync')!.click());
    await settle(m.el, "This folder holds no other computer's files yet. Is this the first computer you sync with it?");
    expect(((await m.store.settings.loadSettings()) as Record<string, unknown>).syncEnabled).toBe(false);
    await act(() => button(m.el, 'Yes, this is the first')!.click());
    await settle(m.el, 'Studio (this computer)');
    expect(m.el.textContent).toContain('Syncing through ~/Dropbox/TOLVANDREKSA Sync.');
    await settle(m.el, () => !!m.el.textContent?.includes('Main computer'));
    expect(button(m.el, 'Make this the main computer')).toBeUndefined();
    expect(m.el.textContent).toContain('This is the main computer: it sends');
    // Alone in the folder: no one to hand the role to.
    expect(m.el.querySelector('select')).toBeNull();
    await act(() => button(m.el, 'Turn off sync here')!.click());
    await settle(m.el, () => !!button(m.el, 'Stop syncing this computer?'));
    expect(((await m.store.settings.loadSettings()) as Record<string, unknown>).syncEnabled).toBe(true);
    await act(() => button(m.el, 'Stop syncing this computer?')!.click());
    await settle(m.el, () => !!button(m.el, 'Turn on sync'));
    expect(((await m.store.settings.loadSettings()) as Record<string, unknown>).syncEnabled).toBe(false);
  });

  it('on the main computer, Turn off sync here hands the role to the computer picked, the most recently seen offered first', async () => {
    const m = await mount('sync');
    const root = join(m.home, 'Sync');
    const other = (id: string, name: string, seen: string, off?: string) => {
      mkdirSync(join(root, 'devices', id), { recursive: true });
      writeFileSync(join(root, 'devices', id, 'meta.json'), JSON.stringify({ id, name, seen, app: '1', snap: 0, key: `key-${id}`, ...(off ? { off } : {}) }));
    };
    other('laptopdevice', 'Laptop', new Date(Date.now() - 3_600_000).toISOString());
    other('officedevice', 'Office', new Date(Date.now() - 60_000).toISOString());
    // Seen last, as it turned sync off a moment ago: it would never pass again to take the role up.
    const left = new Date(Date.now() - 1_000).toISOString();
    other('dendevice', 'Den', left, left);
    const sync = await import('./sync');
    await sync.turnOnSync(root);
    await sync.makeMainComputer();
    await expect(sync.turnOffSync('dendevice')).rejects.toThrow('That computer has turned sync off; pick another one. Sync stays on.');
    expect((await m.store.settings.loadSettings()).syncEnabled).toBe(true);
    const { readFileSync } = await import('node:fs');
    expect(JSON.parse(readFileSync(join(root, 'main.json'), 'utf8')).id).not.toBe('dendevice');
    await m.show();
    await settle(m.el, () => !!m.el.querySelector('select option'));
    const select = m.el.querySelector('select') as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent?.split(' (')[0])).toEqual(['Office', 'Laptop']);
    await act(() => {
      select.value = 'laptopdevice';
      select.dispatchEvent(new Event('change'));
    });
    await act(() => button(m.el, 'Turn off sync here')!.click());
    await settle(m.el, () => !!button(m.el, 'Stop syncing this computer?'));
    await act(() => button(m.el, 'Stop syncing this computer?')!.click());
    // Waits for the state itself: the pass of turning off runs outside the page's updates.
    for (const end = Date.now() + 20_000; (await m.store.settings.loadSettings()).syncEnabled && Date.now() < end; ) {
      await new Promise((r) => setTimeout(r, 10));
    }
    await settle(m.el, () => !!button(m.el, 'Turn on sync'));
    expect(JSON.parse(readFileSync(join(root, 'main.json'), 'utf8'))).toMatchObject({ id: 'laptopdevice', name: 'Laptop', key: 'key-laptopdevice' });
  });

  it('leaves sync off and every setting as it was when the folder cannot be used', async () => {
    const m = await mount('sync');
    await m.show();
    const input = m.el.querySelector('input[type=text]') as HTMLInputElement;
    await act(() => {
      input.value = 'Dropbox/Sync';
      input.dispatchEvent(new Event('input'));
    });
    const before = (await m.store.settings.loadSettings()) as Record<string, unknown>;
    await act(() => button(m.el, 'Turn on sync')!.click());
    await settle(m.el, "The sync folder path isn't complete.");
    expect(m.el.textContent).toContain("The sync folder path isn't complete.");
    expect(button(m.el, 'Turn on sync')).toBeDefined();
    const after = (await m.store.settings.loadSettings()) as Record<string, unknown>;
    for (const key of ['syncEnabled', 'syncFolder', 'syncMain', 'syncError', 'syncLast']) expect(after[key]).toEqual(before[key]);
    expect(after.syncEnabled).toBe(false);
    expect(after.syncMain).toBe(true);
  });

  it('offers Make this the main computer on another computer and hides it afterwards', async () => {
    const m = await mount('sync');
    // Another computer is already in the folder and main.
    const root = join(m.home, 'Sync');
    mkdirSync(join(root, 'devices', 'otherdevice1'), { recursive: true });
    writeFileSync(join(root, 'devices', 'otherdevice1', 'meta.json'), JSON.stringify({ id: 'otherdevice1', name: 'Laptop', seen: '2025-01-01T00:00:00.000Z', app: '1', snap: 0 }));
    writeFileSync(join(root, 'main.json'), JSON.stringify({ id: 'otherdevice1', name: 'Laptop', at: '2025-01-01T00:00:00.000Z' }));
    await m.store.settings.saveSettings({ syncEnabled: true, syncFolder: root, syncMain: false });
    await m.show();
    await act(() => button(m.el, 'Sync now')!.click());
    await settle(m.el, synced(m.el));
    expect(m.el.textContent).toContain('This computer shows your data but leaves');
    await act(() => button(m.el, 'Make this the main computer')!.click());
    await settle(m.el, 'This is the main computer: it sends');
    expect(button(m.el, 'Make this the main computer')).toBeUndefined();
    expect(m.el.textContent).toContain('This is the main computer: it sends');
  });
});

describe('NoMainNotice', () => {
  const folderWith = (home: string) => {
    const folder = join(home, 'sync');
    const meta = (id: string, name: string, seen: string) => {
      mkdirSync(join(folder, 'devices', id), { recursive: true });
      writeFileSync(join(folder, 'devices', id, 'meta.json'), JSON.stringify({ id, name, seen, app: '1.0.0', snap: 0, joined: seen, key: `key-${id}` }));
    };
    return { folder, meta };
  };

  it('names the main computer that has not synced for over a day, and its button makes this one main', async () => {
    const m = await mount('noMain');
    const sync = await import('./sync');
    const { folder, meta } = folderWith(m.home);
    meta('officeDevice', 'Office', '2025-03-04T17:05:00.000Z');
    writeFileSync(join(folder, 'main.json'), JSON.stringify({ id: 'officeDevice', name: 'Office', at: '2025-03-01T00:00:00.000Z' }));
    await sync.turnOnSync(folder);
    await m.show();
    await act(async () => {
      await sync.runSync();
    });
    await settle(m.el, "Office, the main computer, hasn't synced since March 4, 2025. Timed e-mails, inbox checks and payments wait until a computer is main.");
    await act(async () => button(m.el, 'Make this the main computer')!.click());
    await settle(m.el, () => !m.el.textContent?.includes("hasn't synced since"));
    expect(await sync.isMainComputer()).toBe(true);
  });

  it('tells of a computer that joined the folder, and Remove it here ignores its files from then on', async () => {
    const m = await mount('noMain');
    const sync = await import('./sync');
    const { folder, meta } = folderWith(m.home);
    await sync.turnOnSync(folder, { first: true });
    await m.show();
    meta('plantedDev01', 'Unknown PC', '2025-06-02T10:00:00.000Z');
    mkdirSync(join(folder, 'devices', 'plantedDev01'), { recursive: true });
    writeFileSync(
      join(folder, 'devices', 'plantedDev01', 'snapshot.json'),
      JSON.stringify({ v: 1, dev: 'plantedDev01', n: 1, entries: [{ t: 'settings', pk: 'businessName', ts: '2999-01-01T00:00:00.000Z', dev: 'plantedDev01', row: { key: 'businessName', value: '"Planted"' } }] }),
    );
    await act(async () => {
      await sync.runSync();
    });
    await settle(m.el, 'A computer named Unknown PC joined sync on June 2, 2025.');
    // Its rows are applied as any computer's.
    expect((await m.store.settings.loadSettings()).businessName).toBe('Planted');
    await act(async () => button(m.el, 'Remove it here')!.click());
    await settle(m.el, () => !m.el.textContent?.includes('Unknown PC'));
    // Its later files change nothing here.
    writeFileSync(
      join(folder, 'devices', 'plantedDev01', 'seg-00000002.json'),
      JSON.stringify({ v: 1, dev: 'plantedDev01', n: 2, entries: [{ t: 'settings', pk: 'taxRate', ts: '2999-01-01T00:00:00.000Z', dev: 'plantedDev01', row: { key: 'taxRate', value: '99' } }] }),
    );
    await sync.runSync();
    expect((await m.store.settings.loadSettings()).taxRate).toBe(0);
    expect((await sync.listSyncComputers()).map((c) => c.name)).toContain('Studio');
  });
});
