// @vitest-environment happy-dom
// The Hosting panel tells the user when their host hands the client log to anyone, and what to ask for.
import { afterEach, describe, expect, it } from 'vitest';
import { mountWithToasts, until, type Mounted } from '../testing/panel';
import { snapshotFixture, type SnapshotFixture } from './testing/snapshotFixture';
import { STUDIO_LOG_PUBLIC } from './studio';

let f: SnapshotFixture | null = null;
let mounted: Mounted | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  f?.fx.dispose();
  f = null;
});

describe('the Hosting panel', () => {
  it.each([
    ['serves the client log', true],
    ['keeps it private', false],
  ])('when the host %s', async (_, open) => {
    f = await snapshotFixture({ settings: { studioLogPublic: open } });
    const { HostingPanel } = await import('./HostingPanel');
    mounted = await mountWithToasts(<HostingPanel />);
    const el = mounted.el;
    await until(() => Boolean(el.querySelector('select')), 'the panel');
    await until(() => el.textContent!.includes(STUDIO_LOG_PUBLIC) === open, 'the client log notice');
    expect(el.textContent!.includes('Ask your host to block .log files')).toBe(open);
  });
});
