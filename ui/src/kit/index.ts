export { ToastProvider, useToast, type ToastFn, type ToastKind } from './toast';
export { useBusy, type Busy } from './busy';
export { useSettings, useSettingsForm, type ReadState, type SettingsForm } from './settingsHooks';
export { Field, Section, ScoreBadge, Notice, FailureLine, ReadFailed, Unread, ProgressBar, SecretField, TagInput, ConfirmButton, SaveRow, RowLink, StatusBadge, CopyLink, copyText } from './components';
export { escapeHtmlText, formatDollars, plural, errorText } from './text';
export { IS_MAC, MACHINE_WORD, KEY_STORE_NAME } from './platform';
export { PageFrame } from './EmptyPage';
export { useRead, type Read } from './useRead';
export { useDraft, useDraftForm, dropDraft } from './drafts';
