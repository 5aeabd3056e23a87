// Test stand-in for the native HTTP bridge: scripted answers per method and address, every request
// recorded. It speaks the bridge's own operations ("plugin:http|fetch", "fetch_send", "fetch_read_body",
// "fetch_cancel_body", "fetch_cancel") and serves bodies at their byte address as the window does (once
// each, then a last fetch_read_body confirms the end), so code under test goes through the real httpFetch wrapper.
// Nothing reaches the network: a request without a scripted answer fails like an unreachable host.

import { request } from 'node:http';
import { CommandError, KindError } from '../shell/errors';
import { setBytesReader, type BytesReader, type IpcBridge, type Unlisten } from '../shell/ipc';
import { nativeFailure, type CommandHandler } from '../store/testing/sqlFake';

export type { CommandHandler };

export interface ScriptedReply {
  /** Default 200. */
  status?: number;
  /** Default: the usual phrase of the status. */
  statusText?: string;
  headers?: Record<string, string> | [string, string][];
  /** A text or bytes are sent as they stand; anything else as JSON (with a JSON content type unless one is given). */
  body?: unknown;
  /** The address after redirects; default the address asked for. */
  url?: string;
  /** Splits the body into pieces of this many bytes (default: one piece). */
  chunkSize?: number;
  /** The transfer breaks off after the body's pieces, with this text (a connection lost mid-body). */
  bodyError?: string;
  /** Told each piece's number as it is handed out, to act mid-body (abort, say). */
  onPiece?: (index: number) => void;
  /** A network failure: the send is refused with this text, as the bridge refuses it. */
  fail?: string | Error;
  /** The answer is held back until this settles (or the request is cancelled). */
  until?: Promise<unknown>;
}

export interface RecordedRequest {
  method: string;
  url: string;
  /** Header names in lower case; a repeated name keeps its last value. */
  headers: Record<string, string>;
  /** The headers exactly as sent, in order. */
  headerPairs: [string, string][];
  body: string | null;
  connectTimeout: number | null;
  /** The body parsed as JSON. */
  json<T = unknown>(): T;
  /** True once the caller cancelled the request or its body. */
  cancelled: boolean;
}

export type Responder = ScriptedReply | ((request: RecordedRequest) => ScriptedReply | Promise<ScriptedReply>);

export interface HttpFake {
  /**
   * Scripts the answers for one method and address. A text address matches the whole address, or the
   * address without its query when no route names the query; a RegExp is tested on the whole address.
   * The answers are used in order and the last one keeps answering.
   */
  on(method: string, address: string | RegExp, ...replies: Responder[]): HttpFake;
  /** Every request, in the order it was sent. */
  requests: RecordedRequest[];
  /** The requests of one method and address (matched like `on`). */
  requestsTo(method: string, address: string | RegExp): RecordedRequest[];
  /** Requests that had no scripted answer. */
  unmatched: RecordedRequest[];
  /** Responses whose body was neither read to the end nor cancelled. */
  openBodies(): number;
  /** The bridge's handlers, to combine with other fakes (e.g. the SQL fake's `commands`). */
  commands: Record<string, CommandHandler>;
  /** A bridge with only the HTTP operations. */
  bridge: IpcBridge;
}

const STATUS_TEXT: Record<number, string> = {
  200: 'OK',
  201: 'Created',
  204: 'No Content',
  301: 'Moved Permanently',
  302: 'Found',
  400: 'Bad Request',
  401: 'Unauthorized',
  403: 'Forbidden',
  404: 'Not Found',
  429: 'Too Many Requests',
  500: 'Internal Server Error',
  502: 'Bad Gateway',
  503: 'Service Unavailable',
  529: 'Overloaded',
};

interface Route {
  method: string;
  address: string | RegExp;
  replies: Responder[];
  used: number;
}

interface Exchange {
  request: RecordedRequest;
  reply?: ScriptedReply;
  pieces: Uint8Array[];
  next: number;
  settled: boolean;
  cancel?: () => void;
  /** The byte address's secret, until the body is opened there. */
  key?: string;
}

const withoutQuery = (url: string) => url.replace(/[?#].*$/, '');

function pairsOf(h: ScriptedReply['headers']): [string, string][] {
  if (!h) return [];
  return Array.isArray(h) ? h.map(([k, v]) => [k, v]) : Object.entries(h);
}

function splitPieces(bytes: Uint8Array, size: number): Uint8Array[] {
  if (!bytes.length) return [];
  const step = size > 0 ? size : bytes.length;
  const out: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += step) out.push(bytes.slice(at, at + step));
  return out;
}

// A request called off, of the kind the bridge gives it.
const cancelled = () => new KindError('cancelled', 'The request was cancelled.');

const BYTES_ADDRESS = 'tolv://localhost/.bridge/http/fetch_read_body';

// Every fake's byte bodies, by the fake's number at the head of the address's key: a fake's commands may be
// merged into another bridge, so the bodies are found from the address alone.
// Both are kept on the global object: tests load modules afresh, and the reader one copy installs must
// find the bodies of fakes another copy made, under numbers no two copies give twice.
const FAKES = Symbol.for('tolv.httpFakeBodies');
interface Fakes {
  bodies: Map<string, BytesReader>;
  made: number;
}
type WithFakes = { [FAKES]?: Fakes };
const fakes: Fakes = ((globalThis as WithFakes)[FAKES] ??= { bodies: new Map<string, BytesReader>(), made: 0 });
const byteBodies = fakes.bodies;
/** Serves the fakes' byte addresses; installed when this module loads. */
export const readFakeBytes: BytesReader = async (address, signal) => {
  const key = address.startsWith(BYTES_ADDRESS + '?') ? new URL(address).searchParams.get('key') ?? '' : '';
  const serve = byteBodies.get(key.split('.')[0]);
  if (!serve) throw new TypeError('Load failed');
  return serve(address, signal);
};
setBytesReader(readFakeBytes);

function requestOf(args: Record<string, unknown>): RecordedRequest {
  const headerPairs = (Array.isArray(args.headers) ? args.headers : []).map(
    (p) => [String((p as unknown[])[0]), String((p as unknown[])[1])] as [string, string],
  );
  const headers: Record<string, string> = {};
  for (const [k, v] of headerPairs) headers[k.toLowerCase()] = v;
  const body = typeof args.body === 'string' ? args.body : null;
  return {
    method: String(args.method ?? 'GET').toUpperCase(),
    url: String(args.url ?? ''),
    headers,
    headerPairs,
    body,
    connectTimeout: typeof args.connectTimeout === 'number' ? args.connectTimeout : null,
    json: <T,>() => JSON.parse(body ?? 'null') as T,
    cancelled: false,
  };
}

/**
 * A request to a test server on 127.0.0.1 passed to it, through node:http (a DOM environment may replace
 * fetch); nothing for any other address.
 */
export function loopbackAnswer(req: RecordedRequest): Promise<ScriptedReply> | undefined {
  if (!/^http:\/\/127\.0\.0\.1:\d+\//.test(req.url)) return undefined;
  return new Promise((resolve) => {
    const body = req.body ?? '';
    const out = request(req.url, { method: req.method, headers: { ...req.headers, 'content-length': String(Buffer.byteLength(body)) } }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c: Buffer) => chunks.push(c));
      res.on('end', () => {
        const headers: [string, string][] = [];
        for (let i = 0; i + 1 < res.rawHeaders.length; i += 2) headers.push([res.rawHeaders[i], res.rawHeaders[i + 1]]);
        resolve({ status: res.statusCode ?? 0, headers, body: new Uint8Array(Buffer.concat(chunks)) });
      });
    });
    out.on('error', (e) => resolve({ fail: e.message }));
    out.end(body);
  });
}

/** `fallback` answers a request no route matches, when it has an answer for it. */
export function createHttpFake(fallback?: (request: RecordedRequest) => ScriptedReply | undefined | Promise<ScriptedReply | undefined>): HttpFake {
  const routes: Route[] = [];
  const requests: RecordedRequest[] = [];
  const unmatched: RecordedRequest[] = [];
  const exchanges = new Map<number, Exchange>();
  let nextRid = 1;
  const fakeId = `f${++fakes.made}`;

  // The byte address: the pieces not yet read, then the end, or a failed read after them (bodyError). Once only.
  byteBodies.set(fakeId, async (address, signal) => {
    const url = new URL(address);
    const ex = exchanges.get(Number(url.searchParams.get('rid')));
    if (!ex?.key || url.searchParams.get('key') !== ex.key) throw new TypeError('Load failed');
    ex.key = undefined;
    if (signal.aborted) throw new DOMException('The operation was aborted.', 'AbortError');
    signal.addEventListener('abort', () => {
      ex.request.cancelled = true;
    }, { once: true });
    const stream = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (ex.request.cancelled) return controller.error(new TypeError('Load failed'));
        if (ex.next < ex.pieces.length) {
          ex.reply?.onPiece?.(ex.next);
          return controller.enqueue(ex.pieces[ex.next++].slice());
        }
        if (ex.reply?.bodyError !== undefined) return controller.error(new TypeError('Load failed'));
        controller.close();
      },
      cancel() {
        ex.request.cancelled = true;
      },
    });
    return new Response(stream, { status: 200, headers: { 'content-type': 'application/octet-stream' } });
  });

  const matches = (route: Route, method: string, url: string, loose: boolean) => {
    if (route.method !== method.toUpperCase()) return false;
    if (route.address instanceof RegExp) return route.address.test(url);
    return loose ? route.address === withoutQuery(url) : route.address === url;
  };
  const routeFor = (method: string, url: string) =>
    routes.find((r) => matches(r, method, url, false)) ??
    routes.find((r) => typeof r.address === 'string' && matches(r, method, url, true));

  const fallbackRoute = async (request: RecordedRequest): Promise<Route | undefined> => {
    const reply = await fallback!(request);
    return reply ? { method: request.method.toUpperCase(), address: request.url, replies: [reply], used: 0 } : undefined;
  };

  const exchange = (rid: unknown) => {
    const ex = exchanges.get(Number(rid));
    if (!ex) throw new Error(`unknown request id ${String(rid)}`);
    return ex;
  };

  const commands: Record<string, CommandHandler> = {
    'plugin:http|fetch': (args) => {
      const request = requestOf(args);
      requests.push(request);
      const rid = nextRid++;
      exchanges.set(rid, { request, pieces: [], next: 0, settled: false });
      return rid;
    },
    'plugin:http|fetch_send': async ({ rid }) => {
      const ex = exchange(rid);
      const { request } = ex;
      const route = routeFor(request.method, request.url) ?? (fallback && (await fallbackRoute(request)));
      if (!route) {
        unmatched.push(request);
        ex.settled = true;
        throw `The request to ${request.url} failed: no scripted answer for ${request.method} ${request.url}`;
      }
      const responder = route.replies[Math.min(route.used, route.replies.length - 1)];
      route.used += 1;
      const reply = typeof responder === 'function' ? await responder(request) : responder;
      if (reply.until) {
        await new Promise<void>((resolve, reject) => {
          ex.cancel = () => reject(cancelled());
          reply.until!.then(() => resolve(), () => resolve());
        });
      }
      if (request.cancelled) throw cancelled();
      if (reply.fail !== undefined) {
        ex.settled = true;
        throw reply.fail;
      }
      const headers = pairsOf(reply.headers);
      let text = '';
      let raw: Uint8Array | null = null;
      if (typeof reply.body === 'string') text = reply.body;
      else if (reply.body instanceof Uint8Array) raw = reply.body;
      else if (reply.body !== undefined) {
        text = JSON.stringify(reply.body);
        if (!headers.some(([k]) => k.toLowerCase() === 'content-type')) headers.push(['content-type', 'application/json']);
      }
      ex.reply = reply;
      ex.pieces = splitPieces(raw ?? new TextEncoder().encode(text), reply.chunkSize ?? 0);
      ex.key = `${fakeId}.${Math.random().toString(36).slice(2)}`;
      const status = reply.status ?? 200;
      return {
        status,
        statusText: reply.statusText ?? STATUS_TEXT[status] ?? '',
        url: reply.url ?? request.url,
        headers,
        rid: Number(rid),
        body: `${BYTES_ADDRESS}?rid=${rid}&key=${ex.key}`,
      };
    },
    'plugin:http|fetch_read_body': ({ rid }) => {
      const ex = exchange(rid);
      if (ex.request.cancelled) throw cancelled();
      if (ex.next >= ex.pieces.length) {
        ex.settled = true;
        if (ex.reply?.bodyError !== undefined) throw ex.reply.bodyError;
        return { data: '', done: true };
      }
      ex.reply?.onPiece?.(ex.next);
      return { data: Buffer.from(ex.pieces[ex.next++]).toString('base64'), done: false };
    },
    'plugin:http|fetch_cancel_body': ({ rid }) => {
      const ex = exchange(rid);
      ex.request.cancelled = true;
      ex.settled = true;
      return null;
    },
    'plugin:http|fetch_cancel': ({ rid }) => {
      const ex = exchange(rid);
      ex.request.cancelled = true;
      ex.settled = true;
      ex.cancel?.();
      return null;
    },
  };

  const fake: HttpFake = {
    on(method, address, ...replies) {
      if (!replies.length) throw new Error('on() needs at least one scripted answer');
      routes.push({ method: method.toUpperCase(), address, replies, used: 0 });
      return fake;
    },
    requests,
    requestsTo(method, address) {
      const probe: Route = { method: method.toUpperCase(), address, replies: [], used: 0 };
      return requests.filter((r) => matches(probe, r.method, r.url, false) || matches(probe, r.method, r.url, true));
    },
    unmatched,
    openBodies: () => [...exchanges.values()].filter((ex) => ex.reply && !ex.settled).length,
    commands,
    bridge: {
      async invoke(cmd, args = {}) {
        const handler = commands[cmd];
        if (!handler) throw new CommandError(`Command ${cmd} not found`);
        try {
          return await handler(args);
        } catch (e) {
          throw nativeFailure(e);
        }
      },
      async listen(): Promise<Unlisten> {
        return () => {};
      },
    },
  };
  return fake;
}
