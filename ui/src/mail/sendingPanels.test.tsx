// @vitest-environment happy-dom
import { explainFailure } from '../kit/failures';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buttonNamed, mountShell, type Mounted } from '../testing/mount';
import { createHttpFake, createSecretsFake } from '../testing';
import type { SettingsPatch } from '../store/settings';
import type { CommandHandler } from '../store/testing/sqlFake';
import { showPanel } from './testing/panels';

vi.setConfig({ testTimeout: 30000 });

let m: Mounted | null = null;
afterEach(() => {
  m?.dispose();
  m = null;
});

type PanelName = 'SendingPanel' | 'DomainHealthPanel' | 'DoNotContactPanel' | 'EmailDesignPanel';

async function mount(panel: PanelName, settings: SettingsPatch = {}, commands: Record<string, CommandHandler> = {}) {
  const http = createHttpFake();
  const secrets = createSecretsFake();
  m = await mountShell({ commands: { ...http.commands, ...secrets.commands, ...commands } });
  return { ...(await showPanel(m, (await import('./panels'))[panel], settings)), http };
}

describe('Sending panel', () => {
  it('a preset fills the server fields, Custom keeps them', async () => {
    const p = await mount('SendingPanel');
    await p.change('Email provider', 'microsoft');
    expect(p.field<HTMLInputElement>('Port')!.value).toBe('587');
    expect(p.field<HTMLSelectElement>('Security', 'select')!.value).toBe('starttls');
    await p.change('Email provider', 'custom');
    expect(p.field<HTMLInputElement>('SMTP server')!.value).toBe('smtp.office365.com');
    expect(p.field<HTMLInputElement>('Port')!.value).toBe('587');
    await p.save();
    await p.m.waitFor(() => p.toast() === 'Saved.', 'the save');
    const s = await p.m.settings.loadSettings();
    expect([s.providerId, s.smtpHost, s.smtpPort, s.smtpSecurity, s.imapHost]).toEqual(['custom', 'smtp.office365.com', 587, 'starttls', 'outlook.office365.com']);
  });

  it.each([
    ['ana@proton.me', true],
    ['ana@Gmail.com', true],
    ['ana@protonstudio.com', false],
    ['ana@riverastudio.com', false],
  ])('the free-address notice for %s: %s', async (email, shown) => {
    const p = await mount('SendingPanel', { fromEmail: email });
    expect(p.el.textContent?.includes('This is a free email address.')).toBe(shown);
  });

  it('one follow-up hides the last delay but keeps it stored', async () => {
    const p = await mount('SendingPanel', { followUps: 2, followUpDays: [4, 10] });
    await p.change('Follow-ups per lead', '1');
    expect(p.field('Last one after another', 'select')).toBeFalsy();
    await p.change('First follow-up after', '2');
    await p.save();
    await p.m.waitFor(() => p.toast() === 'Saved.', 'the save');
    expect((await p.m.settings.loadSettings()).followUpDays).toEqual([2, 10]);
  });

  it('refuses a port outside 1 to 65535 and saves nothing', async () => {
    const p = await mount('SendingPanel', { smtpPort: 465 });
    await p.change('Port', '70000', 'input');
    await p.save();
    await p.m.waitFor(() => p.toast() === 'The port must be a number from 1 to 65535.', 'the refusal');
    expect((await p.m.settings.loadSettings()).smtpPort).toBe(465);
  });

  it('a failed test mail leaves the setup step open', async () => {
    const p = await mount('SendingPanel', { fromEmail: 'ana@studio.test' }, { smtp_send: () => { throw 'Connection refused'; } });
    await p.click('Send test email to myself');
    await p.m.waitFor(() => p.toast() === explainFailure('smtp', 'Connection refused'), 'the error');
    expect(p.toast()).toMatch(/^TOLVANDREKSA couldn't reach the mail server\. .* The server said: Connection refused$/);
    expect((await p.m.settings.loadSettings()).setupDone?.sending).toBeFalsy();
  });
});

describe('Domain health panel', () => {
  it('with every record missing, the check still completes the step when the address is filled', async () => {
    const p = await mount('DomainHealthPanel', { fromEmail: 'ana@studio.test', providerId: 'custom' });
    p.http.on('GET', /dns-query/, { body: { Status: 3 } });
    await p.change('Business postal address', '12 Elm St, Denver', 'input');
    await p.click('Check my domain');
    await p.m.waitFor(() => p.el.querySelectorAll('.domain-row').length === 3, 'the rows');
    expect([...p.el.querySelectorAll('.domain-row .badge')].map((b) => b.textContent)).toEqual(['Missing', 'Missing', 'Missing']);
    const s = await p.m.settings.loadSettings();
    expect(s.postalAddress).toBe('12 Elm St, Denver');
    expect(s.setupDone?.domain).toBe(true);
  });

  it('without a sending address the check is off and says where to set one', async () => {
    const p = await mount('DomainHealthPanel');
    expect(p.button('Check my domain')!.disabled).toBe(true);
    expect(p.el.textContent).toContain('Set your sending email in the Sending step first.');
  });
});

describe('Do-not-contact panel', () => {
  it('adds, removes, and offers no Remove on entries written by sending', async () => {
    const p = await mount('DoNotContactPanel');
    await p.m.waitFor(() => p.el.textContent!.includes('Empty.'), 'the empty list');
    const { suppress } = await import('../leads');
    await suppress('pitched@x.test', 'email', 'Pitched 2026-01-02');
    await suppress('gone@x.test', 'email', 'Unsubscribed 2026-01-03');
    await p.m.act(async () => {
      const input = p.el.querySelector<HTMLInputElement>('input[aria-label="Entry to add"]')!;
      input.value = 'Salt & Ember';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await p.click('Add');
    await p.m.waitFor(() => p.el.querySelectorAll('.dnc-list tbody tr').length === 3, 'three rows');
    const rows = () =>
      [...p.el.querySelectorAll('.dnc-list tbody tr')].map((r) => [r.querySelector('td')!.textContent, !!buttonNamed(r, 'Remove')]);
    expect(rows()).toContainEqual(['saltember', true]);
    expect(rows()).toContainEqual(['pitched@x.test', false]);
    expect(rows()).toContainEqual(['gone@x.test', true]);
    const gone = [...p.el.querySelectorAll('.dnc-list tbody tr')].find((r) => r.textContent!.includes('gone@x.test'))!;
    await p.m.click(buttonNamed(gone, 'Remove'));
    await p.m.waitFor(() => p.el.querySelectorAll('.dnc-list tbody tr').length === 2, 'the removal');
  });

  it('imports a pasted list and counts only what it stored', async () => {
    const p = await mount('DoNotContactPanel');
    await p.change('Import', 'a@x.test, b@y.test\n&&', 'textarea');
    await p.click('Import list');
    await p.m.waitFor(() => p.toast().startsWith('Added 2 entries.'), 'the count');
    expect(p.toast()).toContain('&& has nothing the list can match.');
    expect(p.el.querySelectorAll('.dnc-list tbody tr')).toHaveLength(2);
  });
});

describe('Email design panel', () => {
  const frame = (el: HTMLElement) => el.querySelector('iframe[title="Email preview"]')!.getAttribute('srcdoc') ?? '';

  it('the personal style with a plain signature previews as text only, without the format buttons', async () => {
    const p = await mount('EmailDesignPanel', { emailStyle: 'personal', signature: 'Ana', fromEmail: 'ana@studio.test' });
    expect(p.button('Plain text')).toBeDefined(); // the signature editor's
    expect([...p.el.querySelectorAll('.card-head .seg button')].map((b) => b.textContent)).toEqual(['Desktop', 'Phone', 'Dark']);
    expect(frame(p.el)).toContain('<pre');
    expect(p.el.textContent).toContain('This sends as plain text only.');
  });

  it('an HTML signature wins; switching editors keeps both; Dark only changes the preview', async () => {
    const p = await mount('EmailDesignPanel', { emailStyle: 'personal', signature: 'Plain Ana', signatureHtml: '' });
    await p.click('HTML');
    await p.m.act(() => {
      const area = p.el.querySelector<HTMLTextAreaElement>('textarea[aria-label="HTML signature"]')!;
      area.value = '<b>Ana</b>';
      area.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await p.click('Plain text');
    expect(p.el.querySelector<HTMLTextAreaElement>('textarea[aria-label="Plain-text signature"]')!.value).toBe('Plain Ana');
    expect(frame(p.el)).toContain('<b>Ana</b>');
    expect(frame(p.el)).toContain('@media (prefers-color-scheme:dark){');
    await p.click('Dark');
    expect(frame(p.el)).toContain('@media all{');
    expect(p.el.querySelector('.mail-preview')!.classList.contains('dark')).toBe(true);
    expect(p.el.textContent).toContain('This sends as HTML with a plain-text copy.');
  });
});
