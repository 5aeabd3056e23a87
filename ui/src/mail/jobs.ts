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

export { newsletterReady, syncNewsletter } from './newsletter';
export { sendDigestIfDue } from './digest';

/** The shell's notice when the day's digest failed; the day's one try is spent. */
export function digestFailure(e: unknown): string {
  return `The daily digest didn't send: ${errorText(e)}`;
}

export async function draftDueFollowUps(): Promise<number> {
  const { draftDueFollowUps: draftDue } = await import('./followUps');
  return draftDue();
}

export { galleryUpkeep, type GalleryUpkeep } from './galleries';
