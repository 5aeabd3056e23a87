// Pitching and mail's entry points that the shell calls; the heavier ones load on first use.
import { errorText } from '../kit/text';

export {
  checkInbox,
  inboxProblem,
  replyNotice,
  setInboxWatchState,
  watchInbox,
  type InboxCheck,
} from './inbox';
export { draftReplyAnswers, unhandledReplyCount } from './replies';

export { newsletterReady } from './newsletter';

/** The shell's notice when the day's digest failed; the day's one try is spent. */
export function digestFailure(e: unknown): string {
  return `The daily digest didn't send: ${errorText(e)}`;
}

export async function draftDueFollowUps(): Promise<number> {
  const { draftDueFollowUps: draftDue } = await import('./followUps');
  return draftDue();
}
export async function syncNewsletter(): Promise<string[]> {
  const { syncNewsletter: sync } = await import('./newsletter');
  return sync();
}
export async function sendDigestIfDue(): Promise<boolean> {
  const { sendDigestIfDue: due } = await import('./digest');
  return due();
}

export { galleryUpkeep, type GalleryUpkeep } from './galleries';
