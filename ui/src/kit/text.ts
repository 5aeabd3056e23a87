// Text helpers shared by pages, panels and the digest.

/** For text placed between HTML tags: "&" first, then "<" and ">"; quotation marks stay. */
export function escapeHtmlText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** Any value as text for HTML: both quotation marks escaped too, so it is safe inside attributes. */
export function escapeHtml(value: unknown): string {
  return (value === null || value === undefined ? '' : String(value))
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

/** "$" and the number with exactly two decimals, no thousands separator. */
export function formatDollars(n: number): string {
  return '$' + n.toFixed(2);
}

export function plural(count: number, word: string, pluralWord = word + 's'): string {
  return `${count} ${count === 1 ? word : pluralWord}`;
}

const SHORT_WHEN: Intl.DateTimeFormatOptions = { weekday: 'short', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' };

/** "Tue, Mar 4, 5:05 PM" in US English in the given time zone (the computer's own when the zone is unknown). */
export function shortTimeIn(at: string, zone: string): string {
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return at;
  try {
    return d.toLocaleString('en-US', { ...SHORT_WHEN, timeZone: zone || undefined });
  } catch {
    return d.toLocaleString('en-US', SHORT_WHEN);
  }
}

// The one text of a failure sits with the redaction, below store/, which keeps failures' texts too.
export { errorText } from '../shell/redact';

/**
 * A web address as it sits in running text: up to white space, "<", ">", a double quote, or the East Asian
 * full stop, commas and ellipsis, which end a clause in text written without spaces and never sit in an address.
 * The scheme in any case: "HTTPS://" typed in capitals is an address too.
 */
export const WEB_ADDRESS = /https?:\/\/[^\s<>"。、，…]+/gi;

// A closing mark and the one that opens it; a quote opens and closes itself.
const OPENERS: Readonly<Record<string, string>> = { ')': '(', ']': '[', '}': '{', "'": "'", '’': '‘', '”': '“', '»': '«' };
const countOf = (text: string, ch: string) => text.split(ch).length - 1;
// Marks that end a sentence or a clause, Latin and East Asian, an ellipsis among them.
const SENTENCE_MARKS = '.,;:!?…。、，．！？；：';

/**
 * The address inside a matched run: punctuation that ends the sentence, and a closing bracket or quote
 * that has no partner inside the address, stay outside it ("(https://a.test/x)." links https://a.test/x).
 */
export function addressOf(run: string): string {
  let url = run;
  while (url.length > 0) {
    const last = url[url.length - 1];
    const open = OPENERS[last];
    const unpaired = open !== undefined && (open === last ? countOf(url, last) % 2 === 1 : countOf(url, last) > countOf(url, open));
    if (!SENTENCE_MARKS.includes(last) && !unpaired) break;
    url = url.slice(0, -1);
  }
  return url;
}

/** The first web address in the text, or the empty text. */
export function firstAddress(text: string): string {
  const m = new RegExp(WEB_ADDRESS.source, 'i').exec(text ?? '');
  return m ? addressOf(m[0]) : '';
}
