// Failures as the code tells them apart: the message is the user's sentence, the kind is what a caller
// decides on, so rewording a sentence never changes what the program does.

/**
 * What a caller decides on when something fails; the message is the user's and may be reworded. The
 * native side's kinds (ErrorKind in shell/result.h) and those of the front end's own failures.
 */
export type ErrorKind =
  | 'plain'
  | 'busy'
  | 'unique'
  | 'full'
  | 'not_sync_file'
  | 'unreadable'
  | 'timeout'
  | 'cancelled'
  | 'host_key_changed'
  | 'api_key'
  | 'budget'
  | 'cut_off'
  | 'stripe';

const KINDS: ReadonlySet<string> = new Set<ErrorKind>([
  'plain', 'busy', 'unique', 'full', 'not_sync_file', 'unreadable', 'timeout', 'cancelled', 'host_key_changed',
  'api_key', 'budget', 'cut_off', 'stripe',
]);

export const knownKind = (kind: unknown): ErrorKind => (typeof kind === 'string' && KINDS.has(kind) ? (kind as ErrorKind) : 'plain');

/** A failure of our own that some caller decides on: the sentence for the user, the kind for the code. */
export class KindError extends Error {
  readonly kind: ErrorKind;
  constructor(kind: ErrorKind, message: string) {
    super(message);
    this.kind = kind;
  }
}

/**
 * What invoke rejects with when the native side answers a failure (the window layer's page script makes
 * its own of the same shape). It reads as its sentence alone (String(e), a template), as the bare text
 * it once was.
 */
export class CommandError extends KindError {
  constructor(message: string, kind: ErrorKind = 'plain') {
    super(kind, message);
    this.name = 'CommandError';
  }
  override toString(): string {
    return this.message;
  }
}

/**
 * The kind of any failure, 'plain' when it has none. Read from the value rather than its class: tests load
 * modules afresh, and a failure made by another copy of this module is still of its kind.
 */
export function kindOf(e: unknown): ErrorKind {
  return e instanceof Error ? knownKind((e as { kind?: unknown }).kind) : 'plain';
}

/** The failure as `kind`, its message kept: the failure itself when it is of that kind already. */
export function withKind(kind: ErrorKind, e: unknown): Error {
  if (e instanceof Error && kindOf(e) === kind) return e;
  return new KindError(kind, e instanceof Error ? e.message : String(e));
}
