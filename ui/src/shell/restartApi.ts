// The process bridge's restart; loaded on first use.
import { invoke } from './ipc';

export function relaunch(): Promise<void> {
  return invoke('plugin:process|restart');
}
