// Reading an AI answer: its text blocks, the JSON inside it, and image blocks made from data URLs.

import type { ContentBlock, ImageBlock } from './types';

export const NOT_JSON = "The AI's answer wasn't in the expected format. Try again.";

/** The text of every text block, in order; an absent list gives "". */
export function textOf(blocks: unknown): string {
  if (!Array.isArray(blocks)) return '';
  let out = '';
  for (const b of blocks) {
    if (b && typeof b === 'object' && (b as { type?: unknown }).type === 'text') {
      const t = (b as { text?: unknown }).text;
      if (typeof t === 'string') out += t;
    }
  }
  return out;
}

const FENCE = /```(?:json)?([\s\S]*?)```/g;

// Outermost balanced objects, counting braces outside strings; the scan resumes after each span.
function balancedObjects(text: string): string[] {
  const spans: string[] = [];
  let i = text.indexOf('{');
  while (i >= 0) {
    let depth = 0;
    let inString = false;
    let end = -1;
    for (let j = i; j < text.length; j++) {
      const c = text[j];
      if (inString) {
        if (c === '\\') j++;
        else if (c === '"') inString = false;
      } else if (c === '"') inString = true;
      else if (c === '{') depth++;
      else if (c === '}' && --depth === 0) {
        end = j;
        break;
      }
    }
    if (end < 0) {
      i = text.indexOf('{', i + 1);
      continue;
    }
    spans.push(text.slice(i, end + 1));
    i = text.indexOf('{', end + 1);
  }
  return spans;
}

/** The first candidate that parses: fenced blocks, balanced objects (longest first), first "{" to last "}". */
export function extractJson<T = unknown>(text: string): T {
  const source = String(text ?? '');
  const candidates: string[] = [];
  for (const m of source.matchAll(FENCE)) candidates.push(m[1].trim());
  candidates.push(...balancedObjects(source).sort((a, b) => b.length - a.length));
  const first = source.indexOf('{');
  const last = source.lastIndexOf('}');
  if (first >= 0 && last > first) candidates.push(source.slice(first, last + 1));
  for (const c of candidates) {
    try {
      return JSON.parse(c) as T;
    } catch {
      // Next candidate.
    }
  }
  throw new Error(NOT_JSON);
}

const DATA_URL = /^data:(image\/[A-Za-z]+);base64,([\s\S]*)$/;

/** The image block of a base64 image data URL; null for anything else. */
export function imageBlock(dataUrl: string): ImageBlock | null {
  const m = DATA_URL.exec(String(dataUrl ?? ''));
  if (!m) return null;
  return { type: 'image', source: { type: 'base64', media_type: m[1], data: m[2] } };
}

export type { ContentBlock };
