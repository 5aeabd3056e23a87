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
export const ERROR_TOAST_MS = 7000;

/** Holds at most one toast: a new one replaces the current one at once and starts its own timer. */
export function ToastProvider({ children }: { children?: ComponentChildren }) {
  const [toast, setToast] = useState<Toast | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const seq = useRef(0);

  const show = useCallback<ToastFn>((message, kind = 'info') => {
    if (timer.current) clearTimeout(timer.current);
    const mine = ++seq.current;
    setToast({ message: redact(message), kind, seq: mine });
    timer.current = setTimeout(
      () => setToast((t) => (t && t.seq === mine ? null : t)),
      kind === 'error' ? ERROR_TOAST_MS : TOAST_MS,
    );
  }, []);

  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  return (
    <ToastContext.Provider value={show}>
      {children}
      {toast && (
        <div class={`toast ${toast.kind}`} role="status" onClick={() => setToast(null)}>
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
