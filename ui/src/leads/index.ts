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
  leadPatchWrite,
  listLeads,
  liveSnapshotLeads,
  nameKey,
  pendingDrafts,
  rowToDraft,
  rowToLead,
  statusLabel,
  updateLead,
  upsertFromPlace,
} from './store';
export type { Counts, LeadStatus } from './store';
// Column readers shared by the row mappers of other tables.
export { djb2, domainOf, normName } from './keys';
export { AUDIT_CHECKS } from './score';
export {
  SHARED_MAIL_HOSTS,
  blockedReason,
  isGenericName,
  isGenericValue,
  listSuppression,
  removeListedLeads,
  suppress,
  suppressAll,
  suppressionWrites,
  suppressionHit,
  sweepOptedOut,
  unsuppress,
} from './suppression';
export type { SuppressionEntry, SuppressionKind } from './suppression';
export {
  CONTACT_SOURCE_LABELS,
  ROLE_MAILBOXES,
  addContact,
  allContactEmails,
  contactSourceLabel,
  listContacts,
  removeContact,
  rowToContact,
  sameContact,
  suggestContacts,
  updateContact,
} from './contacts';
export type { Contact, ContactInput, SuggestedContact } from './contacts';
export { findContactEmail, findEventOrganizer, findWebsite, hunterDomainSearch, searchContactEmail } from './contactFinder';
export type { FoundContact, FoundWebsite } from './contactFinder';
export * from './audit';
export { PeopleSection } from './PeopleSection';
export { SOCIAL_LABELS, SOCIAL_PLATFORMS, mergeSocials, normalizeSocialUrl, socialsFromHtml } from './socials';
export type { SocialPlatform } from './socials';
export type * from './types';
export { upsertVenueLead, venueGroupFor, venueGroups } from './venues';
export type { VenueGroup } from './venues';
export {
  MILES_PER_KM,
  OSM_FILTERS,
  PLACES_FIELDS,
  haversineKm,
  overpassUserAgent,
  searchGooglePlaces,
  searchOverpass,
  testGooglePlaces,
} from './places';
export type { OverpassGroup, OverpassOptions } from './places';
export { NOT_FOUND as PLACE_NOT_FOUND, geocodeCached, geocodePlace, reversePlace } from './geocode';
export type { GeocodeResult, ReverseResult } from './geocode';
export type { Progress, SearchArea, SourceResult } from './area';
export { SIGNAL_ASKS, findSignalLeads, industriesText } from './webSignals';
export { TRADEMARK_CLASSES, findTrademarkLeads, titleCase } from './trademarks';
export type { TrademarkRecord } from './trademarks';
export { REGISTRIES, findRegistryLeads, registriesFor, registryCoverage } from './registries';
export { analyticsRows, archiveLeadHistory, leadFacts, pruneOldLeads } from './history';
export type { LeadFacts, PruneResult } from './history';
export {
  BREAKDOWNS,
  USAGE_LABELS,
  applyWeights,
  breakdown,
  deliverability,
  figuresOf,
  funnel,
  leadFigures,
  replyByStep,
  spendByKind,
  suggestWeights,
} from './analytics';
export {
  NOT_ORGANIZER_HOSTS,
  PAGE_USER_AGENT,
  fetchJson,
  fetchPage,
  normEventDate,
  organizerSite,
  pageText,
  readEventPage,
  readIcs,
  readJsonLd,
} from './eventPages';
export type { EventPageReading, FetchedPage, FoundEvent, JsonAnswer } from './eventPages';
export { eventWindow, guessEventKind, storeEvent, storeEvents } from './eventIntake';
export type { EventArea, EventWindow } from './eventIntake';
export {
  EVENT_JSON_CONTRACT,
  findPermitEvents,
  readCalendarPage,
  readEventbrite,
  readVenueCalendars,
  searchEventKind,
  searchEvents,
  searchListingSite,
} from './eventSearches';
export {
  findGoogleEvents,
  findParkEvents,
  findRunSignupRaces,
  findSeatGeekEvents,
  findTicketmasterEvents,
  parseMonthDay,
} from './eventApis';
export type { GoogleEventsEntry } from './eventApis';
export { googleCallEstimate, planSearch, resolveSearch, runLeadSearch } from './search';
export type { ResolvedSearch, SearchInput, SearchProgress, SearchRunResult } from './search';
export {
  SCHEDULE_CHOICES,
  deleteSearch,
  listSavedSearches,
  nextRunAt,
  rescheduleSearches,
  rowToSavedSearch,
  runDueSearches,
  runSavedSearch,
  saveSearch,
  searchesAddedSince,
  updateSearch,
} from './saved';
export type { DueSearchResult, SavedSearch } from './saved';
export { LISTING_LINK, NO_REPLY_ADDRESS, addLeadByHand, emptyLeadForm, addressText, readLeadLink, readLinkMeta } from './addLead';
export type { LeadForm, LinkReading } from './addLead';
export { AddLeadPanel } from './AddLeadPanel';
export { dayClashes, eventChangeLabel, eventChanged, moveEvent, normEventChange } from './later';
export type { EventChange, MoveResult } from './later';
