// What the audit measures on a lead's site: the page itself, PageSpeed's scores and screenshots, the
// map listing's photo counts and the site's photos.

import { httpFetch } from '../../shell/http';
import { getSecret, loadSettings, withTimeout, type SecretName } from '../../store';
import { fetchPage, pageText } from '../eventPages';
import { normName } from '../keys';
import { socialsFromHtml } from '../socials';
import type { Lead } from '../types';
import { measureImage, type MeasuredImage } from './images';

export interface PhotoFacts {
  imageCount: number;
  stockSources: string[];
  measuredCount: number;
  lowResCount: number;
  maxLongSide: number | null;
  cameraFileNames: number;
  missingAlt: number;
  hasGallery: boolean;
  listingPhotoCount: number | null;
  listingOwnerPhotoCount: number | null;
}

export interface SiteFacts {
  requestedUrl: string;
  finalUrl: string | null;
  reachable: boolean;
  https: boolean;
  status: number | null;
  platform: string | null;
  hasFavicon: boolean;
  copyrightYear: number | null;
  logoFound: boolean;
  logoIsSvg: boolean | null;
  fontFamilies: string[];
  colorCount: number;
  socials: Record<string, string>;
  emails: string[];
  title: string;
  metaDescription: string;
  text?: string;
  mobileScore: number | null;
  desktopScore: number | null;
  screenshotDesktop?: string | null;
  screenshotMobile?: string | null;
  photos: PhotoFacts;
  sampleImages?: string[];
}

/** The facts as stored with the audit: without the page text, the screenshots and the samples. */
export type StoredFacts = Omit<SiteFacts, 'text' | 'screenshotDesktop' | 'screenshotMobile' | 'sampleImages'>;

export const emptyPhotoFacts = (): PhotoFacts => ({
  imageCount: 0,
  stockSources: [],
  measuredCount: 0,
  lowResCount: 0,
  maxLongSide: null,
  cameraFileNames: 0,
  missingAlt: 0,
  hasGallery: false,
  listingPhotoCount: null,
  listingOwnerPhotoCount: null,
});

export const emptyFacts = (url = ''): StoredFacts => ({
  requestedUrl: url,
  finalUrl: null,
  reachable: false,
  https: false,
  status: null,
  platform: null,
  hasFavicon: false,
  copyrightYear: null,
  logoFound: false,
  logoIsSvg: null,
  fontFamilies: [],
  colorCount: 0,
  socials: {},
  emails: [],
  title: '',
  metaDescription: '',
  mobileScore: null,
  desktopScore: null,
  photos: emptyPhotoFacts(),
});

// Site builders, in the order they are tested: each one's own hosts and page markers.
const BUILDERS: [string, RegExp][] = [
  ['Wix', /wixstatic\.com|_wixCssImports|static\.parastorage\.com|wix\.com\/website/i],
  ['Squarespace', /squarespace-cdn\.com|static1\.squarespace\.com|squarespace\.com|Static\.SQUARESPACE_CONTEXT/i],
  ['GoDaddy Website Builder', /img1\.wsimg\.com|websites\.godaddy|godaddy website builder/i],
  ['Shopify', /cdn\.shopify\.com|Shopify\.theme|myshopify\.com/i],
  ['Weebly', /weebly\.com|editmysite\.com/i],
  ['Webflow', /website-files\.com|data-wf-page|webflow\.com|webflow\.js/i],
  ['Duda', /irp\.cdn-website\.com|multiscreensite\.com|dudaone|duda\.co\b/i],
  ['WordPress', /wp-content|wp-includes/i],
  ['Toast (restaurant builder)', /toasttab\.com/i],
  ['BentoBox (restaurant builder)', /getbento\.com|bentobox/i],
  ['Popmenu (restaurant builder)', /popmenu\.com|popmenucloud/i],
  ['Linktree', /linktr\.ee|linktree/i],
];

// Stock sources: their hosts and the file-name prefixes their downloads keep.
const STOCK: [string, RegExp][] = [
  ['Unsplash', /unsplash\.com|unsplash[_-]/i],
  ['Pexels', /pexels\.com|pexels-photo/i],
  ['Pixabay', /pixabay\.com/i],
  ['Shutterstock', /shutterstock/i],
  ['iStock', /istockphoto\.com|istock-\d|istock_\d/i],
  ['Getty Images', /gettyimages|getty-images/i],
  ['Adobe Stock', /stock\.adobe\.com|adobestock_/i],
  ['Depositphotos', /depositphotos/i],
  ['Dreamstime', /dreamstime/i],
  ['123RF', /123rf\.com|123rf_/i],
  ['Freepik', /freepik/i],
  ['Canva', /canva\.com|media-public\.canva/i],
  ['Envato', /envato/i],
  ['Squarespace stock', /squarespace-cdn\.com\/content\/v1\/stock|static1\.squarespace\.com\/static\/stock/i],
  ['Wix stock', /wixstatic\.com\/media\/(?:11062b_|nsplsh_)/i],
];

const SKIPPED_FONTS = new Set(['inherit', 'initial', '-apple-system', 'system-ui', 'sans-serif', 'serif', 'monospace']);

const JUNK =
  /logo|icon|favicon|sprite|badge|avatar|emoji|spinner|loader|pixel|spacer|blank\.|placeholder|tracking|payment|visa|mastercard|paypal|apple-pay|google-pay|\/flags?\//i;

const CAMERA_NAME = /(?:^|[/_-])(?:IMG|DSC|DSCN|DSCF|PXL|MVIMG|GOPR|DJI)[_-]?\d{3,}/i;

const GALLERY_LINK = /gallery|photos|portfolio|the-space|our-space|lookbook|venue-tour/i;

const IMAGE_FILE = /\.(?:png|jpe?g|gif|webp|svg)$/i;
const PLACEHOLDER_DOMAINS = ['@example.com', '@domain.com'];

function attr(tag: string, name: string): string | null {
  const m = new RegExp(`\\s${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)'|([^\\s>]+))`, 'i').exec(tag);
  return m ? (m[1] ?? m[2] ?? m[3] ?? '') : null;
}

export function builderOf(html: string): string | null {
  for (const [name, test] of BUILDERS) if (test.test(html)) return name;
  for (const tag of html.match(/<meta\b[^>]*>/gi) ?? []) {
    if ((attr(tag, 'name') ?? '').toLowerCase() === 'generator') return (attr(tag, 'content') ?? '').trim() || null;
  }
  return null;
}

export function stockSourcesOf(text: string): string[] {
  return STOCK.filter(([, test]) => test.test(text)).map(([name]) => name);
}

export function copyrightYearOf(html: string): number | null {
  let best: number | null = null;
  for (const m of html.matchAll(/(?:©|&copy;|copyright)\s*(?:(?:19|20)\d{2}\s*[-–]\s*)?((?:19|20)\d{2})/gi)) {
    const year = Number(m[1]);
    if (best === null || year > best) best = year;
  }
  return best;
}

export function fontFamiliesOf(html: string): string[] {
  const out: string[] = [];
  const add = (raw: string) => {
    const name = raw.trim().replace(/^["']|["']$/g, '').trim();
    const key = name.toLowerCase();
    if (!name || SKIPPED_FONTS.has(key) || key.startsWith('var(') || out.some((f) => f.toLowerCase() === key)) return;
    out.push(name);
  };
  for (const tag of html.match(/<link\b[^>]*>/gi) ?? []) {
    const href = (attr(tag, 'href') ?? '').replace(/&amp;/g, '&');
    if (!/fonts\.googleapis\.com/i.test(href)) continue;
    for (const m of href.matchAll(/[?&]family=([^&]+)/g)) {
      for (const fam of decodeURIComponent(m[1].replace(/\+/g, ' ')).split('|')) add(fam.split(':')[0]);
    }
  }
  for (const m of html.matchAll(/font-family\s*:\s*([^;}<>]+)/gi)) add(m[1].split(',')[0]);
  return out.slice(0, 12);
}

function logoOf(html: string): { logoFound: boolean; logoIsSvg: boolean | null } {
  const img = (html.match(/<img\b[^>]*>/gi) ?? []).find((t) => /logo/i.test(t));
  const svg = (html.match(/<svg\b[^>]*>/gi) ?? []).some((t) =>
    ['class', 'id', 'aria-label'].some((a) => /logo/i.test(attr(t, a) ?? '')),
  );
  if (!img && !svg) return { logoFound: false, logoIsSvg: null };
  return { logoFound: true, logoIsSvg: svg || /\.svg/i.test(img ?? '') };
}

/** The addresses a page shows, without image names, error trackers and template samples. */
export function emailsOf(html: string): string[] {
  const found: string[] = [];
  for (const m of html.matchAll(/mailto:([^"'?>\s]+)/gi)) {
    try {
      found.push(decodeURIComponent(m[1]));
    } catch {
      found.push(m[1]);
    }
  }
  for (const m of html.matchAll(/[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}/g)) found.push(m[0]);
  const out: string[] = [];
  for (const raw of found) {
    const e = raw.trim().toLowerCase();
    if (!/^[^@\s]+@[^@\s]+\.[a-z]{2,}$/.test(e) || out.includes(e)) continue;
    if (IMAGE_FILE.test(e) || e.includes('sentry') || e.includes('wixpress') || PLACEHOLDER_DOMAINS.some((d) => e.endsWith(d))) continue;
    out.push(e);
  }
  return out;
}

/** The page's visible words, at most 7000 characters. */
export function visibleText(html: string): string {
  const stripped = html.replace(/<(script|style|noscript)\b[\s\S]*?<\/\1\s*>/gi, ' ').replace(/&#39;/g, "'");
  return pageText(stripped).slice(0, 7000);
}

export interface ImageCandidate {
  url: string;
  priority: number;
  /** An img tag with a blank or missing alt text. */
  noAlt: boolean;
}

function largestOfSrcset(srcset: string): string | null {
  let best: string | null = null;
  let bestSize = -1;
  for (const part of srcset.split(/,\s+/)) {
    const [url, descriptor = ''] = part.trim().split(/\s+/);
    if (!url) continue;
    const m = /^(\d+(?:\.\d+)?)([wx])$/i.exec(descriptor);
    const size = m ? Number(m[1]) * (m[2].toLowerCase() === 'x' ? 1000 : 1) : 0;
    if (size > bestSize) {
      best = url;
      bestSize = size;
    }
  }
  return best;
}

/** Up to 40 photo addresses in the page's order of importance: og:image, img tags, CSS backgrounds. */
export function imageCandidates(html: string, baseUrl: string): ImageCandidate[] {
  const raw: { url: string; noAlt: boolean }[] = [];
  for (const tag of html.match(/<meta\b[^>]*>/gi) ?? []) {
    if (/og:image/i.test(attr(tag, 'property') ?? attr(tag, 'name') ?? '')) {
      const content = attr(tag, 'content');
      if (content) raw.push({ url: content, noAlt: false });
    }
  }
  for (const tag of html.match(/<img\b[^>]*>/gi) ?? []) {
    const bare = tag.replace(/\s(?:src|srcset|data-src|data-srcset)\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+)/gi, '');
    if (JUNK.test(bare)) continue;
    const width = parseFloat(attr(tag, 'width') ?? '');
    const height = parseFloat(attr(tag, 'height') ?? '');
    if (width < 80 || height < 80) continue;
    const srcset = attr(tag, 'srcset') || attr(tag, 'data-srcset');
    const url = (srcset && largestOfSrcset(srcset)) || attr(tag, 'data-src') || attr(tag, 'data-lazy-src') || attr(tag, 'src');
    if (url) raw.push({ url, noAlt: !(attr(tag, 'alt') ?? '').trim() });
  }
  for (const m of html.matchAll(/background(?:-image)?\s*:[^;"'}]*?url\(\s*(?:"([^"]+)"|'([^']+)'|([^)]+))\s*\)/gi)) {
    raw.push({ url: (m[1] ?? m[2] ?? m[3]).trim(), noAlt: false });
  }
  const out: ImageCandidate[] = [];
  for (const r of raw) {
    const value = r.url.replace(/&amp;/g, '&').trim();
    if (!value || /^data:/i.test(value)) continue;
    let url: string;
    try {
      url = new URL(value, baseUrl).href;
    } catch {
      continue;
    }
    const path = url.replace(/[?#].*$/, '');
    if (/\.(?:svg|gif)$/i.test(path) || JUNK.test(url) || out.some((c) => c.url === url)) continue;
    out.push({ url, priority: out.length, noAlt: r.noAlt });
    if (out.length === 40) break;
  }
  return out;
}

export function hasGalleryLink(html: string): boolean {
  return (html.match(/<a\b[^>]*>/gi) ?? []).some((t) => GALLERY_LINK.test(attr(t, 'href') ?? ''));
}

// PageSpeed

export const PAGESPEED_URL = 'https://www.googleapis.com/pagespeedonline/v5/runPagespeed';
const PAGESPEED_KEYS: SecretName[] = ['pagespeed_api_key', 'google_api_key'];

/** The last PageSpeed failure, or null after a success. */
export let pageSpeedProblem: string | null = null;

export interface PageSpeedResult {
  score: number | null;
  screenshot: string | null;
}

async function storedKeys(): Promise<string[]> {
  const keys: string[] = [];
  for (const name of PAGESPEED_KEYS) {
    const value = await getSecret(name).catch(() => null);
    if (value && !keys.includes(value)) keys.push(value);
  }
  return keys;
}

export async function pageSpeed(url: string, strategy: 'mobile' | 'desktop'): Promise<PageSpeedResult> {
  for (const key of [...(await storedKeys()), null]) {
    const query = new URLSearchParams({ url, strategy, category: 'performance' });
    if (key) query.set('key', key);
    const stop = new AbortController();
    const timer = setTimeout(() => stop.abort(), 70_000);
    try {
      const res = await withTimeout(
        httpFetch(`${PAGESPEED_URL}?${query}`, { connectTimeout: 20_000, signal: stop.signal }),
        70_000,
        'PageSpeed',
      );
      if (!res.ok) {
        pageSpeedProblem =
          res.status === 429
            ? key
              ? 'Your PageSpeed key hit its daily limit.'
              : "Google's shared free quota for screenshots is used up. Add a free PageSpeed key in Settings → Integrations."
            : `Google PageSpeed answered ${res.status}${key ? ' with your key' : ''}.`;
        continue;
      }
      const data = await withTimeout(res.json<Record<string, any>>(), 30_000, 'PageSpeed');
      pageSpeedProblem = null;
      const raw = data?.lighthouseResult?.categories?.performance?.score;
      const shot = data?.lighthouseResult?.audits?.['final-screenshot']?.details?.data;
      return {
        score: typeof raw === 'number' ? Math.round(raw * 100) : null,
        screenshot: typeof shot === 'string' && shot.startsWith('data:image/') ? shot : null,
      };
    } catch {
      stop.abort();
    } finally {
      clearTimeout(timer);
    }
  }
  return { score: null, screenshot: null };
}

// The map listing's photos

export const PLACE_DETAILS_URL = 'https://places.googleapis.com/v1/places/';

export async function listingPhotos(lead: Pick<Lead, 'placeId' | 'name'>): Promise<{ total: number; owner: number } | null> {
  const id = lead.placeId ?? '';
  if (!id || id.includes(':')) return null;
  try {
    const key = await getSecret('google_api_key');
    if (!key) return null;
    const stop = new AbortController();
    const res = await withTimeout(
      httpFetch(PLACE_DETAILS_URL + encodeURIComponent(id), {
        headers: { 'X-Goog-Api-Key': key, 'X-Goog-FieldMask': 'photos' },
        connectTimeout: 10_000,
        signal: stop.signal,
      }),
      20_000,
      'The map listing',
    ).catch((e) => {
      stop.abort();
      throw e;
    });
    if (!res.ok) return null;
    const data = await res.json<{ photos?: { authorAttributions?: { displayName?: string }[] }[] }>();
    const photos = Array.isArray(data?.photos) ? data.photos : [];
    const business = normName(lead.name);
    const byOwner = (p: (typeof photos)[number]) =>
      (p?.authorAttributions ?? []).some((a) => {
        const who = normName(a?.displayName);
        return who.length > 3 && !!business && (who.includes(business) || business.includes(who));
      });
    return { total: photos.length, owner: photos.filter(byOwner).length };
  } catch {
    return null;
  }
}

// The whole collection

const MEASURED = 6;

async function photoFacts(html: string, baseUrl: string): Promise<{ photos: PhotoFacts; samples: string[] }> {
  const candidates = imageCandidates(html, baseUrl);
  const measured = (await Promise.all(candidates.slice(0, MEASURED).map((c) => measureImage(c.url)))).filter(
    (m): m is MeasuredImage => !!m,
  );
  const longSides = measured.map((m) => Math.max(m.width, m.height));
  const photos: PhotoFacts = {
    ...emptyPhotoFacts(),
    imageCount: candidates.length,
    stockSources: stockSourcesOf(html + '\n' + candidates.map((c) => c.url).join('\n')),
    measuredCount: measured.length,
    lowResCount: longSides.filter((n) => n < 1000).length,
    maxLongSide: longSides.length ? Math.max(...longSides) : null,
    cameraFileNames: candidates.filter((c) => CAMERA_NAME.test(c.url.replace(/[?#].*$/, ''))).length,
    missingAlt: candidates.filter((c) => c.noAlt).length,
    hasGallery: hasGalleryLink(html),
  };
  return { photos, samples: measured.map((m) => m.dataUrl).slice(0, 4) };
}

const PAGE_TIMEOUT_MS = 30_000;

export async function collectSiteFacts(url: string, lead?: Lead): Promise<SiteFacts> {
  const requestedUrl = /^http/i.test(url) ? url : `https://${url}`;
  const settings = lead ? await loadSettings() : null;
  const [page, mobile, desktop, listing] = await Promise.all([
    fetchPage(requestedUrl, PAGE_TIMEOUT_MS),
    pageSpeed(requestedUrl, 'mobile'),
    pageSpeed(requestedUrl, 'desktop'),
    lead && settings?.useGooglePlaces ? listingPhotos(lead) : Promise.resolve(null),
  ]);
  const html = page?.text ?? '';
  const finalUrl = page ? page.finalUrl || requestedUrl : null;
  let emails = emailsOf(html);
  if (!emails.length && finalUrl) {
    try {
      const contact = await fetchPage(new URL('/contact', finalUrl).href, PAGE_TIMEOUT_MS);
      if (contact && contact.status < 400) emails = emailsOf(contact.text);
    } catch {
      // An address that has no origin has no contact page either.
    }
  }
  const listingCounts = {
    listingPhotoCount: listing ? listing.total : null,
    listingOwnerPhotoCount: listing ? listing.owner : null,
  };
  const photoPart = lead && page ? await photoFacts(html, finalUrl ?? requestedUrl) : { photos: emptyPhotoFacts(), samples: [] };
  const metaDescription = (html.match(/<meta\b[^>]*>/gi) ?? [])
    .filter((t) => (attr(t, 'name') ?? '').toLowerCase() === 'description')
    .map((t) => (attr(t, 'content') ?? '').trim())[0];
  return {
    requestedUrl,
    finalUrl,
    reachable: !!page && page.status < 400,
    https: (finalUrl ?? requestedUrl).startsWith('https://'),
    status: page ? page.status : null,
    platform: html ? builderOf(html) : null,
    hasFavicon: (html.match(/<link\b[^>]*>/gi) ?? []).some((t) => /icon/i.test(attr(t, 'rel') ?? '')),
    copyrightYear: copyrightYearOf(html),
    ...logoOf(html),
    fontFamilies: fontFamiliesOf(html),
    colorCount: new Set((html.match(/#[0-9a-f]{6}\b/gi) ?? []).map((c) => c.toLowerCase())).size,
    socials: socialsFromHtml(html),
    emails,
    title: (/<title\b[^>]*>([\s\S]*?)<\/title>/i.exec(html)?.[1] ?? '').trim(),
    metaDescription: metaDescription ?? '',
    text: visibleText(html),
    mobileScore: mobile.score,
    desktopScore: desktop.score,
    screenshotDesktop: desktop.screenshot,
    screenshotMobile: mobile.screenshot,
    photos: { ...photoPart.photos, ...listingCounts },
    sampleImages: photoPart.samples,
  };
}
