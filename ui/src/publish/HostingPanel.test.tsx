// @vitest-environment happy-dom
// The Hosting panel tells the user when their host hands the client log to anyone, and what to ask for.
import { describe, expect, it } from 'vitest';
import { mountWithToasts, until } from '../testing/panel';
import { snapshotFixture } from './testing/snapshotFixture';
import { STUDIO_LOG_PUBLIC } from './studio';

describe('the Hosting panel', () => {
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
