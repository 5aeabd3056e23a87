// @vitest-environment happy-dom
// The Hosting panel tells the user what their host lacks for client pages and briefs (it hands a log to
// anyone, or doesn't take clients' posts), and what to ask for.
import { describe, expect, it } from 'vitest';
import { mountWithToasts, until } from '../testing/panel';
import type { SettingsPatch } from '../store/settings';
import { snapshotFixture } from './testing/snapshotFixture';
import { STUDIO_LOG_PUBLIC } from './studio';
import { BRIEFS_HELD } from './tracker';

const INBOX = 'https://example.com/clients/_studio/c.php';
const BRIEF_INBOX = 'https://example.com/photo-review/_tolvandreksa/a.php';
const NOTICES = [STUDIO_LOG_PUBLIC, BRIEFS_HELD, 'Ask your host to run PHP files', 'Ask your host to let PHP write files'];

describe('the Hosting panel', () => {
  it.each<[string, SettingsPatch, string[]]>([
    ['serves the client log', { studioLogPublic: true }, [STUDIO_LOG_PUBLIC]],
    ["serves the Snapshot folder's logs", { trackerLogPublic: true }, [BRIEFS_HELD]],
    ["doesn't run PHP", { studioHostLacks: 'php' }, ['Ask your host to run PHP files in the _studio folder', INBOX]],
    ["can't write the client log", { studioHostLacks: 'write' }, ['Ask your host to let PHP write files in the _studio folder', INBOX]],
    ["doesn't run PHP in the Snapshot folder", { trackerHostLacks: 'php' }, ["Briefs aren't published", 'Ask your host to run PHP files in the _tolvandreksa folder', BRIEF_INBOX]],
    ["can't write the answers log", { trackerHostLacks: 'write' }, ["Briefs aren't published", 'Ask your host to let PHP write files in the _tolvandreksa folder', BRIEF_INBOX]],
    ['takes posts and keeps its logs private', { studioLogPublic: false, trackerLogPublic: false, studioHostLacks: '', trackerHostLacks: '' }, []],
  ])('when the host %s', async (_, settings, shown) => {
    const f = await snapshotFixture({ settings });
    const { HostingPanel } = await import('./HostingPanel');
    const panel = await mountWithToasts(<HostingPanel />);
    try {
      const el = panel.el;
      await until(() => Boolean(el.querySelector('select')), 'the panel');
      await until(() => shown.every((t) => el.textContent!.includes(t)), `the notice with ${shown.join(' and ')}`);
      expect(NOTICES.filter((t) => el.textContent!.includes(t) && !shown.some((s) => s.includes(t) || t.includes(s)))).toEqual([]);
    } finally {
      panel.unmount();
      f.fx.dispose();
    }
  });

  // How to turn access on helps until the host has worked: a login or a page here, or its files up.
  const ANOTHER_HOST = "Look in your host's control panel for SSH or SFTP access and turn it on.";
  it.each<[string, SettingsPatch, boolean]>([
    ['nothing has reached the host yet', { hostProvider: 'other', trackerVersion: 0, studioPhpVersion: 0 }, true],
    ['the Snapshot files are up', { hostProvider: 'other', trackerVersion: 3 }, false],
    ['the client pages\' files are up', { hostProvider: 'other', studioPhpVersion: 2 }, false],
  ])('the how-to for turning access on, when %s', async (_, settings, shown) => {
    const f = await snapshotFixture({ settings });
    const { HostingPanel } = await import('./HostingPanel');
    const panel = await mountWithToasts(<HostingPanel />);
    try {
      await until(() => Boolean(panel.el.querySelector('select')), 'the panel');
      expect(panel.el.textContent!.includes(ANOTHER_HOST)).toBe(shown);
    } finally {
      panel.unmount();
      f.fx.dispose();
    }
  });
});
