// Backup and sync's entry points that the shell calls.
import { loadSettings } from '../store/settings';

export { runBackup } from './backup';

/** True when sync is off or this computer holds the main role. */
export async function isMainComputer(): Promise<boolean> {
  const s = await loadSettings();
  return !s.syncEnabled || Boolean(s.syncMain);
}
export async function runSync(): Promise<unknown> {
  return null;
}
