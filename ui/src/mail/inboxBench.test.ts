import { expect, it, vi } from 'vitest';
import { realServers } from '../testing';

// The inbox benchmark once on a tiny input against the run's Dovecot, so it keeps working; its times are not checked.
it('runs the inbox benchmark on a tiny input', async () => {
  const { imap, ca } = await realServers();
  vi.resetModules();
  const { setIpcBridge } = await import('../shell/ipc');
  const { db, saveSettings } = await import('../store');
  const { checkInbox } = await import('./inbox');
  const { listReplies } = await import('./replies');
  const { runInboxBench, scaled } = await import('../../../tests/bench/inbox');
  const r = await runInboxBench(imap, ca, scaled(0.005), { setIpcBridge, db, saveSettings, checkInbox, listReplies });
  expect(r.stored).toBe(r.messages);
  expect(r.listedRows).toBeGreaterThanOrEqual(r.listed);
  expect(r.checkMs).toBeGreaterThan(0);
}, 120_000);
