// Clients and jobs' entry points that the shell calls; payments and the client round land with their items.

import { registerStudioHandler } from '../publish';
import { handleProjectBrief } from './portal';

registerStudioHandler('brief', handleProjectBrief);

export { checkPayments } from './invoices';
export { stripeMode } from './stripe';

export async function runClientChecks(): Promise<string[]> {
  return [];
}
