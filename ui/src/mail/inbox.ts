// Reading the inbox: which new mail belongs to a pitch or a client, what it means, and the UID
// bookkeeping that lets each check read only what is new.

import { getLead } from '../leads';
import { allContactEmails } from '../leads';
import { explainedError } from '../kit/failures';
import { imapFetch, imapTest, imapWatch, type MailAddress, type InboxMessage, type FetchResult, type ImapConfig } from '../shell/commands';
import { db, loadSettings, now, saveSettings, singleFlight, transaction, uid, type Settings } from '../store';
import { newReplyWrite } from './replyRows';
import { classifyReply, recordClientReply, replyLeadWrites, takeDownPages } from './replyRead';

export type { MailAddress, InboxMessage, FetchResult, ImapConfig };

export const REPLY_KINDS = [
  { id: 'interested', label: 'Interested' },
  { id: 'question', label: 'Question' },
  { id: 'not_now', label: 'Not right now' },
  { id: 'not_interested', label: 'Not interested' },
  { id: 'unsubscribe', label: 'Unsubscribe' },
  { id: 'out_of_office', label: 'Out of office' },
  { id: 'bounce', label: 'Bounced' },
  { id: 'client', label: 'Client' },
  { id: 'other', label: 'Other' },
] as const;

export type ReplyKind = (typeof REPLY_KINDS)[number]['id'];

export const isReplyKind = (k: unknown): k is ReplyKind => REPLY_KINDS.some((r) => r.id === k);

/** The kind's label; an unknown kind shows its id. */
export const kindLabel = (k: string) => REPLY_KINDS.find((r) => r.id === k)?.label ?? k;

export const FREE_MAIL_DOMAINS =
  /^(gmail|googlemail|yahoo|ymail|outlook|hotmail|live|msn|icloud|me|mac|aol|proton|protonmail|pm|comcast|verizon|att|sbcglobal|cox|charter|gmx|zoho|yandex|mail)\./i;
export const UNSUBSCRIBE_PATTERN =
  /\b(unsubscribe|remove me|take me off|stop (emailing|contacting|sending)|do not (contact|email)|don'?t (contact|email)|opt[- ]?out|no more emails)\b/i;
const AUTO_REPLY_SUBJECT = /^(automatic reply|auto(matic)?[- ]?reply|out of (the )?office)/i;

export const NO_INBOX = 'Add your inbox server in Settings → Inbox.';
export const NOTHING_SENT = "Nothing sent yet, so there's nothing to listen for.";
export const UNSORTED = "Couldn't sort this one automatically. Give it a read.";

export interface InboxCheck {
  scanned: number;
  replies: number;
  unsubscribes: number;
  bounces: number;
  names?: string[];
  clients?: string[];
  skipped?: string;
}

export function imapConfig(s: Settings): ImapConfig {
  return { host: s.imapHost, port: Number(s.imapPort), username: s.imapUsername || s.smtpUsername };
}

/** Why the inbox can't be checked yet, or null when a server and a user name are set. */
export function inboxProblem(s: Settings): string | null {
  if (!String(s.imapHost ?? '').trim()) return NO_INBOX;
  if (!String(s.imapUsername ?? '').trim() && !String(s.smtpUsername ?? '').trim()) return NO_INBOX;
  return null;
}

export function testInbox(s: Settings): Promise<string> {
  return imapTest({ config: imapConfig(s) }).catch((e) => {
    throw explainedError('imap', e);
  });
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** The date as IMAP writes it (DD-Mon-YYYY), in local time. */
export function imapDate(d: Date): string {
  return `${String(d.getDate()).padStart(2, '0')}-${MONTHS[d.getMonth()]}-${d.getFullYear()}`;
}

const ATTRIBUTION = /^\s*On\b.{4,200}\bwrote:\s*$/;
const FORWARD_RULE = /^\s*-{2,}\s*(Original|Forwarded) Message/i;
const UNDERSCORES = /^\s*_{5,}/;

/** The new part of a reply: everything above the first quoted block. */
export function stripQuotes(text: string): string {
  const kept: string[] = [];
  for (const line of String(text ?? '').replace(/\r/g, '').split('\n')) {
    if (ATTRIBUTION.test(line) || FORWARD_RULE.test(line) || UNDERSCORES.test(line)) break;
    if (kept.length && /^\s*From:/i.test(line)) break;
    if (/^\s*>/.test(line)) continue;
    kept.push(line);
  }
  return kept.join('\n').trim();
}

const FINAL_RECIPIENT = /^Final-Recipient:\s*rfc822;\s*<?([^\s<>]+@[^\s<>]+)>?\s*$/im;
const ORIGINAL_RECIPIENT = /^Original-Recipient:\s*rfc822;\s*<?([^\s<>]+@[^\s<>]+)>?\s*$/im;

/**
 * The known addresses a delivery report says failed. A delivery-status report names each recipient with
 * its Action and Status: only "failed" (or a 5.x.x status) counts, so a delay notice bounces no one. Other
 * reports (read receipts) name no failed recipient. Mail from a mailer daemon without a report falls back
 * to the known addresses it mentions.
 */
export function bouncedRecipients(m: Pick<InboxMessage, 'raw' | 'text'>, known: readonly string[]): string[] {
  const whole = `${m.raw ?? ''}\n${m.text ?? ''}`.replace(/\r/g, '');
  const knownSet = new Set(known.map((k) => k.toLowerCase()));
  const found = new Set<string>();
  const blocks = whole.split(/\n[ \t]*\n/);
  let sawRecipients = false;
  for (const block of blocks) {
    const recipient = FINAL_RECIPIENT.exec(block) ?? ORIGINAL_RECIPIENT.exec(block);
    if (!recipient) continue;
    sawRecipients = true;
    const action = /^Action:\s*([a-z]+)/im.exec(block)?.[1]?.toLowerCase() ?? '';
    const status = /^Status:\s*(\d)\.\d{1,3}\.\d{1,3}/im.exec(block)?.[1] ?? '';
    if (action !== 'failed' && status !== '5') continue;
    const address = recipient[1].toLowerCase();
    if (knownSet.has(address)) found.add(address);
  }
  if (sawRecipients || /^content-type:\s*multipart\/report/im.test(whole)) return [...found];
  const lower = whole.toLowerCase();
  return known.map((k) => k.toLowerCase()).filter((k, i, all) => all.indexOf(k) === i && lower.includes(k));
}

/** An instant from stored or received date text; NaN when unreadable. */
const instant = (d: string) => Date.parse(d);

/** Received dates are stored as UTC text, so their text order is time order. */
export function storedDate(d: string): string {
  const t = instant(d);
  return Number.isFinite(t) ? new Date(t).toISOString() : now();
}

export interface NewReply {
  leadId: string | null;
  m: InboxMessage;
  kind: string;
  summary: string;
  nextStep: string;
  handled: boolean;
  fromEmail: string;
  body?: string;
  eventChange?: unknown;
}

/**
 * Stores one reply with what its kind does to its lead, in one transaction; false, with nothing changed,
 * when its Message-ID is already there. A bounce row is one per failed address.
 */
export async function storeReply(r: NewReply): Promise<boolean> {
  const { m } = r;
  const bounce = r.kind === 'bounce';
  const body = r.body ?? (bounce ? m.text : stripQuotes(m.text) || m.text);
  const effect = r.leadId ? await replyLeadWrites(r.leadId, r.kind, r.fromEmail, m.date || now()) : { writes: [], pages: [] };
  // A message seen again (a check cut short before its UID was saved) does nothing a second time.
  const reply = newReplyWrite({
    id: uid(),
    lead_id: r.leadId,
    message_id: bounce ? `${m.messageId}#${r.fromEmail}` : m.messageId,
    from_email: r.fromEmail,
    from_name: bounce ? '' : m.fromName,
    subject: m.subject,
    received_at: m.date ? storedDate(m.date) : now(),
    body: String(body ?? '').slice(0, 8000),
    kind: r.kind,
    summary: r.summary,
    next_step: r.nextStep,
    handled: r.handled ? 1 : 0,
    created_at: now(),
    people: JSON.stringify((m.others ?? []).map((o) => ({ email: o.email, name: o.name }))),
    event_change: r.eventChange ? JSON.stringify(r.eventChange) : '',
  });
  if (!(await transaction(await db(), [reply, ...effect.writes]))) return false;
  await takeDownPages(effect.pages);
  return true;
}

/** Message-IDs as the sends and the fetch compare them. */
const bareId = (id: string) => String(id ?? '').trim().replace(/^</, '').replace(/>$/, '').toLowerCase();
const domainOfAddress = (a: string) => a.split('@')[1] ?? '';

/** The user's own addresses, lower-cased. */
export function ownAddresses(s: Settings, more: readonly string[] = []): Set<string> {
  return new Set([s.fromEmail, s.smtpUsername, s.replyTo, ...more].map((a) => String(a ?? '').trim().toLowerCase()).filter(Boolean));
}

interface SendRow {
  lead_id: string;
  to_email: string;
  sent_at: string;
  message_id: string | null;
  domain: string | null;
  name: string | null;
}

interface ClientRow {
  id: string;
  email: string;
  name: string;
  created_at: string;
}

/** Reads new mail and records what belongs to a pitch or a client. One check at a time. */
export const checkInbox: () => Promise<InboxCheck> = singleFlight(runCheck);

/** Every stored Message-ID, lower-cased. */
export async function storedMessageIds(): Promise<Set<string>> {
  const handle = await db();
  const rows = await handle.select<{ message_id: string | null }>('SELECT message_id FROM replies');
  return new Set(rows.map((r) => String(r.message_id ?? '').toLowerCase()));
}

async function runCheck(): Promise<InboxCheck> {
  const s = await loadSettings();
  const result: InboxCheck = { scanned: 0, replies: 0, unsubscribes: 0, bounces: 0 };
  const problem = inboxProblem(s);
  if (problem) return { ...result, skipped: problem };
  const handle = await db();
  const sends = await handle.select<SendRow>(
    `SELECT s.lead_id, s.to_email, s.sent_at, s.message_id, l.domain, l.name
     FROM sends s JOIN leads l ON l.id = s.lead_id ORDER BY s.rowid`,
  );
  if (!sends.length) return { ...result, skipped: NOTHING_SENT };

  const byId = new Map<string, string>();
  const byAddress = new Map<string, string>();
  const byDomain = new Map<string, string>();
  const firstSent = new Map<string, number>();
  const leadNames = new Map<string, string>();
  for (const r of sends) {
    const id = bareId(r.message_id ?? '');
    if (id) byId.set(id, r.lead_id);
    const to = String(r.to_email ?? '').trim().toLowerCase();
    if (to) byAddress.set(to, r.lead_id);
    const domain = String(r.domain ?? '').trim().toLowerCase();
    if (domain && !FREE_MAIL_DOMAINS.test(domain)) byDomain.set(domain, r.lead_id);
    const at = instant(r.sent_at);
    if (Number.isFinite(at) && !(at >= (firstSent.get(r.lead_id) ?? Infinity))) firstSent.set(r.lead_id, at);
    leadNames.set(r.lead_id, String(r.name ?? ''));
  }
  for (const c of await allContactEmails()) {
    if (!c.email || byAddress.has(c.email)) continue;
    byAddress.set(c.email, c.leadId);
    const domain = domainOfAddress(c.email);
    if (domain && !FREE_MAIL_DOMAINS.test(domain) && !byDomain.has(domain)) byDomain.set(domain, c.leadId);
  }
  const clients = new Map<string, ClientRow>();
  const clientRows = await handle.select<ClientRow>("SELECT id, email, name, created_at FROM clients WHERE email != ''");
  for (const c of clientRows) clients.set(String(c.email).trim().toLowerCase(), c);

  const starts = [...sends.map((r) => instant(r.sent_at)), ...clientRows.map((c) => instant(c.created_at))].filter(Number.isFinite);
  const firstRun = imapDate(new Date(Math.min(...starts, Date.now()) - 24 * 3600_000));

  const fetched = await imapFetch({
    config: imapConfig(s),
    sinceUid: Number(s.inboxLastUid) || 0,
    uidValidity: Number(s.inboxUidValidity) || 0,
    sinceDate: firstRun,
    known: {
      emails: [...new Set([...byAddress.keys(), ...clients.keys()])],
      domains: [...byDomain.keys()],
      messageIds: [...byId.keys()],
    },
  });
  result.scanned = fetched.scanned;

  const stored = await storedMessageIds();
  const own = ownAddresses(s);
  const names: string[] = [];
  const clientNames: string[] = [];
  let unsaved = Infinity;

  for (const m of fetched.messages) {
    const id = String(m.messageId ?? '').toLowerCase();
    if (stored.has(id) || own.has(m.fromEmail)) continue;
    const date = m.date || now();

    if (m.isBounce) {
      for (const address of bouncedRecipients(m, [...byAddress.keys()])) {
        const rowId = `${id}#${address}`;
        if (stored.has(rowId)) continue;
        stored.add(rowId);
        const isNew = await storeReply({
          leadId: byAddress.get(address)!,
          m,
          kind: 'bounce',
          summary: `The email to ${address} couldn't be delivered.`,
          nextStep: 'Find a different address, or leave it.',
          handled: true,
          fromEmail: address,
        });
        if (isNew) result.bounces++;
      }
      continue;
    }

    const threadLead = m.inReplyTo.map((r) => byId.get(bareId(r))).find(Boolean);
    const leadId =
      threadLead ??
      byAddress.get(m.fromEmail) ??
      byDomain.get(domainOfAddress(m.fromEmail)) ??
      m.others.map((o) => byAddress.get(o.email)).find(Boolean);

    const client = clients.get(m.fromEmail);
    if (client && (!leadId || m.inReplyTo.some((r) => r.includes('.studio@')))) {
      if (m.autoSubmitted || AUTO_REPLY_SUBJECT.test(m.subject)) continue;
      try {
        if (await recordClientReply(m, client.id, client.name)) clientNames.push(client.name || m.fromName || m.fromEmail);
        stored.add(id);
      } catch (e) {
        // Read again on the next check: the saved UID stays below this message.
        console.warn('Could not store a client reply; the next check reads it again.', e);
        unsaved = Math.min(unsaved, m.uid);
      }
      continue;
    }
    if (!leadId) continue;
    // Mail older than the first pitch is not a reply, unless it answers one of our messages.
    const first = firstSent.get(leadId);
    if (!threadLead && first !== undefined && instant(date) < first) continue;

    const lead = await getLead(leadId);
    const body = stripQuotes(m.text) || m.text;
    let kind: string;
    let summary: string;
    let nextStep = '';
    let eventChange: unknown = null;
    if (m.autoSubmitted || AUTO_REPLY_SUBJECT.test(m.subject)) {
      kind = 'out_of_office';
      summary = 'Automatic reply.';
    } else if (/^\s*unsubscribe\s*$/i.test(m.subject) || (body.length < 400 && UNSUBSCRIBE_PATTERN.test(`${m.subject}\n${body}`))) {
      kind = 'unsubscribe';
      summary = 'Asked not to be emailed again.';
    } else {
      try {
        const read = await classifyReply(lead, m.subject, body);
        ({ kind, summary, nextStep, eventChange } = read);
      } catch {
        kind = UNSUBSCRIBE_PATTERN.test(body) ? 'unsubscribe' : 'other';
        summary = UNSORTED;
      }
    }
    stored.add(id);
    const isNew = await storeReply({
      leadId,
      m,
      kind,
      summary,
      nextStep,
      handled: kind === 'unsubscribe' || kind === 'out_of_office',
      fromEmail: m.fromEmail,
      body,
      eventChange,
    });
    if (!isNew) continue;
    if (kind === 'unsubscribe') result.unsubscribes++;
    else if (kind !== 'out_of_office') {
      result.replies++;
      names.push(lead?.name || leadNames.get(leadId) || m.fromName || m.fromEmail);
    }
  }

  const kept = fetched.uidValidity === Number(s.inboxUidValidity) ? Number(s.inboxLastUid) || 0 : 0;
  let lastUid = Math.max(fetched.lastUid, kept);
  if (unsaved !== Infinity) lastUid = Math.min(lastUid, unsaved - 1);
  await saveSettings({ inboxLastUid: lastUid, inboxUidValidity: fetched.uidValidity, inboxLastCheck: now() });
  if (names.length) result.names = names;
  if (clientNames.length) result.clients = clientNames;
  return result;
}

const distinct = (list: readonly string[]) => [...new Set(list)];

/** The desktop notification after a check that found something. */
export function replyNotice(r: InboxCheck): string {
  const clients = distinct(r.clients ?? []);
  const names = distinct(r.names ?? []);
  if (clients.length && !r.replies) {
    const more = clients.length > 2 ? ` and ${clients.length - 2} more` : '';
    return `${clients.slice(0, 2).join(' and ')}${more} wrote back. It's on the Replies page.`;
  }
  if (r.replies === 1 && names.length === 1) return `${names[0]} replied to your pitch.`;
  if ((names.length === 1 || names.length === 2) && names.length === r.replies) return `${names.join(' and ')} replied to your pitches.`;
  return `${r.replies} new ${r.replies === 1 ? 'reply' : 'replies'} to your pitches.`;
}

// ---- the live watch ----

let watchState = 'off';
const watchers = new Set<(state: string) => void>();

/** Starts the native watcher for these settings, or stops it with null. */
export function watchInbox(s: Settings | null): Promise<void> {
  return imapWatch({ config: s ? imapConfig(s) : null });
}

export function setInboxWatchState(state: string): void {
  watchState = state;
  for (const w of [...watchers]) w(state);
}

export function inboxWatchState(): string {
  return watchState;
}

export function onInboxWatchState(subscriber: (state: string) => void): () => void {
  watchers.add(subscriber);
  return () => {
    watchers.delete(subscriber);
  };
}
