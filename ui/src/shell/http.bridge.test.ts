// httpFetch through the shared fake HTTP bridge: what reaches the bridge and what the caller sees.
import { afterEach, describe, expect, it } from 'vitest';
import { createHttpFake, readFakeBytes } from '../testing/httpFake';
import { httpFetch } from './http';
import { setBytesReader, setIpcBridge, type BytesReader } from './ipc';

afterEach(() => setIpcBridge(null));

function install() {
  const http = createHttpFake();
  setIpcBridge(http.bridge);
  return http;
}

// The bridge's operations as httpFetch called them.
function recordCalls(http: ReturnType<typeof createHttpFake>) {
  const calls: string[] = [];
  setIpcBridge({ ...http.bridge, invoke: (cmd, args) => (calls.push(cmd), http.bridge.invoke(cmd, args)) });
  return calls;
}

// Bytes 0..250 over and over: zero bytes in it, and no piece size divides its length.
const binary = (n: number) => Uint8Array.from({ length: n }, (_, i) => i % 251);

describe('httpFetch over the fake bridge', () => {
  it('sends method, headers, body and time limit, and hands back status, headers and the redirected address', async () => {
    const http = install().on('POST', 'https://api.example.com/items', {
      status: 201,
      headers: [['Content-Type', 'application/json'], ['Set-Cookie', 'a=1'], ['set-cookie', 'b=2']],
      body: '{"ok":true}',
      url: 'https://api.example.com/items/7',
    });
    const res = await httpFetch('https://api.example.com/items', {
      method: 'POST',
      headers: { 'X-Api-Key': 'k1', 'content-type': 'application/json' },
      body: '{"name":"x"}',
      connectTimeout: 5000,
    });
    expect(res).toMatchObject({ ok: true, status: 201, statusText: 'Created', url: 'https://api.example.com/items/7' });
    expect(res.headers.get('content-type')).toBe('application/json');
    expect(res.headers.get('SET-COOKIE')).toBe('a=1, b=2');
    expect(res.headers.get('retry-after')).toBeNull();
    expect(await res.json()).toEqual({ ok: true });
    const [req] = http.requests;
    expect(req).toMatchObject({ method: 'POST', url: 'https://api.example.com/items', body: '{"name":"x"}', connectTimeout: 5000 });
    expect(req.headers).toEqual({ 'x-api-key': 'k1', 'content-type': 'application/json' });
    expect(req.json()).toEqual({ name: 'x' });
    expect(http.openBodies()).toBe(0);
  });

  it('joins a body sent in small pieces, multi-byte characters split across pieces included', async () => {
    const text = JSON.stringify({ name: 'Café Ærø — 東京', n: Array.from({ length: 50 }, (_, i) => i) });
    install().on('GET', 'https://x.test/big', { body: text, chunkSize: 7 });
    const res = await httpFetch('https://x.test/big');
    expect(await res.text()).toBe(text);
    expect((await res.bytes()).length).toBe(new TextEncoder().encode(text).length);
  });

  it('reads a binary body of several pieces as bytes, whole, and has the bridge confirm its end', async () => {
    const body = binary(3 * 4096 + 7);
    const http = install().on('GET', 'https://x.test/photo.jpg', { body, chunkSize: 4096 });
    const calls = recordCalls(http);
    const res = await httpFetch('https://x.test/photo.jpg');
    expect(await res.bytes()).toEqual(body);
    expect(calls).toEqual(['plugin:http|fetch', 'plugin:http|fetch_send', 'plugin:http|fetch_read_body']);
    expect(http.openBodies()).toBe(0);
  });

  it('fails with the bridge sentence when the transfer breaks off mid-body, never with the bytes so far', async () => {
    const cases = [
      { what: 'whole body', maxBytes: undefined },
      { what: 'up to a limit the body never reaches', maxBytes: 1 << 20 },
    ];
    for (const c of cases) {
      const http = install().on('GET', 'https://x.test/big.zip', {
        body: binary(10_000), chunkSize: 3000, bodyError: 'The request to x.test failed: transfer closed with 5000 bytes remaining to read',
      });
      await expect(httpFetch('https://x.test/big.zip', { maxBytes: c.maxBytes }), c.what)
        .rejects.toMatchObject({ message: 'The request to x.test failed: transfer closed with 5000 bytes remaining to read' });
      expect(http.openBodies(), c.what).toBe(0);
    }
  });

  it('keeps maxBytes of a byte body and cancels the rest', async () => {
    const http = install().on('GET', 'https://x.test/exif.jpg', { body: binary(9000), chunkSize: 2000 });
    const res = await httpFetch('https://x.test/exif.jpg', { maxBytes: 4500 });
    expect(await res.bytes()).toEqual(binary(4500));
    expect(http.requests[0].cancelled).toBe(true);
    expect(http.openBodies()).toBe(0);
  });

  it('a byte read that fails while the bridge still holds the body is a failure, and the body is let go', async () => {
    const http = install().on('GET', 'https://x.test/a', { body: binary(5000) });
    const refusing: BytesReader = async () => {
      throw new TypeError('Load failed');
    };
    setBytesReader(refusing);
    try {
      await expect(httpFetch('https://x.test/a')).rejects.toMatchObject({ message: 'The request to x.test failed: the response body did not arrive whole' });
    } finally {
      setBytesReader(readFakeBytes);
    }
    expect(http.requests[0].cancelled).toBe(true);
    expect(http.openBodies()).toBe(0);
  });

  it('is not ok outside 2xx; a network failure rejects with the bridge text; nothing is retried', async () => {
    const http = install()
      .on('GET', 'https://x.test/missing', { status: 404, body: { error: { message: 'nope' } } })
      .on('GET', 'https://down.test/', { fail: 'The request to down.test failed: Could not resolve host' });
    const res = await httpFetch('https://x.test/missing');
    expect(res).toMatchObject({ ok: false, status: 404, statusText: 'Not Found' });
    expect(await res.json()).toEqual({ error: { message: 'nope' } });
    await expect(httpFetch('https://down.test/')).rejects.toMatchObject({ message: 'The request to down.test failed: Could not resolve host' });
    await expect(httpFetch('https://unscripted.test/')).rejects.toThrow(/no scripted answer/);
    expect(http.requests).toHaveLength(3);
    expect(http.unmatched.map((r) => r.url)).toEqual(['https://unscripted.test/']);
  });

  it('cancels a request still waiting for its answer, and one whose body is being read', async () => {
    const never = new Promise(() => {});
    const reading = new AbortController();
    const http = install()
      .on('GET', 'https://slow.test/', { until: never })
      .on('GET', 'https://long.test/', { body: 'x'.repeat(100), chunkSize: 10, onPiece: (i) => i === 2 && reading.abort() });

    const waiting = new AbortController();
    const pending = httpFetch('https://slow.test/', { signal: waiting.signal });
    await new Promise((r) => setTimeout(r, 0));
    waiting.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(http.requestsTo('GET', 'https://slow.test/')[0].cancelled).toBe(true);

    await expect(httpFetch('https://long.test/', { signal: reading.signal })).rejects.toMatchObject({ name: 'AbortError' });
    expect(http.requestsTo('GET', 'https://long.test/')[0].cancelled).toBe(true);
    expect(http.openBodies()).toBe(0);

    const early = new AbortController();
    early.abort();
    await expect(httpFetch('https://long.test/', { signal: early.signal })).rejects.toMatchObject({ name: 'AbortError' });
    expect(http.requests).toHaveLength(2);
  });

  it('answers scripted replies in order, the last one repeating, and matches an address without its query', async () => {
    const http = install().on('GET', 'https://api.test/list', { status: 429 }, { status: 200, body: '[]' });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await httpFetch('https://api.test/list?page=2')).status);
    expect(statuses).toEqual([429, 200, 200]);
    expect(http.requestsTo('GET', 'https://api.test/list')).toHaveLength(3);
  });
});
