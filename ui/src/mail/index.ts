// Pitching and mail: the entry points other parts of the program call.

export { HUMAN_RULES, SNAPSHOT_TOKEN } from './drafting';
export {
  EDIT_TIP,
  FOLLOW_UP_PROMPT,
  LAST_NOTE_PROMPT,
  draftPitch,
  draftTips,
  firstPitchRules,
  readAudience,
  rejectDraft,
  reviseDraftWithEdits,
  upcomingShows,
  withoutGear,
} from './pitches';
export type { AudienceRead } from './pitches';
export { FOLLOW_UP_RULES, draftDueFollowUps, draftNextFollowUp, followUpBlocker, followUpData, withdrawStaleFollowUps } from './followUps';
export type { FollowUpData } from './followUps';
export { buildVoiceProfile, recentEdits, recordVoiceEdit, resetVoice } from './voice';
export type { VoiceEdit } from './voice';
export { gradeOf, humanScore, polish, recentSent, repeats, rewriteInVoice, voiceBlock } from './writing';
export type { HumanScore, Polished, PolishInput, Repeats } from './writing';
export { buildShootingStyle, cameraSummary, galleryImages, pageTitle, readExif } from './portfolio';
export type { CameraData, StyleProgress } from './portfolio';
export { addProjectExperience, experienceForPitch, suggestExperience } from './experience';
export type { FinishedJob } from './experience';
export { gearFromPhotos, gearWords } from './gear';
export { galleryLines, galleryUpkeep, pickGallery, scanGalleries } from './galleries';
export type { GalleryUpkeep } from './galleries';
export { cleanInstagramLine, importInstagram, instagramVoiceText } from './instagram';
export type { InstagramCounts, InstagramSummary, InstagramText } from './instagram';
export { EMAIL_FONT_STACK, SAMPLE_PITCH, composePitch, emailHtml, htmlToText, pitchFooter, sanitizeHtml } from './compose';
export type { ComposedEmail, CompositionSettings, EmailLayout, EmailLook } from './compose';
export {
  INTERRUPTED_SEND,
  mailDomain,
  newMessageId,
  recoverInterruptedSends,
  sampleSnapshotUrl,
  sendDesignSample,
  sendPitch,
  sendTestEmail,
  sendingProblem,
  smtpConfig,
  testSmtp,
  threadHeaders,
} from './sending';
export type { OutgoingEmail, SendOptions, SmtpConfig, ThreadHeaders } from './sending';
export {
  FREE_MAIL_DOMAINS,
  REPLY_KINDS,
  UNSUBSCRIBE_PATTERN,
  bouncedRecipients,
  checkInbox,
  imapConfig,
  imapDate,
  inboxProblem,
  inboxWatchState,
  kindLabel,
  onInboxWatchState,
  replyNotice,
  setInboxWatchState,
  storeReply,
  stripQuotes,
  testInbox,
  watchInbox,
} from './inbox';
export type { FetchResult, ImapConfig, InboxCheck, InboxMessage, MailAddress, ReplyKind } from './inbox';
export { KEEP_STATUSES, applyReplyToLead, classifyReply, recordClientReply } from './replyRead';
export {
  ANSWERABLE_KINDS,
  clearEventChange,
  draftReplyAnswers,
  findRepliesFor,
  listReplies,
  rowToReply,
  saveReplyDraft,
  setReplyHandled,
  setReplyKind,
  unhandledReplyCount,
} from './replies';
export type { FoundReplies, Reply } from './replies';
export {
  BRIEF_TOKEN,
  CALL_TOKEN,
  draftFollowUp,
  draftResponse,
  fillLinks,
  followUpRecipient,
  leadBriefLink,
  reviseWithEdits,
  sendFollowUp,
  sendResponse,
} from './answers';
