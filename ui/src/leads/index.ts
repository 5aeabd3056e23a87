// The lead store module: every read and write of leads, drafts for the queue, and the do-not-contact list.

export {
  LEAD_STATUSES,
  OPEN_EVENT_STATUSES,
  UNNAMED_BUSINESS,
  UNNAMED_EVENT,
  beginImport,
  closeEventsOfClosedVenues,
  closePastEvents,
  counts,
  deleteLead,
  draftsFor,
  endImport,
  eventPlaceId,
  findExistingLead,
  getLead,
  listLeads,
  nameKey,
  pendingDrafts,
  rowToDraft,
  rowToLead,
  statusLabel,
  updateLead,
  upsertFromPlace,
} from './store';
export type { Counts, LeadStatus } from './store';
export { djb2, domainOf, normName } from './keys';
export {
  SHARED_MAIL_HOSTS,
  blockedReason,
  isGenericName,
  isGenericValue,
  listSuppression,
  removeListedLeads,
  suppress,
  suppressionHit,
  sweepOptedOut,
  unsuppress,
} from './suppression';
export type { SuppressionEntry, SuppressionKind } from './suppression';
export { SOCIAL_LABELS, SOCIAL_PLATFORMS, mergeSocials, normalizeSocialUrl, socialsFromHtml } from './socials';
export type { SocialPlatform } from './socials';
export type * from './types';
export { analyticsRows, archiveLeadHistory, leadFacts, pruneOldLeads } from './history';
export type { LeadFacts, PruneResult } from './history';
export {
  BREAKDOWNS,
  USAGE_LABELS,
  applyWeights,
  breakdown,
  deliverability,
  funnel,
  replyByStep,
  spendByKind,
  suggestWeights,
} from './analytics';
