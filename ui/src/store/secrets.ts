// Front end of the secret store: API keys, tokens and passwords live in the system's credential store,
// one entry per name below, reached only through the secret commands. Nothing here keeps a copy.

import { secretDelete, secretGet, secretSet } from '../shell/commands';
import { BOUND_SECRETS, bindSecret } from './serverBinding';
import { DEFAULTS } from './settings';

/** Every credential-store entry the program uses. */
export const SECRET_NAMES = [
  'claude_api_key',
  'openai_api_key',
  'gemini_api_key',
  'google_api_key',
  'pagespeed_api_key',
  'uspto_api_key',
  'hunter_api_key',
  'ticketmaster_api_key',
  'seatgeek_client_id',
  'serpapi_api_key',
  'nps_api_key',
  'smtp_password',
  'imap_password',
  'emailoctopus_api_key',
  'mailchimp_api_key',
  'mailerlite_api_key',
  'kit_api_key',
  'flodesk_api_key',
  'sftp_password',
  'cloudflare_api_token',
  'stripe_secret_key',
  'google_client_secret',
  'google_refresh_token',
] as const;

export type SecretName = (typeof SECRET_NAMES)[number];

/** The stored text, or null when there is no such entry; a store failure is passed on. */
export function getSecret(key: SecretName): Promise<string | null> {
  return secretGet({ key });
}

/** Stores the value; fails with the command's error sentence. */
export async function setSecret(key: SecretName, value: string): Promise<void> {
  await secretSet({ key, value });
  // A mail or hosting password is for the server the settings name now.
  if (BOUND_SECRETS.includes(key)) await bindSecret(key, DEFAULTS as unknown as Record<string, unknown>);
}

/** Removes the entry (an absent one counts as removed); fails with the command's error sentence. */
export async function deleteSecret(key: SecretName): Promise<void> {
  await secretDelete({ key });
}

/** True when a non-empty value is stored; false when none, when it is empty or when reading fails. */
export async function hasSecret(key: SecretName): Promise<boolean> {
  try {
    return !!(await getSecret(key));
  } catch {
    return false;
  }
}

const BULLETS = '••••';
// Below this length the last four characters would give away too much of the secret.
const SHOW_TAIL_FROM = 16;

/**
 * What a settings panel shows in place of a stored secret: "•••• " and its last four characters, or
 * the bullets alone for a secret shorter than 16 characters; the empty text when none is stored, it is
 * empty or it can't be read. Never fails.
 */
export async function maskedSecret(key: SecretName): Promise<string> {
  let value: string | null;
  try {
    value = await getSecret(key);
  } catch {
    return '';
  }
  if (!value) return '';
  const chars = Array.from(value);
  return chars.length < SHOW_TAIL_FROM ? BULLETS : `${BULLETS} ${chars.slice(-4).join('')}`;
}
