// Text helpers shared by pages, panels and the digest.

/** For text placed between HTML tags: "&" first, then "<" and ">"; quotation marks stay. */
export function escapeHtmlText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** "$" and the number with exactly two decimals, no thousands separator. */
export function formatDollars(n: number): string {
  return '$' + n.toFixed(2);
}

export function plural(count: number, word: string, pluralWord = word + 's'): string {
  return `${count} ${count === 1 ? word : pluralWord}`;
}

/** The message of an error, or the error turned into text. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  try {
    return String(e);
  } catch {
    return 'Something went wrong.';
  }
}
