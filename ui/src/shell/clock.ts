// Waits between retries of outside services go through here, so tests can put a fake clock in place
// and check each wait instead of sleeping through it.

export interface Clock {
  sleep(ms: number): Promise<void>;
}

const realClock: Clock = {
  sleep: (ms) => new Promise<void>((resolve) => setTimeout(resolve, Math.max(0, ms))),
};

let current: Clock = realClock;

/** Tests (and only tests) install a fake clock; null puts the real one back. */
export function setClock(clock: Clock | null): void {
  current = clock ?? realClock;
}

/** Resolves after ms milliseconds of the current clock. */
export function sleep(ms: number): Promise<void> {
  return current.sleep(ms);
}
