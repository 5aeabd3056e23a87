// The website audit module: the review of a lead's photos, its facts, and the half-price batch path.

export {
  AUDIT_SYSTEM,
  NO_LEAD,
  PLACEHOLDER_DOMAIN,
  auditCall,
  auditFrom,
  auditLead,
  finishAudit,
  gatherForAudit,
  hasPitch,
  noSiteAudit,
  noWebsiteAudit,
  runClaudeAudit,
  screenshotCache,
  skipBelowMinimum,
  stripFacts,
  templateDomain,
} from './audit';
export type { Audience, StoredAudit } from './audit';
export { PAGESPEED_URL, PLACE_DETAILS_URL, collectSiteFacts, emptyFacts, pageSpeedProblem } from './facts';
export type { PhotoFacts, SiteFacts, StoredFacts } from './facts';
export { MAX_PIXELS, imageSize, setImageDecoder } from './images';
export type { ImageDecoder } from './images';
export {
  BATCH_MAX_BYTES,
  BATCH_MAX_REQUESTS,
  CLAUDE_BATCHES_URL,
  collectBatchAudits,
  leadsInOpenBatches,
  listOpenBatches,
  queueBatchAudits,
} from './batch';
export type { BatchLimits, BatchProgress, CollectResult, OpenBatch, QueueResult } from './batch';
