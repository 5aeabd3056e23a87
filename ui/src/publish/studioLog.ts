// What clients do on their pages comes back as lines of the studio log; the main computer reads the new
// bytes once a minute and hands each event to the handler of its kind.

import { handleProposalView, handleSignature } from '../clients';
import { loadSettings, saveSettings, type Settings } from '../store/settings';
import { now } from '../store/db';
import { readLogFrom } from './logread';
import { STUDIO_FOLDER, publishStudioFiles, readStudioLog, studioReady, studioRoot, withCloudflare } from './studio';
import { behindCloudflare } from './cloudflare';
import WEBHOOK_PHP from './endpoints/w.php?raw';

export interface StudioEvent {
  at: string;
  s: string;
  k: string;
  d: Record<string, unknown> | unknown[];
  ip?: string;
  ua?: string;
  /** True when the event is older than the previous poll (the log was read again from its start). */
  replay: boolean;
}

/** Answers a short text for the user, or nothing. */
export type StudioHandler = (event: StudioEvent) => Promise<string | null | undefined | void>;

/** The endpoints stop writing past this size. */
export const STUDIO_LOG_LIMIT = 20_000_000;
export const LOG_TIMEOUT = "The studio log didn't answer within a minute.";
export const LOG_FULL =
  "Client pages can't send you anything until the file _studio/studio.log on your host is emptied: it has reached its size limit.";

const handlers = new Map<string, StudioHandler>();

export function registerStudioHandler(kind: string, handler: StudioHandler): void {
  if (kind === 'sign') throw new Error('sign already handled');
  handlers.set(kind, handler);
}

function handlerFor(event: StudioEvent): StudioHandler | undefined {
  if (event.k === 'sign') return handleSignature;
  if (event.k === 'view') {
    const d = event.d as { t?: unknown };
    if (!Array.isArray(event.d) && d.t === 'proposal') return handleProposalView;
  }
  return handlers.get(event.k);
}

const timeOf = (iso: unknown) => {
  const t = Date.parse(String(iso ?? ''));
  return Number.isFinite(t) ? t : 0;
};

/** The events of whole log lines; lines that aren't records are skipped (and still consumed). */
export function eventsOf(text: string, cutoff: number | null): StudioEvent[] {
  const out: StudioEvent[] = [];
  for (const line of text.split('\n')) {
    if (!line) continue;
    let rec: unknown;
    try {
      rec = JSON.parse(line); // blank and broken lines fail here and are skipped
    } catch {
      continue;
    }
    if (!rec || typeof rec !== 'object' || Array.isArray(rec)) continue;
    const r = rec as Record<string, unknown>;
    if (typeof r.s !== 'string' || typeof r.k !== 'string') continue;
    // The parsed record is ours alone, so it becomes the event in place.
    if (!r.d || typeof r.d !== 'object') r.d = {};
    r.at = String(r.at ?? '');
    r.replay = cutoff !== null && timeOf(r.at) < cutoff;
    out.push(r as unknown as StudioEvent);
  }
  return out;
}

/** Dispatches the events of whole log lines in order; the handlers' texts for the user. */
export async function dispatchStudioText(text: string, cutoff: number | null): Promise<string[]> {
  const messages: string[] = [];
  for (const event of eventsOf(text, cutoff)) {
    const handler = handlerFor(event);
    if (!handler) continue;
    try {
      const answer = await handler(event);
      if (typeof answer === 'string' && answer) messages.push(answer);
    } catch (e) {
      console.error(`studio event ${event.k} of ${event.s} failed:`, e);
    }
  }
  return messages;
}

async function poll(s: Settings): Promise<string[]> {
  const offset = Number(s.studioLogOffset) || 0;
  const chunk = await readLogFrom((at) => readStudioLog(s, at), offset, { ms: 60_000, message: LOG_TIMEOUT });
  const lastCheck = String(s.studioLastCheck ?? '').trim();
  // A computer that never read the log treats everything already there as old; after a reset, what
  // came before the previous poll is old.
  const cutoff = !lastCheck ? Date.now() : chunk.reset ? timeOf(lastCheck) : null;
  const messages = chunk.text ? await dispatchStudioText(chunk.text, cutoff) : [];
  // Told once: when the reading reaches the end of a log the endpoints no longer write to.
  if (chunk.size > STUDIO_LOG_LIMIT && chunk.start < chunk.size && chunk.next >= chunk.size) messages.push(LOG_FULL);
  await saveSettings({ studioLogOffset: chunk.next, studioLastCheck: now() });
  return messages;
}

let running = false;

/** Reads the new part of the studio log and dispatches it; the handlers' texts for the user. */
export async function pollStudioLog(): Promise<string[]> {
  if (running) return [];
  running = true;
  try {
    const s = await loadSettings();
    if (!studioReady(s)) return [];
    return await poll(s);
  } finally {
    running = false;
  }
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
