// The lead side's plain records: the lead as the program passes it around, its tags and event, a draft,
// and what a source hands to the lead store.

export type TagGroup = 'gap' | 'stage' | 'distance' | 'signal' | 'industry' | 'custom';
export type Severity = 'none' | 'low' | 'medium' | 'high';

export interface Tag {
  group: TagGroup | string;
  value: string;
  /** A buying signal that raises the score. */
  trigger?: boolean;
  /** On "gap" tags only. */
  severity?: Exclude<Severity, 'none'> | string;
}

export interface EventRecord {
  start: string;
  end: string | null;
  type: string;
  venue: string;
  organizer: string;
  url: string;
  source: string;
  pastPhotosUrl: string | null;
  recurring: boolean;
}

export interface Show {
  leadId: string;
  name: string;
  start: string;
  url: string;
}

export interface AuditFinding {
  check: string;
  severity: Severity | string;
  observation?: string;
  evidence?: string;
  confidence?: number;
  pitchable?: boolean;
}

/** The stored website audit; its full shape belongs to the audit. */
export interface Audit {
  stage?: string | null;
  findings?: AuditFinding[];
  [key: string]: unknown;
}

export type Stage = 'pre-launch' | 'new' | 'rebrand' | 'established';

export interface Lead {
  id: string;
  placeId: string | null;
  name: string;
  address: string;
  lat: number | null;
  lng: number | null;
  phone: string;
  website: string;
  domain: string;
  rating: number | null;
  reviewCount: number | null;
  priceLevel: string;
  types: string[];
  mapsUrl: string;
  industry: string;
  distanceKm: number | null;
  stage: Stage | string | null;
  status: string;
  score: number;
  tags: Tag[];
  email: string;
  contactName: string;
  contactSource: string;
  audit: Audit | null;
  snapshotSlug: string;
  snapshotUrl: string;
  notes: string;
  createdAt: string;
  updatedAt: string;
  sentAt: string | null;
  socials: Record<string, string>;
  event: EventRecord | null;
  shows: Show[];
  whyMe: string;
  pitchGallery: string;
  audienceRead: unknown;
}

export interface Draft {
  id: string;
  leadId: string;
  subject: string;
  body: string;
  originalSubject: string;
  originalBody: string;
  status: string;
  error: string;
  step: number;
  reader: string;
  /** The sounds-human grade and score, e.g. "A 92". */
  grade: string;
  gradeNotes: string;
  createdAt: string;
  sentAt: string | null;
}

/** A find as a source hands it over (the shape of a map place, with the program's additions). */
export interface Place {
  id: string;
  displayName?: { text?: string | null } | null;
  formattedAddress?: string | null;
  location?: { latitude?: number | null; longitude?: number | null } | null;
  websiteUri?: string | null;
  nationalPhoneNumber?: string | null;
  rating?: number | null;
  userRatingCount?: number | null;
  priceLevel?: string | null;
  types?: string[] | null;
  googleMapsUri?: string | null;
  email?: string | null;
  source?: 'google' | 'osm' | 'registry' | string | null;
  /** A business's opening date: "YYYY" or a date. */
  startDate?: string | null;
  /** Platform → link or handle. */
  socials?: Record<string, string> | null;
  event?: EventRecord | null;
}

export interface UpsertOptions {
  industry?: string;
  distanceKm?: number | null;
  tags?: Tag[];
  note?: string;
  stage?: string | null;
  contactName?: string;
}

export interface UpsertResult {
  lead: Lead | null;
  isNew: boolean;
  blocked?: string;
}

/** The fields `updateLead` writes; anything else in a patch is ignored. */
export interface LeadPatch {
  stage?: string | null;
  address?: string;
  status?: string;
  score?: number;
  tags?: Tag[];
  email?: string;
  contactName?: string;
  contactSource?: string;
  audit?: Audit | null;
  snapshotSlug?: string;
  snapshotUrl?: string;
  notes?: string;
  sentAt?: string | null;
  website?: string;
  domain?: string;
  phone?: string;
  socials?: Record<string, string>;
  event?: EventRecord | null;
  shows?: Show[];
  whyMe?: string;
  pitchGallery?: string;
  audienceRead?: unknown;
}
