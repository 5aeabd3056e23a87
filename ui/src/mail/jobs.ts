// Pitching and mail's entry points that the shell calls; each answers "nothing to do" until mail lands.
import type { Settings } from '../store/settings';

export interface InboxCheck {
  replies: number;
  clients?: string[];
  [key: string]: unknown;
}

export async function unhandledReplyCount(): Promise<number> {
  return 0;
}
/** Why the inbox can't be checked yet, or null when a server and a user name are set. */
export function inboxProblem(s: Settings): string | null {
  if (!String(s.imapHost ?? '').trim()) return 'No inbox server yet.';
  if (!String(s.imapUsername ?? '').trim() && !String(s.smtpUsername ?? '').trim()) return 'No inbox user name yet.';
  return null;
}
export function newsletterReady(_s: Settings): boolean {
  return false;
}
export async function checkInbox(): Promise<InboxCheck> {
  return { replies: 0, clients: [] };
}
export function replyNotice(r: InboxCheck): string {
  return r.replies === 1 ? '1 new reply to a pitch.' : `${r.replies} new replies to pitches.`;
}
export async function draftReplyAnswers(): Promise<unknown> {
  return 0;
}
export async function draftDueFollowUps(): Promise<number> {
  return 0;
}
export async function syncNewsletter(): Promise<string[]> {
  return [];
}
export async function sendDigestIfDue(): Promise<unknown> {
  return null;
}
export async function watchInbox(_s: Settings | null): Promise<void> {}
export function setInboxWatchState(_state: string): void {}

export { galleryUpkeep, type GalleryUpkeep } from './galleries';
