// The hosting commands, typed. Every caller in the front end goes through these; a failure
// arrives as an Error carrying the command's own sentence and kind.

import { invoke } from '../shell/ipc';
import { failureText } from '../store/db';
import type { Settings } from '../store/settings';
import { KindError, kindOf } from '../shell/errors';

export type HostProtocol = 'sftp' | 'ftps' | 'ftp';

export interface SftpConfig {
  host: string;
  port: number;
  username: string;
  basePath: string;
  protocol: HostProtocol;
}

export interface ReadResult {
  size: number;
  text: string;
}

export interface ReadRequest {
  path: string;
  offset: number;
}

export interface UploadFile {
  local: string;
  remote: string;
}

export interface PublishFile {
  path: string;
  base64: string;
}

async function call<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(cmd, args);
  } catch (e) {
    throw new KindError(kindOf(e), failureText(e));
  }
}

export const sftpTest = (config: SftpConfig) => call<string>('sftp_test', { config });
export const sftpPublish = (config: SftpConfig, files: PublishFile[]) => call<number>('sftp_publish', { config, files });
/** `keep`: the connection stays open for the job's next upload (closed by one without it, or clear_resized). */
export const sftpUpload = (config: SftpConfig, job: string, files: UploadFile[], keep = false) =>
  call<number>('sftp_upload', { config, job, files, keep });
export const sftpRead = (config: SftpConfig, path: string, offset: number) =>
  call<ReadResult>('sftp_read', { config, path, offset });
export const sftpReadMany = (config: SftpConfig, reads: ReadRequest[]) =>
  call<ReadResult[]>('sftp_read_many', { config, reads });
export const sftpRemoveFiles = (config: SftpConfig, files: string[]) => call<number>('sftp_remove_files', { config, files });
export const sftpRename = (config: SftpConfig, from: string, to: string) => call<boolean>('sftp_rename', { config, from, to });
export const sftpDelete = (config: SftpConfig, folders: string[]) => call<number>('sftp_delete', { config, folders });
/** Drops the recorded server key of the host and port, so the next connection records the new one. */
export const sftpForgetHostKey = (config: SftpConfig) => call<null>('sftp_forget_host_key', { config });
export const sftpListDirs = (config: SftpConfig, folder: string) => call<string[]>('sftp_list_dirs', { config, folder });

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
