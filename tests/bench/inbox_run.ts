// Runs the inbox benchmark on its own Dovecot and prints its ratios.
import { startDovecot, stopServers } from '../e2e/servers.mjs';
import { setIpcBridge } from '../../ui/src/shell/ipc';
import { db, saveSettings } from '../../ui/src/store';
import { checkInbox } from '../../ui/src/mail/inbox';
import { listReplies } from '../../ui/src/mail/replies';
import { FULL_SIZES, report, runInboxBench, scaled } from './inbox';

const scale = Number(process.env.INBOX_BENCH_SCALE ?? '1') || 1;
const imap = await startDovecot();
try {
  const r = await runInboxBench(imap, imap.ca, scale === 1 ? FULL_SIZES : scaled(scale), { setIpcBridge, db, saveSettings, checkInbox, listReplies });
  console.log(report(r));
} finally {
  stopServers(imap);
}
