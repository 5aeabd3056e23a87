// Checking for and installing an update.
import { relaunch } from './restartApi';
import * as api from './updaterApi';
import type { BridgeUpdate, DownloadEvent } from './updaterApi';

export interface UpdateOffer {
  version: string;
  notes: string;
}

let kept: BridgeUpdate | null = null;

/** The update on offer, null when this is the latest version; a check that fails throws and keeps what was found before. */
export async function checkForUpdate(): Promise<UpdateOffer | null> {
  const update = await api.check();
  kept = update;
  return update ? { version: update.version, notes: update.body ?? '' } : null;
}

/** Turns the bridge's download events into whole percentages (null when the size is unknown). */
export function percentReporter(onProgress?: (pct: number | null) => void): (e: DownloadEvent) => void {
  let total = 0;
  let received = 0;
  return (e) => {
    if (e.event === 'Started') {
      total = e.data?.contentLength ?? 0;
    } else if (e.event === 'Progress') {
      received += e.data?.chunkLength ?? 0;
      onProgress?.(total ? Math.min(100, Math.round((received / total) * 100)) : null);
    } else if (e.event === 'Finished') {
      onProgress?.(100);
    }
  };
}

export async function installUpdate(onProgress?: (pct: number | null) => void): Promise<void> {
  if (!kept) throw new Error('No update to install. Check for updates first.');
  await api.downloadAndInstall(kept, percentReporter(onProgress));
  await relaunch();
}

/** Test hook. */
export function forgetUpdate(): void {
  kept = null;
}
