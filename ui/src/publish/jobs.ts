// Web publishing's entry points that the shell calls; the ones still to land answer "nothing to do".
export { hostingReady } from './hosting';
export { pollStudioLog } from './studioLog';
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
