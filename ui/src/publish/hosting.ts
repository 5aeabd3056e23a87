// The hosting commands, typed. Every caller in the front end goes through these; a failure
// arrives as an Error carrying the command's own sentence and kind.

import * as commands from '../shell/commands';
import type { Settings } from '../store/settings';
import { KindError, kindOf } from '../shell/errors';
import { explainedError } from '../kit/failures';
import type { SftpConfig, ReadResult, ReadRequest, UploadFile, PublishFile } from '../shell/commands';
import { errorText } from '../shell/redact';

export type { SftpConfig, ReadResult, ReadRequest, UploadFile, PublishFile };

export type HostProtocol = 'sftp' | 'ftps' | 'ftps-implicit' | 'ftp';

// Every action that logs in to the host explains a refused login, a host it can't reach and the like the same way.
async function call<T>(run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (e) {
    throw explainedError('host', new KindError(kindOf(e), errorText(e)));
  }
}

export const sftpTest = (config: SftpConfig) => call(() => commands.sftpTest({ config }));
export const sftpPublish = (config: SftpConfig, files: PublishFile[]) => call(() => commands.sftpPublish({ config, files }));
/** `keep`: the connection stays open for the job's next upload (closed by one without it, or clear_resized). */
export const sftpUpload = (config: SftpConfig, job: string, files: UploadFile[], keep = false) =>
  call(() => commands.sftpUpload({ config, job, files, keep }));
export const sftpRead = (config: SftpConfig, path: string, offset: number) =>
  call(() => commands.sftpRead({ config, path, offset }));
export const sftpReadMany = (config: SftpConfig, reads: ReadRequest[]) => call(() => commands.sftpReadMany({ config, reads }));
export const sftpRemoveFiles = (config: SftpConfig, files: string[]) => call(() => commands.sftpRemoveFiles({ config, files }));
export const sftpRename = (config: SftpConfig, from: string, to: string) => call(() => commands.sftpRename({ config, from, to }));
export const sftpDelete = (config: SftpConfig, folders: string[]) => call(() => commands.sftpDelete({ config, folders }));
/** Drops the recorded server key of the host and port, so the next connection records the new one. */
export const sftpForgetHostKey = (config: SftpConfig) => call(() => commands.sftpForgetHostKey({ config }));
export const sftpListDirs = (config: SftpConfig, folder: string) => call(() => commands.sftpListDirs({ config, folder }));

const filled = (v: unknown) => String(v ?? '').trim() !== '';

/** Hosting is set up when the host, the user, the Snapshot folder and its public address are all given. */
export function hostingReady(s: Settings): boolean {
  return filled(s.sftpHost) && filled(s.sftpUsername) && filled(s.sftpBasePath) && filled(s.snapshotBaseUrl);
}

/** The connection record of a folder on the user's host. */
export function hostConfig(s: Settings, basePath: string): SftpConfig {
  return {
    host: String(s.sftpHost ?? ''),
    port: Number(s.sftpPort),
    username: String(s.sftpUsername ?? ''),
    basePath,
    protocol: (s.hostProtocol || 'sftp') as HostProtocol,
  };
}
