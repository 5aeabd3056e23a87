import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setIpcBridge } from './ipc';
import { checkForUpdate, forgetUpdate, installUpdate, percentReporter } from './updates';

describe('percentages', () => {
  it('1000 bytes in chunks of 333, 333 and 334', () => {
    const seen: (number | null)[] = [];
    const report = percentReporter((p) => seen.push(p));
    report({ event: 'Started', data: { contentLength: 1000 } });
    for (const n of [333, 333, 334]) report({ event: 'Progress', data: { chunkLength: n } });
    report({ event: 'Finished' });
    expect(seen).toEqual([33, 67, 100, 100]);
  });
  it('no content length reports no figure until the end', () => {
    const seen: (number | null)[] = [];
    const report = percentReporter((p) => seen.push(p));
    report({ event: 'Started' });
    report({ event: 'Progress', data: { chunkLength: 5000 } });
    report({ event: 'Finished' });
    expect(seen).toEqual([null, 100]);
  });
});

describe('check and install', () => {
  let feed: unknown;
  const calls: string[] = [];
  const handlers = new Map<string, (p: unknown) => void>();
  beforeEach(() => {
    forgetUpdate();
    calls.length = 0;
    setIpcBridge({
      async invoke(cmd, args) {
        calls.push(cmd);
        if (cmd === 'plugin:updater|check') {
          if (feed instanceof Error) throw feed;
          return feed;
        }
        if (cmd === 'plugin:updater|download_and_install') {
          const rid = (args as { rid: number }).rid;
          handlers.get('update-download')?.({ rid, event: 'Started', data: { contentLength: 10 } });
          handlers.get('update-download')?.({ rid: rid + 1, event: 'Progress', data: { chunkLength: 10 } });
          handlers.get('update-download')?.({ rid, event: 'Progress', data: { chunkLength: 5 } });
          return null;
        }
        return null;
      },
      async listen(event, handler) {
        handlers.set(event, handler);
        return () => handlers.delete(event);
      },
    });
  });

  it('installing before any check says so', async () => {
    await expect(installUpdate()).rejects.toThrow('No update to install. Check for updates first.');
  });

  it('a found update installs with progress of its own download only, then restarts', async () => {
    feed = { rid: 7, currentVersion: '1.0.0', version: '1.0.1', date: null, body: 'Fixes.' };
    expect(await checkForUpdate()).toEqual({ version: '1.0.1', notes: 'Fixes.' });
    const seen: (number | null)[] = [];
    await installUpdate((p) => seen.push(p));
    expect(seen).toEqual([50]);
    expect(calls.slice(-2)).toEqual(['plugin:updater|download_and_install', 'plugin:process|restart']);
    expect(handlers.size).toBe(0);
  });

  it('a failed check says so and keeps the update found before', async () => {
    feed = { rid: 1, currentVersion: '1.0.0', version: '1.2.0', date: null, body: '' };
    await checkForUpdate();
    feed = new Error('offline');
    await expect(checkForUpdate()).rejects.toThrow('offline');
    await expect(installUpdate()).resolves.toBeUndefined();
    feed = null;
    expect(await checkForUpdate()).toBeNull();
    await expect(installUpdate()).rejects.toThrow('No update to install.');
  });
});
