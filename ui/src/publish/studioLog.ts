// What clients do on their pages comes back as lines of the studio log; the main computer reads the new
// bytes once a minute and hands each event to the handler of its kind. Every line is handled once over
// all computers: the keys of handled lines are kept in a synced setting, and the reading offset stops
// before a line whose handler failed, so no client's action is read past.

import { Flight } from '../store/async';
import { loadSettings, saveSettings, type Settings, type StudioHandled } from '../store/settings';
import { now } from '../store/db';
import { sftpRead, sftpRemoveFiles, sftpRename } from './hosting';
import { readLogFrom, utf8Length } from './logread';
import { STUDIO_FOLDER, STUDIO_LOG, publishStudioFiles, readStudioLog, studioConfig, studioReady, studioRoot, withCloudflare } from './studio';
import { behindCloudflare } from './cloudflare';
import { WEBHOOK_PHP } from './phpEndpoints';
import { errorText } from '../shell/redact';
import { kindOf } from '../shell/errors';
import { isUnknownPage } from './lineShape';

export interface StudioEvent {
  at: string;
  s: string;
  k: string;
  d: Record<string, unknown> | unknown[];
  ip?: string;
  ua?: string;
}

/** Answers a short text for the user, or nothing. */
export type StudioHandler = (event: StudioEvent) => Promise<string | null | undefined | void>;

/** The endpoints stop writing past this size. */
export const STUDIO_LOG_LIMIT = 20_000_000;
/** Past this size a read-through log is moved aside, so the endpoints never reach their limit. */
export const STUDIO_LOG_MOVE_AT = STUDIO_LOG_LIMIT / 2;
/** Where the log is moved while its last lines are read; the .htaccess keeps every .log private. */
export const STUDIO_LOG_MOVED = `${STUDIO_FOLDER}/studio-moved.log`;
export const LOG_TIMEOUT = "The studio log didn't answer within a minute.";
export const LOG_FULL =
  "Client pages can't send you anything until the file _studio/studio.log on your host is emptied: it has reached its size limit.";

/**
 * Every kind of line the client pages and the webhook post, with what a notice calls it. The program's one
 * table of handlers (pages/studioKinds.ts) has a handler for each; a line of a kind not here is no post of
 * the pages and is passed over, a line of a kind here waits until its handler is there.
 */
export const STUDIO_KINDS = {
  view: 'page view',
  sign: 'signature',
  book: 'booking',
  fav: 'favourite',
  inquire: 'inquiry',
  brief: 'shoot brief',
} as const;
export type StudioKind = keyof typeof STUDIO_KINDS;
/** A handler for each kind; `view` serves proposal and gallery pages alike. */
export type StudioHandlers = Record<StudioKind, StudioHandler>;

const isStudioKind = (k: string): k is StudioKind => Object.hasOwn(STUDIO_KINDS, k);

let handlers: Partial<StudioHandlers> = {};
let afterRead: () => Promise<string[]> = async () => [];

/** The program's handlers, one for every kind, and what is retried after each read (a signature's follow-ups). */
export function handleStudioKindsWith(table: StudioHandlers, after: () => Promise<string[]>): void {
  handlers = { ...table };
  afterRead = after;
}

/** One kind's handler in place of the table's (tests without the whole program). */
export function registerStudioHandler(kind: string, handler: StudioHandler): void {
  if (!isStudioKind(kind)) throw new Error(`No client page posts "${kind}".`);
  handlers[kind] = handler;
}

/** The kinds that have a handler now. */
export const handledStudioKinds = (): StudioKind[] => (Object.keys(handlers) as StudioKind[]).filter((k) => handlers[k]);

export const NO_HANDLER = 'nothing in this copy of the program handles it';

const timeOf = (iso: unknown) => {
  const t = Date.parse(String(iso ?? ''));
  return Number.isFinite(t) ? t : 0;
};

/** The event of one log line; nothing for a line that isn't a record. */
function eventOf(line: string): StudioEvent | null {
  if (!line) return null;
  let rec: unknown;
  try {
    rec = JSON.parse(line);
  } catch {
    return null;
  }
  if (!rec || typeof rec !== 'object' || Array.isArray(rec)) return null;
  const r = rec as Record<string, unknown>;
  if (typeof r.s !== 'string' || typeof r.k !== 'string') return null;
  // The parsed record is ours alone, so it becomes the event in place.
  if (!r.d || typeof r.d !== 'object') r.d = {};
  r.at = typeof r.at === 'string' ? r.at : '';
  return r as unknown as StudioEvent;
}

// Keys stay this long behind the newest line read: the endpoints write lines in the order they take the
// lock, which may differ from the order of their times by a moment.
const KEY_WINDOW_MS = 10 * 60_000;
const KEYS_KEPT = 5000;

const secondsOf = (key: string) => parseInt(key.slice(0, key.indexOf('-')), 36) * 1000 || 0;

// 64 bits from two FNV-1a passes with different starts: a key only has to differ from the few thousand
// kept beside it, and a backlog of 40,000 lines is hashed in a blink.
function hash64(text: string): string {
  let a = 0x811c9dc5;
  let b = 0x050c5d1f;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    a = Math.imul(a ^ c, 0x01000193);
    b = Math.imul(b ^ c, 0x01000193) ^ (b >>> 15);
  }
  return (a >>> 0).toString(16).padStart(8, '0') + (b >>> 0).toString(16).padStart(8, '0');
}

/**
 * A line's key: its second and a hash of its place in the log and its text. The place tells apart two
 * identical posts in one second (a heart on, off and on again); a log is only ever appended to or moved
 * whole, so a line keeps its place.
 */
function lineKey(at: number, offset: number, line: string): string {
  return `${Math.floor(at / 1000).toString(36)}-${hash64(`${offset}\n${line}`)}`;
}

function handledOf(value: unknown): StudioHandled {
  const v = (value && typeof value === 'object' ? value : {}) as Partial<StudioHandled>;
  return {
    before: typeof v.before === 'string' ? v.before : '',
    keys: Array.isArray(v.keys) ? v.keys.filter((k): k is string => typeof k === 'string') : [],
  };
}

/** Polls a line may wait before the photographer is told which client's action waits, and why. */
export const WAIT_POLLS = 3;

// The line the read stops at and how many polls it has stopped there; the notice is given once.
let waiting: { key: string; polls: number } | null = null;

/** Who posted the event, as the client gave it: their name or e-mail address, or nothing. */
function clientOf(event: StudioEvent): string {
  const d = (Array.isArray(event.d) ? {} : event.d) as Record<string, unknown>;
  for (const v of [d.name, d.email]) if (typeof v === 'string' && v.trim()) return v.trim().replace(/\s+/g, ' ').slice(0, 80);
  return '';
}

/** "A signature from Ada on the client page x (sent …)": the line as the photographer knows it. */
function described(event: StudioEvent): string {
  const what = isStudioKind(event.k) ? STUDIO_KINDS[event.k] : `"${event.k}" post`;
  const who = clientOf(event);
  return `${/^[aeiou]/.test(what) ? 'An' : 'A'} ${what}${who ? ` from ${who}` : ''} on the client page ${event.s} (sent ${event.at || 'at an unknown time'})`;
}

const lower = (text: string) => text[0].toLowerCase() + text.slice(1);

const reasonOf = (e: unknown) => errorText(e).replace(/\.$/, '');

/**
 * Whether a handler's failure holds the read: a failure of the store or of another native call (busy,
 * full, I/O, read-only, its own time limit) passes and the line is tried again; a failure the line's own
 * content caused (a shape no page posts) would come back at every read, so that line is passed over.
 */
export function holdsRead(e: unknown): boolean {
  if (e instanceof Error && (e.message === NO_HANDLER || e.name === 'CommandError')) return true;
  return kindOf(e) !== 'plain';
}

/** A line the read stops at, as the photographer sees it on Today, to skip when it can't be stored. */
export interface HeldLine {
  key: string;
  notice: string;
  line: string;
}

/** The sentence telling the photographer that an action waits; given once, at the line's WAIT_POLLS-th stop. */
function waitNotice(key: string, event: StudioEvent, e: unknown): string | null {
  waiting = waiting?.key === key ? { key, polls: waiting.polls + 1 } : { key, polls: 1 };
  if (waiting.polls !== WAIT_POLLS) return null;
  return heldNotice(event, e);
}

function heldNotice(event: StudioEvent, e: unknown): string {
  return (
    `${described(event)} couldn't be stored (${reasonOf(e)}). ` +
    'It is tried again at every check, and what clients sent after it waits behind it.'
  );
}

/** A line kept on this computer because it names a page whose row hasn't come (yet). */
export interface SetAsideLine {
  key: string;
  line: string;
  what: string;
  /** True once the photographer was told; it then stays, untried. */
  told: boolean;
}

export interface PassedOver {
  what: string;
  why: string;
}

export interface Dispatched {
  /** The handlers' texts for the user. */
  messages: string[];
  /** The offset after the last line consumed: handled, already handled, set aside or passed over. */
  next: number;
  /** True when the store failed under a handler; `next` is that line's start. */
  stopped: boolean;
  handled: StudioHandled;
  /** The line the read stopped at, once its notice is given. */
  held?: HeldLine;
  setAside: SetAsideLine[];
  /** The lines whose own content made their handler fail: what they were, and why. */
  passedOver: PassedOver[];
}

/**
 * Dispatches the events of whole log lines starting at byte `start`, in order, skipping the lines already
 * handled. A line whose store fails stops the run before it, for the next poll; every other line is
 * consumed: handled, set aside when it names a page not here yet, or passed over for its own content.
 */
export async function dispatchStudioText(
  text: string,
  start = 0,
  handled: StudioHandled = { before: '', keys: [] },
): Promise<Dispatched> {
  const messages: string[] = [];
  const setAside: SetAsideLine[] = [];
  const passedOver: PassedOver[] = [];
  let held: HeldLine | undefined;
  const keys = [...handled.keys];
  const known = new Set(keys);
  const before = timeOf(handled.before);
  let newest = 0;
  let at = start;
  let stopped = false;
  for (let from = 0; from < text.length; ) {
    const cut = text.indexOf('\n', from);
    const end = cut < 0 ? text.length : cut + 1;
    const line = text.slice(from, cut < 0 ? text.length : cut);
    const next = at + utf8Length(line) + (cut < 0 ? 0 : 1);
    const event = eventOf(line);
    // A kind no page posts is the line's own fault, and passed over.
    if (event && isStudioKind(event.k)) {
      const handler = handlers[event.k];
      const time = timeOf(event.at);
      const key = time >= before ? lineKey(time, at, line) : '';
      if (key && !known.has(key)) {
        try {
          if (!handler) throw new Error(NO_HANDLER);
          const answer = await handler(event);
          if (typeof answer === 'string' && answer) messages.push(answer);
        } catch (e) {
          if (isUnknownPage(e)) {
            setAside.push({ key, line, what: e.what, told: false });
          } else if (holdsRead(e)) {
            console.warn(`studio event ${event.k} of ${event.s} waits for the next poll:`, e);
            const notice = waitNotice(key, event, e);
            if (notice) messages.push(notice);
            // Told once; kept for Today at every stop after that.
            if (waiting && waiting.polls >= WAIT_POLLS) held = { key, notice: notice ?? heldNotice(event, e), line: line.slice(0, 2000) };
            stopped = true;
            break;
          } else {
            console.warn(`studio event ${event.k} of ${event.s} passed over:`, e);
            passedOver.push({ what: described(event), why: reasonOf(e) });
          }
        }
        if (waiting?.key === key) waiting = null;
        known.add(key);
        keys.push(key);
      }
    }
    if (event) newest = Math.max(newest, timeOf(event.at));
    at = next;
    from = end;
  }
  return { messages, next: at, stopped, handled: trimmed({ before: handled.before, keys }, newest), held, setAside, passedOver };
}

/** The photographer's one notice for the lines a read passed over. */
export function passedOverNotice(passed: PassedOver[]): string | null {
  if (!passed.length) return null;
  const [first] = passed;
  if (passed.length === 1) return `${first.what} didn't fit what the client pages send (${first.why}), so it was passed over.`;
  return `${passed.length} posts to your client pages didn't fit what the pages send and were passed over; the first was ${lower(first.what)} (${first.why}).`;
}

const DAY_MS = 86_400_000;
/** Lines kept at most; past it the oldest already told go first. */
const SET_ASIDE_KEPT = 1000;

function setAsideOf(value: unknown): SetAsideLine[] {
  return (Array.isArray(value) ? value : []).filter(
    (x): x is SetAsideLine => !!x && typeof x === 'object' && typeof x.key === 'string' && typeof x.line === 'string' && typeof x.what === 'string',
  ).map((x) => ({ key: x.key, line: x.line, what: x.what, told: x.told === true }));
}

// The row may still arrive while sync runs and the line is younger than a day.
const mayArrive = (s: Settings, event: StudioEvent | null) =>
  s.syncEnabled === true && !!event && Date.now() - timeOf(event.at) < DAY_MS;

function unknownNotice(lines: SetAsideLine[]): string | null {
  if (!lines.length) return null;
  const first = eventOf(lines[0].line);
  const text = first ? described(first) : 'A post';
  const head =
    lines.length === 1
      ? `${text} names a ${lines[0].what} this computer doesn't have`
      : `${lines.length} posts to your client pages name pages this computer doesn't have, the first ${lower(text)} (${lines[0].what})`;
  return `${head}, so ${lines.length === 1 ? "it wasn't" : "they weren't"} stored. ${lines.length === 1 ? 'It is' : 'They are'} kept on this computer.`;
}

/** Adds new set-aside lines to the kept ones; those whose row can't come any more are told. */
async function keepSetAside(fresh: SetAsideLine[], messages: string[]): Promise<void> {
  if (!fresh.length) return;
  const s = await loadSettings();
  const kept = setAsideOf(s.studioSetAside);
  const have = new Set(kept.map((x) => x.key));
  const told: SetAsideLine[] = [];
  for (const x of fresh) {
    if (have.has(x.key)) continue;
    const line = mayArrive(s, eventOf(x.line)) ? x : { ...x, told: true };
    if (line.told) told.push(line);
    kept.push(line);
  }
  await saveSettings({ studioSetAside: capped(kept) });
  const notice = unknownNotice(told);
  if (notice) messages.push(notice);
}

function capped(list: SetAsideLine[]): SetAsideLine[] {
  let over = list.length - SET_ASIDE_KEPT;
  if (over <= 0) return list;
  return list.filter((x) => !(x.told && over-- > 0)).slice(-SET_ASIDE_KEPT);
}

/** Tries the kept lines again; one whose row came is handled, one whose row can no longer come is told. */
async function retrySetAside(messages: string[]): Promise<void> {
  const s = await loadSettings();
  const list = setAsideOf(s.studioSetAside);
  if (!list.some((x) => !x.told)) return;
  const kept: SetAsideLine[] = [];
  const told: SetAsideLine[] = [];
  const passed: PassedOver[] = [];
  for (const x of list) {
    const event = x.told ? null : eventOf(x.line);
    const handler = event && isStudioKind(event.k) ? handlers[event.k] : undefined;
    if (!event || !handler) {
      kept.push(x);
      continue;
    }
    try {
      const answer = await handler(event);
      if (typeof answer === 'string' && answer) messages.push(answer);
    } catch (e) {
      if (isUnknownPage(e)) {
        const line = mayArrive(s, event) ? x : { ...x, told: true };
        if (line.told) told.push(line);
        kept.push(line);
      } else if (holdsRead(e)) kept.push(x);
      else passed.push({ what: described(event), why: reasonOf(e) });
    }
  }
  await saveSettings({ studioSetAside: capped(kept) });
  for (const n of [unknownNotice(told), passedOverNotice(passed)]) if (n) messages.push(n);
}

/** Keeps what a read set aside, tells what it passed over and which line it stopped at. */
async function settle(out: Dispatched, messages: string[]): Promise<void> {
  await keepSetAside(out.setAside, messages);
  const notice = passedOverNotice(out.passedOver);
  if (notice) messages.push(notice);
  if (out.held) await saveSettings({ studioHeld: out.held });
  else if (!out.stopped && (await loadSettings()).studioHeld) await saveSettings({ studioHeld: null });
}

/** The line the read stops at, once the photographer was told of it. */
export async function heldStudioLine(): Promise<HeldLine | null> {
  const held = (await loadSettings()).studioHeld as HeldLine | null;
  return held && typeof held.key === 'string' ? held : null;
}

/** Passes over the line the read stops at: the photographer chose to let it go. */
export async function skipHeldLine(): Promise<void> {
  const s = await loadSettings();
  const held = s.studioHeld as HeldLine | null;
  if (!held || typeof held.key !== 'string') return;
  const handled = handledOf(s.studioHandled);
  if (!handled.keys.includes(held.key)) handled.keys.push(held.key);
  if (waiting?.key === held.key) waiting = null;
  await saveSettings({ studioHandled: handled, studioHeld: null });
}

// Lines older than the window behind the newest line read count as handled; their keys go.
function trimmed(handled: StudioHandled, newest: number): StudioHandled {
  // Whole seconds, as the keys count them.
  let floor = Math.floor(Math.max(timeOf(handled.before), newest - KEY_WINDOW_MS) / 1000) * 1000;
  let keys = handled.keys.filter((k) => secondsOf(k) >= floor);
  if (keys.length > KEYS_KEPT) {
    floor = Math.max(floor, secondsOf(keys[keys.length - KEYS_KEPT]));
    keys = keys.slice(-KEYS_KEPT).filter((k) => secondsOf(k) >= floor);
  }
  return { before: floor > 0 ? new Date(floor).toISOString() : handled.before, keys };
}

const readMoved = (s: Settings, at: number) => sftpRead(studioConfig(s), STUDIO_LOG_MOVED, at);
const LIMIT = { ms: 60_000, message: LOG_TIMEOUT };

/** A moved log is removed only by a read this long after the move: a post that opened it just before may still write. */
export const MOVED_SETTLE_MS = 60_000;
let movedAt = 0;

/**
 * Reads the moved-aside log to its end from `from`, then removes it once the host's writes to it have
 * ended (a read at a later poll than the move); false when a line waits for the next poll.
 */
async function finishMoved(s: Settings, from: number, messages: string[]): Promise<boolean> {
  let at = from;
  for (;;) {
    const chunk = await readLogFrom((offset) => readMoved(s, offset), at, LIMIT);
    const out = await dispatchStudioText(chunk.text, chunk.start, handledOf((await loadSettings()).studioHandled));
    messages.push(...out.messages);
    await settle(out, messages);
    await saveSettings({ studioMovedLogOffset: out.next, studioHandled: out.handled });
    if (out.stopped) return false;
    // Whole lines are all read when no further one came (a cut-off last line is no post).
    if (!chunk.text || out.next >= chunk.size) break;
    at = out.next;
  }
  // Read once more at a later poll before it goes.
  if (Date.now() - movedAt < MOVED_SETTLE_MS) return true;
  await sftpRemoveFiles(studioConfig(s), [STUDIO_LOG_MOVED]);
  await saveSettings({ studioMovedLogOffset: 0 });
  return true;
}

async function poll(s: Settings): Promise<string[]> {
  const messages: string[] = [];
  await retrySetAside(messages);
  const moved = Number(s.studioMovedLogOffset) || 0;
  if (moved > 0 && !(await finishMoved(s, moved, messages))) return messages;
  const offset = Number(s.studioLogOffset) || 0;
  const chunk = await readLogFrom((at) => readStudioLog(s, at), offset, LIMIT);
  const out = await dispatchStudioText(chunk.text, chunk.start, handledOf((await loadSettings()).studioHandled));
  messages.push(...out.messages);
  await settle(out, messages);
  await saveSettings({ studioLogOffset: out.next, studioLastCheck: now(), studioHandled: out.handled });
  const readThrough = !out.stopped && out.next >= chunk.size;
  if (readThrough && chunk.size > STUDIO_LOG_MOVE_AT && (await moveAside(s, out.next, messages))) return messages;
  // Told once: when the reading reaches the end of a log the endpoints no longer write to.
  if (chunk.size > STUDIO_LOG_LIMIT && chunk.start < chunk.size && readThrough) messages.push(LOG_FULL);
  return messages;
}

/**
 * Renames the read-through log, so that posts arriving meanwhile start a new one, then reads what reached
 * the moved file and removes it; the next poll reads the new log from its start. False when the host
 * refused the rename.
 */
async function moveAside(s: Settings, at: number, messages: string[]): Promise<boolean> {
  // Marked first: a poll cut short after the rename still finishes the moved file, and reads the new log
  // from its start however long it has grown by then (a stop before the rename reads the old one again,
  // its handled lines skipped by their keys).
  await saveSettings({ studioMovedLogOffset: at, studioLogOffset: 0 });
  try {
    // A moved file left over here was read to its end; many servers refuse to rename onto it.
    await sftpRemoveFiles(studioConfig(s), [STUDIO_LOG_MOVED]);
    await sftpRename(studioConfig(s), STUDIO_LOG, STUDIO_LOG_MOVED);
    movedAt = Date.now();
  } catch (e) {
    await saveSettings({ studioMovedLogOffset: 0, studioLogOffset: at });
    console.warn('studio log move', e);
    return false;
  }
  try {
    await finishMoved(s, at, messages);
  } catch (e) {
    // The next poll goes on from the mark; what this one handled is already told.
    console.warn('studio log move', e);
  }
  return true;
}

const polls = new Flight<string[]>();

/** Reads the new part of the studio log and dispatches it; the handlers' texts for the user. A call while
 * one reads gets nothing. */
export async function pollStudioLog(): Promise<string[]> {
  if (polls.current) return [];
  return polls.start(async () => {
    const s = await loadSettings();
    if (!studioReady(s)) return [];
    const messages = await poll(s);
    // What failed after a signature is tried again each round, the new lines' signatures included.
    return [...messages, ...(await afterRead())];
  });
}

export function webhookUrl(s: Settings): string {
  return `${studioRoot(s).baseUrl}/${STUDIO_FOLDER}/w.php?t=${s.webhookToken}`;
}

function newToken(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(18));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** The webhook endpoint with its token and the Cloudflare switch written in. */
export function webhookPhp(token: string, behind = false): string {
  if (!/^[0-9a-f]{36}$/.test(token)) throw new Error('The webhook token must be 36 hexadecimal digits.');
  return withCloudflare(WEBHOOK_PHP.replace('__WEBHOOK_TOKEN__', token), behind);
}

/** Publishes the webhook endpoint (making its token the first time) and answers its address. */
export async function publishWebhook(): Promise<string> {
  let s = await loadSettings();
  if (!/^[0-9a-f]{36}$/.test(String(s.webhookToken ?? ''))) s = await saveSettings({ webhookToken: newToken() });
  await publishStudioFiles([{ path: `${STUDIO_FOLDER}/w.php`, html: webhookPhp(s.webhookToken, await behindCloudflare()) }]);
  return webhookUrl(s);
}
