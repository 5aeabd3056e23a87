// Sending a request again while the service says it is busy, waiting between tries on the shell clock.

import { sleep } from '../shell/clock';
import type { HttpResponse } from '../shell/http';

export const MAX_RETRIES = 4;
const MAX_WAIT_S = 60;

/** Milliseconds before retry n (1 to 4): "retry-after" seconds when a number above 0 (at most 60), else 10 × n s. */
export function retryWaitMs(retryAfter: string | null, n: number): number {
  const s = retryAfter === null || retryAfter.trim() === '' ? NaN : Number(retryAfter);
  return (Number.isFinite(s) && s > 0 ? Math.min(s, MAX_WAIT_S) : 10 * n) * 1000;
}

type RetryListener = (text: string | null) => void;
const listeners = new Set<RetryListener>();

/** Hears "{who} is busy…" while a request waits to be tried again, and null once it is answered. */
export function onRetry(listener: RetryListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** What a progress line says while the service is busy and the next try waits. */
export function retryText(who: string, nextTry: number, waitMs: number): string {
  return `${who} is busy right now. Trying again in ${Math.round(waitMs / 1000)} seconds (try ${nextTry} of ${MAX_RETRIES + 1})…`;
}

const tell = (text: string | null) => listeners.forEach((l) => l(text));

/** Sends, and sends again at most four more times while `retryable` holds for the status; the last answer is returned. */
export async function sendWithRetry(send: () => Promise<HttpResponse>, retryable: (status: number) => boolean, who = 'The AI service'): Promise<HttpResponse> {
  let waited = false;
  try {
    for (let n = 1; ; n++) {
      const res = await send();
      if (!retryable(res.status) || n > MAX_RETRIES) return res;
      const wait = retryWaitMs(res.headers.get('retry-after'), n);
      waited = true;
      tell(retryText(who, n + 1, wait));
      await sleep(wait);
    }
  } finally {
    if (waited) tell(null);
  }
}

/** The body as JSON, or null when it is not JSON. */
export async function jsonOrNull(res: HttpResponse): Promise<Record<string, any> | null> {
  try {
    const v = await res.json();
    return v && typeof v === 'object' ? (v as Record<string, any>) : null;
  } catch {
    return null;
  }
}

/** The service's own error message of a failed answer, when it gave one. */
export function apiMessage(data: Record<string, any> | null): string {
  const m = data?.error?.message;
  return typeof m === 'string' && m.trim() ? m : '';
}
