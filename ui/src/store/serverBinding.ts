// A stored mail or hosting password goes only to the server it was entered for. When it is saved, the
// server settings of that moment are kept beside it (a settings row outside the defaults, so it never
// travels); a server changed on this computer moves the binding along, one that came through sync does
// not, and then the password is not used until the user enters it again here.
import { db } from './db';
import { setSettingRow } from './settingRows';

type Kind = 'smtp' | 'imap' | 'sftp';
type Server = Record<string, string>;
type Binding = Partial<Record<Kind, Server>>;

/** The settings that make up each kind of server, as the command's config names them. */
const SERVER_KEYS: Record<Kind, Record<string, string>> = {
  smtp: { host: 'smtpHost', port: 'smtpPort', username: 'smtpUsername', security: 'smtpSecurity' },
  imap: { host: 'imapHost', port: 'imapPort', username: 'imapUsername' },
  // The base folder is no credential, but a changed one points publishing and deleting at other files.
  sftp: { host: 'sftpHost', port: 'sftpPort', username: 'sftpUsername', protocol: 'hostProtocol', basePath: 'sftpBasePath' },
};

/** The kinds of server each stored password may be sent to (the inbox falls back to the mailbox password). */
const SECRET_KINDS: Record<string, Kind[]> = {
  smtp_password: ['smtp', 'imap'],
  imap_password: ['imap'],
  sftp_password: ['sftp'],
};

const rowKey = (secret: string) => `secretServer:${secret}`;

const text = (v: unknown) => (v === undefined || v === null ? '' : String(v));

async function storedSettings(keys: readonly string[]): Promise<Record<string, unknown>> {
  const handle = await db();
  const rows = await handle.select<{ key: string; value: string }>(
    `SELECT key, value FROM settings WHERE key IN (${keys.map((_, i) => `$${i + 1}`).join(', ')})`,
    [...keys],
  );
  const out: Record<string, unknown> = {};
  for (const r of rows) {
    try {
      out[r.key] = JSON.parse(r.value);
    } catch {
      out[r.key] = r.value;
    }
  }
  return out;
}

function serverOf(kind: Kind, values: Record<string, unknown>, defaults: Record<string, unknown>): Server {
  const out: Server = {};
  for (const [field, key] of Object.entries(SERVER_KEYS[kind])) out[field] = text(key in values ? values[key] : defaults[key]);
  return out;
}

async function readBinding(secret: string): Promise<Binding | null> {
  const handle = await db();
  const [row] = await handle.select<{ value: string }>('SELECT value FROM settings WHERE key = $1', [rowKey(secret)]);
  if (!row) return null;
  try {
    const v = JSON.parse(row.value);
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Binding) : null;
  } catch {
    return null;
  }
}

const writeBinding = (secret: string, b: Binding) => setSettingRow(rowKey(secret), JSON.stringify(b));

/** Binds the password just saved to the server settings stored now. */
export async function bindSecret(secret: string, defaults: Record<string, unknown>): Promise<void> {
  const kinds = SECRET_KINDS[secret];
  if (!kinds) return;
  const values = await storedSettings(kinds.flatMap((k) => Object.values(SERVER_KEYS[k])));
  const b: Binding = {};
  for (const k of kinds) b[k] = serverOf(k, values, defaults);
  await writeBinding(secret, b);
}

/**
 * A save on this computer that changes server settings (the user typed them here): the bindings follow.
 * `before` is the record as stored before the save.
 */
export async function followLocalServerChange(patch: Record<string, unknown>, before: Record<string, unknown>): Promise<void> {
  const changed = Object.keys(patch).filter((k) => text(patch[k]) !== text(before[k]));
  const kinds = (Object.keys(SERVER_KEYS) as Kind[]).filter((k) => Object.values(SERVER_KEYS[k]).some((key) => changed.includes(key)));
  if (!kinds.length) return;
  for (const secret of Object.keys(SECRET_KINDS)) {
    const b = await readBinding(secret);
    if (!b) continue;
    let touched = false;
    for (const k of kinds) {
      const was = b[k];
      if (!was) continue;
      // Only the fields changed here move; one that came through sync stays as it was bound.
      const next = { ...was };
      for (const [field, key] of Object.entries(SERVER_KEYS[k])) if (changed.includes(key)) next[field] = text(patch[key]);
      b[k] = next;
      touched = true;
    }
    if (touched) await writeBinding(secret, b);
  }
}

const WHAT: Record<Kind, { server: string; password: string; use: string }> = {
  smtp: { server: 'mail server', password: 'mailbox password', use: 'send through it' },
  imap: { server: 'inbox server', password: 'inbox password', use: 'check it' },
  sftp: { server: 'hosting server', password: 'hosting password', use: 'publish there' },
};

/** The sentence that asks for the password again, naming the server now set. */
export function serverChangedSentence(kind: Kind, now: Server, bound: Server): string {
  const w = WHAT[kind];
  const where = now.host !== bound.host || now.port !== bound.port ? `${now.host}${now.port ? `:${now.port}` : ''}` : now.host;
  const changed =
    kind === 'sftp' && now.basePath !== bound.basePath && now.host === bound.host
      ? `The folder on the ${w.server} ${now.host} changed to "${now.basePath}"`
      : `The ${w.server} changed to ${where}`;
  return `${changed} since the ${w.password} was saved on this computer. Enter the ${w.password} again in Settings to ${w.use}.`;
}

function differs(kind: Kind, now: Server, bound: Server): boolean {
  return Object.keys(SERVER_KEYS[kind]).some((f) => f in bound && f in now && now[f] !== bound[f]);
}

/**
 * Null when `secret` may go to the server `now`, else the sentence to show. A password saved before
 * bindings were kept has none: it is bound to the server it is first used with.
 */
export async function secretServerProblem(secret: string, kind: Kind, now: Server, defaults: Record<string, unknown>): Promise<string | null> {
  const b = (await readBinding(secret)) ?? null;
  if (!b) {
    await bindSecret(secret, defaults);
    return null;
  }
  const bound = b[kind];
  if (!bound) return null;
  return differs(kind, now, bound) ? serverChangedSentence(kind, now, bound) : null;
}

/** The server the settings name now, for a panel's check before any use. */
export async function settingsServer(kind: Kind, defaults: Record<string, unknown>): Promise<Server> {
  return serverOf(kind, await storedSettings(Object.values(SERVER_KEYS[kind])), defaults);
}

/** For a panel: the sentence when the password's server changed through sync, else null. Never fails. */
export async function passwordServerChange(secret: string, defaults: Record<string, unknown>): Promise<string | null> {
  try {
    const b = await readBinding(secret);
    if (!b) return null;
    // The server the password is entered for (the mailbox password's use for the inbox is checked there).
    const k = (SECRET_KINDS[secret] ?? [])[0];
    const bound = k ? b[k] : undefined;
    if (!k || !bound) return null;
    const now = await settingsServer(k, defaults);
    return differs(k, now, bound) ? serverChangedSentence(k, now, bound) : null;
  } catch {
    return null;
  }
}

export const BOUND_SECRETS = Object.keys(SECRET_KINDS);
export type { Kind as ServerKind, Server };
