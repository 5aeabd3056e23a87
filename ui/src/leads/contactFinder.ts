// Finding whom to write to: the lead's own site, its social profiles and a contact address, from the
// site's own e-mails, Hunter's domain search or the AI's web search. Every outside look-up answers
// empty on failure; nothing here throws to the audit or the pitch.

import { httpFetch } from '../shell/http';
import { getSecret, withTimeout } from '../store';
import { callClaude, extractJson } from '../ai';
import { isEmailShape, isRoleMailbox } from './contacts';
import { organizerSite } from './eventPages';
import { domainOf } from './keys';
import { mergeSocials, socialsFromHtml } from './socials';
import { getLead, updateLead } from './store';
import type { Lead } from './types';

export interface FoundContact {
  email: string;
  name: string;
  /** "Website", "Hunter", "Web: <url>", "Web search", or empty when nothing was found. */
  source: string;
}

export interface FoundWebsite {
  website: string;
  email: string;
  owner: string;
  socials: Record<string, string>;
}

export const HUNTER_SEARCH_URL = 'https://api.hunter.io/v2/domain-search';

const str = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

export async function findContactEmail(
  lead: Pick<Lead, 'name' | 'address' | 'website' | 'domain'>,
  siteEmails: readonly string[],
  ownerName: string,
  useHunter: boolean,
  mayLookUp = true,
): Promise<FoundContact> {
  const domain = lead.domain || domainOf(lead.website);
  const emails = siteEmails.map((e) => e.trim().toLowerCase()).filter(Boolean);
  const onDomain = domain ? emails.filter((e) => e.endsWith(`@${domain}`)) : [];
  const pool = onDomain.length ? onDomain : emails;
  const winner = pool.find((e) => !isRoleMailbox(e)) ?? pool[0];
  if (winner) return { email: winner, name: ownerName || '', source: 'Website' };
  const empty = { email: '', name: ownerName || '', source: '' };
  if (!mayLookUp) return empty;
  if (useHunter) {
    const hit = await hunterDomainSearch(domain);
    if (hit) return { ...hit, name: hit.name || ownerName || '' };
  }
  const found = await searchContactEmail(lead);
  if (found) return { ...found, name: found.name || ownerName || '' };
  return { email: '', name: '', source: '' };
}

export async function hunterDomainSearch(domain: string): Promise<FoundContact | null> {
  try {
    const key = await getSecret('hunter_api_key');
    if (!key || !domain) return null;
    const query = new URLSearchParams({ domain, limit: '5', api_key: key });
    const res = await withTimeout(httpFetch(`${HUNTER_SEARCH_URL}?${query}`, { connectTimeout: 10_000 }), 20_000, 'Hunter');
    if (!res.ok) return null;
    const data = await res.json<{ data?: { emails?: unknown } }>();
    const list = Array.isArray(data?.data?.emails) ? (data.data!.emails as Record<string, unknown>[]) : [];
    const ranked = list
      .filter((e) => e && isEmailShape(e.value))
      .sort((a, b) => (Number(b.confidence) || 0) - (Number(a.confidence) || 0));
    const best = ranked[0];
    if (!best) return null;
    const name = [str(best.first_name), str(best.last_name)].filter(Boolean).join(' ');
    return { email: str(best.value).toLowerCase(), name, source: 'Hunter' };
  } catch {
    return null;
  }
}

export const CONTACT_SEARCH_SYSTEM =
  'Find a publicly listed business contact email for the business below. Only use addresses the business itself publishes (its site, Google listing, social bio, press). Never guess or construct an address. Return ONLY JSON: {"email": string|null, "name": string|null, "source_url": string|null}';

export async function searchContactEmail(lead: Pick<Lead, 'name' | 'address' | 'website'>): Promise<FoundContact | null> {
  try {
    const { text } = await callClaude({
      kind: 'contact',
      webSearches: 3,
      maxTokens: 1200,
      system: CONTACT_SEARCH_SYSTEM,
      content: `${lead.name}, ${lead.address}${lead.website ? `, website ${lead.website}` : ''}`,
    });
    const answer = extractJson<Record<string, unknown>>(text);
    if (!isEmailShape(answer?.email)) return null;
    const url = str(answer.source_url);
    return { email: str(answer.email).toLowerCase(), name: str(answer.name), source: url ? `Web: ${url}` : 'Web search' };
  } catch {
    return null;
  }
}

export const WEBSITE_SYSTEM =
  'Find the official website of the business below. Only return a site the business itself runs; social media pages, Yelp, Google, delivery apps and directories don\'t count. If it has none, return null. Also list the business\'s own social profiles if you come across them (instagram, facebook, tiktok, linkedin, x, youtube, yelp). Only include profiles that clearly belong to this exact business. Return ONLY JSON: {"website": string|null, "email": string|null, "owner": string|null, "socials": {"instagram"?: string, ...}}';

export const ORGANIZER_SYSTEM =
  'Find who runs the event below: the promoter, nonprofit, company or person organizing it (not the ticketing site, and not the venue unless the venue runs it). Return their own website (ticketing, Facebook, Instagram, Posh, Eventbrite and directory pages don\'t count), a contact email only if they publish one, the organizer\'s name, their social profiles (instagram, facebook, tiktok, linkedin, x, youtube), and a page or post with photos from an earlier edition if you see one. Return ONLY JSON: {"website": string|null, "email": string|null, "owner": string|null, "socials": {"instagram"?: string, ...}, "past_photos_url": string|null}';

// A site on one of these is somebody else's page about the business, not its own.
const NOT_OWN_SITE = /facebook|instagram|yelp|google|tiktok|linktree|doordash|uber\s?eats|grubhub|tripadvisor|\bx\.com|twitter/i;

const withScheme = (url: string) => (url && !/^https?:\/\//i.test(url) ? `https://${url}` : url);

const context = (notes: string) => (notes ? `\nContext: ${notes.slice(0, 400)}` : '');

const EMPTY_SITE: FoundWebsite = { website: '', email: '', owner: '', socials: {} };

function socialsOf(answer: Record<string, unknown>): Record<string, string> {
  const raw = answer.socials && typeof answer.socials === 'object' ? (answer.socials as Record<string, unknown>) : {};
  const found: Record<string, string> = {};
  for (const [k, v] of Object.entries(raw)) if (typeof v === 'string' && v.trim()) found[k] = v.trim();
  return mergeSocials({}, found);
}

/** The lead's own website, e-mail, owner and social profiles, found by the AI's web search. */
export async function findWebsite(lead: Lead): Promise<FoundWebsite> {
  if (lead.event) return findEventOrganizer(lead);
  try {
    const { text } = await callClaude({
      kind: 'website',
      webSearches: 2,
      maxTokens: 1400,
      system: WEBSITE_SYSTEM,
      content: `${lead.name}, ${lead.address}${context(lead.notes)}`,
    });
    const answer = extractJson<Record<string, unknown>>(text) ?? {};
    let website = withScheme(str(answer.website));
    if (NOT_OWN_SITE.test(website)) website = '';
    return {
      website,
      email: isEmailShape(answer.email) ? str(answer.email).toLowerCase() : '',
      owner: str(answer.owner),
      socials: mergeSocials(socialsOf(answer), socialsFromHtml(website)),
    };
  } catch {
    return { ...EMPTY_SITE, socials: {} };
  }
}

/** Who runs an event lead: their own site, e-mail, name and profiles; a page of earlier photos goes on the event. */
export async function findEventOrganizer(lead: Lead): Promise<FoundWebsite> {
  const event = lead.event;
  try {
    const lines = [
      `Event: ${lead.name}`,
      `Date: ${event?.start ?? ''}`,
      `Venue: ${event?.venue || lead.address}`,
      `Organizer (if known): ${event?.organizer || 'unknown'}`,
      `Listing: ${event?.url ?? ''}`,
    ];
    const { text } = await callClaude({
      kind: 'website',
      webSearches: 3,
      maxTokens: 1600,
      system: ORGANIZER_SYSTEM,
      content: lines.join('\n') + context(lead.notes),
    });
    const answer = extractJson<Record<string, unknown>>(text) ?? {};
    const website = organizerSite(withScheme(str(answer.website))) ?? '';
    const pastPhotos = withScheme(str(answer.past_photos_url));
    if (pastPhotos && event && !event.pastPhotosUrl) {
      const fresh = await getLead(lead.id);
      if (fresh?.event && !fresh.event.pastPhotosUrl) await updateLead(lead.id, { event: { ...fresh.event, pastPhotosUrl: pastPhotos } });
    }
    return {
      website,
      email: isEmailShape(answer.email) ? str(answer.email).toLowerCase() : '',
      owner: str(answer.owner),
      socials: socialsOf(answer),
    };
  } catch {
    return { ...EMPTY_SITE, socials: {} };
  }
}

