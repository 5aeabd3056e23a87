// Backup and sync's entry points that the shell calls; each answers "nothing to do" until they land.
import { loadSettings } from '../store/settings';

/** True when sync is off or this computer holds the main role. */
export async function isMainComputer(): Promise<boolean> {
  const s = await loadSettings();
  return !s.syncEnabled || Boolean(s.syncMain);
}
export async function runSync(): Promise<unknown> {
  return null;
}
export async function runBackup(): Promise<unknown> {
  return null;
}
