// Sending a request again while the service says it is busy, waiting between tries on the shell clock.

import { sleep } from '../../shell/clock';
import type { HttpResponse } from '../../shell/http';

export const MAX_RETRIES = 4;
const MAX_WAIT_S = 60;

/** Milliseconds before retry n (1 to 4): "retry-after" seconds when a number above 0 (at most 60), else 10 × n s. */
export function retryWaitMs(retryAfter: string | null, n: number): number {
  const s = retryAfter === null || retryAfter.trim() === '' ? NaN : Number(retryAfter);
  return (Number.isFinite(s) && s > 0 ? Math.min(s, MAX_WAIT_S) : 10 * n) * 1000;
}

/** Sends, and sends again at most four more times while `retryable` holds for the status; the last answer is returned. */
export async function sendWithRetry(send: () => Promise<HttpResponse>, retryable: (status: number) => boolean): Promise<HttpResponse> {
  for (let n = 1; ; n++) {
    const res = await send();
    if (!retryable(res.status) || n > MAX_RETRIES) return res;
    await sleep(retryWaitMs(res.headers.get('retry-after'), n));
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
