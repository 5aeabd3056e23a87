// The client root on the user's host: where it is, the fixed files that make it safe to serve, and
// publishing and removing client pages (each followed by a cache purge).

import { loadSettings, saveSettings, type Settings } from '../store/settings';
import { now } from '../store/db';
import { behindCloudflare, purgeCloudflare } from './cloudflare';
import { hostConfig, hostingReady, sftpDelete, sftpPublish, sftpRead, sftpRemoveFiles, type ReadResult, type SftpConfig } from './hosting';
import { textToBase64 } from './page';
import { INBOX_PHP } from './phpEndpoints';
import { checkInbox, hostLackSentence, type HostLack, type InboxCheck, type LackWords } from './inboxCheck';
import { errorText } from '../shell/redact';

export const STUDIO_FOLDER = '_studio';
export const STUDIO_LOG = `${STUDIO_FOLDER}/studio.log`;
/** The version of the fixed files; raising it republishes them once on every installation. */
export const STUDIO_FILES_VERSION = 5;

// No Options line: a host whose AllowOverride leaves Options out answers 500 to every page under one, and
// <IfModule> can't guard it. The fixed folders are kept from being listed by an empty index of their own.
export const STUDIO_HTACCESS = `<IfModule mod_authz_core.c>
<FilesMatch "\\.log$">
Require all denied
</FilesMatch>
</IfModule>
<IfModule !mod_authz_core.c>
<FilesMatch "\\.log$">
Order allow,deny
Deny from all
</FilesMatch>
</IfModule>
`;

export const ROOT_HTACCESS = `<IfModule mod_headers.c>
<FilesMatch "\\.(html|json|php|txt|js)$">
Header set Cache-Control "no-store, no-cache, must-revalidate, max-age=0"
Header set CDN-Cache-Control "no-store"
Header set Cloudflare-CDN-Cache-Control "no-store"
</FilesMatch>
Header set X-Robots-Tag "noindex, nofollow"
</IfModule>
`;

export const ROBOTS_TXT = 'User-agent: *\nDisallow: /\n';
export const EMPTY_INDEX = '<!doctype html><meta name=robots content=noindex><title></title>';

/** An endpoint with the Cloudflare switch written in: only behind Cloudflare is its address header believed. */
export function withCloudflare(php: string, behind: boolean): string {
  return php.replace('__BEHIND_CLOUDFLARE__', behind ? 'true' : 'false');
}

/** The fixed files, in the order they are sent. */
export function studioFixedFiles(behind = false): { path: string; html: string }[] {
  return [
    { path: `${STUDIO_FOLDER}/c.php`, html: withCloudflare(INBOX_PHP, behind) },
    { path: `${STUDIO_FOLDER}/.htaccess`, html: STUDIO_HTACCESS },
    { path: `${STUDIO_FOLDER}/index.html`, html: EMPTY_INDEX },
    { path: 'robots.txt', html: ROBOTS_TXT },
    { path: '.htaccess', html: ROOT_HTACCESS },
    { path: 'index.html', html: EMPTY_INDEX },
  ];
}

// The log holds every client's signature, inquiry and booking: a host that serves it gets no client pages.
export const STUDIO_LOG_PUBLIC =
  "Client pages aren't published: anyone can read the client log (names, e-mail addresses and signatures) because your host ignores .htaccess. Ask your host to block .log files in the _studio folder of your client pages, then press Set up client pages in Settings → Business and payments.";
const CHECK_SLUG = '_tolvandreksa-test';

/** What the host lacks for client pages, as the last set-up found it; empty when a test post came back. */
export type StudioHostLack = HostLack;

const CLIENT_LACK: LackWords = {
  what: 'Client pages',
  folder: STUDIO_FOLDER,
  of: 'client pages',
  never: 'signatures, bookings and inquiries from your clients would never reach you',
  log: 'client log',
  lost: "clients' signatures, bookings and inquiries would be lost",
  again: 'Set up client pages in Settings → Business and payments',
};

/** The Hosting panel's and the refused publish's sentence for what the host lacks. */
export function studioHostLackSentence(lack: StudioHostLack, inbox: string): string {
  return hostLackSentence(lack, inbox, CLIENT_LACK);
}

/**
 * Posts a test line through the inbox as a client page would and looks for it in the log; then asks for
 * the log over the web. The test line's slug starts with "_", which no handler takes.
 */
function checkStudioHost(s: Settings): Promise<InboxCheck> {
  const base = `${studioRoot(s).baseUrl}/${STUDIO_FOLDER}`;
  return checkInbox({
    inbox: `${base}/c.php`,
    logUrl: `${base}/studio.log`,
    body: (mark) => ({ s: CHECK_SLUG, k: 'test', d: { check: mark }, website: '' }),
    read: (offset) => readStudioLog(s, offset),
  });
}

export const NOT_READY = 'Set up hosting in Settings → Hosting first; client pages publish next to your Snapshot folder.';

const trimSlash = (v: string) => v.replace(/\/+$/, '');

// The sibling "clients" of a folder path.
function siblingFolder(path: string): string {
  const p = trimSlash(path.trim());
  const cut = p.lastIndexOf('/');
  return cut < 0 ? 'clients' : p.slice(0, cut + 1) + 'clients';
}

// The sibling "clients" of an address; none when the address has no path of its own to stand beside.
function siblingUrl(url: string): string {
  const u = trimSlash(url.trim());
  let parsed: URL;
  try {
    parsed = new URL(u);
  } catch {
    return '';
  }
  if (parsed.pathname === '/' || parsed.pathname === '') return '';
  return u.slice(0, u.lastIndexOf('/') + 1) + 'clients';
}

export interface StudioRoot {
  basePath: string;
  baseUrl: string;
}

export function studioRoot(s: Settings): StudioRoot {
  const ownPath = String(s.studioBasePath ?? '').trim();
  const ownUrl = String(s.studioBaseUrl ?? '').trim();
  const snapshotUrl = String(s.snapshotBaseUrl ?? '').trim();
  const derivedUrl = snapshotUrl ? siblingUrl(snapshotUrl) : '';
  // A Snapshot folder at the site's root has no parent to put "clients" beside, so nothing is derived.
  const snapshotAtRoot = Boolean(snapshotUrl) && !derivedUrl;
  const basePath = ownPath || (snapshotAtRoot ? '' : siblingFolder(String(s.sftpBasePath ?? '')));
  const baseUrl = trimSlash(ownUrl || derivedUrl);
  return { basePath, baseUrl };
}

export function studioReady(s: Settings): boolean {
  const root = studioRoot(s);
  return hostingReady(s) && root.baseUrl !== '' && root.basePath !== '';
}

export function studioConfig(s: Settings): SftpConfig {
  return hostConfig(s, studioRoot(s).basePath);
}

/**
 * Publishes the fixed files when they are missing or old, or always with `force` (the folder may have
 * moved or been wiped while the version stayed). Answers whether anything was sent.
 */
export async function ensureStudioFiles(settings?: Settings, options: { force?: boolean } = {}): Promise<boolean> {
  const s = settings ?? (await loadSettings());
  if (!studioReady(s)) {
    // The set-up button must not report a success that didn't happen.
    if (options.force) throw new Error(NOT_READY);
    return false;
  }
  const version = Number(s.studioPhpVersion) || 0;
  const behind = await behindCloudflare();
  const switched = behind !== Boolean(s.studioPhpCloudflare);
  if (!options.force && version >= STUDIO_FILES_VERSION && !switched) return false;
  await sftpPublish(
    studioConfig(s),
    studioFixedFiles(behind).map((f) => ({ path: f.path, base64: textToBase64(f.html) })),
  );
  const patch: Partial<Settings> = { studioPhpVersion: STUDIO_FILES_VERSION, studioPhpCloudflare: behind };
  // From the first publish on, the inbox is new: events after this moment are not replays.
  if (version === 0 && !String(s.studioLastCheck ?? '').trim()) patch.studioLastCheck = now();
  const check = await checkStudioHost(s);
  patch.studioLogPublic = check.served;
  patch.studioHostLacks = check.lack;
  await saveSettings(patch);
  if (check.lack) throw new Error(studioHostLackSentence(check.lack, `${studioRoot(s).baseUrl}/${STUDIO_FOLDER}/c.php`));
  if (patch.studioLogPublic) throw new Error(STUDIO_LOG_PUBLIC);
  return true;
}

export interface StudioFile {
  path: string;
  html?: string;
  base64?: string;
}

async function purgeQuietly(urls: string[]): Promise<void> {
  try {
    await purgeCloudflare([...new Set(urls)]);
  } catch (e) {
    console.warn('Cloudflare purge failed:', errorText(e));
  }
}

const folderOf = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');

/** Publishes client pages; answers the client root's address. */
export async function publishStudioFiles(files: readonly StudioFile[]): Promise<string> {
  const s = await loadSettings();
  if (!studioReady(s)) throw new Error(NOT_READY);
  await ensureStudioFiles(s);
  const lack = (s.studioHostLacks ?? '') as StudioHostLack;
  if (lack) throw new Error(studioHostLackSentence(lack, `${studioRoot(s).baseUrl}/${STUDIO_FOLDER}/c.php`));
  if (s.studioLogPublic) throw new Error(STUDIO_LOG_PUBLIC);
  const { baseUrl } = studioRoot(s);
  await sftpPublish(
    studioConfig(s),
    files.map((f) => ({ path: f.path, base64: f.base64 ?? textToBase64(f.html ?? '') })),
  );
  await purgeQuietly(files.map((f) => (f.path.includes('/') ? `${baseUrl}/${folderOf(f.path)}/` : `${baseUrl}/${f.path}`)));
  return baseUrl;
}

// Removal answers 0 quietly when there is nothing to do; then the touched folders are purged.
async function removeThenPurge(
  items: readonly string[],
  remove: (config: SftpConfig, items: string[]) => Promise<number>,
  folderOfItem: (item: string) => string,
): Promise<number> {
  const s = await loadSettings();
  if (!studioReady(s) || !items.length) return 0;
  const count = await remove(studioConfig(s), [...items]);
  const { baseUrl } = studioRoot(s);
  await purgeQuietly(items.map((item) => `${baseUrl}/${folderOfItem(item)}/`));
  return count;
}

/** Removes single client files; the number the host removed, 0 when hosting isn't set up. */
export function removeStudioFiles(paths: readonly string[]): Promise<number> {
  return removeThenPurge(paths, sftpRemoveFiles, (p) => (p.includes('/') ? folderOf(p) : p));
}

/** Removes client folders with their contents; the number removed, 0 when hosting isn't set up. */
export function removeStudioFolders(folders: readonly string[]): Promise<number> {
  return removeThenPurge(folders, sftpDelete, trimSlash);
}

export function readStudioLog(s: Settings, offset: number): Promise<ReadResult> {
  return sftpRead(studioConfig(s), STUDIO_LOG, offset);
}

/** The client inbox's address relative to a page `depth` folders below the client root. */
export function studioInboxPath(depth: number): string {
  return '../'.repeat(Math.max(0, Math.floor(depth))) + `${STUDIO_FOLDER}/c.php`;
}
