import { useCallback, useEffect, useState } from 'preact/hooks';
import { loadSettings, onSettings, saveSettings, type Settings } from '../store/settings';
import { useToast } from './toast';

export type SettingsPatchLocal = Partial<Settings>;

/** The settings record (null until loaded), following every save and reload anywhere in the front end. */
export function useSettings(): [Settings | null, (patch: SettingsPatchLocal) => void] {
  const [settings, setSettings] = useState<Settings | null>(null);
  useEffect(() => {
    let live = true;
    loadSettings().then(
      (s) => live && setSettings((cur) => cur ?? s),
      () => {},
    );
    const off = onSettings((s) => live && setSettings(s));
    return () => {
      live = false;
      off();
    };
  }, []);
  const patchLocal = useCallback((patch: SettingsPatchLocal) => {
    setSettings((cur) => (cur ? { ...cur, ...patch } : cur));
  }, []);
  return [settings, patchLocal];
}

export interface SettingsForm {
  s: Settings | null;
  set: (patch: SettingsPatchLocal) => void;
  save: (after?: () => unknown) => Promise<void>;
  dirty: boolean;
}

// Setup progress belongs to each computer's guide, never to a panel's Save.
const NOT_SAVED_BY_PANELS = ['setupDone', 'setupDismissed'];

export function useSettingsForm(): SettingsForm {
  const [s, patchLocal] = useSettings();
  const [dirty, setDirty] = useState(false);
  const toast = useToast();
  const set = useCallback(
    (patch: SettingsPatchLocal) => {
      patchLocal(patch);
      setDirty(true);
    },
    [patchLocal],
  );
  const save = useCallback(
    async (after?: () => unknown) => {
      if (!s) return;
      const copy: Record<string, unknown> = { ...s };
      for (const key of NOT_SAVED_BY_PANELS) delete copy[key];
      await saveSettings(copy);
      setDirty(false);
      if (after) await after();
      toast('Saved.');
    },
    [s, toast],
  );
  return { s, set, save, dirty };
}
