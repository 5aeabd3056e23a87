// Before a command that sends a stored password leaves the page: the server it goes to must be the one the
// password was saved for (see serverBinding.ts). A mismatch stops the command with the sentence that asks
// for the password again.
import { secretGet } from '../shell/commands';
import { DEFAULTS } from './settings';
import { secretServerProblem, settingsServer, type ServerKind } from './serverBinding';

const SMTP = new Set(['smtp_send', 'smtp_test']);
const IMAP = new Set(['imap_fetch', 'imap_search_from', 'imap_test', 'imap_watch']);
// The hosting commands (sftp_*) are the rest of those shell/ipc.ts sends here.


// The server settings are compared, not the call's config: the program makes the config from them (with
// fall-backs, such as the sending username for the inbox), and a changed setting is what came through sync.
export async function guardPassword(cmd: string, args: Record<string, unknown>): Promise<void> {
  const config = args.config as Record<string, unknown> | null | undefined;
  if (!config || typeof config !== 'object') return;
  const defaults = DEFAULTS as unknown as Record<string, unknown>;
  let kind: ServerKind;
  let secret: string;
  if (SMTP.has(cmd)) {
    kind = 'smtp';
    secret = 'smtp_password';
  } else if (IMAP.has(cmd)) {
    kind = 'imap';
    // The native side falls back to the mailbox password when there is no inbox password.
    let own: string | null = null;
    try {
      own = await secretGet({ key: 'imap_password' });
    } catch {
      own = null;
    }
    secret = own ? 'imap_password' : 'smtp_password';
  } else {
    kind = 'sftp';
    secret = 'sftp_password';
  }
  const problem = await secretServerProblem(secret, kind, await settingsServer(kind, defaults), defaults);
  if (problem) throw new Error(problem);
}
