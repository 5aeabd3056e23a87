// What the Backups panel says a restore will do on this computer now, and the word after the restart that a
// copy was put back.

import type { Settings } from '../store/settings';
import { shortTime } from './format';
import { runSync } from './sync';

/** Sync as a restore meets it: not in use, its folder answering, or its folder out of reach. */
export type SyncReach = 'none' | 'reachable' | 'out-of-reach';

/**
 * Found by a sync pass, the one thing that tells: a folder not there yet is made by the pass, and only one
 * that can't be opened or written fails it.
 */
export async function syncReach(s: Pick<Settings, 'syncEnabled' | 'syncFolder'>, pass: () => Promise<unknown> = runSync): Promise<SyncReach> {
  if (!s.syncEnabled || !String(s.syncFolder ?? '').trim()) return 'none';
  try {
    await pass();
    return 'reachable';
  } catch {
    return 'out-of-reach';
  }
}

const UNDO = 'What you have right now is backed up first, so a restore can be undone by restoring that.';

/** The paragraph under the list of backups, for the state sync is in. */
export function restoreText(reach: SyncReach | null): string {
  switch (reach) {
    case 'reachable':
      return `Restoring puts everything in this copy back as it was, on this computer and on the others you sync with, and restarts the app. What was added after the copy was made stays. ${UNDO}`;
    case 'out-of-reach':
      return `The sync folder can't be reached right now, so restoring puts this copy back on this computer only and restarts the app. What was added here after the copy was made is then only in the backup made first. ${UNDO}`;
    case 'none':
      return `Restoring puts everything in this copy back as it was and restarts the app. What was added after the copy was made is then only in the backup made first. ${UNDO}`;
    default:
      return `Restoring puts everything in this copy back as it was and restarts the app. ${UNDO}`;
  }
}

/** Said before a restore goes ahead when its sync pass couldn't reach the folder. */
export function unreachedText(failure: string): string {
  return `The sync folder couldn't be reached (${failure}). If you restore now, what was added on this computer since the last sync isn't sent to your other computers first, and what was added after the copy was made is then only in the backup made first.`;
}

// The copy being restored, kept across the restart that follows.
const RESTORED = 'restored-copy';

export function rememberRestore(modified: string | number): void {
  try {
    localStorage.setItem(RESTORED, String(modified));
  } catch {
    // No word after the restart is all that is lost.
  }
}

export function forgetRestore(): void {
  try {
    localStorage.removeItem(RESTORED);
  } catch {
    // nothing kept
  }
}

export const restoredSentence = (modified: string | number) => `Restored the copy from ${shortTime(modified)}. What you had before is kept as a backup.`;

/** The sentence for a restore just done, while it hasn't been seen (RestoredNotice forgets it once seen). */
export function restoredSentenceNow(): string | null {
  let modified: string | null = null;
  try {
    modified = localStorage.getItem(RESTORED);
  } catch {
    return null;
  }
  if (!modified) return null;
  return restoredSentence(/^\d+$/.test(modified) ? Number(modified) : modified);
}
