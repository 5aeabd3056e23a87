// A bridge that hands chosen commands to the real native code: each call runs in the command runner
// (build/tolv-command-runner, built with the native tests) exactly as the window runs it, events first,
// then the answer. Every other command goes to the fallback bridge (a fake), so a test can put a front-end
// module on real SMTP, IMAP, SFTP or image code and keep its database on the SQL fake.
// Secrets come from the session's keyring (the unlocked test keyring scripts/test-suites starts).

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { IpcBridge, Unlisten } from '../shell/ipc';

export const RUNNER_COMMANDS = [
  'smtp_send', 'smtp_test', 'imap_fetch', 'imap_search_from', 'imap_test',
  'sftp_delete', 'sftp_forget_host_key', 'sftp_list_dirs', 'sftp_publish', 'sftp_read', 'sftp_read_many', 'sftp_remove_files', 'sftp_rename', 'sftp_test',
  'sftp_upload', 'resize_images', 'zip_photos', 'clear_resized', 'list_images', 'make_dir', 'watermark_preview',
  'oauth_loopback', 'uspto_trademarks_day', 'secret_get', 'secret_set', 'secret_delete',
] as const;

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
}

export interface RunnerBridge extends IpcBridge {
  /** Every event the runner's calls sent, in order. */
  events: RunnerEvent[];
  /** The runner's own folder, fresh for each bridge: its XDG config, cache and data folders are in it
   * (config/, cache/, data/: known hosts, resized photos and the like land there). */
  home: string;
  dispose(): void;
}

const repoRoot = resolve(import.meta.dirname, '../../..');

export function runnerPath(): string {
  return join(process.env.TOLV_BUILD_DIR ?? join(repoRoot, 'build'), 'tolv-command-runner');
}

export function createRunnerBridge(options: RunnerOptions = {}): RunnerBridge {
  const chosen = new Set<string>(options.commands ?? RUNNER_COMMANDS);
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const events: RunnerEvent[] = [];
  const home = mkdtempSync(join(tmpdir(), 'tolv-runner-'));
  const env: Record<string, string | undefined> = {
    ...process.env,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_DATA_HOME: join(home, 'data'),
    ...options.env,
  };
  if (options.trust) {
    env.SSL_CERT_FILE = options.trust;
    delete env.SSL_CERT_DIR;
  }

  const run = (cmd: string, args: Record<string, unknown>) =>
    new Promise<unknown>((resolveCall, rejectCall) => {
      const child = spawn(runnerPath(), [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
      let pending = '';
      let answered = false;
      let stderr = '';
      const line = (text: string) => {
        if (!text.trim()) return;
        const msg = JSON.parse(text) as { event?: string; payload?: unknown; ok?: boolean; value?: unknown; error?: string };
        if (msg.event !== undefined) {
          events.push({ event: msg.event, payload: msg.payload });
          for (const h of listeners.get(msg.event) ?? []) h(msg.payload);
          return;
        }
        answered = true;
        // The native side rejects with bare text.
        if (msg.ok) resolveCall(msg.value);
        else rejectCall(msg.error);
      };
      child.stdout.setEncoding('utf8');
      child.stdout.on('data', (chunk: string) => {
        pending += chunk;
        for (let at = pending.indexOf('\n'); at >= 0; at = pending.indexOf('\n')) {
          line(pending.slice(0, at));
          pending = pending.slice(at + 1);
        }
      });
      child.stderr.on('data', (c) => (stderr += String(c)));
      child.on('error', (e) =>
        rejectCall(new Error(`The command runner ${runnerPath()} could not start (${e.message}); build the native tests first.`)),
      );
      child.on('close', (code) => {
        if (pending) line(pending);
        if (!answered) rejectCall(new Error(`The command runner ended (${code}) without answering ${cmd}: ${stderr}`));
      });
      child.stdin.end(JSON.stringify({ cmd, args }));
    });

  return {
    events,
    home,
    invoke(cmd, args = {}) {
      if (chosen.has(cmd)) return run(cmd, args);
      if (options.fallback) return options.fallback.invoke(cmd, args);
      return Promise.reject(`Command ${cmd} not found`);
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
    dispose() {
      rmSync(home, { recursive: true, force: true });
    },
  };
}
