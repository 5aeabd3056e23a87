// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CommandHandler } from '../store/testing/sqlFake';
import { buttonNamed, mountShell, type Mounted } from '../testing/mount';
import { createHttpFake, createSecretsFake } from '../testing';
import type { SettingsPatch } from '../store/settings';

// The real SQLite fixture is slow to open on a busy machine.
vi.setConfig({ testTimeout: 30000 });

let m: Mounted | null = null;
afterEach(() => {
  m?.dispose();
  m = null;
});

async function mount(options: { settings?: SettingsPatch; commands?: Record<string, CommandHandler> } = {}) {
  const http = createHttpFake();
  const secrets = createSecretsFake();
  m = await mountShell({ commands: { ...http.commands, ...secrets.commands, ...options.commands } });
  if (options.settings) await m.settings.saveSettings(options.settings);
  const { VoicePanel } = await import('./panels');
  await m.show(<VoicePanel />);
  const el = m.root;
  await m.waitFor(() => !!el.querySelector('.voice-panel'), 'the panel');
  const labels = () => [...el.querySelectorAll('label.field > span')].map((s) => s.textContent?.split(' · ')[0].trim() ?? '');
  const button = (text: string) => buttonNamed(el, text);
  const click = (text: string) => m!.click(button(text));
  const toast = () => el.querySelector('.toast')?.textContent ?? '';
  const groups = () => [...el.querySelectorAll('.gear-group > .muted')].map((g) => g.textContent);
  return { el, m: m!, http, labels, button, click, toast, groups, until: m.waitFor, act: m.act };
}

describe('Your voice panel', () => {
  it('shows the profile field and reset only when a profile exists', async () => {
    const p = await mount();
    expect(p.labels()).not.toContain('Voice profile');
    expect(p.button('Reset voice profile and learned edits')).toBeUndefined();
    await p.act(async () => {
      await p.m.settings.saveSettings({ voiceProfile: '- Short.' });
    });
    await p.until(() => p.labels().includes('Voice profile'), 'the profile field');
    await p.click('Reset voice profile and learned edits');
    await p.until(() => p.toast() === 'Voice profile reset.', 'the reset toast');
    expect(p.labels()).not.toContain('Voice profile');
  });

  it('groups gear by kind and drops a kind with its last item', async () => {
    const p = await mount({
      settings: {
        gear: [
          { id: 'a', kind: 'lens', name: 'RF50mm F1.8 STM', source: 'photos', shots: 3 },
          { id: 'b', kind: 'body', name: 'Canon EOS R6', source: 'photos', shots: 5 },
        ],
      },
    });
    expect(p.groups()).toEqual(['Camera body', 'Lens']);
    const badge = [...p.el.querySelectorAll('.gear-group .badge')].map((b) => [b.textContent?.replace('×', '').trim(), b.getAttribute('title')]);
    expect(badge).toEqual([
      ['Canon EOS R6 · 5', 'Read from 5 gallery photos'],
      ['RF50mm F1.8 STM · 3', 'Read from 3 gallery photos'],
    ]);
    await p.act(() => (p.el.querySelector('button[aria-label="Remove RF50mm F1.8 STM"]') as HTMLButtonElement).click());
    expect(p.groups()).toEqual(['Camera body']);
    const name = p.el.querySelector('input[aria-label="Gear name"]') as HTMLInputElement;
    const add = [...p.el.querySelectorAll('.gear-editor button')].find((b) => b.textContent === 'Add') as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    await p.act(() => {
      name.value = ' Godox AD200 ';
      name.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await p.act(() => {
      name.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    expect(p.groups()).toEqual(['Camera body', 'Lighting']);
    const groups = p.el.querySelectorAll('.gear-group');
    expect(groups[1].querySelector('.badge')?.getAttribute('title')).toBe('Added by you');
  });

  it('counts the learned Instagram lines, and a cancelled picker changes nothing', async () => {
    const picked: unknown[] = [];
    const block = Array.from({ length: 12 }, (_, i) => `- line ${i}`).join('\n');
    const p = await mount({
      settings: { voiceInstagram: `HEADING:\n${block}`, voiceInstagramAt: '2025-10-03T18:00:00.000Z', voiceBio: 'typed' },
      commands: {
        pick_zip: (args) => {
          picked.push(args.prompt);
          return null;
        },
      },
    });
    expect(p.el.querySelector('.instagram-status')?.textContent).toBe('12 lines learned · Oct 3. Replies to comments count most.');
    await p.click('Choose the .zip…');
    await p.until(() => picked.length === 1, 'the picker');
    // Nothing should happen: a cancelled pick would read or send something within this fixed wait.
    await p.act(() => new Promise<void>((r) => setTimeout(r, 30)));
    expect(picked).toEqual(['Choose the .zip Instagram sent you']);
    expect(p.toast()).toBe('');
    expect(p.http.requests).toHaveLength(0);
  });

  it('shows the operation\'s own sentence when a build has nothing to read', async () => {
    const p = await mount();
    await p.click('Build voice profile');
    await p.until(() => p.toast() !== '', 'a toast');
    expect(p.toast()).toBe('Add at least one URL, a bio or a sample email first.');
    expect(p.button('Build shooting style')?.disabled).toBe(true);
    expect(p.button('Fill in from my photos')?.disabled).toBe(true);
  });
});
