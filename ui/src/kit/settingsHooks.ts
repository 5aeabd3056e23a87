import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { loadSettings, onSettings, saveSettings, type Settings } from '../store/settings';
import { useToast } from './toast';

export type SettingsPatchLocal = Partial<Settings>;

/**
 * The settings record (null until loaded), following every save and reload anywhere in the front end.
 * Local patches not yet saved stay on top of a record saved elsewhere (a timed job, another panel),
 * until `forgetPatches` says they were stored.
 */
export function useSettings(): [Settings | null, (patch: SettingsPatchLocal) => void, () => void] {
  const [settings, setSettings] = useState<Settings | null>(null);
  const patches = useRef<SettingsPatchLocal>({});
  useEffect(() => {
    let live = true;
    loadSettings().then(
      (s) => live && setSettings((cur) => cur ?? s),
      () => {},
    );
    const off = onSettings((s) => live && setSettings({ ...s, ...patches.current }));
    return () => {
      live = false;
      off();
    };
  }, []);
  const patchLocal = useCallback((patch: SettingsPatchLocal) => {
    patches.current = { ...patches.current, ...patch };
    setSettings((cur) => (cur ? { ...cur, ...patch } : cur));
  }, []);
  const forgetPatches = useCallback(() => {
    patches.current = {};
  }, []);
  return [settings, patchLocal, forgetPatches];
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
  const [s, patchLocal, forgetPatches] = useSettings();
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
      forgetPatches();
      setDirty(false);
      if (after) await after();
      toast('Saved.');
    },
    [s, toast, forgetPatches],
  );
  return { s, set, save, dirty };
}
