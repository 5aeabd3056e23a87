// Logs on the host are read by byte offset: from the stored offset, from 0 when the file has become
// shorter than that, and only up to the last line feed, so a line still being written waits for the
// next read.

import { withTimeout } from '../store/async';
import type { ReadResult } from './hosting';

export interface LogChunk {
  /** The offset the consumed text starts at (0 after a reset). */
  start: number;
  /** True when the file was shorter than the offset asked for and was read again from 0. */
  reset: boolean;
  /** The file's size as the last read answered it. */
  size: number;
  /** Whole lines only: the text up to and including its last line feed. */
  text: string;
  /** The offset to store: start plus the UTF-8 bytes of `text`. */
  next: number;
}

export interface LogReadLimit {
  ms: number;
  /** The sentence of the failure when a read doesn't answer in time. */
  message: string;
}

/** The UTF-8 length of a text, counted without building the bytes (a read may hold 8 MiB). */
export function utf8Length(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i++;
    } else n += 3; // a lone surrogate is written as U+FFFD, three bytes
  }
  return n;
}

async function limited(read: Promise<ReadResult>, limit?: LogReadLimit): Promise<ReadResult> {
  if (!limit) return read;
  // Settled into a value so that the only failure withTimeout can report is its own.
  const settled = read.then(
    (value) => ({ value }),
    (error: unknown) => ({ error }),
  );
  let outcome: { value: ReadResult } | { error: unknown };
  try {
    outcome = await withTimeout(settled, limit.ms);
  } catch {
    throw new Error(limit.message);
  }
  if ('error' in outcome) throw outcome.error;
  return outcome.value;
}

/** Splits what a read answered into the whole lines and the offset after them. */
export function wholeLines(answer: ReadResult, start: number, reset = false): LogChunk {
  const text = String(answer.text ?? '');
  const end = text.lastIndexOf('\n');
  const consumed = end < 0 ? '' : text.slice(0, end + 1);
  return { start, reset, size: Number(answer.size) || 0, text: consumed, next: start + utf8Length(consumed) };
}

export async function readLogFrom(
  read: (offset: number) => Promise<ReadResult>,
  offset: number,
  limit?: LogReadLimit,
): Promise<LogChunk> {
  const from = Number.isFinite(offset) && offset > 0 ? Math.floor(offset) : 0;
  const first = await limited(read(from), limit);
  if (Number(first.size) < from) return wholeLines(await limited(read(0), limit), 0, true);
  return wholeLines(first, from);
}
