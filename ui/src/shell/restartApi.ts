// The process bridge's restart; loaded on first use.
import { processRestart } from './commands';

export function relaunch(): Promise<void> {
  return processRestart();
}
