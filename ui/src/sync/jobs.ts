// Backup and sync's entry points that the shell calls.
export { runBackup } from './backup';
export { isMainComputer, runSync } from './sync';
