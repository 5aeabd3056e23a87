// Keys and tokens never reach a text the program shows or keeps. Services that take a key in the
// address (…?key=…, &api_key=…) have it cut from any text quoting the address, bearer tokens are cut
// wherever they appear, and a caller that knows the secret it used cuts that value too.

import { KindError, kindOf } from './errors';

export const REDACTED = '••••';

// Query parameters that carry a key, token, secret or password in the addresses the program uses.
const SECRET_PARAM =
  /([?&;](?:key|api[_-]?key|apikey|access[_-]?token|refresh[_-]?token|id[_-]?token|token|auth|client[_-]?id|client[_-]?secret|secret|password|passwd|signature|sig)=)[^&#\s"'<>]*/gi;
const BEARER = /\b(Bearer\s+)[A-Za-z0-9._~+/=-]+/gi;

/** The text with key-bearing address parameters, bearer tokens and every given secret value cut out. */
export function redact(text: string, secrets: readonly (string | null | undefined)[] = []): string {
  let out = text;
  for (const s of secrets) {
    if (!s || s.length < 4) continue;
    for (const form of new Set([s, encodeURIComponent(s)])) out = out.split(form).join(REDACTED);
  }
  return out.replace(SECRET_PARAM, `$1${REDACTED}`).replace(BEARER, `$1${REDACTED}`);
}

/**
 * The text of a failure as the program shows or keeps it: its message (any object's with a string message),
 * or the failure itself as text, with keys quoted in it cut out.
 */
export function errorText(e: unknown): string {
  if (e && typeof e === 'object' && 'message' in e && typeof (e as { message: unknown }).message === 'string') {
    return redact((e as { message: string }).message);
  }
  try {
    return redact(String(e));
  } catch {
    return 'Something went wrong.';
  }
}

/** An Error whose message is the failure's text with secrets cut out; it keeps the failure's kind. */
export function redactedError(e: unknown, secrets: readonly (string | null | undefined)[] = []): Error {
  const text = e instanceof Error ? e.message : typeof e === 'string' ? e : String(e);
  const kind = kindOf(e);
  return kind === 'plain' ? new Error(redact(text, secrets)) : new KindError(kind, redact(text, secrets));
}
