// What a studio-log line may hold, read the one safe way: anyone can post anything to the inbox, so a
// handler takes texts, lists and times through these and never through String() or Date of the raw value.

/** A text or a finite number as text, cut to `max` characters; anything else is empty. */
export function plainText(v: unknown, max: number): string {
  if (typeof v === 'string') return v.slice(0, max);
  if (typeof v === 'number' && Number.isFinite(v)) return String(v).slice(0, max);
  return '';
}

/** The plain texts of a list (at most `items`, each cut to `max`); anything but a list is empty. */
export function plainTexts(v: unknown, items: number, max: number): string[] {
  if (!Array.isArray(v)) return [];
  const out: string[] = [];
  for (const x of v.slice(0, items)) {
    const t = plainText(x, max);
    if (t) out.push(t);
  }
  return out;
}

// Dates a page can mean and every date routine here can write and read back: years 1970 to 9999.
const EARLIEST = Date.UTC(1970, 0, 1);
const LATEST = Date.UTC(9999, 11, 31);

/** The instant of a posted time text, NaN unless it is one the program can represent. */
export function clientTime(v: unknown): number {
  if (typeof v !== 'string' || !v.trim() || v.length > 40) return NaN;
  const t = Date.parse(v);
  return Number.isFinite(t) && t >= EARLIEST && t <= LATEST ? t : NaN;
}

/**
 * A line naming a page this computer has no row for yet (a proposal, project, booking type or gallery):
 * with sync, the row may still be on its way from another computer, so the line is kept and tried again.
 */
export class UnknownPage extends Error {
  readonly unknownPage = true;
  constructor(readonly what: string) {
    super(`this computer has no ${what} with that address`);
  }
}

export const isUnknownPage = (e: unknown): e is UnknownPage =>
  e instanceof Error && (e as { unknownPage?: unknown }).unknownPage === true;
