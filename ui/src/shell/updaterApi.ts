// The updater bridge's front-end interface; loaded on first use.
import { invoke, listen } from './ipc';

export interface BridgeUpdate {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string;
}

export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength?: number } }
  | { event: 'Finished' };

export function check(): Promise<BridgeUpdate | null> {
  return invoke<BridgeUpdate | null>('plugin:updater|check');
}

export async function downloadAndInstall(update: BridgeUpdate, onEvent?: (e: DownloadEvent) => void): Promise<void> {
  const off = await listen<{ rid: number } & DownloadEvent>('update-download', (e) => {
    if (e.rid === update.rid) onEvent?.(e);
  });
  try {
    await invoke('plugin:updater|download_and_install', { rid: update.rid });
  } finally {
    off();
  }
}
