// Entry points in subsystems that land later, called from the lead store. Each does nothing until its
// subsystem replaces the body here, so callers never change.

import type { Lead } from './types';

/** Takes down the Snapshot pages of the given slugs on the user's host; the number of folders removed. */
export async function removeSnapshots(slugs: readonly string[]): Promise<number> {
  const { removeSnapshots: remove } = await import('../publish/snapshots');
  return remove(slugs);
}

/** The placeholder domain of folder templates when no public address is known yet. */
export const PLACEHOLDER_DOMAIN = 'yourdomain.com';

/** The domain a host's folder template is filled with: the address's host name without "www.". */
export function templateDomain(url: string): string {
  try {
    const host = new URL(String(url ?? '').trim()).hostname.replace(/^www\./i, '');
    return host || PLACEHOLDER_DOMAIN;
  } catch {
    return PLACEHOLDER_DOMAIN;
  }
}

/** Audits the lead's website again and stores the result; the website audit is not built yet. */
export async function auditLead(_lead: Lead): Promise<Lead> {
  throw new Error("The website audit isn't available yet.");
}
