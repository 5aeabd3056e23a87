// Entries typed or pasted into the do-not-contact list: their kind, the value stored, and the import.

import { normName, suppress, suppressAll, type SuppressionKind } from '../leads';

export function entryKind(text: string): SuppressionKind {
  if (text.includes('@')) return 'email';
  if (text.includes('.')) return 'domain';
  return 'name';
}

/** Names are stored the way they are matched before every send; addresses as typed. */
export function entryValue(text: string): string {
  const t = String(text ?? '').trim();
  return entryKind(t) === 'name' ? normName(t) : t;
}

export function nothingToMatch(text: string): string {
  return `${String(text).trim()} has nothing the list can match. Add their email or website instead.`;
}

/** Pieces of a pasted list: split at line breaks and commas, trimmed, empty ones dropped. */
export function splitImport(text: string): string[] {
  return String(text ?? '')
    .split(/[\r\n,]+/)
    .map((p) => p.trim())
    .filter(Boolean);
}

/** Adds one entry by hand; a name with no letters or digits would store nothing, so it is refused. */
export async function addByHand(text: string): Promise<void> {
  const value = entryValue(text);
  if (!value) throw new Error(nothingToMatch(text));
  await suppress(value, entryKind(text.trim()), 'Added by hand');
}

export interface ImportResult {
  added: number;
  /** Pieces that would store nothing. */
  refused: string[];
}

export async function importList(text: string): Promise<ImportResult> {
  const entries: { value: string; kind: SuppressionKind }[] = [];
  const refused: string[] = [];
  for (const piece of splitImport(text)) {
    const value = entryValue(piece);
    if (value) entries.push({ value, kind: entryKind(piece) });
    else refused.push(piece);
  }
  await suppressAll(entries, 'Imported');
  return { added: entries.length, refused };
}

export function importMessage({ added, refused }: ImportResult): string {
  const head = `Added ${added} entries.`;
  if (!refused.length) return head;
  const more = refused.length > 1 ? ` (and ${refused.length - 1} more like it)` : '';
  return `${head} ${nothingToMatch(refused[0])}${more}`;
}
