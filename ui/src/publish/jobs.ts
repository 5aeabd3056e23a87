// Web publishing's entry points that the shell calls; the ones still to land answer "nothing to do".
export { hostingReady } from './hosting';
export { pollStudioLog } from './studioLog';
export { checkSnapshotViews, prefetchTrackerLogs } from './tracker';
export { checkBriefAnswers } from './brief';
export { refreshGalleryButtonOnce, refreshSnapshotCtaOnce, refreshSnapshotsOnce } from './snapshots';
export async function sweepOrphanPagesOnce(): Promise<{ snapshots: number; projects: number } | null> {
  return null;
}
