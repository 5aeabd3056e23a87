// Reading event pages without the AI: the page fetcher every event source uses, page text, and the
// hosts that never count as an organizer's own site.

import { httpFetch } from '../shell/http';
import { withTimeout } from '../store/async';

export const PAGE_USER_AGENT =
  'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_6) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.6 Safari/605.1.15';
const PAGE_ACCEPT = 'text/html,application/json,text/calendar,*/*';
const CONNECT_TIMEOUT_MS = 12_000;

export interface FetchedPage {
  text: string;
  status: number;
  /** The address after redirects. */
  finalUrl: string;
}

/**
 * One GET as a browser would send it; null on any failure (bad address, network, time limit). A non-200
 * answer is handed back with its status, for the caller to judge.
 */
export async function fetchPage(url: string, timeoutMs = 25_000): Promise<FetchedPage | null> {
  const stop = new AbortController();
  try {
    const res = await withTimeout(
      httpFetch(url, {
        headers: { 'User-Agent': PAGE_USER_AGENT, Accept: PAGE_ACCEPT },
        connectTimeout: CONNECT_TIMEOUT_MS,
        signal: stop.signal,
      }),
      timeoutMs,
      'The page',
    );
    const text = await withTimeout(res.text(), timeoutMs, 'The page');
    return { text, status: res.status, finalUrl: res.url || url };
  } catch {
    // A request still running past its limit is cancelled, so it does not hold the bridge.
    stop.abort();
    return null;
  }
}

/** The visible words of an HTML fragment: tags as spaces, the common entities read, white space collapsed. */
export function pageText(html: string | null | undefined): string {
  return String(html ?? '')
    .replace(/<[^>]*>/g, ' ')
    .replace(/&amp;/g, '&')
    .replace(/&#8217;|&rsquo;/g, "'")
    .replace(/&#8211;|&ndash;/g, '-')
    .replace(/&nbsp;/g, ' ')
    .replace(/&quot;/g, '"')
    .replace(/\s+/g, ' ')
    .trim();
}

// Ticketing, social, listing and link pages: never an organizer's own site. A name ending in "." stands
// for every country domain of that name (eventbrite.com, eventbrite.co.uk, …).
export const NOT_ORGANIZER_HOSTS: readonly string[] = [
  'posh.vip',
  'facebook.com',
  'fb.com',
  'fb.me',
  'instagram.com',
  'eventbrite.',
  'ticketmaster.',
  'livenation.com',
  'ra.co',
  'residentadvisor.net',
  'dice.fm',
  '19hz.info',
  'edmtrain.com',
  'shotgun.live',
  'lu.ma',
  'luma.com',
  'bandsintown.com',
  'songkick.com',
  'allevents.in',
  'runsignup.com',
  'ultrasignup.com',
  'raceentry.com',
  'bikereg.com',
  'givesmart.com',
  'onecause.com',
  'tixr.com',
  'seetickets.',
  'etix.com',
  'universe.com',
  'linktr.ee',
  'meetup.com',
  'axs.com',
  'tiktok.com',
  'x.com',
  'twitter.com',
  'google.com',
  'goo.gl',
  'yelp.com',
];

// A country domain: "com", "co.uk", "com.au", "ca", "de" …
const COUNTRY_TAIL = /^(?:[a-z]{2,3})(?:\.[a-z]{2})?$/;

function listedHost(host: string): boolean {
  const labels = host.split('.');
  // The host itself and every parent domain of it.
  for (let i = 0; i < labels.length - 1; i++) {
    const tail = labels.slice(i).join('.');
    for (const entry of NOT_ORGANIZER_HOSTS) {
      if (entry.endsWith('.')) {
        if (tail.startsWith(entry) && COUNTRY_TAIL.test(tail.slice(entry.length))) return true;
      } else if (tail === entry) return true;
    }
  }
  return false;
}

/** The address when it can be an organizer's own site; empty for ticketing and social hosts or a bad address. */
export function organizerSite(url: string | null | undefined): string {
  const v = String(url ?? '').trim();
  if (!v) return '';
  let parsed: URL;
  try {
    parsed = new URL(/^[a-z][a-z0-9+.-]*:/i.test(v) ? v : `https://${v}`);
  } catch {
    return '';
  }
  // Only web addresses: a website is opened as a link.
  if (parsed.protocol !== 'https:' && parsed.protocol !== 'http:') return '';
  const host = parsed.hostname.toLowerCase().replace(/^www\./, '').replace(/\.$/, '');
  if (!host || listedHost(host)) return '';
  return v;
}
