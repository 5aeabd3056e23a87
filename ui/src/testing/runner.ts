// A bridge that hands chosen commands to the real native code: each call runs in the command runner
// (build/tolv-command-runner, built with the native tests) exactly as the window runs it, events first,
// then the answer. Every other command goes to the fallback bridge (a fake), so a test can put a front-end
// module on real SMTP, IMAP, SFTP or image code and keep its database on the SQL fake.
// By default each call has a process of its own. With `session`, one process answers every call of the
// bridge, so the real SQL bridge's connection, and a transaction open on it, lives from call to call
// (SQL_COMMANDS); that runner can also fail a chosen write of a transaction, as the SQL fake can.
// Secrets come from a keyring of the test file's own, on a session bus of its own, started with the file's first
// runner: test files run side by side, and one file's stored password must not become another's.

import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { RUNNER_COMMANDS } from '../shell/commands';
import { CommandError, type ErrorKind } from '../shell/errors';
import type { IpcBridge, Unlisten } from '../shell/ipc';
import { startKeyring } from '../../../tests/e2e/session.mjs';
import { createHttpFake, loopbackAnswer, type HttpFake } from './httpFake';

export { RUNNER_COMMANDS } from '../shell/commands';

/** The SQL bridge's operations; only a session runner keeps a connection open between them. */
export const SQL_COMMANDS = ['plugin:sql|load', 'plugin:sql|execute', 'plugin:sql|select', 'plugin:sql|close'] as const;

export interface RunnerEvent {
  event: string;
  payload: unknown;
}

export interface RunnerOptions {
  /** Commands the runner answers; the rest go to the fallback. */
  commands?: readonly string[];
  /** Answers every other command; without one they answer "Command <name> not found". */
  fallback?: IpcBridge;
  /** A CA file the native TLS clients trust in place of the system's (SSL_CERT_FILE). */
  trust?: string;
  /** More environment for the runner. */
  env?: Record<string, string>;
  /** One runner process for all of the bridge's calls, started at the first and ended by dispose. */
  session?: boolean;
}

export interface FailWriteOptions {
  /** The failure the write answers with; "disk I/O error" when absent. */
  message?: string;
  /** Fail a write of the transaction this many after the next one begun. */
  skip?: number;
}

export interface RunnerBridge extends IpcBridge {
  /** Every event the runner's calls sent, in order. */
  events: RunnerEvent[];
  /** The runner's own folder, fresh for each bridge: its XDG config, cache and data folders are in it
   * (config/, cache/, data/: known hosts, resized photos and the like land there). */
  home: string;
  /**
   * Session runner only: makes the n-th write (1 = the first) of the next transaction begun on the real
   * SQL bridge answer `message` in place of running, once; with `skip`, of the transaction that many
   * after it. The statements an execute sends between BEGIN and its end are counted, one call each;
   * the BEGIN, the writes before the failing one and the ROLLBACK run in SQLite.
   */
  failWrite(n: number, options?: FailWriteOptions): void;
  /** Session runner only: the writes of each transaction begun so far, in order (rolled back ones too). */
  transactions: string[][];
  dispose(): void;
}

interface RunnerLine {
  id?: number;
  event?: string;
  payload?: unknown;
  ok?: boolean;
  value?: unknown;
  error?: string;
  kind?: ErrorKind;
  begun?: number;
  written?: number;
  query?: string;
}

const failureOf = (msg: RunnerLine) => new CommandError(msg.error ?? '', msg.kind ?? 'plain');

const repoRoot = resolve(import.meta.dirname, '../../..');

export function runnerPath(): string {
  return join(process.env.TOLV_BUILD_DIR ?? join(repoRoot, 'build'), 'tolv-command-runner');
}

// Each test file loads this module afresh, so this is the file's own; it ends with the file's process.
let fileKeyring: { env: Record<string, string> } | undefined;

export function createRunnerBridge(options: RunnerOptions = {}): RunnerBridge {
  const chosen = new Set<string>(options.commands ?? RUNNER_COMMANDS);
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const events: RunnerEvent[] = [];
  const home = mkdtempSync(join(tmpdir(), 'tolv-runner-'));
  fileKeyring ??= startKeyring();
  const env: Record<string, string | undefined> = {
    ...process.env,
    ...fileKeyring.env,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_DATA_HOME: join(home, 'data'),
    ...options.env,
  };
  if (options.trust) {
    env.SSL_CERT_FILE = options.trust;
    delete env.SSL_CERT_DIR;
  }

  const notStarted = (e: Error) =>
    new Error(`The command runner ${runnerPath()} could not start (${e.message}); build the native tests first.`);
  const event = (msg: RunnerLine) => {
    events.push({ event: msg.event!, payload: msg.payload });
    for (const h of listeners.get(msg.event!) ?? []) h(msg.payload);
  };
  // Splits a child's output into lines, each parsed as JSON.
  const readLines = (child: ChildProcessWithoutNullStreams, line: (msg: RunnerLine) => void) => {
    let pending = '';
    const take = (text: string) => {
      if (text.trim()) line(JSON.parse(text) as RunnerLine);
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk: string) => {
      pending += chunk;
      for (let at = pending.indexOf('\n'); at >= 0; at = pending.indexOf('\n')) {
        take(pending.slice(0, at));
        pending = pending.slice(at + 1);
      }
    });
    return () => {
      if (pending) take(pending);
      pending = '';
    };
  };

  const runOnce = (cmd: string, args: Record<string, unknown>) =>
    new Promise<unknown>((resolveCall, rejectCall) => {
      const child = spawn(runnerPath(), [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
      let answered = false;
      let stderr = '';
      const rest = readLines(child, (msg) => {
        if (msg.event !== undefined) return event(msg);
        answered = true;
        // The native side rejects with its sentence and kind, as the window hands them to the page.
        if (msg.ok) resolveCall(msg.value);
        else rejectCall(failureOf(msg));
      });
      child.stderr.on('data', (c) => (stderr += String(c)));
      child.on('error', (e) => rejectCall(notStarted(e)));
      child.on('close', (code) => {
        rest();
        if (!answered) rejectCall(new Error(`The command runner ended (${code}) without answering ${cmd}: ${stderr}`));
      });
      child.stdin.end(JSON.stringify({ cmd, args }));
    });

  const transactions: string[][] = [];
  let session: ChildProcessWithoutNullStreams | null = null;
  let disposed = false;
  let nextId = 1;
  const waiting = new Map<number, { cmd: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  const sessionRunner = () => {
    if (session) return session;
    const child = spawn(runnerPath(), ['--session'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    let stderr = '';
    const rest = readLines(child, (msg) => {
      if (msg.event !== undefined) return event(msg);
      if (msg.begun !== undefined) {
        transactions[msg.begun] = [];
        return;
      }
      if (msg.written !== undefined) {
        transactions[msg.written].push(msg.query ?? '');
        return;
      }
      const call = waiting.get(msg.id!);
      if (!call) throw new Error(`The command runner answered a call never made: ${JSON.stringify(msg)}`);
      waiting.delete(msg.id!);
      if (msg.ok) call.resolve(msg.value);
      else call.reject(failureOf(msg));
    });
    const endAll = (why: (cmd: string) => Error) => {
      for (const call of waiting.values()) call.reject(why(call.cmd));
      waiting.clear();
    };
    child.stderr.on('data', (c) => (stderr += String(c)));
    child.on('error', (e) => endAll(() => notStarted(e)));
    child.on('close', (code) => {
      rest();
      endAll((cmd) => new Error(`The command runner ended (${code}) without answering ${cmd}: ${stderr}`));
    });
    // A call written after the runner ended is answered by the close above, not by a crash of the test.
    child.stdin.on('error', () => {});
    return (session = child);
  };
  const runInSession = (cmd: string, args: Record<string, unknown>) =>
    new Promise<unknown>((resolveCall, rejectCall) => {
      if (disposed) {
        rejectCall(new Error(`The command runner was disposed of; ${cmd} was not sent`));
        return;
      }
      const child = sessionRunner();
      if (child.exitCode !== null || child.signalCode !== null) {
        rejectCall(new Error(`The command runner has ended; ${cmd} was not sent`));
        return;
      }
      const id = nextId++;
      waiting.set(id, { cmd, resolve: resolveCall, reject: rejectCall });
      child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  const run = options.session ? runInSession : runOnce;
  let loopback: HttpFake | null = null;

  return {
    events,
    home,
    invoke(cmd, args = {}) {
      if (chosen.has(cmd)) return run(cmd, args);
      const other = options.fallback ? options.fallback.invoke(cmd, args) : Promise.reject(`Command ${cmd} not found`);
      if (!cmd.startsWith('plugin:http|')) return other;
      // A fallback without the HTTP bridge leaves the page's requests to the test servers on the loopback.
      return other.catch((e: unknown) => {
        if (!/^Command plugin:http\|\S+ not found/.test(e instanceof Error ? e.message : String(e))) throw e;
        loopback ??= createHttpFake(loopbackAnswer);
        return loopback.commands[cmd](args);
      });
    },
    async listen(event, handler): Promise<Unlisten> {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      const other = options.fallback ? await options.fallback.listen(event, handler) : () => {};
      return () => {
        set.delete(handler);
        other();
      };
    },
    failWrite(n, { message = 'disk I/O error', skip = 0 } = {}) {
      if (!options.session) throw new Error('Only a session runner fails a chosen write');
      // Sent at once: it reaches the runner before any call made after it.
      runInSession('runner:fail_write', { n, message, skip }).catch((e: unknown) => {
        throw new Error(`The command runner did not arm the failing write: ${String(e)}`);
      });
    },
    transactions,
    dispose() {
      disposed = true;
      if (session && session.exitCode === null && session.signalCode === null) session.kill('SIGKILL');
      // A runner just stopped may still have had a file of its folder open.
      rmSync(home, { recursive: true, force: true, maxRetries: 5 });
    },
  };
}
