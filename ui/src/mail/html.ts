// Reading text out of fetched web pages.

const NAMED: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ', '#39': "'" };

/** Named and numeric character references as characters; anything unknown stays as written. */
export function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]{1,6}|#[0-9]{1,7}|[a-z]+);/gi, (whole, ref: string) => {
    const lower = ref.toLowerCase();
    if (lower.startsWith('#')) {
      const code = lower.startsWith('#x') ? parseInt(lower.slice(2), 16) : parseInt(lower.slice(1), 10);
      try {
        return Number.isFinite(code) && code > 0 ? String.fromCodePoint(code) : whole;
      } catch {
        return whole;
      }
    }
    return NAMED[lower] ?? whole;
  });
}

/** The text of an HTML fragment: tags out, entities read, white space collapsed, trimmed. */
export function htmlText(html: string): string {
  return decodeEntities(html.replace(/<[^>]*>/g, ' '))
    .replace(/\s+/g, ' ')
    .trim();
}

/** The readable text of a whole page: scripts and styles dropped first. */
export function pageText(html: string): string {
  return htmlText(html.replace(/<script\b[\s\S]*?(?:<\/script\s*>|$)/gi, ' ').replace(/<style\b[\s\S]*?(?:<\/style\s*>|$)/gi, ' '));
}

/** "https://" in front of an address typed without a scheme. */
export function withScheme(url: string): string {
  const u = url.trim();
  return /^http/i.test(u) ? u : `https://${u}`;
}
