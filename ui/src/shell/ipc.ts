// The page's one road to the native side: the program's commands by name, bridge operations as
// "plugin:<group>|<operation>". The window layer injects window.__TOLV__ into the app's top frame only.

export type Unlisten = () => void;

export interface IpcBridge {
  /** Rejects with the native side's failure as a CommandError (shell/errors.ts): its sentence and its kind. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

export type BytesReader = (address: string, signal: AbortSignal) => Promise<Response>;

declare global {
  interface Window {
    __TOLV__?: IpcBridge;
  }
}

let override: IpcBridge | null = null;

// Tests (and only tests) put a fake bridge in place of the window layer's.
export function setIpcBridge(bridge: IpcBridge | null): void {
  override = bridge;
}

function bridge(): IpcBridge {
  const b = override ?? (typeof window !== 'undefined' ? window.__TOLV__ : undefined);
  if (!b) throw new Error('The native bridge is not available in this page.');
  return b;
}

// The commands that send a stored password: checked first against the server it was saved for.
const PASSWORD_COMMANDS = /^(smtp_(send|test)|imap_(fetch|search_from|test|watch)|sftp_(delete|list_dirs|publish|read|read_many|remove_files|rename|test|upload))$/;

type PasswordGuard = (cmd: string, args: Record<string, unknown>) => Promise<void>;
let passwordGuard: PasswordGuard | null = null;

/**
 * The store hands over its check when it opens the database: the server settings a password could be sent to
 * by mistake live there (a name changed through sync), so before then there is nothing to check against.
 */
export function guardPasswordsWith(guard: PasswordGuard): void {
  passwordGuard = guard;
}

// Rejects with a CommandError: the native side's sentence, unchanged, and its kind.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (passwordGuard && PASSWORD_COMMANDS.test(cmd)) await passwordGuard(cmd, args);
  return (await bridge().invoke(cmd, args)) as T;
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return bridge().listen(event, handler as (payload: unknown) => void);
}

// Kept on the global object: tests load modules afresh, and every copy of this one must find the fakes' reader.
const BYTES_READER = Symbol.for('tolv.bytesReader');
type WithReader = { [BYTES_READER]?: BytesReader | null };

// Tests (and only tests) serve byte bodies from their fakes in place of the window layer.
export function setBytesReader(reader: BytesReader | null): void {
  (globalThis as WithReader)[BYTES_READER] = reader;
}

// A body a bridge hands over as bytes (the HTTP bridge's "body" address): read with fetch() from the app's
// own scheme, so it crosses as bytes rather than as text inside a call's answer.
export function fetchBytes(address: string, signal: AbortSignal): Promise<Response> {
  const reader = (globalThis as WithReader)[BYTES_READER];
  return reader ? reader(address, signal) : fetch(address, { signal, cache: 'no-store' });
}
