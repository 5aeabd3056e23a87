import { createContext, type ComponentChildren } from 'preact';
import { useCallback, useContext, useEffect, useRef, useState } from 'preact/hooks';
import { redact } from '../shell/redact';

export type ToastKind = 'info' | 'error' | string;
export type ToastFn = (message: string, kind?: ToastKind) => void;

interface Toast {
  message: string;
  kind: ToastKind;
  seq: number;
}

const ToastContext = createContext<ToastFn>(() => {});

export const TOAST_MS = 3500;

// The toast's corner (bottom right, 20 px in, at most 440 px wide and about 160 px high).
const CORNER = { width: 460, height: 180 };

/** Whether a field being typed in sits where the toast would cover it; the toast then shows at the top. */
export function fieldUnderToast(): boolean {
  if (typeof document === 'undefined') return false;
  const el = document.activeElement;
  if (!(el instanceof HTMLElement) || !el.matches('input, textarea, select, [contenteditable]')) return false;
  const r = el.getBoundingClientRect();
  return r.right > window.innerWidth - CORNER.width && r.bottom > window.innerHeight - CORNER.height;
}
export const ERROR_TOAST_MS = 7000;

/** Holds at most one toast: a new one replaces the current one at once and starts its own timer. */
export function ToastProvider({ children }: { children?: ComponentChildren }) {
  const [toast, setToast] = useState<Toast | null>(null);
  const [top, setTop] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const seq = useRef(0);

  const show = useCallback<ToastFn>((message, kind = 'info') => {
    if (timer.current) clearTimeout(timer.current);
    const mine = ++seq.current;
    setTop(fieldUnderToast());
    setToast({ message: redact(message), kind, seq: mine });
    timer.current = setTimeout(
      () => setToast((t) => (t && t.seq === mine ? null : t)),
      kind === 'error' ? ERROR_TOAST_MS : TOAST_MS,
    );
  }, []);

  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  // A field chosen while the toast shows moves it out of the way.
  useEffect(() => {
    if (!toast) return;
    const moved = () => setTop(fieldUnderToast());
    document.addEventListener('focusin', moved);
    return () => document.removeEventListener('focusin', moved);
  }, [toast]);

  return (
    <ToastContext.Provider value={show}>
      {children}
      {toast && (
        <div class={`toast ${toast.kind}${top ? ' top' : ''}`} role="status" onClick={() => setToast(null)}>
          {toast.message}
        </div>
      )}
    </ToastContext.Provider>
  );
}

/** The toast function; outside a ToastProvider it does nothing. */
export function useToast(): ToastFn {
  return useContext(ToastContext);
}
