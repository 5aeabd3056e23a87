// A lead no search found: read what a pasted link's page says about a business or an event (structured
// data, meta tags, contact links), ask the AI for the gaps when it is set up, and store the checked form.

import { uid } from '../store/db';
import { callClaude, extractJson } from '../ai';
import { distanceFromHome } from './area';
import { fetchPage, pageText } from './eventPages';
import { geocodeCached } from './geocode';
import { SOCIAL_PLATFORMS, mergeSocials, normalizeSocialUrl, socialsFromHtml } from './socials';
import { getLead, updateLead, upsertFromPlace } from './store';
import { domainOf } from './keys';
import type { Lead, LeadPatch } from './types';

export interface LinkEvent {
  start: string;
  end: string;
  venue: string;
  organizer: string;
  url: string;
  recurring: boolean;
}

export interface LinkReading {
  kind: 'business' | 'event' | null;
  name: string;
  category: string;
  website: string;
  email: string;
  phone: string;
  address: string;
  contactName: string;
  socials: Record<string, string>;
  description: string;
  event: LinkEvent | null;
  how: string[];
  costUsd: number;
}

export interface LeadForm {
  kind: 'business' | 'event';
  name: string;
  category: string;
  website: string;
  email: string;
  contactName: string;
  phone: string;
  address: string;
  instagram: string;
  notes: string;
  socials: Record<string, string>;
  event: LinkEvent & { type: string };
}

export const emptyLeadForm = (): LeadForm => ({
  kind: 'business',
  name: '',
  category: '',
  website: '',
  email: '',
  contactName: '',
  phone: '',
  address: '',
  instagram: '',
  notes: '',
  socials: {},
  event: { start: '', end: '', venue: '', organizer: '', url: '', recurring: false, type: '' },
});

export const LISTING_LINK =
  /eventbrite|ticketmaster|livenation|posh\.vip|dice\.fm|ra\.co|residentadvisor|allevents|meetup|seetickets|etix|tixr|universe\.com|axs\.com|songkick|bandsintown|partiful|lu\.ma|facebook\.com\/events/i;
const SOCIAL_DOMAINS = ['instagram.com', 'facebook.com', 'fb.com', 'tiktok.com', 'linkedin.com', 'twitter.com', 'x.com', 'youtube.com', 'pinterest.com', 'yelp.com'];
export const NO_REPLY_ADDRESS = /^(?:noreply|no-reply|donotreply|privacy|abuse|webmaster|postmaster|example)@|@(?:sentry|wixpress|example)\./i;
const BUSINESS_TYPE =
  /(?:LocalBusiness|Organization|Restaurant|Store|Hotel|LodgingBusiness|FoodEstablishment|Corporation|ProfessionalService|NGO|MusicVenue|NightClub|BarOrPub|CafeOrCoffeeShop|Winery|Brewery|BeautySalon|HealthAndBeautyBusiness|SportsActivityLocation|EntertainmentBusiness|Person)$/;
const PAGE_TEXT_MAX = 12_000;

export const LINK_SYSTEM = [
  'You fill in a lead form for a creative freelancer from a link they pasted. Reply with JSON only:',
  '{"kind":"business"|"event","name":"","category":"","website":"","email":"","phone":"","address":"","contact_name":"","instagram":"","description":"","event":{"start":"YYYY-MM-DD","end":"","venue":"","organizer":"","recurring":false}}',
  'Rules:',
  '- Only state facts you can see on the page text given or in search results. Leave a field "" when you can\'t find it. Never guess an email address.',
  '- "website" is the business\'s or organizer\'s own site, never a ticketing or listing site.',
  '- "email" should be a real contact address for the business or event organizer (bookings, info, press, a named person). Search for it if the page doesn\'t show one.',
  '- "category" must be one of the choices given, or "" if none fit.',
  '- For a business, set "event" to null. For an event, "name" is the event\'s name and "contact_name" is a person at the organizer if one is named.',
  '- "description" is one plain sentence, no marketing language.',
].join('\n');

export const isSocialHost = (host: string) => {
  const h = host.toLowerCase().replace(/^www\./, '');
  return SOCIAL_DOMAINS.some((d) => h === d || h.endsWith(`.${d}`));
};
const isListing = (link: string) => LISTING_LINK.test(link);
const okEmail = (e: string) => e.includes('@') && !NO_REPLY_ADDRESS.test(e);

export function decodeText(v: unknown): string {
  return String(v ?? '')
    .replace(/&amp;/g, '&')
    .replace(/&#0?39;|&apos;|&#8217;|&rsquo;/g, "'")
    .replace(/&quot;/g, '"')
    .replace(/&#8211;|&ndash;|&#8212;|&mdash;/g, '-')
    .replace(/&nbsp;/g, ' ')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .trim();
}

const dateOf = (v: unknown): string => {
  const s = decodeText(v);
  if (/^\d{4}-\d{2}-\d{2}/.test(s)) return s.slice(0, 10);
  const t = Date.parse(s);
  return Number.isFinite(t) ? new Date(t).toISOString().slice(0, 10) : '';
};

type Obj = Record<string, unknown>;
const isObj = (x: unknown): x is Obj => !!x && typeof x === 'object' && !Array.isArray(x);
const first = (v: unknown): unknown => (Array.isArray(v) ? v[0] : v);
const typesOf = (o: Obj) => (Array.isArray(o['@type']) ? o['@type'] : [o['@type']]).map((t) => String(t ?? ''));

export function addressText(address: unknown): string {
  const a = first(address);
  if (typeof a === 'string') return decodeText(a);
  if (!isObj(a)) return '';
  const street = decodeText(a.streetAddress);
  const city = decodeText(a.addressLocality);
  let zip = decodeText(a.postalCode);
  if (/^\d{3,4}$/.test(zip)) zip = zip.padStart(5, '0');
  const region = [decodeText(a.addressRegion), zip].filter(Boolean).join(' ');
  return [street, city && !street.includes(city) ? city : '', region].filter(Boolean).join(', ');
}

function jsonLdObjects(html: string): Obj[] {
  const out: Obj[] = [];
  const walk = (n: unknown) => {
    if (Array.isArray(n)) return n.forEach(walk);
    if (!isObj(n)) return;
    out.push(n);
    if (n['@graph']) walk(n['@graph']);
  };
  for (const m of html.matchAll(/<script[^>]*application\/ld\+json[^>]*>([\s\S]*?)<\/script>/gi)) {
    try {
      walk(JSON.parse(m[1]));
    } catch {
      /* a broken block says nothing */
    }
  }
  return out;
}

function readStructured(html: string, link: string, r: LinkReading): void {
  const objects = jsonLdObjects(html);
  const ev = objects.find((o) => typesOf(o).some((t) => t.endsWith('Event')));
  if (ev) {
    r.kind = 'event';
    const loc = isObj(first(ev.location)) ? (first(ev.location) as Obj) : {};
    const org = isObj(first(ev.organizer)) ? (first(ev.organizer) as Obj) : {};
    r.name ||= decodeText(ev.name);
    r.description ||= decodeText(ev.description).slice(0, 400);
    r.address ||= addressText(loc.address);
    const start = dateOf(ev.startDate);
    const end = dateOf(ev.endDate);
    r.event = {
      start,
      end: end && end !== start ? end : '',
      venue: decodeText(loc.name),
      organizer: decodeText(org.name),
      url: link,
      recurring: !!(ev.eventSchedule || ev.superEvent),
    };
    const orgUrl = decodeText(org.url);
    if (orgUrl && !isListing(orgUrl) && !r.website) r.website = orgUrl;
    r.email ||= decodeText(org.email).replace(/^mailto:/i, '');
    r.phone ||= decodeText(org.telephone);
    r.how.push("the page's event details");
  }
  if (isListing(link)) return;
  const biz = objects.find((o) => typesOf(o).some((t) => BUSINESS_TYPE.test(t)));
  if (!biz) return;
  r.kind ??= 'business';
  if (r.kind === 'business') {
    r.name ||= decodeText(biz.name);
    r.description ||= decodeText(biz.description).slice(0, 400);
    r.website ||= decodeText(biz.url);
  }
  const email = decodeText(biz.email).replace(/^mailto:/i, '');
  if (!r.email && okEmail(email)) r.email = email;
  r.phone ||= decodeText(biz.telephone);
  r.address ||= addressText(biz.address);
  for (const same of Array.isArray(biz.sameAs) ? biz.sameAs : [biz.sameAs]) {
    for (const p of SOCIAL_PLATFORMS) {
      const url = normalizeSocialUrl(p, same);
      if (url && !r.socials[p]) r.socials[p] = url;
    }
  }
  r.contactName ||= decodeText((first(biz.founder) as Obj | undefined)?.name);
  r.how.push("the page's business details");
}

const meta = (html: string, key: string) => {
  const re = new RegExp(`<meta[^>]+(?:property|name)=["']${key}["'][^>]*>`, 'i');
  const tag = re.exec(html)?.[0] ?? '';
  return decodeText(/content=["']([^"']*)["']/i.exec(tag)?.[1] ?? '');
};

/** Reads a page's meta data into the empty fields of a reading. */
export function readLinkMeta(html: string, r: LinkReading, listing: boolean): void {
  const title = listing
    ? meta(html, 'og:title')
    : meta(html, 'og:site_name') || meta(html, 'og:title') || decodeText(/<title[^>]*>([^<]*)<\/title>/i.exec(html)?.[1] ?? '');
  if (!r.name && title) {
    r.name = title
      .split(/ [|–—\-✰·•:] /)[0]
      .replace(/ Tickets?(?:,.*)?$/, '')
      .trim();
  }
  r.description ||= (meta(html, 'og:description') || meta(html, 'description')).slice(0, 400);
  if (listing) {
    if (r.name) r.how.push('the listing');
    return;
  }
  let found = !!r.name;
  if (!r.email) {
    for (const m of html.matchAll(/mailto:([^"'?>\s]+)/gi)) {
      const e = decodeURIComponent(decodeText(m[1])).trim().toLowerCase();
      if (okEmail(e)) {
        r.email = e;
        found = true;
        break;
      }
    }
  }
  if (!r.phone) {
    const tel = /href=["']tel:([^"']+)["']/i.exec(html)?.[1];
    if (tel) r.phone = decodeURIComponent(decodeText(tel));
  }
  const socials = socialsFromHtml(html);
  if (Object.keys(socials).length) found = true;
  r.socials = mergeSocials(r.socials, socials);
  if (found && !r.how.includes('the page itself')) r.how.push('the page itself');
}

function cleanPageText(html: string): string {
  const bare = html
    .replace(/<(script|style|noscript|svg|iframe)\b[\s\S]*?<\/\1>/gi, ' ')
    .replace(/<(?:br|\/p|\/div|\/li|\/h\d|\/tr)[^>]*>/gi, '\n');
  return pageText(bare).slice(0, PAGE_TEXT_MAX);
}

interface LinkAnswer {
  kind?: string;
  name?: string;
  category?: string;
  website?: string;
  email?: string;
  phone?: string;
  address?: string;
  contact_name?: string;
  instagram?: string;
  description?: string;
  event?: Partial<LinkEvent> | null;
}

export async function readLeadLink(
  raw: string,
  opts: { categories: readonly string[]; useClaude: boolean; wantEvents: boolean; kind?: 'business' | 'event' },
): Promise<LinkReading> {
  let link = String(raw ?? '').trim();
  if (!link) throw new Error('Paste a link first.');
  if (!/^[a-z][a-z0-9+.-]*:/i.test(link)) link = `https://${link}`;
  let url: URL;
  try {
    url = new URL(link);
    if (!/^https?:$/.test(url.protocol) || !url.hostname.includes('.')) throw new Error('');
  } catch {
    throw new Error("That doesn't look like a link.");
  }
  const listing = isListing(link);
  const fbEvent = /facebook\.com\/events/i.test(link);
  const social = isSocialHost(url.hostname) && !fbEvent;
  const r: LinkReading = {
    kind: null, name: '', category: '', website: '', email: '', phone: '', address: '', contactName: '',
    socials: {}, description: '', event: null, how: [], costUsd: 0,
  };
  if (social) {
    for (const p of SOCIAL_PLATFORMS) {
      const n = normalizeSocialUrl(p, link);
      if (n) r.socials[p] = n;
    }
  } else if (!listing) {
    r.website = `${url.origin}/`;
  } else if (opts.wantEvents) {
    r.event = { start: '', end: '', venue: '', organizer: '', url: link, recurring: false };
  }

  const page = social ? null : await fetchPage(link, 20_000);
  const html = page?.status === 200 ? page.text : '';
  if (html) {
    readStructured(html, link, r);
    readLinkMeta(html, r, listing);
    if (!r.email && r.website && !listing) {
      for (const path of ['contact', 'contact-us', 'about']) {
        const sub = await fetchPage(new URL(path, r.website).toString(), 12_000);
        if (sub?.status === 200) readLinkMeta(sub.text, r, false);
        if (r.email) break;
      }
    }
  }

  let organizerCase = false;
  if (opts.kind) {
    if (opts.kind === 'event' && r.kind === 'business' && r.name) organizerCase = true;
    r.kind = opts.kind;
    if (r.kind === 'business') r.event = null;
  }
  if (r.kind === 'event' && !r.event) r.event = { start: '', end: '', venue: '', organizer: '', url: '', recurring: false };

  const missing: string[] = [];
  if (!r.name) missing.push('name');
  if (organizerCase) missing.push(`the event's own name (the page's business is "${r.name}", which is the organizer)`);
  if (!r.kind) missing.push("whether it's a business or an event");
  if (!r.email) missing.push('a contact email');
  if (r.kind === 'event' && (!r.event?.start || !r.event.venue || !r.event.organizer)) missing.push("the event's date, venue and organizer");
  if (!r.category) missing.push('category');

  if (opts.useClaude && missing.length) {
    try {
      const text = html ? cleanPageText(html) : '';
      const lines = [`Link: ${link}`];
      if (opts.wantEvents && opts.kind === 'event')
        lines.push('This is an event (the page may be an announcement or press release about it): find its date, venue and organizer.');
      if (!opts.wantEvents) lines.push('This is always a business, never an event.');
      lines.push(`Category choices: ${opts.categories.join('; ')}`);
      const { kind, name, website, email, phone, address, socials, event } = r;
      lines.push(`Already found: ${JSON.stringify({ kind, name, website, email, phone, address, socials, event })}`);
      lines.push(`Still missing: ${missing.join(', ')}`, '');
      lines.push(
        text
          ? `Page text:\n${text}`
          : "Page text:\nThe page couldn't be loaded directly (a social profile or a site that blocks apps). Search for it.",
      );
      const res = await callClaude({
        kind: 'leadlink',
        content: lines.join('\n'),
        system: LINK_SYSTEM,
        maxTokens: 1200,
        webSearches: text && !missing.includes('a contact email') ? 1 : 3,
      });
      r.costUsd = res.costUsd;
      takeAnswer(extractJson<LinkAnswer>(res.text), r, opts, organizerCase);
    } catch {
      /* the form keeps what the page gave */
    }
  }
  if (r.event && !r.event.url) r.event.url = link;
  return r;
}

function takeAnswer(a: LinkAnswer, r: LinkReading, opts: { categories: readonly string[]; wantEvents: boolean }, organizerCase: boolean) {
  if (!isObj(a)) return;
  const s = (v: unknown) => decodeText(typeof v === 'string' ? v : '');
  if (!r.kind) r.kind = !opts.wantEvents ? 'business' : a.kind === 'event' ? 'event' : 'business';
  if (organizerCase && s(a.name) && s(a.name) !== r.name) {
    if (r.event && !r.event.organizer) r.event.organizer = r.name;
    r.name = s(a.name);
  }
  r.name ||= s(a.name);
  if (opts.categories.includes(s(a.category))) r.category ||= s(a.category);
  const site = s(a.website);
  if (!r.website && site && !isListing(site)) {
    try {
      if (!isSocialHost(new URL(site.startsWith('http') ? site : `https://${site}`).hostname)) r.website = site;
    } catch {
      /* not an address */
    }
  }
  if (!r.email && okEmail(s(a.email))) r.email = s(a.email);
  r.phone ||= s(a.phone);
  r.address ||= s(a.address);
  r.contactName ||= s(a.contact_name);
  r.description ||= s(a.description);
  const ig = normalizeSocialUrl('instagram', s(a.instagram));
  if (ig && !r.socials.instagram) r.socials.instagram = ig;
  if (r.kind === 'event' && isObj(a.event)) {
    const e = (r.event ??= { start: '', end: '', venue: '', organizer: '', url: '', recurring: false });
    e.start ||= dateOf(a.event.start);
    e.end ||= dateOf(a.event.end);
    e.venue ||= s(a.event.venue);
    e.organizer ||= s(a.event.organizer);
    e.recurring = e.recurring || a.event.recurring === true;
  }
  r.how.push('Claude');
}

export async function addLeadByHand(form: LeadForm): Promise<{ lead: Lead; isNew: boolean }> {
  const name = form.name.trim();
  if (!name) throw new Error('Give the lead a name.');
  const isEvent = form.kind === 'event';
  if (isEvent && !form.event.start.trim()) throw new Error("Add the event's date.");
  const place = form.address.trim() || (isEvent ? form.event.venue.trim() : '');
  const pos = place ? await geocodeCached(place) : null;
  const website = form.website.trim() ? (form.website.trim().startsWith('http') ? form.website.trim() : `https://${form.website.trim()}`) : '';
  const instagram = normalizeSocialUrl('instagram', form.instagram);
  const email = form.email.trim();
  const phone = form.phone.trim();
  const contactName = form.contactName.trim();
  const socials = { ...form.socials, ...(instagram ? { instagram } : {}) };
  const res = await upsertFromPlace(
    {
      id: `manual-${uid()}`,
      displayName: { text: name },
      formattedAddress: place,
      location: pos ? { latitude: pos.lat, longitude: pos.lng } : null,
      websiteUri: website || null,
      nationalPhoneNumber: phone || null,
      email: email || null,
      socials,
      event: isEvent
        ? {
            start: form.event.start.trim(),
            end: form.event.end.trim() || null,
            type: form.event.type || form.category,
            venue: form.event.venue.trim(),
            organizer: form.event.organizer.trim(),
            url: form.event.url.trim(),
            source: 'manual',
            pastPhotosUrl: null,
            recurring: form.event.recurring,
          }
        : null,
    },
    {
      industry: form.category,
      distanceKm: await distanceFromHome(pos?.lat, pos?.lng),
      note: form.notes.trim() || undefined,
      contactName: contactName || undefined,
    },
  );
  if (!res.lead) {
    throw new Error(`Not added: ${res.blocked ?? name} is on your do-not-contact list. Remove it there first if that's a mistake.`);
  }
  const lead = res.lead;
  if (res.isNew) {
    await updateLead(lead.id, { contactSource: email ? 'Added by hand' : '' });
  } else {
    const patch: LeadPatch = {};
    if (email && !lead.email) patch.email = email;
    if (contactName && !lead.contactName) patch.contactName = contactName;
    if (phone && !lead.phone) patch.phone = phone;
    if (website && !lead.website) {
      patch.website = website;
      if (!lead.domain) patch.domain = domainOf(website);
    }
    if (Object.keys(patch).length) await updateLead(lead.id, patch);
  }
  return { lead: (await getLead(lead.id)) ?? lead, isNew: res.isNew };
}
