// Web publishing's entry points that the shell calls; loaded with the shell.
export { hostingReady } from './hosting';
export { pollStudioLog } from './studioLog';
export { checkSnapshotViews, prefetchTrackerLogs } from './tracker';
export { checkBriefAnswers } from './brief';
export { refreshGalleryButtonOnce, refreshSnapshotCtaOnce, refreshSnapshotsOnce } from './snapshots';
/** The once-per-computer orphan sweep; its module loads only when it runs. */
export async function sweepOrphanPagesOnce(): Promise<{ snapshots: number; projects: number } | null> {
  return (await import('./sweep')).sweepOrphanPagesOnce();
}
