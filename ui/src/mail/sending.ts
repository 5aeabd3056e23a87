// The sending module: the mailbox settings as the native command wants them, whether sending is set up,
// the pitch sender with its send rules, and the test sends of the settings panels.

import { blockedReason, counts, getLead, isGenericName, normName, suppress } from '../leads';
import { approveDraft, draftSentWrite, returnApprovedDrafts, returnDraftToQueue } from '../leads/drafts';
import { sendWrite } from '../leads/history';
import { leadSentWrite } from '../leads/store';
import { measureEmailLogo, publishSnapshot } from '../publish';
import { explainedError } from '../kit/failures';
import { smtpSend, smtpTest, type SmtpConfig, type OutgoingEmail } from '../shell/commands';
import { COUNTS_EVENT, db, loadSettings, now, transaction, uid } from '../store';
import type { Settings } from '../store/settings';
import { composePitch, SAMPLE_PITCH } from './compose';
import { SNAPSHOT_TOKEN } from './drafting';
import { recordVoiceEdit } from './voice';
import { errorText } from '../shell/redact';

export type { SmtpConfig, OutgoingEmail };

type MailboxSettings = Pick<Settings, 'smtpHost' | 'smtpPort' | 'smtpSecurity' | 'smtpUsername' | 'fromName' | 'fromEmail'>;

export function smtpConfig(settings: MailboxSettings): SmtpConfig {
  return {
    host: settings.smtpHost,
    port: settings.smtpPort,
    security: settings.smtpSecurity,
    username: settings.smtpUsername,
    fromName: settings.fromName,
    fromEmail: settings.fromEmail,
  };
}

export function sendingProblem(settings: MailboxSettings & Pick<Settings, 'postalAddress'>): string | null {
  if (!settings.smtpHost || !settings.smtpUsername || !settings.fromEmail || !settings.fromName) {
    return 'Finish Settings → Sending.';
  }
  if (!String(settings.postalAddress ?? '').trim()) {
    return 'Add your business postal address (US law requires it in every email).';
  }
  return null;
}

/** The domain of an address: after its first "@", up to a second one, lower-cased; "" when none. */
export function mailDomain(email: string): string {
  const parts = String(email ?? '').split('@');
  return parts.length > 1 ? parts[1].trim().toLowerCase() : '';
}

// A failure of the mail server reads as what failed and what to try, before the server's words.
const explained = <T>(call: Promise<T>): Promise<T> =>
  call.catch((e) => {
    throw explainedError('smtp', e);
  });

export function testSmtp(settings: Settings): Promise<string> {
  return explained(smtpTest({ config: smtpConfig(settings) }));
}

export function sendTestEmail(settings: Settings): Promise<string> {
  const email: OutgoingEmail = {
    to: settings.fromEmail,
    subject: 'TOLVANDREKSA test email',
    text: "If you're reading this, TOLVANDREKSA can send from your mailbox.",
    html: null,
    replyTo: null,
    listUnsubscribe: null,
  };
  return explained(smtpSend({ config: smtpConfig(settings), email }));
}

const PLACEHOLDER_BASE = 'https://example.com/snapshot';

/** The Snapshot address the samples link to: the real base when set, else a placeholder. */
export function sampleSnapshotUrl(settings: Pick<Settings, 'snapshotBaseUrl'>, slug: string): string {
  const base = String(settings.snapshotBaseUrl ?? '').trim().replace(/\/+$/, '') || PLACEHOLDER_BASE;
  return `${base}/${slug}/`;
}

export async function sendDesignSample(settings: Settings): Promise<string> {
  if (settings.logoUrl) await measureEmailLogo(settings.logoUrl).catch(() => undefined);
  const { text, html } = composePitch(SAMPLE_PITCH, sampleSnapshotUrl(settings, 'sample'), settings, '{{snapshot}}');
  const email: OutgoingEmail = {
    to: settings.fromEmail,
    subject: 'TOLVANDREKSA design test: new photos for Salt & Ember',
    text,
    html,
    replyTo: settings.replyTo || null,
    listUnsubscribe: null,
  };
  return explained(smtpSend({ config: smtpConfig(settings), email }));
}

export interface ThreadHeaders {
  inReplyTo: string | null;
  references: string | null;
}

export async function threadHeaders(leadId: string): Promise<ThreadHeaders> {
  const handle = await db();
  const rows = await handle.select<{ message_id: string | null }>(
    'SELECT message_id FROM sends WHERE lead_id = $1 ORDER BY sent_at, rowid',
    [leadId],
  );
  const ids = rows.map((r) => String(r.message_id ?? '').trim()).filter(Boolean);
  return { inReplyTo: ids.length ? ids[ids.length - 1] : null, references: ids.length ? ids.join(' ') : null };
}

export function newMessageId(fromEmail: string): string {
  return `<${uid(24)}.tolvandreksa@${mailDomain(fromEmail) || 'localhost'}>`;
}

export const INTERRUPTED_SEND =
  'The app closed while this was sending. Check your Sent folder first.';

/** Drafts a stopped program left half-sent go back to the queue, with a word to check before resending. */
export async function recoverInterruptedSends(): Promise<number> {
  return returnApprovedDrafts(INTERRUPTED_SEND);
}

export interface SendOptions {
  /** Told about trouble after the mail went out; the send itself stands. */
  warn?: (message: string) => void;
}

const refuse = (message: string): never => {
  throw new Error(message);
};

/** A stored time as milliseconds; NaN when unreadable. */
export const instant = (text: string | null | undefined) => {
  const t = Date.parse(String(text ?? ''));
  return Number.isFinite(t) ? t : NaN;
};

function countsChanged(): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(COUNTS_EVENT));
}

/**
 * Sends one approved pitch or follow-up under the send rules; answers the Snapshot address it carried.
 * Refusals change nothing; a failure once the draft is approved puts it back in the queue with its error.
 */
export async function sendPitch(draftId: string, subject: string, body: string, options: SendOptions = {}): Promise<string> {
  const settings = await loadSettings();
  const problem = sendingProblem(settings);
  if (problem) refuse(problem);

  const handle = await db();
  const [draft] = await handle.select<{ lead_id: string; body: string; step: number | null }>(
    'SELECT lead_id, body, step FROM drafts WHERE id = $1',
    [draftId],
  );
  if (!draft) refuse('Draft not found.');
  const step = Number(draft.step ?? 0) || 0;
  const lead = await getLead(draft.lead_id);
  if (!lead) return refuse('Lead not found.');
  const to = lead.email.trim();
  if (!to) refuse('No email address for this lead. Add one on the lead page.');

  const followUp = step > 0;
  const blocked = await blockedReason(lead, { followUp });
  if (blocked) refuse(blocked);

  if (followUp) {
    if (lead.status !== 'sent') refuse("They've replied or the lead moved on, so this follow-up was not sent.");
    const sent = await handle.select<{ sent_at: string }>('SELECT sent_at FROM sends WHERE lead_id = $1 ORDER BY sent_at', [lead.id]);
    if (sent.length !== step) {
      refuse("This follow-up is out of order with what's already been sent. Reject it and let the app draft a fresh one.");
    }
    // Replies keep the sender's offset and sends are UTC: only instants compare.
    const firstSend = instant(sent[0]?.sent_at);
    const replies = await handle.select<{ received_at: string | null }>(
      "SELECT received_at FROM replies WHERE lead_id = $1 AND kind <> 'out_of_office'",
      [lead.id],
    );
    if (replies.some((r) => instant(r.received_at) >= firstSend)) refuse('They replied, so this follow-up was not sent.');
  }

  const { sentToday } = await counts();
  const cap = Number(settings.dailySendCap);
  if (sentToday >= cap) refuse(`Today's send cap (${cap}) is reached. It resets at midnight, or raise it in Settings.`);

  await recordVoiceEdit(draft.body, body);
  await approveDraft(draftId, subject, body);

  let result: string;
  let snapshotUrl: string;
  let messageId: string;
  try {
    snapshotUrl = followUp && lead.snapshotUrl ? lead.snapshotUrl : await publishSnapshot(lead);
    const thread = followUp ? await threadHeaders(lead.id) : { inReplyTo: null, references: null };
    if (settings.logoUrl) await measureEmailLogo(settings.logoUrl).catch(() => undefined);
    const { text, html } = composePitch(body, snapshotUrl, settings, SNAPSHOT_TOKEN, { plain: !followUp && settings.plainFirstPitch });
    messageId = newMessageId(settings.fromEmail);
    const email: OutgoingEmail = {
      to,
      subject,
      text,
      html,
      replyTo: settings.replyTo || null,
      listUnsubscribe: followUp ? `<mailto:${settings.replyTo || settings.fromEmail}?subject=unsubscribe>` : null,
      messageId,
      inReplyTo: thread.inReplyTo,
      references: thread.references,
    };
    result = await smtpSend({ config: smtpConfig(settings), email });
  } catch (e) {
    const why = errorText(e);
    await returnDraftToQueue(draftId, why).catch(() => undefined);
    throw new Error(`Send failed: ${why}`);
  }

  // The mail is gone: from here nothing may invite a second send.
  const t = now();
  try {
    await transaction(handle, [
      sendWrite({ id: uid(), leadId: lead.id, to, subject, sentAt: t, result: String(result ?? ''), messageId }),
      draftSentWrite(draftId, t),
      ...(followUp ? [] : [leadSentWrite(lead.id, t)]),
    ]);
  } catch (e) {
    // Never back to the queue: the draft stays approved, and the next start asks to check the Sent folder.
    // The do-not-contact entries below still go in, so no second first pitch can follow.
    options.warn?.(`The email went out, but recording it failed: ${errorText(e)}`);
  }

  try {
    const reason = `Pitched ${t.slice(0, 10)}`;
    await suppress(to, 'email', reason);
    if (lead.domain) await suppress(lead.domain, 'domain', reason);
    const name = normName(lead.name);
    if (name) await suppress(name, 'name', reason);
    const organizer = normName(lead.event?.organizer ?? '');
    if (organizer && !isGenericName(organizer)) await suppress(organizer, 'name', reason);
  } catch (e) {
    options.warn?.(`The email went out, but adding it to the do-not-contact list failed: ${errorText(e)}`);
  }
  countsChanged();
  return snapshotUrl;
}
