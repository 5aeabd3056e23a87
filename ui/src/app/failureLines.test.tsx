// @vitest-environment happy-dom
// A first-run action that fails keeps its sentence in its panel, beside its button, after the toast has gone,
// until the next try.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buttonNamed, mountShell, type Mounted } from '../testing/mount';
import type { SettingsPatch } from '../store/settings';

vi.setConfig({ testTimeout: 30000 });

let m: Mounted | null = null;
afterEach(() => {
  m?.dispose();
  m = null;
});

const MAILBOX: SettingsPatch = { smtpHost: 'smtp.lumen.test', smtpUsername: 'me', fromEmail: 'me@lumen.test', imapHost: 'imap.lumen.test' };
const refuse = (words: string) => () => {
  throw new Error(words);
};

// [the panel, its button, the settings it starts from, the refusing command, what the command said]
const CASES: [string, string, SettingsPatch, string, string][] = [
  ['sending', 'Send test email to myself', MAILBOX, 'smtp_send', 'Login failed: 535 Authentication failed'],
  ['sending', 'Test connection', MAILBOX, 'smtp_test', 'Login failed: 535 Authentication failed'],
  ['inbox', 'Test connection', MAILBOX, 'imap_test', 'Login failed: AUTHENTICATIONFAILED'],
  ['domain', 'Check my domain', MAILBOX, 'plugin:http|fetch', 'The DNS lookup timed out'],
];

describe('a failed first-run action', () => {
  it.each(CASES)('%s: "%s" keeps its failure in the panel after the toast', async (id, label, settings, command, words) => {
    m = await mountShell({ commands: { [command]: refuse(words) } });
    await m.settings.saveSettings(settings);
    const { SETTINGS_SECTIONS } = await import('./setup/sections');
    const Panel = SETTINGS_SECTIONS.find((s) => s.id === id)!.panel;
    await m.show(<Panel />);
    await m.waitFor(() => !!buttonNamed(m!.root, label), `the button "${label}"`);
    await m.click(buttonNamed(m.root, label));
    const line = () => m!.root.querySelector('.failure-line');
    await m.waitFor(() => !!line(), `the failure line, with the page saying: ${m.text()}`);
    expect(line()!.textContent).toContain(words);
    // The toast goes (a click takes it away, as its time would); the line stays.
    expect(m.root.querySelector('.toast')?.textContent).toContain(words);
    await m.click(m.root.querySelector('.toast'));
    await m.waitFor(() => !m!.root.querySelector('.toast'), 'the toast to go');
    expect(line()?.textContent).toContain(words);
    // The next try starts without the old sentence.
    m.fake.calls.length = 0;
    await m.click(buttonNamed(m.root, label));
    await m.waitFor(() => m!.callsOf(command).length > 0, 'the second try to reach the command');
    await m.waitFor(() => !!line(), 'the failure line of the second try');
  });
});
