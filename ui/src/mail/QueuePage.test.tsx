// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buttonNamed, mountShell, type Mounted } from '../testing/mount';
import type { SettingsPatch } from '../store/settings';

vi.setConfig({ testTimeout: 30000 });

let m: Mounted | null = null;
afterEach(() => {
  m?.dispose();
  m = null;
});

const READY: SettingsPatch = {
  smtpHost: 'smtp.lumen.test',
  smtpUsername: 'me',
  fromEmail: 'me@lumen.test',
  fromName: 'Mara Lumen',
  postalAddress: '1 Main St, Denver, CO',
  sftpHost: 'host.test',
  sftpUsername: 'me',
  sftpBasePath: '/www',
  snapshotBaseUrl: 'https://snap.test',
};
const FINDING = { check: 'hero', severity: 'high', observation: 'Dark counter photo.', evidence: 'hero.jpg', confidence: 0.9, pitchable: true };
const BODY = 'Your morning trays deserve better light. Want me to send the plan? {{snapshot}}';

async function mount(settings: SettingsPatch, leads: string[], leadId?: string) {
  m = await mountShell();
  await m.settings.saveSettings(settings);
  const { db } = await import('../store');
  const handle = await db();
  for (const [i, name] of leads.entries()) {
    await handle.execute(
      "INSERT INTO leads (id, name, email, status, audit, created_at, updated_at) VALUES ($1, $2, $3, 'drafted', $4, '2026-01-01', '2026-01-01')",
      [`l${i}`, name, `${i}@x.test`, JSON.stringify({ findings: [FINDING] })],
    );
    await handle.execute(
      "INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at, step, reader) VALUES ($1, $2, $3, $4, $3, $4, 'pending', $5, 0, 'The owner')",
      [`d${i}`, `l${i}`, `Photos for ${name}`, BODY, `2026-01-0${i + 1}`],
    );
  }
  const { ApprovalQueuePage } = await import('./QueuePage');
  const go = vi.fn();
  await m.show(<ApprovalQueuePage go={go} leadId={leadId} />);
  const el = m.root;
  await m.waitFor(() => el.textContent!.includes('Approval queue') && (el.textContent!.includes(' of ') || el.textContent!.includes('Nothing waiting')), 'the queue');
  const body = () => el.querySelector('textarea') as HTMLTextAreaElement;
  const type = (value: string) =>
    m!.act(() => {
      body().value = value;
      body().dispatchEvent(new Event('input', { bubbles: true }));
    });
  return { el, go, body, type, button: (label: string) => buttonNamed(el, label)! };
}

describe('the Approval queue', () => {
  it('rejecting the last shows the one before; rejecting the only one shows the empty state', async () => {
    const p = await mount(READY, ['Alpha', 'Beta'], 'l1');
    expect(p.el.textContent).toContain('2 of 2.');
    expect(p.el.textContent).toContain('To Beta');
    await m!.click(p.button('Reject'));
    await m!.waitFor(() => p.el.textContent!.includes('1 of 1.'), 'one left');
    expect(p.el.textContent).toContain('To Alpha');
    await m!.click(p.button('Reject'));
    await m!.waitFor(() => p.el.textContent!.includes('Nothing waiting. Draft pitches from the Leads page.'), 'the empty state');
    await m!.click(p.button('Go to leads'));
    expect(p.go).toHaveBeenCalledWith({ page: 'leads' });
  });

  it('an untouched body shows the edit tip and disables the rewrite; an edit enables it', async () => {
    const p = await mount(READY, ['Alpha']);
    const { EDIT_TIP } = await import('./pitches');
    expect(p.el.textContent).toContain(EDIT_TIP);
    expect(p.button('Rewrite with my edits').disabled).toBe(true);
    expect(p.button('Rewrite with my edits').title).toBe('Edit the email first');
    expect(p.button('Approve and send').disabled).toBe(false);
    expect(p.el.textContent).toContain('Written for: The owner');
    expect(p.el.textContent).toContain('90% confident');
    await p.type(`${BODY} Tuesday works.`);
    expect(p.el.textContent).not.toContain(EDIT_TIP);
    expect(p.button('Rewrite with my edits').disabled).toBe(false);
  });

  it('without a postal address sending is off with its notice', async () => {
    const p = await mount({ ...READY, postalAddress: '' }, ['Alpha']);
    expect(p.el.textContent).toContain('Add your business postal address (US law requires it in every email).');
    expect(p.button('Approve and send').disabled).toBe(true);
  });

  it('Skip and Previous keep the edits typed into each draft, in the page and the database', async () => {
    const p = await mount(READY, ['Alpha', 'Beta']);
    await p.type('my unsaved words');
    await m!.click(p.button('Skip →'));
    await m!.waitFor(() => p.body().value === BODY && !p.button('← Previous').disabled, 'the second draft');
    await p.type('more unsaved words');
    await m!.click(p.button('← Previous'));
    await m!.waitFor(() => p.body().value === 'my unsaved words', 'the first draft with its edits');
    expect(p.button('← Previous').disabled).toBe(true);
    await m!.click(p.button('Skip →'));
    await m!.waitFor(() => p.body().value === 'more unsaved words', 'the second draft with its edits');
    const { db } = await import('../store');
    expect(await (await db()).select('SELECT id, body FROM drafts ORDER BY id', [])).toEqual([
      { id: 'd0', body: 'my unsaved words' },
      { id: 'd1', body: 'more unsaved words' },
    ]);
  });
});
