// Web publishing's entry points for the other subsystems.
import { listenToEventMoves } from '../leads/eventMove';
import { removeSnapshotsWith } from '../leads/later';
import { publishSnapshot, removeSnapshots } from './snapshots';

export {
  RAINBOW,
  THEME_DEFAULTS,
  MINIMAL_THEME,
  MINIMAL_ACCENT,
  themeOf,
  safeCss,
  titleClamp,
  themeTail,
  headingFontLink,
  mainButton,
  measureEmailLogo,
  emailLogoSize,
  escapeEmailHtml,
  emailParagraphs,
  emailLinkedHtml,
} from './theme';
export type { Theme, ThemeToken, MainButton, TailSelectors, LogoSize } from './theme';
export { bytesToBase64, escapeHtml, textToBase64, markdownToHtml, pageShell, INBOX_POST_SCRIPT } from './page';
export type { ShellPage } from './page';
export {
  hostingReady,
  sftpTest,
  sftpPublish,
  sftpUpload,
  sftpRead,
  sftpReadMany,
  sftpRemoveFiles,
  sftpDelete,
  sftpListDirs,
  sftpForgetHostKey,
} from './hosting';
export type { SftpConfig, ReadResult, ReadRequest, UploadFile, PublishFile, HostProtocol } from './hosting';
export { readLogFrom, wholeLines } from './logread';
export type { LogChunk, LogReadLimit } from './logread';
export {
  EMPTY_INDEX,
  STUDIO_FOLDER,
  studioRoot,
  studioReady,
  studioConfig,
  ensureStudioFiles,
  publishStudioFiles,
  removeStudioFiles,
  removeStudioFolders,
  readStudioLog,
  studioInboxPath,
} from './studio';
export type { StudioFile, StudioRoot } from './studio';
export { STUDIO_KINDS, handleStudioKindsWith, pollStudioLog, registerStudioHandler, webhookUrl, publishWebhook } from './studioLog';
export type { StudioEvent, StudioHandler, StudioHandlers, StudioKind } from './studioLog';
export { UnknownPage, clientTime, plainText, plainTexts } from './lineShape';
export { purgeCloudflare, testCloudflare } from './cloudflare';
export {
  BRIEF_READ_PROMPT,
  briefAnswersFor,
  briefLink,
  briefPageHtml,
  briefProducerRead,
  checkBriefAnswers,
  publishLeadBrief,
  rereadBriefAnswers,
} from './brief';
export type { BriefAnswers } from './brief';
export {
  SEVERITY_LABELS,
  publishSnapshot,
  refreshGalleryButtonOnce,
  refreshSnapshotCtaOnce,
  refreshSnapshotsOnce,
  removeSnapshots,
  sftpConfig,
  snapshotHtml,
  testSftp,
} from './snapshots';
export {
  TRACKER_FOLDER,
  TRACKER_VERSION,
  checkSnapshotViews,
  checkViewTracking,
  ensureTrackerFiles,
  formatSeconds,
  prefetchTrackerLogs,
  readTrackerLog,
  recentSnapshotViews,
  snapshotViewsFor,
  trackerScript,
} from './tracker';
export type { RecentView, SnapshotViews } from './tracker';
export { HOSTING_PRESETS } from './presets';
export type { HostingPreset } from './presets';

// The lead store takes a lead's Snapshot pages down through publishing.
removeSnapshotsWith(removeSnapshots);
// A moved event lead's live coverage page is republished with the new details.
listenToEventMoves({ coverage: publishSnapshot });
