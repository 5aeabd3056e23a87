// @vitest-environment happy-dom
// Settings → Inbox (against the real Dovecot through the command runner), Digest and schedules, Newsletter.
import { explainFailure } from '../kit/failures';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountShell, type Mounted } from '../testing/mount';
import { createHttpFake, createRunnerBridge, createSecretsFake, realServers, WAIT_MS, type RunnerBridge } from '../testing';
import type { SettingsPatch } from '../store/settings';
import type { CommandHandler } from '../store/testing/sqlFake';
import { showPanel } from './testing/panels';
import { commandsOn } from '../shell/commands';

vi.setConfig({ testTimeout: 60000 });

let m: Mounted | null = null;
let runner: RunnerBridge | null = null;
afterEach(() => {
  vi.useRealTimers();
  m?.dispose();
  m = null;
  runner?.dispose();
  runner = null;
});

type PanelName = 'InboxPanel' | 'DigestAndSchedulesPanel' | 'NewsletterPanel';

async function mount(panel: PanelName, settings: SettingsPatch = {}, commands: Record<string, CommandHandler> = {}, native = false) {
  const http = createHttpFake();
  const secrets = createSecretsFake({ emailoctopus_api_key: 'eo-key-1234' });
  const servers = native ? await realServers() : null;
  m = await mountShell({
    commands: { ...http.commands, ...secrets.commands, ...commands },
    wrap: (b) => (servers ? (runner = createRunnerBridge({ trust: servers.ca, commands: ['imap_test', 'imap_fetch'], fallback: b })) : b),
  });
  const shown = await showPanel(m, (await import('./panels'))[panel], settings);
  const el = shown.el;
  const tick = (text: string) =>
    m!.act(() => {
      const box = [...el.querySelectorAll('label.check')].find((l) => l.textContent?.includes(text))!.querySelector('input')!;
      box.click();
    });
  const stored = () => m!.settings.loadSettings();
  return { ...shown, http, tick, stored, servers };
}

describe('Inbox panel', () => {
  it('Test connection saves the edits first, reaches Dovecot and completes the step; Check now saves too', async () => {
    const { imap } = await realServers();
    const setter = createRunnerBridge({ commands: ['secret_set'] });
    await commandsOn(setter).secretSet({ key: 'imap_password', value: imap.password });
    setter.dispose();
    const p = await mount('InboxPanel', { imapHost: 'imap.elsewhere.test', imapPort: 143, smtpUsername: 'sender' }, {}, true);
    expect(p.field<HTMLInputElement>('Username')!.placeholder).toBe('sender');
    await p.change('IMAP server', imap.host, 'input');
    await p.change('Port', String(imap.port), 'input');
    await p.change('Username', imap.user, 'input');
    await p.click('Test connection');
    await p.m.waitFor(() => /^Connected\. Your inbox has \d+ messages?\.$/.test(p.toast()), 'the answer');
    const s = await p.stored();
    expect([s.imapHost, s.imapPort, s.imapUsername, s.setupDone?.inbox]).toEqual([imap.host, imap.port, imap.user, true]);

    await p.change('Backup check', '30');
    await p.click('Check now');
    await p.m.waitFor(() => p.toast() === "Nothing sent yet, so there's nothing to listen for.", 'the skipped check');
    expect((await p.stored()).inboxCheckMinutes).toBe(30);
  });

  it('a failed test leaves the step open; a port outside 1 to 65535 saves nothing', async () => {
    const p = await mount('InboxPanel', { imapHost: 'imap.studio.test', imapUsername: 'ana' }, { imap_test: () => { throw 'Login failed. Check the username and password.'; } });
    await p.click('Test connection');
    await p.m.waitFor(() => p.toast() === explainFailure('imap', 'Login failed. Check the username and password.'), 'the error');
    expect(p.toast()).toMatch(/^The inbox server refused the username or password\. .* The server said: Login failed\. Check the username and password\.$/);
    expect((await p.stored()).setupDone?.inbox).toBeFalsy();
    await p.change('Port', '70000', 'input');
    await p.save();
    await p.m.waitFor(() => p.toast() === 'The port must be a number from 1 to 65535.', 'the refusal');
    expect((await p.stored()).imapPort).toBe(993);
  });

  it('the inbox password field shows only when ticked', async () => {
    const p = await mount('InboxPanel');
    expect(p.field('Inbox password')).toBeFalsy();
    await p.tick('This inbox uses a different password from sending');
    expect(p.field('Inbox password')).toBeTruthy();
  });

  it('"Never, just live and Check now" stops the timed check after its first run', async () => {
    let fetched = 0;
    const p = await mount('InboxPanel', { imapHost: 'imap.studio.test', imapUsername: 'ana' });
    await p.change('Backup check', '0');
    await p.save();
    await p.m.waitFor(() => p.toast() === 'Saved.', 'the save');
    const s = await p.stored();
    expect(s.inboxCheckMinutes).toBe(0);
    const { armInboxCycle } = await import('../app/timers');
    vi.useFakeTimers();
    const stop = armInboxCycle({ announce: () => {}, toast: () => {}, recountReplies: () => void fetched++ }, s);
    await vi.advanceTimersByTimeAsync(4000);
    await vi.waitFor(() => expect(fetched).toBe(1), { timeout: WAIT_MS });
    await vi.advanceTimersByTimeAsync(3 * 3600_000);
    stop();
    expect(fetched).toBe(1);
  });
});

describe('Digest and schedules panel', () => {
  const nextRun = async (p: Awaited<ReturnType<typeof mount>>) => {
    const { db } = await import('../store');
    const [row] = await (await db()).select<{ next_run_at: string }>("SELECT next_run_at FROM searches WHERE id = 's1'");
    return new Date(row.next_run_at);
  };
  const addSearch = async () => {
    const { db } = await import('../store');
    await (await db()).execute(
      "INSERT INTO searches (id, name, query, created_at, saved, schedule, next_run_at) VALUES ('s1', 'Cafes', '{}', $1, 1, 'daily', 'stale')",
      ['2026-12-01T00:00:00Z'],
    );
  };

  it('Save reschedules the searches to the new hour, and does so when only the digest changed', async () => {
    const p = await mount('DigestAndSchedulesPanel', { scheduleHour: 7 });
    await addSearch();
    await p.change('Run scheduled searches at', '9');
    await p.save();
    await p.m.waitFor(() => p.toast() === 'Saved.', 'the save');
    expect((await nextRun(p)).getHours()).toBe(9);
    expect((await p.stored()).scheduleHour).toBe(9);

    const { db } = await import('../store');
    await (await db()).execute("UPDATE searches SET next_run_at = 'stale' WHERE id = 's1'");
    await p.tick('Email me a summary each morning');
    await p.save();
    await vi.waitFor(async () => expect((await nextRun(p)).getHours()).toBe(9), { timeout: WAIT_MS });
    expect((await p.stored()).digestOn).toBe(true);
  });

  it('Send me one now saves first, sends with the digest off, and names the address', async () => {
    const sent: Record<string, unknown>[] = [];
    const p = await mount(
      'DigestAndSchedulesPanel',
      { smtpHost: 'smtp.studio.test', smtpUsername: 'ana', fromName: 'Ana', fromEmail: 'ana@studio.test', postalAddress: '12 Elm St' },
      { smtp_send: (a) => (sent.push(a.email as Record<string, unknown>), '250 OK') },
    );
    expect(p.field<HTMLInputElement>('Send to')!.placeholder).toBe('ana@studio.test');
    await p.change('Send to', 'me@home.test', 'input');
    await p.click('Send me one now');
    await p.m.waitFor(() => p.toast() === 'Sent a digest of the last 24 hours to me@home.test.', 'the toast');
    expect(sent.map((e) => [e.to, e.subject])).toEqual([['me@home.test', 'TOLVANDREKSA: a quiet day']]);
    expect((await p.stored()).digestTo).toBe('me@home.test');
  });

  it('Send me one now shows the sending sentence when sending is unfinished', async () => {
    const p = await mount('DigestAndSchedulesPanel');
    await p.click('Send me one now');
    await p.m.waitFor(() => p.toast() === 'Finish Settings → Sending.', 'the refusal');
  });
});

describe('Newsletter panel', () => {
  it('changing the service empties its list id and last sync, and shows its own label and tips', async () => {
    const p = await mount('NewsletterPanel', { newsletterListId: 'L1', newsletterLastSync: '2026-12-01T00:00:00.000Z' });
    expect(p.el.textContent).toContain('Last synced ');
    expect([...p.field<HTMLSelectElement>('Newsletter service', 'select')!.options].map((o) => o.textContent)).toEqual([
      'EmailOctopus (default)',
      'Mailchimp',
      'Kit',
      'MailerLite',
      'Flodesk',
    ]);
    await p.change('Newsletter service', 'kit');
    expect(p.field<HTMLInputElement>('Form ID (optional)')!.value).toBe('');
    expect(p.el.textContent).toContain('Create a v4 API key under Settings → Developer.');
    expect(p.el.textContent).toContain('Kit API key');
    expect(p.el.textContent).not.toContain('Last synced ');
    await p.save();
    await p.m.waitFor(() => p.toast() === 'Saved.', 'the save');
    const s = await p.stored();
    expect([s.newsletterProvider, s.newsletterListId, s.newsletterLastSync]).toEqual(['kit', '', '']);
  });

  it('Test connection and Sync now save first and say what they found', async () => {
    const p = await mount('NewsletterPanel');
    p.http.on('GET', 'https://api.emailoctopus.com/lists/L9', { body: { name: 'Studio notes' } });
    p.http.on('GET', /contacts/, { body: { data: [], paging: {} } });
    await p.click('Test connection');
    await p.m.waitFor(() => p.toast() === 'Add the List ID first.', 'the missing id');
    await p.change('List ID', 'L9', 'input');
    await p.change('Hosted form link', 'https://forms.example.test/j', 'input');
    await p.click('Test connection');
    await p.m.waitFor(() => p.el.querySelector('.newsletter-answer')?.textContent === 'Connected to "Studio notes".', 'the answer');
    await p.click('Sync now');
    await p.m.waitFor(() => p.el.querySelector('.newsletter-answer')?.textContent === 'Synced. No leads have joined yet.', 'the sync');
    const s = await p.stored();
    expect([s.newsletterListId, s.newsletterFormUrl]).toEqual(['L9', 'https://forms.example.test/j']);
    expect(s.newsletterLastSync).not.toBe('');
  });
});
