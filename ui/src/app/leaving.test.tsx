// @vitest-environment happy-dom
// What the user typed and has not saved survives Next, another Settings panel and another page.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buttonNamed, mountShell, type Mounted } from '../testing/mount';
import type { IpcBridge } from '../shell/ipc';

vi.setConfig({ testTimeout: 30000 });

let m: Mounted | null = null;
afterEach(() => {
  m?.dispose();
  m = null;
});

function field(root: ParentNode, label: string): HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement {
  const f = [...root.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent?.split('·')[0].trim() === label);
  const el = f?.querySelector('input, select, textarea');
  if (!el) throw new Error(`no field "${label}" in: ${root.textContent}`);
  return el as HTMLInputElement;
}

async function type(label: string, value: string) {
  await m!.act(() => {
    const el = field(m!.root, label);
    el.value = value;
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
}

const TYPED: [string, string][] = [
  ['Email provider', 'custom'],
  ['SMTP server', 'mail.lumen.test'],
  ['Username', 'mara@lumen.test'],
  ['From name', 'Mara Lumen'],
  ['From email', 'mara@lumen.test'],
];

async function typeSending() {
  await m!.waitFor(() => !!m!.root.querySelector('.sending-panel'), 'the sending panel');
  for (const [label, value] of TYPED) await type(label, value);
}

const shown = () => Object.fromEntries(TYPED.map(([label]) => [label, field(m!.root, label).value]));
const wanted = Object.fromEntries(TYPED);

describe('typed work left behind', () => {
  it("the setup guide's Next saves the step it leaves, and Back shows it again", async () => {
    m = await mountShell();
    const { SetupGuide } = await import('./SetupGuide');
    await m.show(<SetupGuide onFinish={() => {}} />);
    await m.waitFor(() => !!m!.root.querySelector('.step-list'), 'the guide');
    await m.click(m.root.querySelectorAll('.step-list .step')[2]);
    await typeSending();
    await m.click(buttonNamed(m.root, 'Next'));
    await m.waitFor(() => m!.root.querySelector('.card-head h2')!.textContent === '4. Domain health', 'step 4');
    const stored = await m.settings.loadSettings();
    expect([stored.providerId, stored.smtpHost, stored.fromName, stored.fromEmail]).toEqual(['custom', 'mail.lumen.test', 'Mara Lumen', 'mara@lumen.test']);
    await m.click(buttonNamed(m.root, 'Back'));
    await typeSendingShown();
  });

  it('a Settings panel left with Save lit keeps its edits; a save that fails keeps the panel open with them', async () => {
    let failing = false;
    m = await mountShell({
      wrap: (b): IpcBridge => ({
        ...b,
        invoke: (cmd, args) => (failing && cmd === 'plugin:sql|execute' ? Promise.reject('disk I/O error') : b.invoke(cmd, args)),
      }),
    });
    const { SettingsPage } = await import('./SettingsPage');
    await m.show(<SettingsPage onRunSetup={() => {}} />);
    const entry = (label: string) => [...m!.root.querySelectorAll('.step-list .step')].find((b) => b.textContent === label);
    await m.click(entry('Sending'));
    await typeSending();
    // The save's write fails: the panel stays, with what was typed and the failure told.
    failing = true;
    await m.click(entry('Inbox'));
    await m.waitFor(() => m!.text().includes('disk I/O error'), 'the failure of the save');
    failing = false;
    expect(m.root.querySelector('.card-head h2')!.textContent).toBe('Sending');
    expect(shown()).toEqual(wanted);
    await m.click(entry('Inbox'));
    await m.waitFor(() => m!.root.querySelector('.card-head h2')!.textContent === 'Inbox', 'the Inbox panel');
    await m.click(entry('Sending'));
    await typeSendingShown();
  });
});

async function typeSendingShown() {
  await m!.waitFor(() => !!m!.root.querySelector('.sending-panel') && field(m!.root, 'From email').value !== '', 'the sending panel, filled');
  expect(shown()).toEqual(wanted);
}

describe('a queue draft', () => {
  it("keeps its subject and body edits, in the page and the database, when its Open lead changes the page", async () => {
    m = await mountShell();
    const { db } = await import('../store');
    const handle = await db();
    await handle.execute(
      "INSERT INTO leads (id, name, email, status, audit, created_at, updated_at) VALUES ('l1', 'Alpha', 'a@x.test', 'drafted', '{}', '2026-01-01', '2026-01-01')",
    );
    await handle.execute(
      "INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at, step, reader) VALUES ('d1', 'l1', 'Photos', 'Hello {{snapshot}}', 'Photos', 'Hello {{snapshot}}', 'pending', '2026-01-01', 0, '')",
    );
    const { ApprovalQueuePage } = await import('../mail/QueuePage');
    const { leaveThen } = await import('../kit/leaving');
    const { useState } = await import('preact/hooks');
    let went = '';
    // The shell's navigation: the page changes only after what was typed is kept.
    function Shell() {
      const [page, setPage] = useState('queue');
      const go = (p: { page: string }) => leaveThen(() => ((went = p.page), setPage(p.page)));
      return page === 'queue' ? <ApprovalQueuePage go={go as never} /> : <button type="button" onClick={() => setPage('queue')}>Back to queue</button>;
    }
    await m.show(<Shell />);
    await m.waitFor(() => !!m!.root.querySelector('textarea'), 'the draft');
    await m.act(() => {
      const s = m!.root.querySelector('input[type=text]') as HTMLInputElement;
      s.value = 'Brighter photos for Alpha';
      s.dispatchEvent(new Event('input', { bubbles: true }));
      const b = m!.root.querySelector('textarea') as HTMLTextAreaElement;
      b.value = 'Hello Ann, a plan for your trays. {{snapshot}}';
      b.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await m.click(buttonNamed(m.root, 'Open lead'));
    await m.waitFor(() => went === 'lead', 'the lead page');
    expect(await handle.select('SELECT subject, body, original_body FROM drafts WHERE id = $1', ['d1'])).toEqual([
      { subject: 'Brighter photos for Alpha', body: 'Hello Ann, a plan for your trays. {{snapshot}}', original_body: 'Hello {{snapshot}}' },
    ]);
    await m.click(buttonNamed(m.root, 'Back to queue'));
    await m.waitFor(() => !!m!.root.querySelector('textarea'), 'the draft again');
    expect((m.root.querySelector('input[type=text]') as HTMLInputElement).value).toBe('Brighter photos for Alpha');
    expect((m.root.querySelector('textarea') as HTMLTextAreaElement).value).toBe('Hello Ann, a plan for your trays. {{snapshot}}');
  });
});
