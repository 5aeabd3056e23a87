// Pitching and mail's entry points that the shell calls; those still to land answer "nothing to do".
import type { Settings } from '../store/settings';

export {
  checkInbox,
  inboxProblem,
  replyNotice,
  setInboxWatchState,
  watchInbox,
  type InboxCheck,
} from './inbox';
export { draftReplyAnswers, unhandledReplyCount } from './replies';

export function newsletterReady(_s: Settings): boolean {
  return false;
}
export async function draftDueFollowUps(): Promise<number> {
  const { draftDueFollowUps: draftDue } = await import('./followUps');
  return draftDue();
}
export async function syncNewsletter(): Promise<string[]> {
  return [];
}
export async function sendDigestIfDue(): Promise<unknown> {
  return null;
}

export { galleryUpkeep, type GalleryUpkeep } from './galleries';
