// View tracking of Snapshot pages: the counter and brief inbox beside the pages, the script the pages
// carry, the view-log poll, the view counts, and the setup check behind "Set up view tracking".

import { leadPatchWrite, rowToLead } from '../leads/store';
import type { Lead, Tag } from '../leads/types';
import { httpFetch } from '../shell/http';
import { singleFlight } from '../store/async';
import { db, now, type Write } from '../store/db';
import { loadSettings, saveSettings, saveSettingsWith, type Settings } from '../store/settings';
import { hostingReady, sftpPublish, sftpRead, sftpReadMany, sftpRemoveFiles, sftpRename, type ReadResult } from './hosting';
import { readLogFrom, type LogChunk } from './logread';
import { textToBase64 } from './page';
import { sftpConfig } from './snapshots';
import { EMPTY_INDEX, STUDIO_HTACCESS, withCloudflare } from './studio';
import { behindCloudflare } from './cloudflare';
import { ANSWERS_INBOX_PHP, VIEW_COUNTER_PHP } from './phpEndpoints';
import { CHECK_AGENT, checkInbox, hostLackSentence, type HostLack, type LackWords } from './inboxCheck';

export { VIEW_COUNTER_PHP, ANSWERS_INBOX_PHP };

export const TRACKER_FOLDER = '_tolvandreksa';
export const TRACKER_VERSION = 7;
export const VIEWS_LOG = `${TRACKER_FOLDER}/views.log`;
export const ANSWERS_LOG = `${TRACKER_FOLDER}/answers.log`;
/** Where a read-through log is moved while its last lines are read; the .htaccess keeps every .log private. */
export const VIEWS_MOVED = `${TRACKER_FOLDER}/views-moved.log`;
export const ANSWERS_MOVED = `${TRACKER_FOLDER}/answers-moved.log`;
/** The endpoints stop writing past these sizes (t.php, a.php); a log is moved aside at half. */
export const VIEWS_LOG_LIMIT = 5_000_000;
export const ANSWERS_LOG_LIMIT = 10_000_000;
export const TEST_SLUG = '_tolvandreksa-test';
export const SETUP_AGENT = CHECK_AGENT;

export const TRACKER_HTACCESS = `# Keep the view log private.\n${STUDIO_HTACCESS}`;

/** The counter, the brief inbox (believing Cloudflare's address header only when `behind`) and their .htaccess. */
export function trackerFiles(behind = false): { path: string; text: string }[] {
  return [
    { path: `${TRACKER_FOLDER}/t.php`, text: withCloudflare(VIEW_COUNTER_PHP, behind) },
    { path: `${TRACKER_FOLDER}/a.php`, text: withCloudflare(ANSWERS_INBOX_PHP, behind) },
    { path: `${TRACKER_FOLDER}/.htaccess`, text: TRACKER_HTACCESS },
    { path: `${TRACKER_FOLDER}/index.html`, text: EMPTY_INDEX },
  ];
}

/** A value as JavaScript inside a page's script element: nothing in it can end the element. */
export function scriptValue(value: unknown): string {
  return JSON.stringify(value)
    .replace(/</g, '\\u003c')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029');
}

// Index files a host may serve for a folder: the Snapshot folder gets an empty index only when it has none
// of its own, so a listing can't name every lead's page and a site's own start page stays.
const INDEX_NAMES = ['index.html', 'index.htm', 'index.php', 'index.shtml', 'index.xhtml', 'index.cgi', 'index.pl', 'default.htm', 'default.html'];

async function snapshotFolderHasIndex(s: Settings): Promise<boolean> {
  try {
    const reads = await sftpReadMany(sftpConfig(s), INDEX_NAMES.map((path) => ({ path, offset: 2 ** 50 })));
    return reads.some((r) => Number(r.size) > 0);
  } catch {
    // A read that fails (a link, a file it may not read) is taken as an index of the site's own.
    return true;
  }
}

const snapshotBase = (s: Settings) => String(s.snapshotBaseUrl).trim().replace(/\/+$/, '');
const briefInbox = (s: Settings) => `${snapshotBase(s)}/${TRACKER_FOLDER}/a.php`;

/**
 * Publishes the counter, the inbox and their .htaccess when the host's copies are older than these, or
 * were written for the site on the other side of Cloudflare; then checks that a brief's answers come back
 * through the answers log and that the folder's logs stay private.
 */
export async function ensureTrackerFiles(settings?: Settings): Promise<void> {
  const s = settings ?? (await loadSettings());
  if (!hostingReady(s)) return;
  const behind = await behindCloudflare();
  if ((Number(s.trackerVersion) || 0) >= TRACKER_VERSION && behind === Boolean(s.trackerPhpCloudflare)) return;
  const files = trackerFiles(behind);
  if (!(await snapshotFolderHasIndex(s))) files.push({ path: 'index.html', text: EMPTY_INDEX });
  await sftpPublish(
    sftpConfig(s),
    files.map((f) => ({ path: f.path, base64: textToBase64(f.text) })),
  );
  const answers = await checkInbox({
    inbox: briefInbox(s),
    logUrl: `${snapshotBase(s)}/${ANSWERS_LOG}`,
    body: (mark) => ({ s: TEST_SLUG, website: '', a: { check: mark } }),
    read: (offset) => sftpRead(sftpConfig(s), ANSWERS_LOG, offset),
  });
  const patch: Partial<Settings> = {
    trackerVersion: TRACKER_VERSION,
    trackerPhpCloudflare: behind,
    trackerHostLacks: answers.lack,
    trackerLogPublic: answers.served || (await trackerLogServed(s)),
  };
  // What the logs hold before this computer first published them is history, not news.
  if (!String(s.viewsLastCheck ?? '').trim()) patch.viewsLastCheck = now();
  if (!String(s.answersLastCheck ?? '').trim()) patch.answersLastCheck = now();
  await saveSettings(patch);
}

const BRIEF_LACK: LackWords = {
  what: 'Briefs',
  folder: TRACKER_FOLDER,
  of: 'Snapshot folder',
  never: "leads' answers to their briefs would never reach you",
  log: 'answers log',
  lost: "leads' answers to their briefs would be lost",
  again: 'Set up view tracking in Settings → Hosting',
};

/** The Hosting panel's and the refused brief's sentence for what the host lacks. */
export function briefHostLackSentence(lack: HostLack, s: Settings): string {
  return hostLackSentence(lack, briefInbox(s), BRIEF_LACK);
}

/** Why no brief publishes on this host, as the last check found it; empty when briefs may publish. */
export function briefsHeld(s: Settings): string {
  const lack = (s.trackerHostLacks ?? '') as HostLack;
  if (lack) return briefHostLackSentence(lack, s);
  return s.trackerLogPublic ? BRIEFS_HELD : '';
}

/** The script at the end of a published Snapshot page: an "open" after 2.5 s, a "ping" with the seconds
 * looked at whenever the page is hidden; nothing on the photographer's own look (?me=1). */
export function trackerScript(slug: string): string {
  const base = `../${TRACKER_FOLDER}/t.php?s=${encodeURIComponent(slug)}`;
  return `<script>(function(){
if(/[?&]me=1(&|$)/.test(location.search))return;
var base=${scriptValue(base)},opened=false,since=Date.now();
function hit(e,t){var u=base+"&e="+e+(t?"&t="+t:"")+"&r="+Math.random().toString(36).slice(2);
try{if(navigator.sendBeacon&&navigator.sendBeacon(u))return;}catch(x){}
new Image().src=u;}
setTimeout(function(){if(document.visibilityState!=="hidden"){opened=true;hit("open");}},2500);
document.addEventListener("visibilitychange",function(){
if(document.visibilityState==="hidden"){if(opened)hit("ping",Math.floor((Date.now()-since)/1000));}
else since=Date.now();});
})();</script>`;
}

// ---- reading the logs ----

const prefetched = new Map<string, ReadResult>();
const keyOf = (path: string, offset: number) => `${path}@${offset}`;

/** Reads both logs in one connection and keeps the answers for the two polls that follow. */
export async function prefetchTrackerLogs(): Promise<void> {
  const s = await loadSettings();
  if (!hostingReady(s)) return;
  const version = Number(s.trackerVersion) || 0;
  const reads: { path: string; offset: number }[] = [];
  if (version >= 1) reads.push({ path: VIEWS_LOG, offset: Math.max(0, Number(s.viewsLogOffset) || 0) });
  if (version >= 2) reads.push({ path: ANSWERS_LOG, offset: Math.max(0, Number(s.answersLogOffset) || 0) });
  if (!reads.length) return;
  const answers = await sftpReadMany(sftpConfig(s), reads);
  prefetched.clear();
  reads.forEach((r, i) => answers[i] && prefetched.set(keyOf(r.path, r.offset), answers[i]));
}

/** The prefetched answer for this path and offset (handed out once), else a fresh read. */
export async function readTrackerLog(s: Settings, path: string, offset: number): Promise<ReadResult> {
  const key = keyOf(path, offset);
  const kept = prefetched.get(key);
  if (kept) {
    prefetched.delete(key);
    return kept;
  }
  return sftpRead(sftpConfig(s), path, offset);
}

const SCANNERS =
  /bot|crawl|spider|slurp|preview|scanner|proofpoint|mimecast|barracuda|python|curl|wget|headless|phantom|lighthouse|TOLVANDREKSA/i;

const clampSeconds = (v: unknown) => Math.max(0, Math.min(3600, Math.floor(Number(v) || 0)));

interface ViewSum {
  opens: number;
  seconds: number;
  first: string;
  last: string;
}

/** Sums the consumed lines per slug; lines that are not view records, test hits and scanners are skipped. */
export function sumViews(text: string): Map<string, ViewSum> {
  const sums = new Map<string, ViewSum>();
  let at = 0;
  while (at < text.length) {
    let end = text.indexOf('\n', at);
    if (end < 0) end = text.length;
    const line = text.slice(at, end);
    at = end + 1;
    if (!line.trim()) continue;
    let rec: { at?: unknown; s?: unknown; e?: unknown; t?: unknown; ua?: unknown };
    try {
      rec = JSON.parse(line);
    } catch {
      continue;
    }
    if (!rec || typeof rec !== 'object') continue;
    const slug = typeof rec.s === 'string' ? rec.s : '';
    if (!slug || slug.startsWith('_')) continue;
    if (SCANNERS.test(String(rec.ua ?? ''))) continue;
    const when = String(rec.at ?? '');
    let sum = sums.get(slug);
    if (!sum) sums.set(slug, (sum = { opens: 0, seconds: 0, first: when, last: when }));
    if (rec.e === 'open') sum.opens += 1;
    else sum.seconds += clampSeconds(rec.t);
    if (when && (!sum.first || when < sum.first)) sum.first = when;
    if (when > sum.last) sum.last = when;
  }
  return sums;
}

export const VIEWED_TAG: Tag = { group: 'signal', value: 'Viewed Snapshot', trigger: true };

const hasTag = (lead: Lead, tag: Tag) => lead.tags.some((t) => t.group === tag.group && t.value === tag.value);

/** Leads by Snapshot slug, only those of the slugs given. */
export async function leadsBySlug(slugs: readonly string[]): Promise<Map<string, Lead>> {
  const out = new Map<string, Lead>();
  if (!slugs.length) return out;
  const handle = await db();
  const rows = await handle.select<Record<string, unknown>>(
    'SELECT * FROM leads WHERE snapshot_slug IN (SELECT value FROM json_each($1))',
    [JSON.stringify(slugs)],
  );
  for (const lead of rows.map(rowToLead)) out.set(lead.snapshotSlug, lead);
  return out;
}

// One statement for the whole batch: each bridge call costs about a millisecond.
const UPSERT_VIEWS = `INSERT INTO snapshot_views (slug, opens, seconds, first_at, last_at)
  SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]'), json_extract(value, '$[2]'), json_extract(value, '$[3]'), json_extract(value, '$[4]')
  FROM json_each($1) WHERE true
  ON CONFLICT(slug) DO UPDATE SET opens = IFNULL(opens, 0) + excluded.opens, seconds = IFNULL(seconds, 0) + excluded.seconds,
    first_at = CASE WHEN IFNULL(first_at, '') = '' OR (excluded.first_at <> '' AND excluded.first_at < first_at) THEN excluded.first_at ELSE first_at END,
    last_at = CASE WHEN IFNULL(last_at, '') = '' OR excluded.last_at > last_at THEN excluded.last_at ELSE last_at END`;

export interface NewLines {
  chunk: LogChunk;
  /** True before this computer's first check: the lines are history, not news. */
  quiet: boolean;
  /** True when the lines are the moved-aside log's. */
  moved?: boolean;
}

const LOGS = {
  views: { path: VIEWS_LOG, moved: VIEWS_MOVED, limit: VIEWS_LOG_LIMIT, version: 1, offset: 'viewsLogOffset', movedOffset: 'viewsMovedLogOffset', checked: 'viewsLastCheck' },
  answers: { path: ANSWERS_LOG, moved: ANSWERS_MOVED, limit: ANSWERS_LOG_LIMIT, version: 2, offset: 'answersLogOffset', movedOffset: 'answersMovedLogOffset', checked: 'answersLastCheck' },
} as const;
type TrackerLog = keyof typeof LOGS;

/** A moved log is removed only on a read this long after the move: a post that opened it just before may still write. */
export const MOVED_SETTLE_MS = 60_000;
const movedAt = new Map<TrackerLog, number>();

/** The whole new lines of a log (of the moved-aside one first, while one is being read to its end); nothing before hosting is ready and the log's files are up. */
export async function readNewLines(log: TrackerLog): Promise<NewLines | null> {
  const { path, moved, version, offset, movedOffset, checked } = LOGS[log];
  const s = await loadSettings();
  if (!hostingReady(s) || (Number(s.trackerVersion) || 0) < version) return null;
  const quiet = !String(s[checked] ?? '').trim();
  const fromMoved = Number(s[movedOffset]) || 0;
  if (fromMoved > 0) return { chunk: await readLogFrom((at) => sftpRead(sftpConfig(s), moved, at), fromMoved), quiet, moved: true };
  const chunk = await readLogFrom((at) => readTrackerLog(s, path, at), Number(s[offset]) || 0);
  return { chunk, quiet };
}

/** What to save beside a read's records: the offset it reached, in the log it read. */
export function offsetsAfter(log: TrackerLog, read: NewLines): Partial<Settings> {
  const { offset, movedOffset, checked } = LOGS[log];
  return read.moved ? { [movedOffset]: read.chunk.next } : { [offset]: read.chunk.next, [checked]: now() };
}

/**
 * After a read is stored: a moved log read to its end, and long enough after its move, is removed; a
 * read-through log past half its limit is moved aside, so the endpoint never reaches the limit and stops.
 * The moved file is read once more at a later poll, for posts that opened it just before the move.
 */
export async function settleLog(log: TrackerLog, read: NewLines): Promise<void> {
  const { path, moved, limit, offset, movedOffset } = LOGS[log];
  const { chunk } = read;
  if (chunk.next < chunk.size) return;
  const s = await loadSettings();
  const config = sftpConfig(s);
  if (read.moved) {
    if (Date.now() - (movedAt.get(log) ?? 0) < MOVED_SETTLE_MS) return;
    await sftpRemoveFiles(config, [moved]);
    await saveSettings({ [movedOffset]: 0 });
    return;
  }
  if (chunk.size <= limit / 2) return;
  // Marked first: a stop after the rename still reads the moved file to its end.
  await saveSettings({ [movedOffset]: chunk.next, [offset]: 0 });
  try {
    // A moved file left over here was read to its end; many servers refuse to rename onto it.
    await sftpRemoveFiles(config, [moved]);
    await sftpRename(config, path, moved);
    movedAt.set(log, Date.now());
  } catch (e) {
    await saveSettings({ [movedOffset]: 0, [offset]: chunk.next });
    console.warn(`${log} log move`, e);
  }
}

async function pollViews(): Promise<string[]> {
  const read = await readNewLines('views');
  if (!read) return [];
  // Without a first check on this computer, what the log already holds is counted without news.
  const { chunk, quiet } = read;
  const names: string[] = [];
  // The counts, the tags and the offset move together: counts stored twice would count every view twice.
  const writes: Write[] = [];
  const sums = sumViews(chunk.text);
  if (sums.size) {
    const handle = await db();
    const slugs = [...sums.keys()];
    const before = new Set(
      (
        await handle.select<{ slug: string }>('SELECT slug FROM snapshot_views WHERE opens > 0 AND slug IN (SELECT value FROM json_each($1))', [
          JSON.stringify(slugs),
        ])
      ).map((r) => r.slug),
    );
    writes.push({ sql: UPSERT_VIEWS, values: [JSON.stringify([...sums].map(([slug, v]) => [slug, v.opens, v.seconds, v.first, v.last]))] });
    const firstOpens = slugs.filter((slug) => sums.get(slug)!.opens > 0 && !before.has(slug));
    if (!quiet && firstOpens.length) {
      const leads = await leadsBySlug(firstOpens);
      for (const slug of firstOpens) {
        const lead = leads.get(slug);
        if (!lead) continue;
        names.push(lead.name);
        const tag = hasTag(lead, VIEWED_TAG) ? null : leadPatchWrite(lead.id, { tags: [...lead.tags, VIEWED_TAG] });
        if (tag) writes.push(tag);
      }
    }
  }
  await saveSettingsWith(writes, offsetsAfter('views', read));
  await settleLog('views', read);
  return names;
}

/** Names of the leads whose Snapshot was opened for the first time since the last poll. */
export const checkSnapshotViews = singleFlight(pollViews);

export interface SnapshotViews {
  opens: number;
  seconds: number;
  firstAt: string;
  lastAt: string;
}

export async function snapshotViewsFor(slug: string): Promise<SnapshotViews | undefined> {
  if (!slug) return undefined;
  const handle = await db();
  const [row] = await handle.select<Record<string, unknown>>('SELECT * FROM snapshot_views WHERE slug = $1', [slug]);
  if (!row) return undefined;
  return {
    opens: Number(row.opens) || 0,
    seconds: Number(row.seconds) || 0,
    firstAt: String(row.first_at ?? ''),
    lastAt: String(row.last_at ?? ''),
  };
}

export interface RecentView {
  leadId: string;
  name: string;
  opens: number;
  seconds: number;
  lastAt: string;
  status: string;
}

export async function recentSnapshotViews(days = 7): Promise<RecentView[]> {
  const handle = await db();
  const since = new Date(Date.now() - days * 86_400_000).toISOString();
  const rows = await handle.select<Record<string, unknown>>(
    `SELECT l.id, l.name, l.status, v.opens, v.seconds, v.last_at FROM leads l
     JOIN snapshot_views v ON v.slug = l.snapshot_slug
     WHERE v.last_at >= $1 ORDER BY v.last_at DESC`,
    [since],
  );
  return rows.map((r) => ({
    leadId: String(r.id),
    name: String(r.name ?? ''),
    opens: Number(r.opens) || 0,
    seconds: Number(r.seconds) || 0,
    lastAt: String(r.last_at ?? ''),
    status: String(r.status ?? ''),
  }));
}

export function formatSeconds(seconds: number): string {
  const n = Math.max(0, Math.floor(Number(seconds) || 0));
  if (n < 60) return `${n}s`;
  const rest = n % 60;
  return `${Math.floor(n / 60)}m` + (rest ? ` ${rest}s` : '');
}

// ---- the setup check ----

export const TRACKING_WORKS = 'View tracking and the questionnaire inbox both work, and their logs are private.';
// The brief page promises its answers go only to the photographer: a host that serves the logs gets none.
export const BRIEFS_HELD =
  "Briefs aren't published: anyone can read the Snapshot folder's logs (leads' answers and e-mail addresses) because your host ignores .htaccess. Ask your host to block .log files in the _tolvandreksa folder of your Snapshot folder, then press Set up view tracking.";

export const LOGS_PUBLIC =
  "Counting works, but anyone can read the logs (names and e-mail addresses) because your host ignores .htaccess. Ask your host to block .log files in the Snapshot folder before you send Snapshots.";

/**
 * Counts a test view and asks for the view log over the web, as a visitor would: true when the host hands
 * the folder's logs out (the answers log beside it holds leads' answers and e-mail addresses).
 */
async function trackerLogServed(s: Settings): Promise<boolean> {
  const base = `${String(s.snapshotBaseUrl).trim().replace(/\/+$/, '')}/${TRACKER_FOLDER}`;
  const headers = { 'User-Agent': SETUP_AGENT };
  try {
    const hit = await httpFetch(`${base}/t.php?s=${encodeURIComponent(TEST_SLUG)}&e=open&r=${Date.now().toString(36)}`, { headers });
    await hit.arrayBuffer().catch(() => undefined);
    const web = await httpFetch(`${base}/views.log?r=${Date.now().toString(36)}`, { headers });
    return web.ok && (await web.text()).includes(TEST_SLUG);
  } catch {
    return false;
  }
}

/** Republishes the counter and inbox, and checks that both run, write and keep their logs private. */
export async function checkViewTracking(): Promise<string> {
  let s = await loadSettings();
  if (!hostingReady(s)) throw new Error('Finish the hosting settings first.');
  s = await saveSettings({ trackerVersion: 0 });
  await ensureTrackerFiles(s);
  s = await loadSettings();
  const base = `${String(s.snapshotBaseUrl).trim().replace(/\/+$/, '')}/${TRACKER_FOLDER}`;
  const counter = `${base}/t.php`;
  const inbox = `${base}/a.php`;
  const headers = { 'User-Agent': SETUP_AGENT };

  const hit = await httpFetch(`${counter}?s=${encodeURIComponent(TEST_SLUG)}&e=open&r=${Date.now().toString(36)}`, { headers });
  if (!hit.ok) throw new Error(`The counter answered ${hit.status}. Your host or a security plugin may be blocking ${counter}.`);
  await hit.arrayBuffer().catch(() => undefined);
  if (!(hit.headers.get('content-type') ?? '').includes('image/gif'))
    throw new Error('The counter URL returned a web page instead of running. Check that PHP runs in your Snapshot folder.');

  const log = await sftpRead(sftpConfig(s), VIEWS_LOG, 0);
  if (!String(log.text ?? '').includes(TEST_SLUG))
    throw new Error("The counter ran but couldn't write its log. The folder may not be writable.");

  const post = await httpFetch(inbox, {
    method: 'POST',
    headers: { ...headers, 'Content-Type': 'text/plain;charset=UTF-8' },
    body: JSON.stringify({ s: TEST_SLUG, a: { test: true } }),
  });
  await post.text().catch(() => '');
  if (!post.ok)
    throw new Error(
      `Views work, but the questionnaire inbox answered ${post.status}. A firewall or security plugin may be blocking form posts to ${inbox}.`,
    );

  const lack = (s.trackerHostLacks ?? '') as HostLack;
  if (lack) throw new Error(briefHostLackSentence(lack, s));

  // Publishing the files found the answers log served, or the view log is served now.
  let open = Boolean(s.trackerLogPublic);
  try {
    const web = await httpFetch(`${base}/views.log`, { headers });
    open = (web.ok && (await web.text()).includes(TEST_SLUG)) || open;
  } catch {
    // Unreachable now: what publishing found stands.
  }
  await saveSettings({ trackerLogPublic: open });
  if (open) throw new Error(LOGS_PUBLIC);
  return TRACKING_WORKS;
}
