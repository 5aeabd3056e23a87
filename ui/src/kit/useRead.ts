import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from './text';

export interface Read<T> {
  /** What the read answered; undefined until the first one has. */
  data: T | undefined;
  /** The sentence of the last read's failure, empty while none failed. */
  failed: string;
  /**
   * Reads again; a failure shows in `failed`, never as a rejection. Answers what was read, or undefined when the
   * read failed or a newer one took its place.
   */
  reload: () => Promise<T | undefined>;
}

/**
 * A page's or section's data: read when `deps` change and on each reload. A failure is kept beside the last data
 * read (none on a first read), so the page can say so where the data would be, with a retry.
 */
export function useRead<T>(read: () => Promise<T>, deps: readonly unknown[]): Read<T> {
  const [data, setData] = useState<T | undefined>(undefined);
  const [failed, setFailed] = useState('');
  const seq = useRef(0);
  const reader = useCallback(read, deps);
  const reload = useCallback(async (): Promise<T | undefined> => {
    const mine = ++seq.current;
    try {
      const answer = await reader();
      if (mine !== seq.current) return undefined;
      setData(answer);
      setFailed('');
      return answer;
    } catch (e) {
      if (mine === seq.current) setFailed(errorText(e) || 'The read failed.');
      return undefined;
    }
  }, [reader]);
  useEffect(() => {
    void reload();
    return () => {
      seq.current++;
    };
  }, [reload]);
  return { data, failed, reload };
}
