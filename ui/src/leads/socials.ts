// Social profile links: one canonical profile URL per platform, whatever form a source gave it in.

export const SOCIAL_PLATFORMS = [
  'instagram',
  'facebook',
  'tiktok',
  'linkedin',
  'x',
  'youtube',
  'pinterest',
  'yelp',
] as const;
export type SocialPlatform = (typeof SOCIAL_PLATFORMS)[number];

interface PlatformRule {
  label: string;
  /** The platform's domains; the first is the main one. */
  domains: readonly string[];
  /** The main web host profile URLs are built on. */
  host: string;
  profile: (handle: string) => string;
}

const RULES: Record<SocialPlatform, PlatformRule> = {
  instagram: { label: 'Instagram', domains: ['instagram.com'], host: 'www.instagram.com', profile: (h) => `/${h}/` },
  facebook: { label: 'Facebook', domains: ['facebook.com', 'fb.com'], host: 'www.facebook.com', profile: (h) => `/${h}` },
  tiktok: { label: 'TikTok', domains: ['tiktok.com'], host: 'www.tiktok.com', profile: (h) => `/@${h}` },
  linkedin: { label: 'LinkedIn', domains: ['linkedin.com'], host: 'www.linkedin.com', profile: (h) => `/company/${h}` },
  x: { label: 'X', domains: ['x.com', 'twitter.com'], host: 'x.com', profile: (h) => `/${h}` },
  youtube: { label: 'YouTube', domains: ['youtube.com', 'youtu.be'], host: 'www.youtube.com', profile: (h) => `/@${h}` },
  pinterest: { label: 'Pinterest', domains: ['pinterest.com'], host: 'www.pinterest.com', profile: (h) => `/${h}/` },
  yelp: { label: 'Yelp', domains: ['yelp.com'], host: 'www.yelp.com', profile: (h) => `/biz/${h}` },
};

export const SOCIAL_LABELS: Readonly<Record<SocialPlatform, string>> = Object.fromEntries(
  SOCIAL_PLATFORMS.map((p) => [p, RULES[p].label]),
) as Record<SocialPlatform, string>;

const isPlatform = (p: string): p is SocialPlatform => (SOCIAL_PLATFORMS as readonly string[]).includes(p);

const underDomain = (host: string, domain: string) => host === domain || host.endsWith(`.${domain}`);

function hostPasses(platform: SocialPlatform, host: string): boolean {
  const bare = host.replace(/^(?:www|m|mobile|web)\./, '');
  return RULES[platform].domains.some((d) => underDomain(bare, d));
}

const NON_PROFILE =
  /^\/(?:sharer|share|dialog|plugins|tr|intent|home|login|signup|explore|hashtag|search|p|reel|reels|tv|stories|watch|embed|status|policies|legal|privacy|help)(?:\/|\.php|\?|$)/i;

function hostileSegment(path: string): boolean {
  // "pin/" carries its own slash: a pin page is /pin/<number>.
  if (/^\/pin\//i.test(path)) return true;
  return NON_PROFILE.test(path);
}

/** The canonical profile URL of a link or bare handle on a platform, or empty when it is not a profile. */
export function normalizeSocialUrl(platform: string, value: unknown): string {
  const v = String(value ?? '').trim().replace(/&amp;/g, '&');
  if (!v) return '';
  const hasScheme = /^https?:\/\//i.test(v);
  if (!isPlatform(platform)) return hasScheme ? v : '';
  const rule = RULES[platform];

  if (!hasScheme && !/\.[a-z]{2,}\//i.test(v)) {
    const handle = v.replace(/^@/, '').replace(/[/?#].*$/, '');
    return /^[A-Za-z0-9_.-]+$/.test(handle) ? `https://${rule.host}${rule.profile(handle)}` : '';
  }

  let url: URL;
  try {
    url = new URL(hasScheme ? v : `https://${v}`);
  } catch {
    return '';
  }
  const host = url.hostname.toLowerCase();
  if (!hostPasses(platform, host)) return '';
  const path = url.pathname;
  const fbProfile = platform === 'facebook' && /^\/profile\.php$/i.test(path);
  if (path === '/' || (!fbProfile && hostileSegment(path))) return '';
  if (platform === 'yelp' && !/^\/biz\//.test(path)) return '';
  const outHost = host.replace(/^(?:m|mobile|web)\./, 'www.');
  return `https://${outHost}${path.replace(/\/+$/, '')}${fbProfile ? url.search : ''}`;
}

/** The existing links, plus each found platform that normalises and has no link yet. */
export function mergeSocials(
  existing: Record<string, string> | null | undefined,
  found: Record<string, string> | null | undefined,
): Record<string, string> {
  const out: Record<string, string> = { ...(existing ?? {}) };
  for (const [platform, value] of Object.entries(found ?? {})) {
    if (out[platform]) continue;
    const link = normalizeSocialUrl(platform, value);
    if (link) out[platform] = link;
  }
  return out;
}

const ALL_DOMAINS = SOCIAL_PLATFORMS.flatMap((p) => RULES[p].domains);

/** One profile link per platform found in a page's text, the first that normalises winning. */
export function socialsFromHtml(html: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const m of String(html ?? '').matchAll(/https?:\/\/[^\s"'<>()]+/gi)) {
    const link = m[0];
    let host: string;
    try {
      host = new URL(link).hostname.toLowerCase();
    } catch {
      continue;
    }
    if (!ALL_DOMAINS.some((d) => underDomain(host, d))) continue;
    for (const p of SOCIAL_PLATFORMS) {
      if (out[p]) continue;
      const n = normalizeSocialUrl(p, link);
      if (n) {
        out[p] = n;
        break;
      }
    }
  }
  return out;
}
