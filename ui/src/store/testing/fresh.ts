// Each test that opens the database needs the store's modules as at program start: the db module keeps
// one open per window. This reloads them and installs the given bridge in the reloaded IPC module.

import { vi } from 'vitest';
import type { IpcBridge } from '../../shell/ipc';

export async function freshStore(bridge: IpcBridge) {
  vi.resetModules();
  const ipc = await import('../../shell/ipc');
  ipc.setIpcBridge(bridge);
  const db = await import('../db');
  const settings = await import('../settings');
  return { ipc, db, settings };
}
