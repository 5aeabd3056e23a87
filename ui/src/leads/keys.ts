// The keys leads are matched by: a site's bare host, a name reduced to its letters and digits, the
// place-id hash, and the phone key.

/** Host in lower case without a leading "www."; "https://" is assumed when the scheme is missing. */
export function domainOf(url: unknown): string {
  const v = String(url ?? '').trim();
  if (!v) return '';
  try {
    const u = new URL(/^[a-z][a-z0-9+.-]*:\/\//i.test(v) ? v : `https://${v}`);
    return u.hostname.toLowerCase().replace(/^www\./, '');
  } catch {
    return '';
  }
}

/** The text in lower case with everything outside a-z and 0-9 removed. */
export function normName(text: unknown): string {
  return String(text ?? '').toLowerCase().replace(/[^a-z0-9]/g, '');
}

/** djb2 over UTF-16 code units, unsigned 32-bit, in base 36. */
export function djb2(text: string): string {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  return h.toString(36);
}

/** The last ten digits of a phone number, or empty when it has fewer. */
export function phoneKey(phone: unknown): string {
  const digits = String(phone ?? '').replace(/\D/g, '');
  return digits.length >= 10 ? digits.slice(-10) : '';
}
