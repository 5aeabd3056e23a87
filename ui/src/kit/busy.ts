import { useCallback, useState } from 'preact/hooks';
import { useToast } from './toast';
import { errorText } from './text';

export type SuccessText<T> = string | ((result: T) => string);

export interface Busy {
  busy: string | null;
  run: <T>(label: string, action: () => Promise<T> | T, success?: SuccessText<T>) => Promise<T | undefined>;
  /** The last action that failed, by its label, with its sentence; gone when the next action starts. */
  failed: { label: string; text: string } | null;
}

/** One busy label per hook; a failing action ends as an error toast and goes no further. */
export function useBusy(): Busy {
  const toast = useToast();
  const [busy, setBusy] = useState<string | null>(null);
  const [failed, setFailed] = useState<Busy['failed']>(null);
  const run = useCallback(
    async <T,>(label: string, action: () => Promise<T> | T, success?: SuccessText<T>) => {
      setBusy(label);
      setFailed(null);
      try {
        const result = await action();
        if (success !== undefined) toast(typeof success === 'function' ? success(result) : success);
        return result;
      } catch (e) {
        const text = errorText(e);
        setFailed({ label, text });
        toast(text, 'error');
        return undefined;
      } finally {
        setBusy(null);
      }
    },
    [toast],
  );
  return { busy, run, failed };
}
