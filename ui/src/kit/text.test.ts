import { describe, expect, it } from 'vitest';
import { escapeHtmlText, formatDollars, plural } from './text';

describe('text helpers', () => {
  it.each([
    [1234.5, '$1234.50'],
    [2, '$2.00'],
    [3.5, '$3.50'],
    [0, '$0.00'],
  ])('formatDollars(%s) = %s', (n, text) => expect(formatDollars(n)).toBe(text));

  it('escapes ampersands first and leaves quotation marks', () => {
    expect(escapeHtmlText('a < b & "c" > &amp;')).toBe('a &lt; b &amp; "c" &gt; &amp;amp;');
  });

  it.each([
    [1, 'lead', undefined, '1 lead'],
    [0, 'lead', undefined, '0 leads'],
    [2, 'gallery', 'galleries', '2 galleries'],
  ])('plural(%s, %s)', (n, w, p, text) => expect(plural(n, w, p)).toBe(text));
});
