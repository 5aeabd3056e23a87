// The settings-panel tests' controls: fields found by their label, edits sent as the page sends them,
// the toast, and the panel's own Save.

import type { ComponentType } from 'preact';
import { buttonNamed, type Mounted } from '../../testing/mount';
import type { SettingsPatch } from '../../store/settings';

/** Stores the settings, shows the panel and waits for it; answers its controls. */
export async function showPanel(m: Mounted, Panel: ComponentType, settings: SettingsPatch = {}) {
  await m.settings.saveSettings(settings);
  await m.show(<Panel />);
  const el = m.root;
  await m.waitFor(() => !!el.querySelector('.stack'), 'the panel');
  return { el, m, ...panelControls(m, el) };
}

export function panelControls(m: Mounted, el: HTMLElement) {
  const field = <T extends Element>(label: string, tag = 'input') =>
    [...el.querySelectorAll('label.field')].find((f) => f.querySelector('span')?.textContent?.startsWith(label))?.querySelector(tag) as T | null;
  const change = (label: string, v: string, tag = 'select') =>
    m.act(() => {
      const f = field<HTMLInputElement>(label, tag)!;
      f.value = v;
      f.dispatchEvent(new Event(tag === 'select' ? 'change' : 'input', { bubbles: true }));
    });
  return {
    field,
    change,
    toast: () => el.querySelector('.toast')?.textContent ?? '',
    save: () => m.click(el.querySelector('button.btn.primary')),
    button: (t: string) => buttonNamed(el, t),
    click: (t: string) => m.click(buttonNamed(el, t)),
  };
}
