// What the client pages share: their props, the reload after changes, and small wordings.

import { useEffect, useRef } from 'preact/hooks';
import type { Go } from '../../shell/nav';
import { COUNTS_EVENT } from '../../store';
import { PROJECT_STATUS_LABELS } from '../../clients/records';

export type PageProps = { go?: Go; id?: string; leadId?: string; onCount?: () => void };

export const RELOAD_AFTER_MS = 800;
export const ROWS_AT_ONCE = 150;

/** Calls `reload` once the change events have been quiet for a moment. */
export function useCountsReload(reload: () => void) {
  const latest = useRef(reload);
  latest.current = reload;
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onCounts = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => latest.current(), RELOAD_AFTER_MS);
    };
    window.addEventListener(COUNTS_EVENT, onCounts);
    return () => {
      window.removeEventListener(COUNTS_EVENT, onCounts);
      if (timer) clearTimeout(timer);
    };
  }, []);
}

export const statusLabel = (s: string) => (PROJECT_STATUS_LABELS as Record<string, string>)[s] ?? s;
export const input = (set: (v: string) => void) => (e: Event) => set((e.target as HTMLInputElement).value);
