// Web publishing's entry points that the shell calls; each answers "nothing to do" until publishing lands.
import type { Settings } from '../store/settings';

export function hostingReady(s: Settings): boolean {
  return Boolean(String(s.sftpHost ?? '').trim() && String(s.sftpUsername ?? '').trim());
}
export async function pollStudioLog(): Promise<string[]> {
  return [];
}
export async function prefetchTrackerLogs(): Promise<void> {}
export async function checkBriefAnswers(): Promise<string[]> {
  return [];
}
export async function checkSnapshotViews(): Promise<string[]> {
  return [];
}
export async function refreshSnapshotsOnce(): Promise<void> {}
export async function refreshSnapshotCtaOnce(): Promise<void> {}
export async function refreshGalleryButtonOnce(): Promise<void> {}
export async function sweepOrphanPagesOnce(): Promise<{ snapshots: number; projects: number } | null> {
  return null;
}
