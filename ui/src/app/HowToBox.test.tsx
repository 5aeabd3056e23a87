// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { setIpcBridge } from '../shell/ipc';
import { HowToBox } from './HowToBox';
import { LinkedText } from '../shell/links';
import { HELP_TEXTS, howtoKey, rewriteHelp } from './setup/helpTexts';
import { platformWording } from '../kit/platform';
import { SETTINGS_SECTIONS } from './setup/sections';

const MAC_AGENT = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko)';

// What a module holds as a given computer's front end builds it at load.
async function loadedOn<T>(agent: string, load: () => Promise<T>): Promise<T> {
  vi.resetModules();
  const spy = vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent);
  try {
    return await load();
  } finally {
    spy.mockRestore();
  }
}
const helpOn = (agent: string) => loadedOn(agent, async () => (await import('./setup/helpTexts')).HELP_TEXTS);

let root: HTMLElement;
beforeEach(() => {
  localStorage.clear();
  root = document.createElement('div');
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  setIpcBridge(null);
});

describe('the help table', () => {
  it('has one topic per settings panel but Sync computers, with the listed shape', () => {
    const shape: Record<string, [number, boolean, number]> = {
      claude: [8, true, 5], home: [4, true, 1], sending: [8, true, 3], domain: [5, true, 3], inbox: [5, true, 2],
      voice: [10, true, 1], targets: [7, true, 0], hosting: [8, true, 5], integrations: [7, true, 0], automation: [5, true, 1],
      backups: [3, true, 1], notifications: [3, true, 1], theme: [5, true, 2], scoring: [4, false, 0], design: [4, false, 0],
      newsletter: [7, true, 2], dnc: [2, false, 0], business: [6, true, 2], webform: [6, true, 1], services: [5, true, 0],
      pricing: [6, false, 0], contracts: [4, false, 1], scheduling: [9, true, 2], galleries: [5, false, 0], clientemails: [3, false, 0],
    };
    expect(Object.keys(HELP_TEXTS).sort()).toEqual(SETTINGS_SECTIONS.map((s) => s.id).filter((id) => id !== 'sync').sort());
    for (const [id, [steps, done, trouble]] of Object.entries(shape)) {
      const t = HELP_TEXTS[id];
      expect([t.steps.length, t.done !== undefined, t.trouble?.length ?? 0], id).toEqual([steps, done, trouble]);
    }
  });

  it('rewords the Mac texts in order, case-sensitively, for Windows and for Linux', () => {
    const cases: [string, string, string][] = [
      ["It goes into your Mac's Keychain.", "It goes into your PC's Credential Manager.", 'It goes into your keyring.'],
      ['macOS asks once for permission; allow it.', 'Windows asks once for permission; allow it.', 'If your desktop asks for permission, allow it.'],
      ['They stay in the Keychain.', 'They stay in the Credential Manager.', 'They stay in your keyring.'],
      ['Open System Settings → Notifications.', 'Open Settings → System → Notifications.', "Open your desktop's notification settings."],
      ['Turn on Send Mac notifications', 'Turn on Send notifications', 'Turn on Send desktop notifications'],
      [
        "When the Mac sleeps; this Mac's disk; iMac; Macintosh; mac",
        "When the PC sleeps; this PC's disk; iMac; Macintosh; mac",
        "When the computer sleeps; this computer's disk; iMac; Macintosh; mac",
      ],
    ];
    for (const [mac, pc, linux] of cases) {
      expect(platformWording(mac, 'windows')).toBe(pc);
      expect(platformWording(mac, 'linux')).toBe(linux);
      expect(platformWording(mac, 'mac')).toBe(mac);
    }
  });

  it('rewriteHelp rewrites objects in place and maps arrays', () => {
    const topic = { why: 'On a Mac', steps: [{ t: 'macOS' }], n: 3 };
    const same = rewriteHelp(topic, 'windows');
    expect(same).toBe(topic);
    expect(topic).toEqual({ why: 'On a PC', steps: [{ t: 'Windows' }], n: 3 });
  });

  it('reads for the computer it runs on', async () => {
    const pc = await helpOn('Mozilla/5.0 (Windows NT 10.0; Win64; x64)');
    expect(pc.claude.steps[4]).toEqual({ t: 'Paste it here and click Save', d: "It goes into your PC's Credential Manager, not the app's database." });
    expect(pc.notifications.steps[0].t).toBe('Turn on Send notifications');
    expect(pc.notifications.steps[0].d).toMatch(/^Windows asks once/);
    expect(JSON.stringify(pc)).not.toMatch(/\bMac\b|macOS|Keychain/);

    const linux = await helpOn('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)');
    expect(linux.claude.steps[4].d).toBe("It goes into your keyring, not the app's database.");
    expect(linux.notifications.steps[0].t).toBe('Turn on Send desktop notifications');
    expect(linux.notifications.trouble).toEqual([
      "Nothing shows: notifications are off for TOLVANDREKSA in your desktop's notification settings. Turn them on there.",
    ]);
    expect(JSON.stringify(linux)).not.toMatch(/\bMac\b|macOS|Keychain|\bPC\b|Windows|Credential Manager/);

    // Apple Calendar and iCloud Drive are not offered off the Mac: the how-to names what is.
    for (const other of [pc, linux]) {
      expect(other.scheduling.steps[0].d).toBe('Google Calendar is the one TOLVANDREKSA can read here.');
      expect(JSON.stringify(other)).not.toMatch(/Apple|iCloud Drive/);
    }
    expect(linux.backups.steps[0].t).toBe('Choose a folder in Dropbox (or Nextcloud)');

    const mac = await helpOn(MAC_AGENT);
    expect(mac.scheduling.steps[0].d).toBe('Apple uses the Calendar app on this Mac.');
    expect(mac.claude.steps[4].d).toBe("It goes into your Mac's Keychain, not the app's database.");
    expect(mac.notifications.steps[0].t).toBe('Turn on Send Mac notifications');
    expect(mac.notifications.steps[0].d).toMatch(/^macOS asks once/);
  });
});

it('the words of each platform name what its users have', async () => {
  const wordsOn = (agent: string) => loadedOn(agent, async () => (await import('../kit/platform')).WORDING);
  const cases: [string, string, RegExp][] = [
    [MAC_AGENT, 'Reply in Mail', /iCloud Drive/],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Reply in your mail app', /OneDrive/],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'Reply in your mail app', /Nextcloud/],
  ];
  for (const [agent, reply, cloud] of cases) {
    const words = await wordsOn(agent);
    expect(words.replyInMail).toBe(reply);
    expect(words.cloudFolders).toMatch(cloud);
  }
  expect((await wordsOn('Mozilla/5.0 (X11; Linux x86_64)')).cloudFolders).not.toMatch(/iCloud/);
});

describe('HowToBox', () => {
  const box = () => root.querySelector('details.howto') as HTMLDetailsElement | null;
  const toggle = async (open: boolean) => {
    await act(async () => {
      box()!.open = open;
      box()!.dispatchEvent(new Event('toggle'));
    });
  };

  it('opens by default in the guide and is closed by default in Settings, with the step count while closed', async () => {
    await act(async () => render(<HowToBox id="claude" />, root));
    expect(box()!.open).toBe(true);
    expect(box()!.querySelector('summary')!.textContent).toBe('How to set this up');
    await act(async () => render(<HowToBox key="s" id="claude" where="settings" />, root));
    expect(box()!.open).toBe(false);
    expect(box()!.querySelector('summary')!.textContent).toBe('How to set this up · 8 steps');
  });

  it('remembers its open state per place and topic', async () => {
    await act(async () => render(<HowToBox key="1" id="sending" />, root));
    await toggle(false);
    expect(localStorage.getItem('howto-setup-sending')).toBe('0');
    expect(box()!.querySelector('summary')!.textContent).toBe('How to set this up · 8 steps');
    await act(async () => render(<HowToBox key="2" id="sending" />, root));
    expect(box()!.open).toBe(false);
    // The same topic in Settings keeps its own state; opening it there leaves the guide's alone.
    await act(async () => render(<HowToBox key="3" id="sending" where="settings" />, root));
    expect(box()!.open).toBe(false);
    await toggle(true);
    expect(localStorage.getItem(howtoKey('sending', 'settings'))).toBe('1');
    expect(localStorage.getItem('howto-setup-sending')).toBe('0');
    // Any stored value but "1" reads as closed.
    localStorage.setItem('howto-setup-home', 'yes');
    await act(async () => render(<HowToBox key="4" id="home" />, root));
    expect(box()!.open).toBe(false);
  });

  it('falls back to the defaults when local storage fails', async () => {
    const get = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const set = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    try {
      await act(async () => render(<HowToBox id="home" />, root));
      expect(box()!.open).toBe(true);
      await toggle(false);
      expect(box()!.open).toBe(false);
    } finally {
      get.mockRestore();
      set.mockRestore();
    }
  });

  it('renders steps with their separators, the done line and the trouble list', async () => {
    await act(async () => render(<HowToBox id="services" />, root));
    const items = [...root.querySelectorAll('.howto-steps li')].map((li) => li.textContent);
    expect(items[0]).toBe('Make two or three packages. Three tiers with a clear middle option work best.');
    expect(items[1]).toBe('Not sure what to charge? Help me price this works from your pricing profile and local rates.');
    expect(items[4]).toBe('Click Save');
    expect(root.querySelector('.howto-why')!.textContent).toBe(HELP_TEXTS.services.why);
    expect(root.textContent).toContain("You're set when: Your packages appear when you start a proposal.");
    expect(root.querySelector('.howto-trouble')).toBeNull();

    await act(async () => render(<HowToBox key="d" id="domain" />, root));
    expect(root.querySelectorAll('.howto-trouble li')).toHaveLength(3);
    expect(root.textContent).toContain('If something goes wrong');
  });

  it('renders nothing for a topic it does not know', async () => {
    await act(async () => render(<HowToBox id="sync" where="settings" />, root));
    expect(root.innerHTML).toBe('');
  });
});

describe('LinkedText', () => {
  it('makes http and https links live, keeps everything else plain, and opens links outside the web view', async () => {
    const opened: unknown[] = [];
    setIpcBridge({
      invoke: async (cmd, args) => {
        if (cmd === 'plugin:opener|open_url') opened.push(args);
      },
      listen: async () => () => {},
    });
    const text = 'See [the console](https://console.example.com/keys) or [docs](http://docs.example.com), not [this](ftp://x.example) or [that](https://a b).';
    await act(async () => render(<p><LinkedText text={text} /></p>, root));
    const links = [...root.querySelectorAll('a')];
    expect(links.map((a) => [a.textContent, a.getAttribute('href')])).toEqual([
      ['the console', 'https://console.example.com/keys'],
      ['docs', 'http://docs.example.com'],
    ]);
    expect(root.textContent).toBe('See the console or docs, not [this](ftp://x.example) or [that](https://a b).');
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    await act(async () => {
      links[0].dispatchEvent(click);
    });
    expect(click.defaultPrevented).toBe(true);
    expect(opened).toEqual([{ url: 'https://console.example.com/keys' }]);
  });
});
