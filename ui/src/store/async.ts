// Helpers for work that waits on the outside world: a time limit, a bounded worker pool and one run at a time.

import { KindError } from '../shell/errors';

/**
 * The promise's own outcome when it settles within ms milliseconds; otherwise a failure whose message
 * is "<label> took longer than <n> seconds." (n = ms / 1000, rounded), of the timeout kind. The raced promise
 * is not cancelled.
 */
export function withTimeout<T>(promise: Promise<T>, ms: number, label = 'The request'): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new KindError('timeout', `${label} took longer than ${Math.round(ms / 1000)} seconds.`)), ms);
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

/**
 * One run at a time. join() gets the run in progress, or starts work as a new one; start() makes work the
 * run in progress whatever was going (callers that must wait for the other run await `current` first). A
 * run stops being current when it settles, unless another took its place meanwhile.
 */
export class Flight<T> {
  current: Promise<T> | null = null;

  constructor(private readonly idle: () => void = () => {}) {}

  start(work: () => Promise<T>): Promise<T> {
    const job = work().finally(() => {
      if (this.current !== job) return;
      this.current = null;
      this.idle();
    });
    this.current = job;
    return job;
  }

  join(work: () => Promise<T>): Promise<T> {
    return this.current ?? this.start(work);
  }
}

/** One run at a time: a call while one runs gets that run's promise; the next call after it settles starts anew. */
export function singleFlight<T>(run: () => Promise<T>): () => Promise<T> {
  const flight = new Flight<T>();
  return () => flight.join(run);
}

/** singleFlight for each key on its own: one run per key at a time. */
export function singleFlightBy<K, T>(run: (key: K) => Promise<T>): (key: K) => Promise<T> {
  const flights = new Map<K, Flight<T>>();
  return (key) => {
    let flight = flights.get(key);
    if (!flight) flights.set(key, (flight = new Flight<T>(() => flights.delete(key))));
    return flight.join(() => run(key));
  };
}
