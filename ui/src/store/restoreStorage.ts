// Where the restore note waits across the restart (the page's own storage), apart from the database
// module, which reads it before it prepares a restored copy.
const NOTE_KEY = 'tolvandreksa.restore';

// The page's storage outlives a restart; where there is none (tests), this module's copy stands in.
let held: string | null = null;
export const noteStorage = {
  get: (): string | null => {
    try {
      return globalThis.localStorage ? globalThis.localStorage.getItem(NOTE_KEY) : held;
    } catch {
      return held;
    }
  },
  set: (v: string | null) => {
    held = v;
    try {
      if (!globalThis.localStorage) return;
      if (v === null) globalThis.localStorage.removeItem(NOTE_KEY);
      else globalThis.localStorage.setItem(NOTE_KEY, v);
    } catch {
      // The module's copy is all there is.
    }
  },
};


/** The settings row (outside the defaults, so it never travels) that marks the database a restore replaces. */
export const LEFT_KEY = 'restoreLeft';

/** The token of a restore note waiting to be taken, or null. */
export function waitingRestoreToken(): string | null {
  try {
    const v = JSON.parse(noteStorage.get() ?? 'null');
    return v && typeof v.token === 'string' ? v.token : null;
  } catch {
    return null;
  }
}
