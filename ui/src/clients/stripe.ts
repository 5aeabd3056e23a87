// The Stripe client: form-encoded requests with the saved secret key, errors with the key cut out.

import { httpFetch } from '../shell/http';
import { errorText, redact } from '../shell/redact';
import { KindError, kindOf } from '../shell/errors';
import { getSecret } from '../store';

export const STRIPE_API = 'https://api.stripe.com/v1';
export const STRIPE_VERSION = '2024-06-20';
export const NO_STRIPE_KEY = 'Add your Stripe secret key in Settings → Business and payments.';

export type StripeParams = Record<string, unknown>;

/** Nested objects and lists become bracketed keys; null and missing values are left out. */
export function formEncode(params: StripeParams): string {
  const out: string[] = [];
  const walk = (key: string, v: unknown) => {
    if (v === null || v === undefined) return;
    if (Array.isArray(v)) v.forEach((x, i) => walk(`${key}[${i}]`, x));
    else if (typeof v === 'object') for (const [k, x] of Object.entries(v as Record<string, unknown>)) walk(`${key}[${k}]`, x);
    else out.push(`${encodeURIComponent(key)}=${encodeURIComponent(String(v))}`);
  };
  for (const [k, v] of Object.entries(params)) walk(k, v);
  return out.join('&');
}

export function keyMode(key: string | null | undefined): 'live' | 'test' | null {
  if (!key) return null;
  return /^(sk|rk)_live_/.test(key) ? 'live' : 'test';
}

export async function stripeKey(): Promise<string | null> {
  return ((await getSecret('stripe_secret_key')) ?? '').trim() || null;
}

/** One Stripe call; a GET carries the parameters as the query, a POST as the body. */
export async function stripe<T = Record<string, unknown>>(method: 'GET' | 'POST', path: string, params: StripeParams = {}): Promise<T> {
  const key = await stripeKey();
  if (!key) throw new Error(NO_STRIPE_KEY);
  const form = formEncode(params);
  const address = STRIPE_API + path + (method === 'GET' && form ? `?${form}` : '');
  try {
    const res = await httpFetch(address, {
      method,
      headers: [
        ['Authorization', `Bearer ${key}`],
        ['Content-Type', 'application/x-www-form-urlencoded'],
        ['Stripe-Version', STRIPE_VERSION],
      ],
      body: method === 'POST' ? form : undefined,
      connectTimeout: 20_000,
    });
    const raw = await res.text();
    let data: unknown = null;
    try {
      data = raw ? JSON.parse(raw) : null;
    } catch {
      data = null;
    }
    if (!res.ok) {
      const message = (data as { error?: { message?: unknown } } | null)?.error?.message;
      throw new KindError('stripe', `Stripe: ${typeof message === 'string' && message ? message : String(res.status)}`);
    }
    return (data ?? {}) as T;
  } catch (e) {
    const text = errorText(e);
    // Stripe's own refusal is worded already; any other failure says it was on the way to Stripe.
    throw new KindError('stripe', redact(kindOf(e) === 'stripe' ? text : `Stripe: ${text}`, [key]));
  }
}

/** The saved key's mode; null without a key or when the key store can't be read. */
export async function stripeMode(): Promise<'live' | 'test' | null> {
  return keyMode(await stripeKey().catch(() => null));
}

/** "Connected to …" for the Business and payments panel. */
export async function testStripe(): Promise<string> {
  const key = await stripeKey();
  if (!key) throw new Error(NO_STRIPE_KEY);
  const a = await stripe<{ settings?: { dashboard?: { display_name?: string } }; business_profile?: { name?: string }; email?: string }>('GET', '/account');
  const name = a.settings?.dashboard?.display_name || a.business_profile?.name || a.email || 'your account';
  return `Connected to ${name} in ${keyMode(key)} mode.`;
}
