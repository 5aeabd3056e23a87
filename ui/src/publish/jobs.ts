// Web publishing's entry points that the shell calls; loaded with the shell.
export { hostingReady } from './hosting';
export { pollStudioLog } from './studioLog';
export { checkSnapshotViews, prefetchTrackerLogs } from './tracker';
export { checkBriefAnswers, takeBriefCeilingNotice } from './brief';
export { refreshGalleryButtonOnce, refreshSnapshotCtaOnce, refreshSnapshotsOnce } from './snapshots';
export { sweepOrphanPagesOnce } from './sweep';
