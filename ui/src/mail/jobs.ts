// Pitching and mail's entry points that the shell calls.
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

export { draftDueFollowUps } from './followUps';

export { galleryUpkeep, type GalleryUpkeep } from './galleries';
