// Test stand-in for the hosting commands: an in-memory host of files by full remote path, every call
// recorded. Only for tests of front-end logic; the commands themselves are tested on a real sshd.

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

export function createHostFake(): HostFake {
  const files = new Map<string, Buffer>();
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
  const commands: Record<string, CommandHandler> = {
    sftp_publish: record('sftp_publish', (c, a) => {
      const list = a.files as PublishFile[];
      for (const f of list) files.set(join(c.basePath, f.path), Buffer.from(f.base64, 'base64'));
      return list.length;
    }),
    sftp_read: record('sftp_read', (c, a) => {
      const bytes = files.get(join(c.basePath, String(a.path)));
      if (!bytes) return { size: 0, text: '' };
      const offset = Number(a.offset);
      return { size: bytes.length, text: offset >= bytes.length ? '' : bytes.subarray(offset, offset + 8388608).toString('utf8') };
    }),
    sftp_remove_files: record('sftp_remove_files', (c, a) => {
      let n = 0;
      for (const p of a.files as string[]) if (files.delete(join(c.basePath, p))) n++;
      return n;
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
