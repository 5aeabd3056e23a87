import { afterEach, describe, expect, it } from 'vitest';
import { setIpcBridge } from './ipc';
import { httpFetch } from './http';

type Call = { cmd: string; args: Record<string, unknown> };

const b64 = (s: string) => Buffer.from(s, 'utf8').toString('base64');

// A scripted HTTP bridge: every call is recorded; answers come from the handlers.
function fakeBridge(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: Call[] = [];
  setIpcBridge({
    invoke: async (cmd, args = {}) => {
      calls.push({ cmd, args });
      const h = handlers[cmd];
      if (!h) throw `Command ${cmd} not found`;
      return h(args);
    },
    listen: async () => () => {},
  });
  return calls;
}

afterEach(() => setIpcBridge(null));

const answer = { status: 201, statusText: 'Created', url: 'https://api.example.com/final', rid: 4,
  headers: [['content-type', 'application/json'], ['set-cookie', 'a=1'], ['set-cookie', 'b=2']] };

describe('httpFetch', () => {
  it('sends the request and reads the whole body in chunks', async () => {
    const chunks = [{ data: b64('{"name":"Caf'), done: false }, { data: b64('é"}'), done: false }, { data: '', done: true }];
    const calls = fakeBridge({
      'plugin:http|fetch': () => 4,
      'plugin:http|fetch_send': () => answer,
      'plugin:http|fetch_read_body': () => chunks.shift(),
    });
    const res = await httpFetch('https://api.example.com/x', {
      method: 'POST', headers: { 'X-Goog-Api-Key': 'k', 'Content-Type': 'application/json' }, body: '{}', connectTimeout: 5000,
    });
    expect(calls[0]).toEqual({ cmd: 'plugin:http|fetch', args: {
      method: 'POST', url: 'https://api.example.com/x', body: '{}', connectTimeout: 5000,
      headers: [['X-Goog-Api-Key', 'k'], ['Content-Type', 'application/json']] } });
    expect(res.ok).toBe(true);
    expect(res.status).toBe(201);
    expect(res.url).toBe('https://api.example.com/final');
    expect(res.headers.get('Content-Type')).toBe('application/json');
    expect(res.headers.get('set-cookie')).toBe('a=1, b=2');
    expect(res.headers.get('x-none')).toBeNull();
    expect(await res.json()).toEqual({ name: 'Café' });
    expect(await res.text()).toBe('{"name":"Café"}');
    expect((await res.bytes()).length).toBe(16);
    expect(calls.filter((c) => c.cmd === 'plugin:http|fetch_read_body')).toHaveLength(3);
  });

  it('is not ok outside 2xx and passes network failures on unchanged', async () => {
    fakeBridge({
      'plugin:http|fetch': () => 1,
      'plugin:http|fetch_send': () => ({ ...answer, status: 404, statusText: 'Not Found', headers: [] }),
      'plugin:http|fetch_read_body': () => ({ data: '', done: true }),
    });
    const res = await httpFetch('http://x/');
    expect(res.ok).toBe(false);
    expect(await res.text()).toBe('');
    fakeBridge({
      'plugin:http|fetch': () => 1,
      'plugin:http|fetch_send': () => { throw 'The request to x failed: Could not resolve host: x'; },
    });
    await expect(httpFetch('http://x/')).rejects.toBe('The request to x failed: Could not resolve host: x');
  });

  it('aborts: before the call, while waiting for the answer, and during the body', async () => {
    const calls = fakeBridge({});
    const done = new AbortController();
    done.abort();
    await expect(httpFetch('https://x/', { signal: done.signal })).rejects.toMatchObject({ name: 'AbortError' });
    expect(calls).toEqual([]);

    let release: (v: unknown) => void = () => {};
    const waiting = fakeBridge({
      'plugin:http|fetch': () => 9,
      'plugin:http|fetch_send': () => new Promise((resolve) => { release = resolve; }),
      'plugin:http|fetch_cancel': () => { release(answer); return null; },
    });
    const ctl = new AbortController();
    const pending = httpFetch('https://x/', { signal: ctl.signal });
    await new Promise((r) => setTimeout(r, 0));
    ctl.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(waiting.map((c) => c.cmd)).toContain('plugin:http|fetch_cancel');

    const ctl2 = new AbortController();
    const reading = fakeBridge({
      'plugin:http|fetch': () => 9,
      'plugin:http|fetch_send': () => answer,
      'plugin:http|fetch_read_body': () => { ctl2.abort(); return { data: b64('x'), done: false }; },
      'plugin:http|fetch_cancel_body': () => null,
    });
    await expect(httpFetch('https://x/', { signal: ctl2.signal })).rejects.toMatchObject({ name: 'AbortError' });
    expect(reading.map((c) => c.cmd)).toContain('plugin:http|fetch_cancel_body');
  });
});
