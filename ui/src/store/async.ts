// Two helpers for work that waits on the outside world: a time limit and a bounded worker pool.

/**
 * The promise's own outcome when it settles within ms milliseconds; otherwise a failure whose message
 * is "<label> took longer than <n> seconds." (n = ms / 1000, rounded). The raced promise is not cancelled.
 */
export function withTimeout<T>(promise: Promise<T>, ms: number, label = 'The request'): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${label} took longer than ${Math.round(ms / 1000)} seconds.`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

/**
 * Runs worker(item, index) over the items, in list order, with at most `limit` calls in flight. A lane
 * takes no further item once stop() answers true; calls already running finish. Resolves when all
 * lanes are done; when a worker failed, rejects with the first failure once the other lanes have run
 * to their end.
 */
export async function runPool<T>(
  items: readonly T[],
  limit: number,
  worker: (item: T, index: number) => Promise<unknown> | unknown,
  stop: () => boolean = () => false,
): Promise<void> {
  let next = 0;
  let failed = false;
  let failure: unknown;
  const lane = async () => {
    while (next < items.length && !stop()) {
      const index = next++;
      try {
        await worker(items[index], index);
      } catch (e) {
        if (!failed) {
          failed = true;
          failure = e;
        }
        return;
      }
    }
  };
  const lanes = Math.min(Math.max(1, Math.floor(limit) || 1), items.length);
  await Promise.all(Array.from({ length: lanes }, lane));
  if (failed) throw failure;
}

/** One run at a time: a call while one runs gets that run's promise; the next call after it settles starts anew. */
export function singleFlight<T>(run: () => Promise<T>): () => Promise<T> {
  let running: Promise<T> | null = null;
  return () => {
    running ??= run().finally(() => {
      running = null;
    });
    return running;
  };
}
