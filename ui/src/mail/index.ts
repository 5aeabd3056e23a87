// Pitching and mail: the entry points other parts of the program call.

export { HUMAN_RULES, SNAPSHOT_TOKEN } from './drafting';
export { buildVoiceProfile, recentEdits, recordVoiceEdit, resetVoice } from './voice';
export type { VoiceEdit } from './voice';
export { gradeOf, humanScore, polish, recentSent, repeats, rewriteInVoice, voiceBlock } from './writing';
export type { HumanScore, Polished, PolishInput, Repeats } from './writing';
export { buildShootingStyle, cameraSummary, galleryImages, pageTitle, readExif } from './portfolio';
export type { CameraData, StyleProgress } from './portfolio';
export { addProjectExperience, experienceForPitch, galleryName, suggestExperience } from './experience';
export type { FinishedJob } from './experience';
export { GEAR_KINDS, gearForPrompt, gearFromPhotos, gearWords } from './gear';
export { galleryLabel, galleryLines, galleryUpkeep, pickGallery, scanGalleries } from './galleries';
export type { GalleryUpkeep } from './galleries';
export { cleanInstagramLine, importInstagram, instagramVoiceText } from './instagram';
export type { InstagramCounts, InstagramSummary, InstagramText } from './instagram';
export { EMAIL_FONT_STACK, SAMPLE_PITCH, composePitch, emailHtml, htmlToText, pitchFooter, sanitizeHtml } from './compose';
export type { ComposedEmail, CompositionSettings, EmailLayout, EmailLook } from './compose';
export { mailDomain, sampleSnapshotUrl, sendDesignSample, sendTestEmail, sendingProblem, smtpConfig, testSmtp } from './sending';
export type { OutgoingEmail, SmtpConfig } from './sending';
