// The newsletter services: read-only checks of who joined and who left the photographer's list. People
// who join get a tag on their lead; people who leave go on the do-not-contact list.

import { rowToLead, suppress, updateLead } from '../leads';
import type { Lead } from '../leads/types';
import { textToBase64 } from '../publish';
import { httpFetch } from '../shell/http';
import { redact, redactedError } from '../shell/redact';
import { db, getSecret, loadSettings, now, saveSettings, type SecretName, type Settings } from '../store';
import { mailDomain } from './sending';

export type NewsletterProviderId = 'emailoctopus' | 'mailchimp' | 'kit' | 'mailerlite' | 'flodesk';

export interface NewsletterProvider {
  id: NewsletterProviderId;
  name: string;
  secret: SecretName;
  idLabel: string;
  idNeeded: boolean;
  tips: string;
  example: string;
}

export const NEWSLETTER_PROVIDERS: readonly NewsletterProvider[] = [
  {
    id: 'emailoctopus',
    name: 'EmailOctopus',
    secret: 'emailoctopus_api_key',
    idLabel: 'List ID',
    idNeeded: true,
    tips: "Turn on double opt-in for the list, then open Forms and copy the link to a hosted form. The list ID is in the list's settings, and API keys are under Integrations & API.",
    example: 'https://eocampaign1.com/form/…',
  },
  {
    id: 'mailchimp',
    name: 'Mailchimp',
    secret: 'mailchimp_api_key',
    idLabel: 'Audience ID',
    idNeeded: true,
    tips: "Turn on double opt-in in your audience's settings, then copy the link to its hosted signup form. The audience ID is in the audience's settings, and API keys are under your profile → Extras → API keys.",
    example: 'https://eepurl.com/…',
  },
  {
    id: 'kit',
    name: 'Kit',
    secret: 'kit_api_key',
    idLabel: 'Form ID (optional)',
    idNeeded: false,
    tips: "Make a form, keep its confirmation (incentive) email on, and copy the form's share link. Leave Form ID blank to watch your whole list. Create a v4 API key under Settings → Developer.",
    example: 'https://yourname.kit.com/…',
  },
  {
    id: 'mailerlite',
    name: 'MailerLite',
    secret: 'mailerlite_api_key',
    idLabel: 'Group ID (optional)',
    idNeeded: false,
    tips: "Turn on double opt-in, then copy your form's hosted link. Leave Group ID blank to watch everyone. Make an API token under Integrations → MailerLite API.",
    example: 'https://subscribepage.io/…',
  },
  {
    id: 'flodesk',
    name: 'Flodesk',
    secret: 'flodesk_api_key',
    idLabel: 'Segment ID (optional)',
    idNeeded: false,
    tips: 'Turn on double opt-in for your form and copy its full-page link. Leave Segment ID blank to watch everyone. Make an API key under Integrations → API.',
    example: 'https://yourname.flodesk.com/…',
  },
];

export const JOINED_TAG = 'Joined newsletter';
export const MAILCHIMP_KEY_PROBLEM = "That doesn't look like a Mailchimp API key. It should end in something like -us21.";

const API = {
  emailoctopus: 'https://api.emailoctopus.com',
  kit: 'https://api.kit.com/v4',
  mailerlite: 'https://connect.mailerlite.com/api',
  flodesk: 'https://api.flodesk.com/v1',
};
const PAGE_LIMIT = 20;
const FLODESK_PAGE_LIMIT = 50;
const MAILCHIMP_PAGE = 1000;
const MAILCHIMP_OFFSET_END = 20000;

/** The chosen provider; a missing or unknown choice counts as EmailOctopus. */
export function newsletterProvider(s: Pick<Settings, 'newsletterProvider'>): NewsletterProvider {
  return NEWSLETTER_PROVIDERS.find((p) => p.id === s.newsletterProvider) ?? NEWSLETTER_PROVIDERS[0];
}

export function newsletterReady(s: Settings): boolean {
  if (!String(s.newsletterFormUrl ?? '').trim()) return false;
  return !newsletterProvider(s).idNeeded || !!String(s.newsletterListId ?? '').trim();
}

type Json = Record<string, unknown>;
const obj = (v: unknown): Json => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Json) : {});
const list = (v: unknown): Json[] => (Array.isArray(v) ? v.map(obj) : []);
const text = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v));
const enc = encodeURIComponent;

/** The failure's text from a service's error body, or the plain sentence. */
export function providerErrorText(body: unknown, name: string, status: number): string {
  const b = obj(body);
  for (const v of [b.detail, b.title, b.message, obj(b.error).message]) {
    if (typeof v === 'string' && v.trim()) return v.trim();
  }
  if (Array.isArray(b.errors) && b.errors.length) {
    return b.errors.map((e) => (typeof e === 'string' ? e : text(obj(e).message) || JSON.stringify(e))).join(', ');
  }
  return `${name} answered ${status}. Check the API key.`;
}

interface Caller {
  name: string;
  key: string;
  base: string;
  headers: Record<string, string>;
}

function query(params: Record<string, string | number | undefined>): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== '') q.set(k, String(v));
  const s = q.toString();
  return s ? `?${s}` : '';
}

/** One GET to the service; the body as JSON (an unreadable body counts as {}). */
export async function providerGet(url: string, headers: Record<string, string>, name: string, key = ''): Promise<Json> {
  let res;
  try {
    res = await httpFetch(url, { method: 'GET', headers: { Accept: 'application/json', ...headers } });
  } catch (e) {
    throw redactedError(e, [key]);
  }
  let body: unknown = {};
  try {
    body = JSON.parse(await res.text());
  } catch {
    body = {};
  }
  if (!res.ok) throw new Error(redact(providerErrorText(body, name, res.status), [key]));
  return obj(body);
}

/** The data centre of a Mailchimp key: letters then digits after its first "-"; anything else is refused. */
export function mailchimpDataCentre(key: string): string {
  const at = key.indexOf('-');
  if (at < 0) throw new Error(MAILCHIMP_KEY_PROBLEM);
  const dc = key.slice(at + 1).split('-')[0];
  // The part becomes a host name: nothing but letters and digits may reach it.
  if (!/^[a-z]+[0-9]+$/i.test(dc)) throw new Error(MAILCHIMP_KEY_PROBLEM);
  return dc.toLowerCase();
}

function callerFor(p: NewsletterProvider, key: string): Caller {
  switch (p.id) {
    case 'emailoctopus':
      return { name: p.name, key, base: API.emailoctopus, headers: { Authorization: `Bearer ${key}` } };
    case 'mailerlite':
      return { name: p.name, key, base: API.mailerlite, headers: { Authorization: `Bearer ${key}` } };
    case 'kit':
      return { name: p.name, key, base: API.kit, headers: { 'X-Kit-Api-Key': key } };
    case 'flodesk':
      return { name: p.name, key, base: API.flodesk, headers: { Authorization: `Basic ${textToBase64(`${key}:`)}` } };
    case 'mailchimp':
      return {
        name: p.name,
        key,
        base: `https://${mailchimpDataCentre(key)}.api.mailchimp.com/3.0`,
        headers: { Authorization: `Basic ${textToBase64(`tolvandreksa:${key}`)}` },
      };
  }
}

const get = (c: Caller, path: string, params: Record<string, string | number | undefined> = {}) =>
  providerGet(`${c.base}${path}${query(params)}`, c.headers, c.name, c.key);

async function emailOctopusList(c: Caller, listId: string, status: string, since: string): Promise<Json[]> {
  const out: Json[] = [];
  const dateKey = status === 'subscribed' ? 'created_at.gte' : 'last_updated_at.gte';
  let after: string | undefined;
  for (let page = 0; page < PAGE_LIMIT; page++) {
    const body = await get(c, `/lists/${enc(listId)}/contacts`, { status, limit: 100, [dateKey]: since, starting_after: after });
    out.push(...list(body.data));
    after = text(obj(obj(body.paging).next).starting_after) || undefined;
    if (!after) break;
  }
  return out;
}

async function mailchimpList(c: Caller, listId: string, status: string, since: string): Promise<Json[]> {
  const out: Json[] = [];
  const dateKey = status === 'subscribed' ? 'since_timestamp_opt' : 'since_last_changed';
  for (let offset = 0; offset < MAILCHIMP_OFFSET_END; offset += MAILCHIMP_PAGE) {
    const body = await get(c, `/lists/${enc(listId)}/members`, {
      status,
      count: MAILCHIMP_PAGE,
      offset,
      fields: 'members.email_address,members.last_changed,total_items',
      [dateKey]: since,
    });
    const items = list(body.members);
    out.push(...items);
    if (items.length < MAILCHIMP_PAGE) break;
  }
  return out;
}

async function kitList(c: Caller, path: string, params: Record<string, string>): Promise<Json[]> {
  const out: Json[] = [];
  let after: string | undefined;
  for (let page = 0; page < PAGE_LIMIT; page++) {
    const body = await get(c, path, { per_page: 1000, ...params, after });
    out.push(...list(body.subscribers));
    const paging = obj(body.pagination);
    after = text(paging.end_cursor) || undefined;
    if (paging.has_next_page === false || !after) break;
  }
  return out;
}

async function mailerLiteList(c: Caller, groupId: string, status: string): Promise<Json[]> {
  const out: Json[] = [];
  const path = groupId ? `/groups/${enc(groupId)}/subscribers` : '/subscribers';
  let cursor: string | undefined;
  for (let page = 0; page < PAGE_LIMIT; page++) {
    const body = await get(c, path, { 'filter[status]': status, limit: 1000, cursor });
    out.push(...list(body.data));
    cursor = text(obj(body.meta).next_cursor) || undefined;
    if (!cursor) break;
  }
  return out;
}

async function flodeskList(c: Caller, segmentId: string, status: string): Promise<Json[]> {
  const out: Json[] = [];
  for (let page = 1; page <= FLODESK_PAGE_LIMIT; page++) {
    const body = await get(c, '/subscribers', { status, per_page: 100, page });
    const items = list(body.data);
    out.push(...(segmentId ? items.filter((i) => list(i.segments).some((s) => text(s.id) === segmentId)) : items));
    const total = Number(obj(body.meta).total_pages);
    if (!items.length || (Number.isFinite(total) && page >= total)) break;
  }
  return out;
}

/** An instant from a service's date; a date and time without a zone is UTC. */
function instantOf(v: unknown): number {
  const t = text(v).trim();
  if (!t) return Number.NaN;
  const iso = t.replace(' ', 'T');
  return Date.parse(/[zZ]$|[+-]\d\d:?\d\d$/.test(iso) || !iso.includes('T') ? iso : `${iso}Z`);
}
const atOrAfter = (v: unknown, since: string) => instantOf(v) >= Date.parse(since);

export interface NewsletterChanges {
  joined: string[];
  left: { email: string; at: string }[];
}

export async function newsletterChanges(settings: Settings, key: string, since: string): Promise<NewsletterChanges> {
  const p = newsletterProvider(settings);
  const c = callerFor(p, key);
  const id = String(settings.newsletterListId ?? '').trim();
  const left = (items: Json[], emailKey: string, atKey: string) => items.map((i) => ({ email: text(i[emailKey]), at: text(i[atKey]) }));
  switch (p.id) {
    case 'emailoctopus': {
      const [j, l] = await Promise.all([emailOctopusList(c, id, 'subscribed', since), emailOctopusList(c, id, 'unsubscribed', since)]);
      return { joined: j.map((i) => text(i.email_address)), left: left(l, 'email_address', 'last_updated_at') };
    }
    case 'mailchimp': {
      const [j, l] = await Promise.all([mailchimpList(c, id, 'subscribed', since), mailchimpList(c, id, 'unsubscribed', since)]);
      return { joined: j.map((i) => text(i.email_address)), left: left(l, 'email_address', 'last_changed') };
    }
    case 'kit': {
      const joined = id
        ? kitList(c, `/forms/${enc(id)}/subscribers`, { status: 'active', added_after: since })
        : kitList(c, '/subscribers', { status: 'active', created_after: since });
      const [j, l] = await Promise.all([joined, kitList(c, '/subscribers', { status: 'cancelled', updated_after: since, include: 'canceled_at' })]);
      return { joined: j.map((i) => text(i.email_address)), left: left(l, 'email_address', 'canceled_at') };
    }
    case 'mailerlite': {
      const [j, l] = await Promise.all([mailerLiteList(c, id, 'active'), mailerLiteList(c, id, 'unsubscribed')]);
      return {
        joined: j.filter((i) => atOrAfter(i.subscribed_at, since)).map((i) => text(i.email)),
        left: l
          .filter((i) => atOrAfter(i.unsubscribed_at || i.updated_at, since))
          .map((i) => ({ email: text(i.email), at: text(i.unsubscribed_at) })),
      };
    }
    case 'flodesk': {
      const [j, l] = await Promise.all([flodeskList(c, id, 'active'), flodeskList(c, id, 'unsubscribed')]);
      return {
        joined: j.filter((i) => atOrAfter(i.optin_timestamp || i.created_at, since)).map((i) => text(i.email)),
        left: l.map((i) => ({ email: text(i.email), at: '' })),
      };
    }
  }
}

async function keyOf(p: NewsletterProvider): Promise<string> {
  return String((await getSecret(p.secret)) ?? '').trim();
}

/** What the connection test reached, as one sentence; throws with a sentence otherwise. */
export async function testNewsletter(): Promise<string> {
  const s = await loadSettings();
  const p = newsletterProvider(s);
  const key = await keyOf(p);
  if (!key) throw new Error(`Add your ${p.name} API key first.`);
  const id = String(s.newsletterListId ?? '').trim();
  if (p.idNeeded && !id) throw new Error(`Add the ${p.idLabel} first.`);
  const c = callerFor(p, key);
  switch (p.id) {
    case 'emailoctopus': {
      const body = await get(c, `/lists/${enc(id)}`);
      return `Connected to "${text(body.name) || 'your list'}".`;
    }
    case 'mailchimp': {
      const body = await get(c, `/lists/${enc(id)}`, { fields: 'name' });
      return `Connected to Mailchimp audience "${text(body.name) || id}".`;
    }
    case 'kit': {
      const account = await get(c, '/account');
      if (id) await get(c, `/forms/${enc(id)}/subscribers`, { per_page: 1 });
      const name = text(obj(account.account).name) || text(account.name);
      return `Connected to Kit${name ? ` (${name})` : ''}${id ? ', watching that form' : ''}.`;
    }
    case 'mailerlite':
      await get(c, id ? `/groups/${enc(id)}/subscribers` : '/subscribers', { limit: 1 });
      return `Connected to MailerLite${id ? ', watching that group' : ''}.`;
    case 'flodesk':
      await get(c, '/subscribers', { per_page: 1 });
      return 'Connected to Flodesk.';
  }
}

const HOUR_MS = 3600_000;
const withoutFraction = (ms: number) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');

/** Tags the leads of joined addresses; answers the leads that got the tag. One pass over lookup maps. */
// What telling who joined reads of every lead (not the audits), in store order.
async function leadsByAddress(): Promise<Lead[]> {
  const handle = await db();
  const rows = await handle.select<Record<string, unknown>>('SELECT id, name, email, domain, tags FROM leads ORDER BY score DESC, created_at DESC');
  return rows.map(rowToLead);
}

export function leadsJoined(leads: readonly Lead[], joined: readonly string[]): Lead[] {
  const byEmail = new Map<string, Lead>();
  const byDomain = new Map<string, Lead>();
  for (const l of leads) {
    const e = String(l.email ?? '').trim().toLowerCase();
    const d = String(l.domain ?? '').trim().toLowerCase();
    if (e && !byEmail.has(e)) byEmail.set(e, l);
    if (d && !byDomain.has(d)) byDomain.set(d, l);
  }
  const found = new Map<string, Lead>();
  for (const raw of joined) {
    const address = String(raw ?? '').trim().toLowerCase();
    if (!address) continue;
    const lead = byEmail.get(address) ?? byDomain.get(mailDomain(address));
    if (!lead || found.has(lead.id)) continue;
    if ((lead.tags ?? []).some((t) => t.value === JOINED_TAG)) continue;
    found.set(lead.id, lead);
  }
  return [...found.values()];
}

/** Who joined or left since the last sync; answers the names of the leads newly tagged. */
export async function syncNewsletter(): Promise<string[]> {
  const s = await loadSettings();
  if (!newsletterReady(s)) return [];
  const p = newsletterProvider(s);
  const key = await keyOf(p);
  if (!key) return [];
  const last = Date.parse(String(s.newsletterLastSync ?? ''));
  const from = Number.isFinite(last) ? last : Date.now() - 30 * 24 * HOUR_MS;
  const since = withoutFraction(from - HOUR_MS);
  const t = now();
  // A failure here stops before anything is written, so the next run asks from the same time.
  const changes = await newsletterChanges(s, key, since);
  for (const l of changes.left) {
    if (!l.email.trim()) continue;
    const day = (l.at || t).slice(0, 10);
    await suppress(l.email, 'email', `Unsubscribed from ${p.name} newsletter ${day}`);
  }
  const names: string[] = [];
  if (changes.joined.some((e) => e.trim())) {
    for (const lead of leadsJoined(await leadsByAddress(), changes.joined)) {
      await updateLead(lead.id, { tags: [...(lead.tags ?? []), { group: 'signal', value: JOINED_TAG, trigger: true }] });
      names.push(lead.name);
    }
  }
  await saveSettings({ newsletterLastSync: t });
  return names;
}
