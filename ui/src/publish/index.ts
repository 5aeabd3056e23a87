// Web publishing's entry points that other parts of the program call.

export { briefAnswersFor } from './brief';
export type { BriefAnswers } from './brief';

// Until client-site publishing lands here, the client root has no address and the site never counts
// as ready.
import type { Settings } from '../store';

/** The folder and address of the client root on the user's host. */
export function studioRoot(_settings: Settings): { basePath: string; baseUrl: string } {
  return { basePath: '', baseUrl: '' };
}

/** True when client pages can be published and reached. */
export function studioReady(_settings: Settings): boolean {
  return false;
}
