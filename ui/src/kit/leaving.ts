import { useEffect, useRef } from 'preact/hooks';
import { useToast } from './toast';
import { errorText } from './text';

type Keeper = () => Promise<void>;

// Whatever the user has typed and not yet saved, one keeper per open form.
const keepers = new Set<{ current: Keeper }>();

/**
 * While `unsaved` holds, the form's `keep` runs before the page or panel that shows it is replaced; a keep that
 * fails stops the change, so the typing stays on screen with the failure beside it.
 */
export function useKeepOnLeave(unsaved: boolean, keep: Keeper): void {
  const toast = useToast();
  const ref = useRef<Keeper>(keep);
  ref.current = async () => {
    try {
      await keep();
    } catch (e) {
      toast(errorText(e), 'error');
      throw e;
    }
  };
  useEffect(() => {
    if (!unsaved) return;
    keepers.add(ref);
    return () => {
      keepers.delete(ref);
    };
  }, [unsaved]);
}

/** Whether anything typed is waiting to be kept. */
export function somethingUnsaved(): boolean {
  return keepers.size > 0;
}

/** Keeps every unsaved form; true when the page may change (all kept), false when one could not be kept. */
export async function keepBeforeLeaving(): Promise<boolean> {
  for (const k of [...keepers]) {
    try {
      await k.current();
    } catch {
      return false;
    }
    keepers.delete(k);
  }
  return true;
}

/** Runs `change` at once when nothing is unsaved, else after everything typed has been kept. */
export function leaveThen(change: () => void): void {
  if (!somethingUnsaved()) return change();
  void keepBeforeLeaving().then((ok) => ok && change());
}
