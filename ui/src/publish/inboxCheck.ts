// Whether a host takes visitors' posts into an inbox's log and keeps that log private: the check behind
// setting up client pages and the Snapshot folder, with the sentences for what a host lacks.

import { httpFetch } from '../shell/http';
import type { ReadResult } from './hosting';

/** What the host lacks for an inbox, as the last check found it; empty when a test post came back. */
export type HostLack = '' | 'php' | 'write';

export interface InboxCheck {
  lack: HostLack;
  /** The log is handed to anyone over the web. */
  served: boolean;
}

export const CHECK_AGENT = 'TOLVANDREKSA setup check';

export interface InboxProbe {
  /** The inbox's address. */
  inbox: string;
  /** The log's address on the web, as a visitor would ask for it. */
  logUrl: string;
  /** The post's body, carrying the mark to look for. */
  body(mark: string): unknown;
  /** Reads the log over the hosting connection from the offset. */
  read(offset: number): Promise<ReadResult>;
}

/**
 * Posts a marked test line through the inbox as a visitor's page would, and looks for the mark in the log
 * over the hosting connection: only a line that came back shows the host takes the posts. Then asks for the
 * log over the web.
 */
export async function checkInbox(probe: InboxProbe): Promise<InboxCheck> {
  const headers = { 'User-Agent': CHECK_AGENT };
  const mark = `check-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
  // The log's size before the post: the read past its end answers only the size.
  const before = Number((await probe.read(2 ** 50)).size) || 0;
  // Only the inbox itself answers {"ok":…}; a host without PHP sends its source, or refuses the post.
  let runs = false;
  try {
    const post = await httpFetch(probe.inbox, {
      method: 'POST',
      headers: { ...headers, 'Content-Type': 'text/plain;charset=UTF-8' },
      body: JSON.stringify(probe.body(mark)),
    });
    runs = /^\s*\{"ok":(?:true|false)\}\s*$/.test(await post.text().catch(() => ''));
  } catch {
    // Unreachable is told as no PHP: nothing at that address takes the posts.
  }
  if (!runs) return { lack: 'php', served: false };
  const after = await probe.read(before);
  if (!String(after.text ?? '').includes(mark)) return { lack: 'write', served: false };
  return { lack: '', served: await servedWith(probe.logUrl, mark) };
}

/** True when the address answers a text holding the mark. */
export async function servedWith(url: string, mark: string): Promise<boolean> {
  try {
    const web = await httpFetch(`${url}?r=${Date.now().toString(36)}`, { headers: { 'User-Agent': CHECK_AGENT } });
    return web.ok && (await web.text()).includes(mark);
  } catch {
    return false;
  }
}

export interface LackWords {
  /** What isn't published: "Client pages". */
  what: string;
  /** The folder PHP runs in, and what it is the folder of: "_studio", "client pages". */
  folder: string;
  of: string;
  /** What would never reach the user without PHP. */
  never: string;
  /** The log's name, and what would be lost when PHP can't write it. */
  log: string;
  lost: string;
  /** Where the check is run again. */
  again: string;
}

/** The sentence for what the host lacks for an inbox; empty when it lacks nothing. */
export function hostLackSentence(lack: HostLack, inbox: string, w: LackWords): string {
  const after = `then press ${w.again}.`;
  if (lack === 'php')
    return (
      `${w.what} aren't published: your host doesn't run PHP at ${inbox}, so ${w.never}. ` +
      `Ask your host to run PHP files in the ${w.folder} folder of your ${w.of} (a host that only serves files as they are can't take them), ${after}`
    );
  if (lack === 'write')
    return (
      `${w.what} aren't published: ${inbox} runs, but the test post never came into the ${w.log} beside it, so ${w.lost}. ` +
      `Ask your host to let PHP write files in the ${w.folder} folder of your ${w.of}, ${after}`
    );
  return '';
}
