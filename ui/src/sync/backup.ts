// Backups of the whole database: a copy made with VACUUM INTO, handed to the native side to store in the
// backup folder and prune; a restore puts a chosen copy in place of the live database and restarts.
import { backupDefaultFolder, backupList, backupStore, backupTmpPath, restoreDb, type BackupEntry } from '../shell/commands';
import { Flight } from '../store/async';
import { closeDb, db, now } from '../store/db';
import { loadSettings, saveSettings } from '../store/settings';
import { clearRestoreNote, writeRestoreNote } from '../store/restoreNote';
import { runSync } from './sync';
import { errorText } from '../shell/redact';

export type { BackupEntry };

export const BACKUP_KEEP = 30;
const BACKUP_EVERY_MS = 72_000_000;
const RETRY_AFTER_MS = 3_600_000;

/** The chosen backup folder, or the native side's default when none is chosen. */
export async function backupFolderOrDefault(): Promise<string> {
  const s = await loadSettings();
  const folder = String(s.backupFolder ?? '');
  if (folder) return folder;
  return backupDefaultFolder();
}

const pad = (n: number) => String(n).padStart(2, '0');

/** The date and time part of a backup's file name, in local time: "2025-03-04 1705". */
export function backupNamePart(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}${pad(d.getMinutes())}`;
}

function timeOf(iso: unknown): number {
  const t = typeof iso === 'string' && iso ? Date.parse(iso) : NaN;
  return Number.isNaN(t) ? 0 : t;
}

const backups = new Flight<string | null>();

const BACKUP_PREFIX = 'TOLVANDREKSA backup ';

async function backupOnce(force: boolean, keep: number, spare?: string): Promise<string | null> {
  const s = await loadSettings();
  if (!force) {
    const at = Date.now();
    if (!s.backupEnabled) return null;
    if (at - timeOf(s.backupLast) < BACKUP_EVERY_MS) return null;
    if (at - timeOf(s.backupTried) < RETRY_AFTER_MS) return null;
  }
  await saveSettings({ backupTried: now() });
  try {
    const tmp = await backupTmpPath();
    const handle = await db();
    await handle.execute('VACUUM INTO $1', [tmp]);
    const taken = new Date();
    let name = backupNamePart(taken);
    // A copy of the same minute replaces the older one, except the copy about to be restored.
    if (spare !== undefined && spare.split('/').pop() === `${BACKUP_PREFIX}${name}.db`) name += ' before restore';
    const stored = await backupStore({
      tmp,
      folder: await backupFolderOrDefault(),
      name,
      keep,
    });
    await saveSettings({ backupLast: taken.toISOString(), backupError: '' });
    return stored;
  } catch (e) {
    try {
      await saveSettings({ backupError: errorText(e) });
    } catch {
      // The failure itself is what the caller needs to hear.
    }
    throw e;
  }
}

/**
 * One backup when one is due (or at once when forced); the stored path, or null when it did nothing.
 * A call while a backup runs answers null at once. `spare` is a backup file that this one must not replace.
 */
export function runBackup(force = false, keep = BACKUP_KEEP, spare?: string): Promise<string | null> {
  if (backups.current) return Promise.resolve(null);
  return backups.start(() => backupOnce(force, keep, spare));
}

/** The backups in the folder in use, newest first. */
export async function listBackups(): Promise<BackupEntry[]> {
  return backupList({ folder: await backupFolderOrDefault() });
}

/**
 * Backs up what is here now, then swaps the chosen copy in and restarts. Stops with an error when that
 * backup fails, because the panel promises that a restore can be undone.
 */
export async function restoreBackup(path: string): Promise<void> {
  while (backups.current) await backups.current.catch(() => null);
  // Nothing is pruned by this backup: the copy about to be restored may be the oldest one kept.
  let keep = BACKUP_KEEP;
  try {
    keep = Math.max(BACKUP_KEEP, (await listBackups()).length + 1);
  } catch {
    keep = Number.MAX_SAFE_INTEGER;
  }
  let safety: string | null;
  try {
    safety = await runBackup(true, keep, path);
  } catch (e) {
    throw new Error(`Nothing was restored: the backup of what you have now didn't work (${errorText(e)}).`);
  }
  if (!safety) throw new Error('Nothing was restored: another backup was running. Try again in a moment.');
  await prepareRestore();
  // The live database is written out and closed, so no log of it is left to replay into the copy.
  await closeDb();
  try {
    await restoreDb({ file: path });
  } catch (e) {
    clearRestoreNote();
    throw e;
  }
}

/**
 * Before the swap: what this computer changed since its last pass goes out, so rows made here after the
 * copy stay like those made anywhere else; then what the restored copy must not change (this computer's
 * part in sync) is noted.
 */
export async function prepareRestore(): Promise<void> {
  if ((await loadSettings()).syncEnabled) {
    try {
      await runSync();
    } catch {
      // The folder out of reach: what wasn't sent is in the backup just made of what was here.
    }
  }
  await writeRestoreNote(await loadSettings());
}
