import { useCallback, useRef, useState } from 'preact/hooks';

// Typed text not yet saved, by what it belongs to ("note:<lead id>"), so a form left for another page shows it
// again when it comes back, and after a restart too (the web view keeps local storage on this computer).
const PREFIX = 'typed:';
const kept = new Map<string, unknown>();

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readKept(key: string): { value: unknown } | null {
  if (kept.has(key)) return { value: kept.get(key) };
  const raw = storage()?.getItem(PREFIX + key);
  if (raw == null) return null;
  try {
    return { value: JSON.parse(raw) };
  } catch {
    return null;
  }
}

function writeKept(key: string, value: unknown): void {
  kept.set(key, value);
  try {
    storage()?.setItem(PREFIX + key, JSON.stringify(value));
  } catch {
    // A full or missing store still leaves the copy in memory for this run.
  }
}

/** Forgets what was kept under key: after the form's Save, Send or Cancel. */
export function dropDraft(key: string): void {
  kept.delete(key);
  try {
    storage()?.removeItem(PREFIX + key);
  } catch {
    // nothing kept there
  }
}

/** What is kept under key, or undefined. */
export function keptDraft<T>(key: string): T | undefined {
  return readKept(key)?.value as T | undefined;
}

/**
 * A form's state, as useState, that outlives the form: what was typed is kept under key and shown again when
 * the form comes back. A value set back to the form's starting value is no longer kept; the third element
 * forgets the draft once the form's own action has stored or dropped it.
 */
export function useDraft<T>(key: string, initial: T | (() => T)): [T, (next: T | ((old: T) => T)) => void, () => void] {
  const start = useRef<{ key: string; value: T } | null>(null);
  if (!start.current || start.current.key !== key) start.current = { key, value: typeof initial === 'function' ? (initial as () => T)() : initial };
  const startValue = start.current.value;
  const [state, setState] = useState<{ key: string; value: T }>(() => ({ key, value: (readKept(key)?.value as T | undefined) ?? startValue }));
  // Another record shown in the same form: its own draft, or its starting value.
  const current = state.key === key ? state.value : ((readKept(key)?.value as T | undefined) ?? startValue);
  if (state.key !== key) setState({ key, value: current });
  const latest = useRef(current);
  latest.current = current;
  const set = useCallback(
    (next: T | ((old: T) => T)) => {
      const value = typeof next === 'function' ? (next as (old: T) => T)(latest.current) : next;
      latest.current = value;
      const base = start.current?.key === key ? start.current.value : undefined;
      if (JSON.stringify(value) === JSON.stringify(base)) dropDraft(key);
      else writeKept(key, value);
      setState({ key, value });
    },
    [key],
  );
  const drop = useCallback(() => dropDraft(key), [key]);
  return [current, set, drop];
}

/** A form of several fields kept as one draft: the fields, a patch setter and the forget. */
export function useDraftForm<T extends object>(key: string, initial: () => T): [T, (patch: Partial<T>) => void, () => void] {
  const [form, setForm, drop] = useDraft<T>(key, initial);
  const put = useCallback((patch: Partial<T>) => setForm((f) => ({ ...f, ...patch })), [setForm]);
  return [form, put, drop];
}

/** Forgets every kept draft: for a test starting afresh. */
export function forgetAllDrafts(): void {
  kept.clear();
  const store = storage();
  if (!store) return;
  for (const key of Object.keys(store).filter((k) => k.startsWith(PREFIX))) store.removeItem(key);
}
