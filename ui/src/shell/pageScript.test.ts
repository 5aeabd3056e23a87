import { readFileSync } from 'node:fs';
import { runInNewContext } from 'node:vm';
import { describe, expect, it } from 'vitest';

// The window layer's injected script, run against a fake message channel whose answers the test
// releases by hand, so an event can be sent while a listen is still on its way back.
function load() {
  const source = readFileSync(new URL('../../../webhost/page_script.js', import.meta.url), 'utf8').replace('__TOLV_TOKEN__', '"t"');
  const pending: { message: { cmd: string; args: Record<string, unknown> }; answer: (reply: string) => void }[] = [];
  const window: Record<string, unknown> = {
    webkit: {
      messageHandlers: {
        tolv: {
          postMessage: (text: string) =>
            new Promise<string>((answer) => pending.push({ message: JSON.parse(text), answer })),
        },
      },
    },
  };
  runInNewContext(source, { window, Object, JSON, String, Map, Promise, setTimeout });
  const api = window.__TOLV__ as { listen: (e: string, h: (p: unknown) => void) => Promise<() => void> };
  const emit = window.__TOLV_EMIT__ as (e: string, p: unknown) => void;
  return { api, emit, pending };
}

describe('the page script', () => {
  it('hands an event sent during the listen round trip to its handler', async () => {
    const { api, emit, pending } = load();
    const heard: unknown[] = [];
    const listening = api.listen('inbox-watch', (p) => heard.push(p));
    expect(pending[0].message.cmd).toBe('plugin:event|listen');
    emit('inbox-watch', { state: 'live' });
    pending[0].answer(JSON.stringify({ ok: true, value: 1 }));
    const off = await listening;
    expect(heard).toEqual([{ state: 'live' }]);
    off();
    emit('inbox-watch', { state: 'offline' });
    expect(heard).toHaveLength(1);
  });

  it('a refused listen leaves no handler behind', async () => {
    const { api, emit, pending } = load();
    const heard: unknown[] = [];
    const listening = api.listen('bad name', (p) => heard.push(p));
    pending[0].answer(JSON.stringify({ ok: false, error: 'Event name must include only alphanumeric characters.', kind: 'plain' }));
    const refusal = await listening.catch((e: unknown) => e);
    // The sentence and its kind; read as text, the sentence alone.
    expect(refusal).toMatchObject({ name: 'CommandError', message: 'Event name must include only alphanumeric characters.', kind: 'plain' });
    expect(String(refusal)).toBe('Event name must include only alphanumeric characters.');
    emit('bad name', 1);
    expect(heard).toEqual([]);
  });
});
