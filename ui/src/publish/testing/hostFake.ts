// Test stand-in for the hosting commands: an in-memory host of files by full remote path, every call
// recorded. Only for tests of front-end logic; the commands themselves are tested on a real sshd.

import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join as joinPath } from 'node:path';
import type { CommandHandler } from '../../store/testing/sqlFake';
import type { PublishFile, SftpConfig } from '../hosting';

export interface HostCall {
  cmd: string;
  config: SftpConfig;
  args: Record<string, unknown>;
}

export interface HostFake {
  files: Map<string, Buffer>;
  calls: HostCall[];
  /** The next calls of this command fail with the text (or hang, for "hang"). */
  failNext(cmd: string, text: string, times?: number): void;
  commands: Record<string, CommandHandler>;
}

const join = (base: string, path: string) => (base ? `${base.replace(/\/+$/, '')}/${path}` : path);

export interface HostFakeOptions {
  /** A folder the host's files are also written to and read back from, for a web server to serve. */
  root?: string;
}

export function createHostFake(options: HostFakeOptions = {}): HostFake {
  const files = new Map<string, Buffer>();
  const onDisk = (path: string) => joinPath(options.root!, path);
  const bytesOf = (path: string) => {
    if (options.root && existsSync(onDisk(path))) return readFileSync(onDisk(path));
    return files.get(path);
  };
  const calls: HostCall[] = [];
  const failures = new Map<string, string[]>();
  const record = (cmd: string, handler: (config: SftpConfig, args: Record<string, unknown>) => unknown): CommandHandler =>
    async (args) => {
      const config = args.config as SftpConfig;
      calls.push({ cmd, config, args });
      const queued = failures.get(cmd);
      const failure = queued?.shift();
      if (failure === 'hang') return new Promise(() => {});
      if (failure !== undefined) throw failure;
      return handler(config, args);
    };
  const readOne = (c: SftpConfig, path: string, offset: number) => {
    const bytes = bytesOf(join(c.basePath, path));
    if (!bytes) return { size: 0, text: '' };
    return { size: bytes.length, text: offset >= bytes.length ? '' : bytes.subarray(offset, offset + 8388608).toString('utf8') };
  };
  // Where the client inbox and the brief inbox were published: their posts are appended to the log beside them.
  let inboxFolder: string | null = null;
  let answersFolder: string | null = null;
  const append = (path: string, line: string) => {
    const bytes = Buffer.concat([bytesOf(path) ?? Buffer.alloc(0), Buffer.from(line)]);
    files.set(path, bytes);
    if (options.root) {
      mkdirSync(dirname(onDisk(path)), { recursive: true });
      writeFileSync(onDisk(path), bytes);
    }
  };
  const commands: Record<string, CommandHandler> = {
    sftp_publish: record('sftp_publish', (c, a) => {
      const list = a.files as PublishFile[];
      for (const f of list) {
        const path = join(c.basePath, f.path);
        if (path.endsWith('/_studio/c.php')) inboxFolder = path.slice(0, -'c.php'.length);
        if (path.endsWith('_tolvandreksa/a.php')) answersFolder = path.slice(0, -'a.php'.length);
        const bytes = Buffer.from(f.base64, 'base64');
        files.set(path, bytes);
        if (options.root) {
          mkdirSync(dirname(onDisk(path)), { recursive: true });
          writeFileSync(onDisk(path), bytes);
        }
      }
      return list.length;
    }),
    // Not a hosting command: the services fixture hands it the posts to either inbox.
    host_fake_inbox: ({ url, body }) => {
      const brief = /\/_tolvandreksa\/a\.php$/.test(String(url ?? ''));
      const folder = brief ? answersFolder : inboxFolder;
      if (!folder) return undefined;
      let post: Record<string, unknown>;
      try {
        post = JSON.parse(String(body ?? ''));
      } catch {
        return { status: 400, body: '{"ok":false}' };
      }
      if (brief) {
        const a = post.a && typeof post.a === 'object' ? post.a : [];
        append(`${folder}answers.log`, JSON.stringify({ at: new Date().toISOString(), s: post.s, a }) + '\n');
      } else {
        const d = post.d && typeof post.d === 'object' ? post.d : [];
        append(`${folder}studio.log`, JSON.stringify({ at: new Date().toISOString(), s: post.s, k: post.k, d, ip: '203.0.113.1', ua: 'TOLVANDREKSA setup check' }) + '\n');
      }
      return { status: 200, headers: { 'content-type': 'application/json' }, body: '{"ok":true}' };
    },
    sftp_read: record('sftp_read', (c, a) => readOne(c, String(a.path), Number(a.offset))),
    sftp_read_many: record('sftp_read_many', (c, a) =>
      (a.reads as { path: string; offset: number }[]).map((r) => readOne(c, r.path, Number(r.offset))),
    ),
    sftp_remove_files: record('sftp_remove_files', (c, a) => {
      let n = 0;
      for (const p of a.files as string[]) if (files.delete(join(c.basePath, p))) n++;
      return n;
    }),
    sftp_rename: record('sftp_rename', (c, a) => {
      const from = join(c.basePath, String(a.from));
      const to = join(c.basePath, String(a.to));
      const bytes = bytesOf(from);
      if (!bytes) throw `Couldn't rename ${String(a.from)} to ${String(a.to)} on the host.`;
      files.delete(from);
      files.set(to, bytes);
      if (options.root && existsSync(onDisk(from))) renameSync(onDisk(from), onDisk(to));
      return true;
    }),
    sftp_list_dirs: record('sftp_list_dirs', (c, a) => {
      const folder = String(a.folder ?? '') ? join(c.basePath, String(a.folder)) : c.basePath;
      const prefix = folder ? `${folder.replace(/\/+$/, '')}/` : '';
      const names = new Set<string>();
      for (const k of files.keys()) if (k.startsWith(prefix) && k.slice(prefix.length).includes('/')) names.add(k.slice(prefix.length).split('/')[0]);
      return [...names].sort();
    }),
    sftp_delete: record('sftp_delete', (c, a) => {
      let n = 0;
      for (const folder of a.folders as string[]) {
        const prefix = join(c.basePath, folder) + '/';
        let hit = false;
        for (const k of [...files.keys()]) if (k.startsWith(prefix)) hit = files.delete(k) || hit;
        if (hit) n++;
      }
      return n;
    }),
  };
  return {
    files,
    calls,
    failNext(cmd, text, times = 1) {
      failures.set(cmd, [...(failures.get(cmd) ?? []), ...Array(times).fill(text)]);
    },
    commands,
  };
}
