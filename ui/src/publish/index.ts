// Web publishing's entry points for the other subsystems.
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
} from './theme';
export type { Theme, ThemeToken, MainButton, TailSelectors, LogoSize } from './theme';
export { escapeHtml, textToBase64, markdownToHtml, pageShell, INBOX_POST_SCRIPT } from './page';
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
} from './hosting';
export type { SftpConfig, ReadResult, ReadRequest, UploadFile, PublishFile, HostProtocol } from './hosting';
export { readLogFrom, wholeLines } from './logread';
export type { LogChunk, LogReadLimit } from './logread';
export {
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
export { pollStudioLog, registerStudioHandler, webhookUrl, publishWebhook } from './studioLog';
export type { StudioEvent, StudioHandler } from './studioLog';
export { purgeCloudflare, testCloudflare } from './cloudflare';
export { briefAnswersFor } from './brief';
export type { BriefAnswers } from './brief';

/** The address of the lead's shoot brief, or the empty text. */
export function briefLink(_lead: { name: string; snapshotSlug: string; snapshotUrl: string }, _settings: unknown): string {
  return '';
}
