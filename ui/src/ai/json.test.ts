import { describe, expect, it } from 'vitest';
import { NOT_JSON, extractJson, imageBlock, textOf } from './json';

const FENCE = '```';

describe('extractJson', () => {
  const found: [string, string, unknown][] = [
    ['bare object', '{"a":1}', { a: 1 }],
    ['fenced json block', `Here you go:\n${FENCE}json\n{"a":1}\n${FENCE}\nThanks`, { a: 1 }],
    ['fenced block without a language', `${FENCE}\n{"a":2}\n${FENCE}`, { a: 2 }],
    ['fenced block before a second bare object', `${FENCE}json\n{"pick":"fenced"}\n${FENCE}\nAlso {"pick":"bare"}`, { pick: 'fenced' }],
    ['a broken fence falls through to the next fence', `${FENCE}json\n{"a":\n${FENCE}\n${FENCE}json\n{"b":1}\n${FENCE}`, { b: 1 }],
    ['a fenced list', `${FENCE}json\n[1, 2, 3]\n${FENCE}`, [1, 2, 3]],
    ['prose around an object', 'Sure! {"name":"Lumen","tags":["a"]} Hope that helps.', { name: 'Lumen', tags: ['a'] }],
    ['a closing brace inside a string', 'Result: {"note":"use } carefully","n":1}', { note: 'use } carefully', n: 1 }],
    ['an escaped quote inside a string', '{"q":"she said \\"}\\" twice"}', { q: 'she said "}" twice' }],
    ['the longest of several objects', 'small {"a":1} then {"a":1,"b":{"c":2}} end', { a: 1, b: { c: 2 } }],
    ['nested object kept whole', 'x {"outer":{"inner":{}}} y', { outer: { inner: {} } }],
    ['an unbalanced brace before the object', 'Note { not json. {"ok":true}', { ok: true }],
  ];
  it.each(found)('%s', (_, text, want) => {
    expect(extractJson(text)).toEqual(want);
  });

  const broken: [string, string][] = [
    ['prose without braces', 'I could not find any events this month.'],
    ['an object cut off', '{"events":[{"name":"Fair"'],
    ['braces that are not JSON', '{name: Lumen}'],
    ['empty answer', ''],
  ];
  it.each(broken)('throws on %s', (_, text) => {
    expect(() => extractJson(text)).toThrow(NOT_JSON);
  });
});

describe('answer helpers', () => {
  it('textOf joins text blocks only, and gives "" for no list', () => {
    expect(textOf([{ type: 'text', text: 'a' }, { type: 'tool_use', id: 'x' }, { type: 'text', text: 'b' }])).toBe('ab');
    expect(textOf(undefined)).toBe('');
  });

  it('imageBlock takes base64 image data URLs and nothing else', () => {
    expect(imageBlock('data:image/png;base64,iVBORw0KGgo=')).toEqual({
      type: 'image',
      source: { type: 'base64', media_type: 'image/png', data: 'iVBORw0KGgo=' },
    });
    expect(imageBlock('https://example.com/a.png')).toBeNull();
    expect(imageBlock('data:text/plain;base64,aGk=')).toBeNull();
    expect(imageBlock('data:image/png,raw')).toBeNull();
  });
});
