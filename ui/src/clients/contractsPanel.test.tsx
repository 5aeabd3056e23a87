// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mailFixture, type MailFixture } from '../mail/testing/fixture';
import { buttonMatching, mountWithToasts, until, type Mounted } from '../testing';

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let fx: MailFixture | null = null;
let view: Mounted | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  fx?.dispose();
  fx = null;
});

const button = buttonMatching;
const type = (el: Element, value: string) =>
  act(() => {
    (el as HTMLInputElement).value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });

describe('Settings → Contracts', () => {
  it('writes a draft with the AI, shows its notes, changes it by instruction and saves it as the user’s own', async () => {
    fx = await mailFixture({ settings: { businessName: 'Field Photo' } });
    fx.claude(
      '===NAME===\nGala contract\n===BODY===\n# Gala\n\n{{total}} {{deposit}} {{balance}} {{balance_due}} {{state}}\n===CHECK===\n- Read the fees',
      '===NAME===\nGala contract\n===BODY===\n# Gala, stricter\n\n{{total}} {{deposit}} {{balance}} {{balance_due}} {{state}}\n===CHECK===\n- Read the new fees',
    );
    const { ContractsPanel } = await import('./contractsPanel');
    view = await mountWithToasts(<ContractsPanel />);
    const el = view.el;
    await until(() => el.textContent!.includes('starter'), 'the starter templates');
    expect(el.textContent).toContain('These are starting points written in plain language, not legal advice.');
    await act(() => button(el, /^Write one with AI$/)!.click());
    const write = () => button(el, /^Write the draft$/)!;
    expect(write().disabled).toBe(true);
    const ticked = [...el.querySelectorAll<HTMLInputElement>('.card input[type=checkbox]')].filter((c) => c.checked).map((c) => c.parentElement!.textContent!.trim());
    expect(ticked).toEqual([
      'Retainer is non-refundable',
      'One free reschedule',
      "RAW files and outtakes aren't included",
      "Usage license for the client's own promotion",
      'I can use images in my portfolio',
    ]);
    await type(el.querySelector('input[type=text]')!, 'corporate galas');
    await act(() => write().click());
    await until(() => el.textContent!.includes('Draft ready (about $'), 'the draft toast');
    expect(el.textContent).toContain('Read these closely before you rely on it:');
    expect(el.textContent).toContain('Read the fees');
    expect((el.querySelector('textarea.mono') as HTMLTextAreaElement).value).toContain('# Gala');

    const ask = el.querySelector('input[placeholder^="for example"]')!;
    await type(ask, 'stricter fees');
    await act(() => button(el, /^Change it$/)!.click());
    await until(() => el.textContent!.includes('Nothing is saved until you click Save.'), 'the change toast');
    expect((el.querySelector('textarea.mono') as HTMLTextAreaElement).value).toContain('# Gala, stricter');
    const revise = fx.claudeRequests()[1].messages[0].content as string;
    expect(revise).toContain('The change: stricter fees');

    await act(() => button(el, /^Save$/)!.click());
    await until(() => el.textContent!.includes('yours'), 'the saved template in the list');
    const { listContractTemplates } = await import('./contracts');
    expect((await listContractTemplates()).find((t) => !t.builtin)).toMatchObject({ name: 'Gala contract', body: expect.stringContaining('stricter') });
  });
});
