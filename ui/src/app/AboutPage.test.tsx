// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { setIpcBridge } from '../shell/ipc';

// A stand-in for the updater: each test scripts what the check finds and how the install goes.
const updater = vi.hoisted(() => ({
  check: null as null | (() => Promise<{ version: string; notes: string } | null>),
  install: null as null | ((onProgress?: (pct: number | null) => void) => Promise<void>),
}));
vi.mock('../shell/updates', () => ({
  checkForUpdate: () => updater.check!(),
  installUpdate: (cb?: (pct: number | null) => void) => updater.install!(cb),
}));

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let root: HTMLElement;
let opened: unknown[];
beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
  opened = [];
});
afterEach(() => {
  render(null, root);
  root.remove();
  setIpcBridge(null);
});

async function openAbout({ version = '1.0.0' as string | null, agent }: { version?: string | null; agent?: string } = {}) {
  vi.resetModules();
  const ua = agent ? vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent) : null;
  const ipc = await import('../shell/ipc');
  ipc.setIpcBridge({
    invoke: async (cmd, args) => {
      if (cmd === 'plugin:app|version') {
        if (version === null) throw 'no version';
        return version;
      }
      if (cmd === 'plugin:opener|open_url') return void opened.push(args);
      throw `Command ${cmd} not found`;
    },
    listen: async () => () => {},
  });
  const { AboutPage } = await import('./AboutPage');
  ua?.mockRestore();
  const go = vi.fn();
  await act(async () => render(<AboutPage go={go} />, root));
  await settle();
  return { go };
}

const settle = () => act(() => new Promise<void>((r) => setTimeout(r, 0)));
const line = () => root.querySelector('.update-line')!;
const lineText = () => line().textContent;
const button = (label: string) => [...root.querySelectorAll('button')].find((b) => b.textContent === label) as HTMLButtonElement | undefined;
const click = async (b: HTMLElement | undefined) => {
  await act(async () => b!.click());
  await settle();
};

describe('the About page', () => {
  it('shows the full version, or 1.0.0 when it cannot be read', async () => {
    await openAbout({ version: '1.2.0' });
    expect(root.querySelector('.about-hero p.muted')!.textContent).toBe('Version 1.2.0 · US only');
    expect(root.querySelector('.about-wordmark')!.getAttribute('alt')).toBe('TOLVANDREKSA');
    expect(root.querySelector('.about-mark')!.getAttribute('alt')).toBe('');
    render(null, root);
    await openAbout({ version: null });
    expect(root.querySelector('.about-hero p.muted')!.textContent).toBe('Version 1.0.0 · US only');
  });

  it('no update: Checking… while it asks, then the latest-version line', async () => {
    await openAbout();
    expect(lineText()).toBe('Check for updates');
    const answer = deferred<null>();
    updater.check = () => answer.promise;
    await click(button('Check for updates'));
    expect(button('Checking…')!.disabled).toBe(true);
    expect(button('Checking…')!.className).toBe('btn sm');
    await act(async () => answer.resolve(null));
    await settle();
    expect(lineText()).toBe("You're on the latest version (1.0.0). Check for updates");
    expect(button('Check for updates')!.disabled).toBe(false);
  });

  it('a failed check says it could not check, with the reason, and offers the check again', async () => {
    await openAbout();
    updater.check = async () => {
      throw new Error('Could not resolve host: updates.tolvandreksa.com');
    };
    await click(button('Check for updates'));
    expect(lineText()).toBe("Couldn't check for updates: Could not resolve host: updates.tolvandreksa.com. Check for updates");
    expect(lineText()).not.toContain('latest version');
    updater.check = async () => null;
    await click(button('Check for updates'));
    expect(lineText()).toBe("You're on the latest version (1.0.0). Check for updates");
  });

  it('an update: ready, downloading with and without a figure, back to ready when the install fails', async () => {
    await openAbout();
    updater.check = async () => ({ version: '1.1.0', notes: '' });
    await click(button('Check for updates'));
    expect(lineText()).toBe('Version 1.1.0 is ready. Update and restart');
    expect(button('Update and restart')!.className).toBe('btn sm primary');
    expect(button('Check for updates')).toBeUndefined();

    const done = deferred<void>();
    let report!: (pct: number | null) => void;
    updater.install = (cb) => {
      report = cb!;
      return done.promise;
    };
    await click(button('Update and restart'));
    expect(lineText()).toBe('Downloading… Check for updates');
    expect(button('Check for updates')!.disabled).toBe(true);
    await act(async () => report(42));
    expect(lineText()).toBe('Downloading 42% Check for updates');
    await act(async () => report(null));
    expect(lineText()).toBe('Downloading… Check for updates');
    await act(async () => done.reject(new Error('signature mismatch')));
    await settle();
    expect(lineText()).toBe('Version 1.1.0 is ready. Update and restart');
    expect(root.querySelector('.toast')).toBeNull();
  });

  it('the tour: four headings with their cards and bullet counts', async () => {
    await openAbout();
    const tour = [...root.querySelectorAll('.about-h')].map((h) => [
      h.textContent,
      [...h.nextElementSibling!.querySelectorAll('.card')].map((c) => `${c.querySelector('h3')!.textContent} ${c.querySelectorAll('.about-list li').length}`),
    ]);
    expect(tour).toEqual([
      ['Finding work', ['Find leads 6', 'Events 8', 'Signals 4', 'Leads 5', 'Each lead 4', 'Today 3']],
      ['Pitching', ['Audits 7', 'Pitches 13', 'Approval queue 4', 'Your voice 8', 'Photo Snapshot 4', 'When they answer 10', 'Sending 4', 'Keeping track 9']],
      [
        'Once they book',
        [
          'Clients and projects 5', 'Booking requests from your website 6', 'Proposals and contracts 6', 'Pricing 3', 'Invoices and payments 4',
          'Scheduling 7', 'Galleries 9', 'Theme 6', 'Client emails 6',
        ],
      ],
      ['Under the hood', ['Getting set up 4', 'Your data 8', 'Where the data comes from 16']],
    ]);
    expect(root.textContent).toContain(
      'Map data © OpenStreetMap contributors, under the ODbL, searched through Overpass, with addresses from Nominatim. Google Places when you turn it on.',
    );
    expect(root.textContent).toContain(
      "Outreach rules built in follow CAN-SPAM: every email carries your postal address and a way to opt out. That's guidance, not legal advice.",
    );
  });

  it('names the computer and its key store', async () => {
    await openAbout({ agent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)' });
    expect(root.textContent).toContain('Everything lives in a database on this PC.');
    expect(root.textContent).toContain('API keys and passwords stay in your Credential Manager.');
    render(null, root);
    await openAbout();
    expect(root.textContent).toContain('Everything lives in a database on this computer.');
    expect(root.textContent).toContain('API keys and passwords stay in your keyring.');
    render(null, root);
    await openAbout({ agent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5)' });
    expect(root.textContent).toContain('Everything lives in a database on this Mac.');
    expect(root.textContent).toContain('API keys and passwords stay in your macOS Keychain.');
  });

  it('outside links open in the browser; the page buttons go to the guide and Settings', async () => {
    const { go } = await openAbout();
    const osm = [...root.querySelectorAll('a')].find((a) => a.textContent === 'OpenStreetMap contributors')!;
    const ev = new MouseEvent('click', { bubbles: true, cancelable: true });
    await act(async () => {
      osm.dispatchEvent(ev);
    });
    expect(ev.defaultPrevented).toBe(true);
    await click(button('Support'));
    const policy = [...root.querySelectorAll('a')].filter((a) => ['Privacy', 'Terms', 'Refunds'].includes(a.textContent!));
    expect(policy.map((a) => a.parentElement!.textContent)).toEqual(['Privacy · Terms · Refunds', 'Privacy · Terms · Refunds', 'Privacy · Terms · Refunds']);
    await act(async () => policy[2].click());
    const urls = opened.map((a) => (a as { url: string }).url);
    expect(urls[0]).toMatch(/^https:\/\/www\.openstreetmap\.org\//);
    expect(urls[1]).toMatch(/^https:\/\/.+\/support\/$/);
    expect(urls[2]).toMatch(/^https:\/\/.+\/refunds\/$/);

    await click(button('Run setup again'));
    await click(button('Settings'));
    expect(go.mock.calls).toEqual([[{ page: 'setup' }], [{ page: 'settings' }]]);
  });
});
