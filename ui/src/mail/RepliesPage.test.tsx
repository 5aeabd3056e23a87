// @vitest-environment happy-dom
import { WORDING } from '../kit/platform';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buttonNamed, mountShell, type Mounted } from '../testing/mount';
import type { SettingsPatch } from '../store/settings';

vi.setConfig({ testTimeout: 30000 });

let m: Mounted | null = null;
afterEach(() => {
  m?.dispose();
  m = null;
});

const INBOX: SettingsPatch = { imapHost: 'imap.lumen.test', imapUsername: 'me@lumen.test', fromEmail: 'me@lumen.test', callUrl: 'https://cal.lumen.test/intro' };

async function mount(settings: SettingsPatch, rows: string[] = []) {
  const opened: string[] = [];
  m = await mountShell({ commands: { 'plugin:opener|open_url': (a) => void opened.push(String(a.url)) } });
  await m.settings.saveSettings(settings);
  const { db } = await import('../store');
  const handle = await db();
  await handle.execute(
    "INSERT INTO leads (id, name, email, status, created_at, updated_at) VALUES ('l1', 'Gull Cafe', 'gull@gull.test', 'replied', '2026-01-01', '2026-01-01')",
  );
  for (const row of rows) await handle.execute(row);
  const { RepliesPage } = await import('./RepliesPage');
  const go = vi.fn();
  await m.show(<RepliesPage go={go} onCount={() => {}} />);
  const el = m.root;
  const cards = () => [...el.querySelectorAll('.finding.reply')] as HTMLElement[];
  await m.waitFor(() => el.textContent!.includes('Needs you (') && (!rows.length || cards().length > 0), 'the page');
  return { el, m, go, opened, cards, button: (label: string, root: ParentNode = el) => buttonNamed(root, label) };
}

const reply = (id: string, kind: string, extra = '') =>
  `INSERT INTO replies (id, lead_id, message_id, from_email, from_name, subject, received_at, body, kind, summary, next_step, handled, created_at, draft_subject, draft_body)
   VALUES ('${id}', 'l1', '${id}@mail.test', 'ana+x@gull.test', 'Ana', 'Photos', '2026-03-0${id.length}T10:00:00.000Z', 'Tell me more.', '${kind}', 'Summary of ${id}.',
     'Next of ${id}', ${extra.includes('handled') ? 1 : 0}, '2026-03-01', 'Re: Photos', '${extra.includes('draft') ? 'Happy to talk. Pick a time: {{call}}' : ''}')`;

describe('the Replies page', () => {
  it('without an inbox, Check now is off and a notice points to the settings', async () => {
    const p = await mount({ imapHost: '' });
    expect(p.button('Check now')!.disabled).toBe(true);
    expect(p.el.textContent).toContain('Set up your inbox in Settings → Inbox so TOLVANDREKSA can see replies.');
    expect(p.el.textContent).toContain('No replies waiting.');
  });

  it('shows open and handled replies in their tabs with the actions each allows', async () => {
    const p = await mount(INBOX, [reply('a', 'question', 'draft'), reply('bb', 'bounce'), reply('ccc', 'interested', 'handled')]);
    expect(p.el.textContent).toContain('Needs you (2)');
    expect(p.el.textContent).toContain('Handled (1)');
    // Newest first.
    const [bounce, question] = p.cards();
    expect(question.textContent).toContain('Next: Next of a');
    expect(question.textContent).toContain('Your answer is written and waiting. Nothing sends until you do.');
    expect(p.button('Open your reply', question)).toBeDefined();
    expect(p.button(WORDING.replyInMail, bounce)).toBeUndefined();
    expect(bounce.textContent).not.toMatch(/Draft a reply|Open your reply/);

    await p.m.click(p.button(WORDING.replyInMail, question));
    expect(p.opened).toEqual(['mailto:ana%2Bx@gull.test?subject=Re%3A%20Photos']);

    await p.m.click(p.button('Handled (1)'));
    const [handled] = p.cards();
    expect(handled.textContent).not.toContain('Next:');
    expect(p.button('Move back to inbox', handled)).toBeDefined();
  });

  it('opens the stored draft with its links filled; Send waits for text, Rewrite for an edit', async () => {
    const p = await mount(INBOX, [reply('a', 'question', 'draft')]);
    await p.m.click(p.button('Open your reply'));
    await p.m.waitFor(() => !!p.el.querySelector('textarea'), 'the composer');
    const body = p.el.querySelector('textarea')!;
    expect(body.value).toBe('Happy to talk. Pick a time: https://cal.lumen.test/intro');
    const rewrite = p.button('Rewrite with my edits')!;
    expect(rewrite.disabled).toBe(true);
    expect(rewrite.title).toBe('Make an edit first. This rewrites the email around your changes.');
    const type = (text: string) =>
      p.m.act(() => {
        body.value = text;
        body.dispatchEvent(new Event('input', { bubbles: true }));
      });
    await type('   ');
    expect(p.button('Send to ana+x@gull.test')!.disabled).toBe(true);
    await type('Happy to talk on Tuesday.');
    expect(p.button('Send to ana+x@gull.test')!.disabled).toBe(false);
    expect(p.button('Rewrite with my edits')!.disabled).toBe(false);
  });

  it('a watch that went live between the first render and the subscription is shown', async () => {
    await mount(INBOX);
    m!.dispose();
    const { RepliesPage } = await import('./RepliesPage');
    const { setInboxWatchState } = await import('./inbox');
    setInboxWatchState('off');
    // Renders after the page in the same pass, before the page's effects run.
    const GoesLive = () => (setInboxWatchState('live'), null);
    m = await mountShell();
    await m.show(
      <>
        <RepliesPage go={() => {}} onCount={() => {}} />
        <GoesLive />
      </>,
    );
    await m.waitFor(() => m!.root.textContent!.includes('Watching your inbox, so new replies show up within seconds.'), 'the live watch');
    setInboxWatchState('off');
  });

  it('words the Check now toast by what was found', async () => {
    const { checkToast } = await import('./RepliesPage');
    const base = { scanned: 4, replies: 0, unsubscribes: 0, bounces: 0 };
    expect(checkToast({ ...base, skipped: "Nothing sent yet, so there's nothing to listen for." })).toBe("Nothing sent yet, so there's nothing to listen for.");
    expect(checkToast({ ...base, replies: 2, bounces: 1 })).toBe('2 new replies, 1 bounced.');
    expect(checkToast({ ...base, replies: 1, unsubscribes: 1 })).toBe('1 new reply, 1 unsubscribed.');
    expect(checkToast(base)).toBe('Nothing new.');
  });
});
