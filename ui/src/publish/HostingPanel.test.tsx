// @vitest-environment happy-dom
// The Hosting panel tells the user when their host hands the client log to anyone, and what to ask for.
import { describe, expect, it } from 'vitest';
import { mountWithToasts, until } from '../testing/panel';
import { snapshotFixture } from './testing/snapshotFixture';
import { STUDIO_LOG_PUBLIC } from './studio';

describe('the Hosting panel', () => {
  it.each([
    ['serves the Snapshot folder\'s logs', true],
    ['keeps them private', false],
  ])('when the host %s', async (_, open) => {
    const f = await snapshotFixture({ settings: { trackerLogPublic: open } });
    const { HostingPanel } = await import('./HostingPanel');
    const { BRIEFS_HELD } = await import('./tracker');
    const panel = await mountWithToasts(<HostingPanel />);
    try {
      await until(() => Boolean(panel.el.querySelector('select')), 'the panel');
      await until(() => panel.el.textContent!.includes(BRIEFS_HELD) === open, 'the Snapshot log notice');
    } finally {
      panel.unmount();
      f.fx.dispose();
    }
  });

  // What the host lacked for clients' posts at the last set-up, and what to ask the host for.
  it.each([
    ['php', 'Ask your host to run PHP files in the _studio folder'],
    ['write', 'Ask your host to let PHP write files in the _studio folder'],
    ['', null],
  ])('when the host lacks "%s"', async (lack, ask) => {
    const f = await snapshotFixture({ settings: { studioHostLacks: lack } });
    const { HostingPanel } = await import('./HostingPanel');
    const panel = await mountWithToasts(<HostingPanel />);
    try {
      const el = panel.el;
      await until(() => Boolean(el.querySelector('select')), 'the panel');
      if (ask) await until(() => el.textContent!.includes(ask), 'the notice of what the host lacks');
      else expect(el.textContent!).not.toMatch(/Ask your host to (run|let) PHP/);
      if (ask) expect(el.textContent!).toContain(`${'https://example.com/clients'}/_studio/c.php`);
    } finally {
      panel.unmount();
      f.fx.dispose();
    }
  });

  it.each([
    ['serves the client log', true],
    ['keeps it private', false],
  ])('when the host %s', async (_, open) => {
    const f = await snapshotFixture({ settings: { studioLogPublic: open } });
    const { HostingPanel } = await import('./HostingPanel');
    const panel = await mountWithToasts(<HostingPanel />);
    try {
      const el = panel.el;
      await until(() => Boolean(el.querySelector('select')), 'the panel');
      await until(() => el.textContent!.includes(STUDIO_LOG_PUBLIC) === open, 'the client log notice');
      expect(el.textContent!.includes('Ask your host to block .log files')).toBe(open);
    } finally {
      panel.unmount();
      f.fx.dispose();
    }
  });
});
