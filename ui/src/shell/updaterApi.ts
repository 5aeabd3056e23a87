// The updater bridge's front-end interface; loaded on first use.
import { listen } from './ipc';
import { updaterCheck, updaterDownloadAndInstall, type BridgeUpdate } from './commands';

export type { BridgeUpdate };

export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength?: number } }
  | { event: 'Finished' };

export function check(): Promise<BridgeUpdate | null> {
  return updaterCheck();
}

export async function downloadAndInstall(update: BridgeUpdate, onEvent?: (e: DownloadEvent) => void): Promise<void> {
  const off = await listen<{ rid: number } & DownloadEvent>('update-download', (e) => {
    if (e.rid === update.rid) onEvent?.(e);
  });
  try {
    await updaterDownloadAndInstall({ rid: update.rid });
  } finally {
    off();
  }
}
