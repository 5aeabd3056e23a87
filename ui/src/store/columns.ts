// Readers of a stored row's columns, shared by every folder's row mappers: a missing value reads as the
// fallback, and a JSON column that doesn't parse or doesn't fit reads as its fallback too.

export const textColumn = (v: unknown, fallback = '') => (v === null || v === undefined ? fallback : String(v));
export const numberColumn = (v: unknown) => (v === null || v === undefined || v === '' ? null : Number(v));

export function jsonColumn<T>(v: unknown, fallback: T, fits: (x: unknown) => boolean): T {
  if (typeof v !== 'string' || !v) return fallback;
  try {
    const parsed = JSON.parse(v);
    return fits(parsed) ? (parsed as T) : fallback;
  } catch {
    return fallback;
  }
}
export const isList = (x: unknown) => Array.isArray(x);
export const isRecord = (x: unknown) => !!x && typeof x === 'object' && !Array.isArray(x);
