// Clients and jobs' entry points that the shell calls; payments and the client round land with their items.

import { registerStudioHandler } from '../publish';
import { handleProjectBrief } from './portal';

registerStudioHandler('brief', handleProjectBrief);

export async function checkPayments(): Promise<number> {
  return 0;
}

/** "test" or "live" by the Stripe key saved, or null without one. */
export async function stripeMode(): Promise<'test' | 'live' | null> {
  return null;
}

export async function runClientChecks(): Promise<string[]> {
  return [];
}
