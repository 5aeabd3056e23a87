// The text functions the SQL bridge adds to SQLite (text_fold, name_key, town_of, state_of, local_ms), as script: the
// page uses them where it reads the same text outside SQL, and the test fake registers them. Both sides
// must answer alike; the case table in tests/bridges/sql_text_cases.json holds them to it.

// Letters canonical decomposition leaves whole, spelt as a reader would type them.
const PLAIN: Readonly<Record<string, string>> = { ß: 'ss', æ: 'ae', œ: 'oe', ø: 'o', ł: 'l', đ: 'd', ı: 'i', ς: 'σ' };
const PLAIN_RE = /[ßæœøłđıς]/g;

/** Case- and accent-blind form for "contains" searches. */
export function foldText(s: string): string {
  return s
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .toLowerCase()
    .replace(PLAIN_RE, (c) => PLAIN[c]);
}

const WORD = /[\p{L}\p{N}]/u;

/**
 * Sort key of a name: its folded text with runs of digits in number order ("Studio 2" before "Studio 10"),
 * spaces, punctuation and symbols before digits and digits before letters. Compare keys with compareKeys.
 */
export function nameKey(s: string): string {
  let out = '';
  const f = foldText(s);
  for (let i = 0; i < f.length; ) {
    if (f[i] >= '0' && f[i] <= '9') {
      let j = i;
      while (j < f.length && f[j] >= '0' && f[j] <= '9') j++;
      let k = i;
      while (k < j - 1 && f[k] === '0') k++;
      out += '\x02' + String.fromCharCode(0x20 + Math.min(j - k, 95)) + f.slice(k, j);
      i = j;
      continue;
    }
    const c = String.fromCodePoint(f.codePointAt(i)!);
    out += WORD.test(c) ? c : '\x01' + c;
    i += c.length;
  }
  return out;
}

/** Keys in code point order, as SQLite compares UTF-8 text. */
export function compareKeys(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x === y) continue;
    // A surrogate (a code point past U+FFFF) sorts after every other unit.
    const hx = x >= 0xd800 && x <= 0xdfff;
    const hy = y >= 0xd800 && y <= 0xdfff;
    if (hx !== hy) return hx ? 1 : -1;
    return x < y ? -1 : 1;
  }
  return a.length - b.length;
}

const COUNTRY = /^(usa|us|united states|united states of america)$/i;
const STATE = /^[A-Za-z]{2}(\s+\d{5}(-\d{4})?)?$/;
const ZIP = /^\d{5}(-\d{4})?$/;
const LOWER = /[\p{Ll}\p{Lt}]/u;

// One letter's upper case when that is one letter; a letter whose upper case is longer (ß) stays.
function upperOne(c: string): string {
  const up = c.toUpperCase();
  return [...up].length === 1 ? up : c;
}

function title(s: string): string {
  const lower = [...s].map((c) => c.toLowerCase()).join('');
  return lower.replace(/(^|[\s'-])(\p{L})/gu, (_, p: string, c: string) => p + upperOne(c));
}

/** The town of an address: the last part that is neither a state (with or without ZIP) nor a ZIP. */
export function townOf(address: string): string {
  const parts = String(address ?? '')
    .split(',')
    .map((p) => p.trim())
    .filter((p) => p && !COUNTRY.test(p));
  for (let i = parts.length - 1; i >= 0; i--) {
    const p = parts[i];
    if (STATE.test(p) || ZIP.test(p)) continue;
    return /\p{L}/u.test(p) && !LOWER.test(p) ? title(p) : p;
  }
  return '';
}

const ZIP_STATE = /(?:^|[^A-Za-z])([A-Z]{2})\s+\d{5}(?!\d)/;
const COUNTRY_STATE = /,\s*([A-Z]{2})\s*,\s*(?:USA|US)\s*$/;

/** The state code of a US address: before its ZIP code, else before a closing "USA" or "US"; else "". */
export function stateOf(address: string): string {
  return ZIP_STATE.exec(address)?.[1] ?? COUNTRY_STATE.exec(address)?.[1] ?? '';
}

const START = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?(Z|[+-]\d{2}:?\d{2})?)?$/;

/**
 * Milliseconds since 1970 of a start: a date alone is local midnight, a time without a zone is local, one
 * with Z or an offset is that instant. Null for anything else (and for years before 1000).
 */
export function localMs(start: unknown): number | null {
  if (typeof start !== 'string') return null;
  const m = START.exec(start);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (y < 1000 || mo < 1 || mo > 12 || d < 1 || d > 31) return null;
  if (m[4] === undefined) return new Date(y, mo - 1, d).getTime();
  const [h, mi, s] = [Number(m[4]), Number(m[5]), Number(m[6] ?? 0)];
  if (h > 23 || mi > 59 || s > 59) return null;
  const ms = m[7] ? Number(m[7].slice(0, 3).padEnd(3, '0')) : 0;
  const zone = m[8];
  if (zone === undefined) return new Date(y, mo - 1, d, h, mi, s, ms).getTime();
  const utc = Date.UTC(y, mo - 1, d, h, mi, s, ms);
  if (zone === 'Z') return utc;
  const digits = zone.replace(':', '');
  const [oh, om] = [Number(digits.slice(1, 3)), Number(digits.slice(3, 5))];
  if (oh > 23 || om > 59) return null;
  return utc - (zone[0] === '-' ? -1 : 1) * (oh * 60 + om) * 60_000;
}

// As the native functions take any value: NULL stays NULL, a number reads as its text.
const asText = (v: unknown) => (typeof v === 'string' ? v : String(v));
const textFunction = (f: (s: string) => string) => (v: unknown) => (v === null || v === undefined ? null : f(asText(v)));

/** The functions by their SQL names, for a connection that lacks them. */
export const SQL_TEXT_FUNCTIONS: Readonly<Record<string, (v: unknown) => string | number | null>> = {
  text_fold: textFunction(foldText),
  name_key: textFunction(nameKey),
  town_of: textFunction(townOf),
  state_of: textFunction(stateOf),
  local_ms: localMs,
};
