// The timed client e-mail, contract PDF and look-step benchmarks once on a small input, so that they keep working.
import { expect, it, vi } from 'vitest';
import { runTimedBench } from '../../../tests/bench/timed_automations';

it('the timed client e-mail benchmark runs on a small input and a second round queues nothing new', async () => {
  const r = await runTimedBench(800, 1);
  expect(r.firstQueued).toBeGreaterThan(0);
  expect(r.laterQueued).toBe(0);
}, 60_000);

it('the look-step benchmark republishes a few pages to the loopback sshd', async () => {
  const { realServers } = await import('../testing');
  const { runLookBench } = await import('../../../tests/bench/client_pages');
  const host = (await realServers()).hosting;
  // The store modules the look step runs on, loaded fresh for this case.
  vi.resetModules();
  const ipc = await import('../shell/ipc');
  const store = await import('../store');
  const { republishClientPages } = await import('../pages/clientJobs');
  const r = await runLookBench(host, 3, { setIpcBridge: ipc.setIpcBridge, db: store.db, saveSettings: store.saveSettings, republishClientPages });
  expect(r.files).toBe(9);
  expect(r.sftpMs).toBeGreaterThan(0);
}, 180_000);

it('the contract PDF benchmark lays out a small agreement', async () => {
  const { runContractBench } = await import('../../../tests/bench/contract_pdf');
  const r = await runContractBench(0.02);
  expect(r.pages).toBeGreaterThan(0);
  expect(r.plainMs).toBeGreaterThan(0);
}, 60_000);
