// Backup and sync: the timed jobs, the main-computer rule and the two settings panels.
export { BACKUP_KEEP, backupFolderOrDefault, listBackups, restoreBackup, runBackup, type BackupEntry } from './backup';
export {
  SYNCED_EVENT,
  isMainComputer,
  listSyncComputers,
  makeMainComputer,
  runSync,
  turnOffSync,
  turnOnSync,
  type SyncComputer,
} from './sync';
export { syncOnce, type SyncContext, type SyncResult } from './engine';
export { SYNCED_SETTING_KEYS, SYNCED_TABLES } from './tables';
export { BackupsPanel } from './BackupsPanel';
export { SyncComputersPanel } from './SyncComputersPanel';
export { NoMainNotice } from './NoMainNotice';
export { RestoredNotice } from './RestoredNotice';
