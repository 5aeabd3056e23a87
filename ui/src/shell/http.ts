// Web requests through the native HTTP bridge: no browser cross-origin rule applies, any http or https
// address may be reached, redirects are followed (credential headers stay with their host).

import { fetchBytes } from './ipc';
import * as commands from './commands';
import type { SendAnswer, BodyChunk as Chunk } from './commands';
import { CommandError } from './errors';

export interface HttpFetchOptions {
  method?: string;
  headers?: Record<string, string> | [string, string][];
  body?: string;
  connectTimeout?: number; // milliseconds
  signal?: AbortSignal;
  /** Keeps at most this many bytes of the body and cancels the rest (for hosts that ignore Range). */
  maxBytes?: number;
}

export interface HttpHeaders {
  get(name: string): string | null;
  has(name: string): boolean;
  entries(): [string, string][];
}

export interface HttpResponse {
  ok: boolean;
  status: number;
  statusText: string;
  url: string; // after redirects
  headers: HttpHeaders;
  text(): Promise<string>;
  json<T = unknown>(): Promise<T>;
  bytes(): Promise<Uint8Array>;
  arrayBuffer(): Promise<ArrayBuffer>;
}

function abortError(): Error {
  return new DOMException('The operation was aborted.', 'AbortError');
}

function decodeBase64(data: string): Uint8Array {
  const bin = atob(data);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

function hostOf(address: string): string {
  try {
    return new URL(address).hostname || 'the server';
  } catch {
    return 'the server';
  }
}

function joined(parts: Uint8Array[], size: number): Uint8Array {
  if (parts.length === 1 && parts[0].byteOffset === 0 && parts[0].length === parts[0].buffer.byteLength) return parts[0];
  const out = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

function headerPairs(h: HttpFetchOptions['headers']): [string, string][] {
  if (!h) return [];
  return Array.isArray(h) ? h.map(([k, v]) => [String(k), String(v)]) : Object.entries(h).map(([k, v]) => [k, String(v)]);
}

function makeHeaders(pairs: [string, string][]): HttpHeaders {
  const list = pairs.map(([k, v]) => [k.toLowerCase(), v] as [string, string]);
  return {
    get(name) {
      const n = name.toLowerCase();
      const found = list.filter(([k]) => k === n).map(([, v]) => v);
      return found.length ? found.join(', ') : null;
    },
    has(name) {
      return list.some(([k]) => k === name.toLowerCase());
    },
    entries() {
      return list.map(([k, v]) => [k, v]);
    },
  };
}

export async function httpFetch(address: string, options: HttpFetchOptions = {}): Promise<HttpResponse> {
  const { signal } = options;
  if (signal?.aborted) throw abortError();
  const rid = await commands.httpFetch({
    method: options.method ?? 'GET',
    url: address,
    headers: headerPairs(options.headers),
    body: options.body ?? null,
    connectTimeout: options.connectTimeout ?? null,
  });

  let aborted = false;
  let bodyStarted = false;
  const reading = new AbortController();
  const onAbort = () => {
    aborted = true;
    reading.abort();
    const cancel = bodyStarted ? commands.httpFetchCancelBody : commands.httpFetchCancel;
    cancel({ rid }).catch(() => {});
  };
  if (signal?.aborted) onAbort();
  else signal?.addEventListener('abort', onAbort, { once: true });

  try {
    if (aborted) throw abortError();
    let sent: SendAnswer;
    try {
      sent = await commands.httpFetchSend({ rid });
    } catch (e) {
      throw aborted ? abortError() : e;
    }
    if (aborted) throw abortError();
    bodyStarted = true;

    // The body is read (up to maxBytes, the rest cancelled) before the response is handed out, so none is left behind unread.
    const limit = options.maxBytes !== undefined && options.maxBytes >= 0 ? options.maxBytes : Infinity;
    const read = { sent, address, limit, reading: reading.signal, aborted: () => aborted };
    const body = sent.body !== undefined ? await readAsBytes(read) : await readInCalls(read);

    const text = () => new TextDecoder('utf-8').decode(body);
    return {
      ok: sent.status >= 200 && sent.status < 300,
      status: sent.status,
      statusText: sent.statusText,
      url: sent.url,
      headers: makeHeaders(sent.headers),
      text: async () => text(),
      json: async <T>() => JSON.parse(text()) as T,
      bytes: async () => body.slice(),
      arrayBuffer: async () => body.slice().buffer,
    };
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
}

interface BodyRead {
  sent: SendAnswer;
  address: string;
  limit: number;
  reading: AbortSignal;
  aborted(): boolean;
}

// One read of the bridge's body; a failure after the caller gave up is the abort, not the bridge's sentence.
async function readChunk(rid: number, aborted: () => boolean): Promise<Chunk> {
  try {
    return await commands.httpFetchReadBody({ rid });
  } catch (e) {
    throw aborted() ? abortError() : e;
  }
}

// The body as base64 pieces in the bridge's answers.
async function readInCalls({ sent, limit, aborted }: BodyRead): Promise<Uint8Array> {
  const parts: Uint8Array[] = [];
  let size = 0;
  while (size < limit) {
    const chunk = await readChunk(sent.rid, aborted);
    if (aborted()) throw abortError();
    if (chunk.done) return joined(parts, size);
    const bytes = decodeBase64(chunk.data);
    const kept = size + bytes.length > limit ? bytes.subarray(0, limit - size) : bytes;
    parts.push(kept);
    size += kept.length;
  }
  await commands.httpFetchCancelBody({ rid: sent.rid }).catch(() => {});
  return joined(parts, size);
}

// The body as bytes from its own address. The bridge then confirms the end in one more call, so a transfer
// that broke off mid-body fails with the bridge's own sentence rather than passing as a short body.
async function readAsBytes({ sent, address, limit, reading, aborted }: BodyRead): Promise<Uint8Array> {
  const rid = sent.rid;
  const broken = async (): Promise<never> => {
    await commands.httpFetchCancelBody({ rid }).catch(() => {});
    throw new CommandError(`The request to ${hostOf(address)} failed: the response body did not arrive whole`);
  };
  let body: Uint8Array;
  let cut = false;
  try {
    const res = await fetchBytes(sent.body!, reading);
    if (!res.ok || !res.body) throw new Error(`the body address answered ${res.status}`);
    if (limit === Infinity) {
      body = new Uint8Array(await res.arrayBuffer());
    } else {
      const reader = res.body.getReader();
      const parts: Uint8Array[] = [];
      let size = 0;
      while (size < limit) {
        const { done, value } = await reader.read();
        if (done) break;
        const kept = size + value.length > limit ? value.subarray(0, limit - size) : value;
        parts.push(kept);
        size += kept.length;
      }
      cut = size >= limit;
      if (cut) reader.cancel().catch(() => {});
      body = joined(parts, size);
    }
  } catch {
    if (aborted()) throw abortError();
    // Rejects with the transfer's failure when there was one.
    await readChunk(rid, aborted);
    return broken();
  }
  if (aborted()) throw abortError();
  if (cut) {
    await commands.httpFetchCancelBody({ rid }).catch(() => {});
    return body;
  }
  const last = await readChunk(rid, aborted);
  if (aborted()) throw abortError();
  return last.done ? body : broken();
}
