import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { loadSettings, onSettings, saveSettings, type Settings } from '../store/settings';
import { useToast } from './toast';
import { useKeepOnLeave } from './leaving';
import { useRead } from './useRead';

export type SettingsPatchLocal = Partial<Settings>;

/** A read's failure and its retry, as the settings hooks give them beside the record. */
export interface ReadState {
  /** The sentence of the last read's failure, empty while none failed. */
  failed: string;
  reload: () => Promise<unknown>;
}

/**
 * The settings record (null until loaded), following every save and reload anywhere in the front end;
 * the fields in `kept` (a form's unsaved edits) stay as they are when a new record arrives. A failed read
 * is kept in the third element with its retry, so the page can say so in place of its fields.
 */
export function useSettings(kept?: { current: SettingsPatchLocal }): [Settings | null, (patch: SettingsPatchLocal) => void, ReadState] {
  const [settings, setSettings] = useState<Settings | null>(null);
  const read = useRead(async () => {
    const s = await loadSettings();
    setSettings((cur) => cur ?? s);
    return s;
  }, []);
  useEffect(() => {
    let live = true;
    const off = onSettings((s) => live && setSettings({ ...s, ...(kept?.current ?? {}) }));
    return () => {
      live = false;
      off();
    };
  }, []);
  const patchLocal = useCallback((patch: SettingsPatchLocal) => {
    setSettings((cur) => (cur ? { ...cur, ...patch } : cur));
  }, []);
  // A record heard from a save or reload elsewhere answers a read that failed here.
  const state = useMemo<ReadState>(() => ({ failed: settings ? '' : read.failed, reload: read.reload }), [settings, read.failed, read.reload]);
  return [settings, patchLocal, state];
}

export interface SettingsForm {
  s: Settings | null;
  set: (patch: SettingsPatchLocal) => void;
  save: (after?: () => unknown) => Promise<void>;
  dirty: boolean;
  /** The settings read's failure (empty while none) and its retry; `s` stays null while it has failed. */
  read: ReadState;
}

// Setup progress belongs to each computer's guide, never to a panel's Save.
const NOT_SAVED_BY_PANELS = ['setupDone', 'setupDismissed'];

export function useSettingsForm(): SettingsForm {
  // What the user changed since the last save: a save elsewhere (a timed backup, a sync pass) brings new
  // values for the other fields only.
  const edited = useRef<SettingsPatchLocal>({});
  const [s, patchLocal, read] = useSettings(edited);
  const [dirty, setDirty] = useState(false);
  const toast = useToast();
  const set = useCallback(
    (patch: SettingsPatchLocal) => {
      edited.current = { ...edited.current, ...patch };
      patchLocal(patch);
      setDirty(true);
    },
    [patchLocal],
  );
  const save = useCallback(
    async (after?: () => unknown) => {
      if (!s) return;
      // Only what the user changed: a key stored with the value it merely showed would carry a new time
      // to the other computers and replace what was chosen there.
      const saving = edited.current;
      const stored = (await loadSettings()) as Record<string, unknown>;
      const copy: Record<string, unknown> = {};
      for (const [key, value] of Object.entries(saving)) {
        if (NOT_SAVED_BY_PANELS.includes(key)) continue;
        if (JSON.stringify(value) !== JSON.stringify(stored[key])) copy[key] = value;
      }
      await saveSettings(copy);
      // Edits typed while the save ran stay unsaved.
      if (edited.current === saving) {
        edited.current = {};
        setDirty(false);
      }
      if (after) await after();
      toast('Saved.');
    },
    [s, toast],
  );
  // Edits left behind by Next, another panel or another page are saved first, never dropped.
  useKeepOnLeave(dirty, () => save());
  return { s, set, save, dirty, read };
}
