// The outbox every client e-mail passes through, so each goes out at most once and the "Ask first" ones wait.

import { db, now, uid, type Db } from '../store';
import { sendClientEmail } from './clientSend';
import { logActivity } from './records';
import { all, one } from '../store/rows';
import type { EmailTemplate } from '../kit/emailCopy';
import { listAutomations, listTemplates, rowToOutbox, type OutboxItem } from './emailRows';
import { emailContext, fillPlaceholders, type EmailContext } from './placeholders';
import { errorText } from '../shell/redact';

export interface QueueRequest {
  context: EmailContext;
  templateId: string;
  mode: string;
  dedupe: string;
  automationId?: string | null;
  ics?: string;
  /** Set for automatic mail to someone who only filled in a public form: the trigger that sent it. */
  publicForm?: string;
}

// Automatic mail to people who only filled in a form on the site: anyone can fill one in with anyone's
// address, so the photographer's mailbox sends only so much of it before the rest waits for a look.
export const PUBLIC_FORM_TRIGGERS = ['inquiry_received', 'booking_confirmed'] as const;
export const PUBLIC_FORM_LIMITS = { perHour: 10, perDay: 30, perAddressPerDay: 3 };
export const HELD_NOTE = 'Held: many automatic emails to form senders at once. Send it if the request looks real.';
export const HELD_NOTICE =
  "Automatic emails to people who filled in a form on your site are on hold for now: more came in than usual. They're waiting in Client emails for you to send the ones that look real.";

type PublicVerdict = 'send' | 'hold' | 'skip';

async function publicFormVerdict(handle: Db, to: string, trigger: string): Promise<PublicVerdict> {
  const at = Date.parse(now());
  const hourAgo = new Date(at - 3_600_000).toISOString();
  const dayAgo = new Date(at - 86_400_000).toISOString();
  const triggers = PUBLIC_FORM_TRIGGERS.map((_, i) => `$${i + 4}`).join(', ');
  const [row] = await handle.select<{ thanks: number; mine: number; hour: number; day: number }>(
    `SELECT
       COALESCE(SUM(a."trigger" = 'inquiry_received' AND lower(o.to_email) = $1), 0) AS thanks,
       COALESCE(SUM(lower(o.to_email) = $1 AND o.status IN ('sending', 'sent', 'failed')), 0) AS mine,
       COALESCE(SUM(o.created_at >= $2 AND o.status IN ('sending', 'sent', 'failed')), 0) AS hour,
       COALESCE(SUM(o.status IN ('sending', 'sent', 'failed')), 0) AS day
     FROM outbox o JOIN automations a ON a.id = o.automation_id
     WHERE o.created_at >= $3 AND a."trigger" IN (${triggers})`,
    [to.toLowerCase(), hourAgo, dayAgo, ...PUBLIC_FORM_TRIGGERS],
  );
  // One thank-you a day for an address, whatever became of it.
  if (trigger === 'inquiry_received' && Number(row?.thanks) > 0) return 'skip';
  const L = PUBLIC_FORM_LIMITS;
  return Number(row?.hour) >= L.perHour || Number(row?.day) >= L.perDay || Number(row?.mine) >= L.perAddressPerDay ? 'hold' : 'send';
}

// True when no other mail was held in the last hour: the photographer hears about a run of them once.
async function firstHeld(handle: Db, id: string): Promise<boolean> {
  const since = new Date(Date.parse(now()) - 3_600_000).toISOString();
  const rows = await handle.select('SELECT id FROM outbox WHERE error = $1 AND created_at >= $2 AND id <> $3 LIMIT 1', [HELD_NOTE, since, id]);
  return rows.length === 0;
}

/** Queues one e-mail from a template (and sends it when its mode is "auto"); true when one was queued. */
export async function queueTemplateEmail(q: QueueRequest): Promise<boolean> {
  return (await queueOne(q, null)) !== 'none';
}

type Queued = 'none' | 'queued' | 'held' | 'first held';

// `templates` lets a round that queues many read them once.
export async function queueOne(q: QueueRequest, templates: EmailTemplate[] | null): Promise<Queued> {
  const handle = await db();
  const seen = await handle.select('SELECT id FROM outbox WHERE dedupe = $1', [q.dedupe]);
  if (seen.length) return 'none';
  const template = (templates ?? (await listTemplates())).find((t) => t.id === q.templateId);
  if (!template) return 'none';
  const ctx = await emailContext(q.context);
  if (!ctx || !ctx.recipient) return 'none';
  const id = uid();
  let auto = q.mode !== 'ask';
  let held = false;
  if (auto && q.publicForm) {
    const verdict = await publicFormVerdict(handle, ctx.recipient, q.publicForm);
    if (verdict === 'skip') return 'none';
    held = verdict === 'hold';
    auto = !held;
  }
  // The unique dedupe column settles a race between two rounds: the second insert is ignored.
  const done = await handle.execute(
    `INSERT OR IGNORE INTO outbox (id, project_id, client_id, automation_id, dedupe, to_email, subject, body, attach_ics, status, error, created_at)
     VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $12, $11)`,
    [
      id,
      q.context.projectId,
      ctx.clientId,
      q.automationId ?? null,
      q.dedupe,
      ctx.recipient,
      fillPlaceholders(template.subject, ctx.values),
      fillPlaceholders(template.body, ctx.values),
      q.ics ?? '',
      auto ? 'sending' : 'pending',
      now(),
      held ? HELD_NOTE : '',
    ],
  );
  if (!done.rowsAffected) return 'none';
  if (auto) await sendOutboxItem(id, undefined, true).catch(() => {});
  if (held) return (await firstHeld(handle, id)) ? 'first held' : 'held';
  return 'queued';
}

export interface FireOptions {
  key?: string;
  ics?: string;
  /** The recipient only filled in a public form (the inquiry form, a public booking page). */
  publicForm?: boolean;
}

/**
 * Queues the template of every enabled automation of the trigger, in order; one failing doesn't stop the
 * rest. Answers the notice for the photographer when this call began holding form senders' mail, else null.
 */
export async function fireTrigger(trigger: string, context: EmailContext, options: FireOptions = {}): Promise<string | null> {
  const automations = (await listAutomations()).filter((a) => a.enabled && a.trigger === trigger);
  const key = options.key || context.installmentId || context.bookingId || context.galleryId || context.projectId;
  let notice: string | null = null;
  for (const a of automations) {
    try {
      const queued = await queueOne(
        {
          context,
          templateId: a.templateId,
          mode: a.mode,
          dedupe: `${a.id}:${key}`,
          automationId: a.id,
          ics: options.ics,
          publicForm: options.publicForm ? trigger : undefined,
        },
        null,
      );
      if (queued === 'first held') notice = HELD_NOTICE;
    } catch (e) {
      console.warn(`client e-mail ${a.id} of ${trigger}:`, e);
    }
  }
  return notice;
}

/** Automatic e-mails left sending since before `before` (the program stopped mid-send) become failed with the word; the answer is how many. */
export async function failStuckOutbox(why: string, before: string): Promise<number> {
  const done = await (await db()).execute("UPDATE outbox SET status = 'failed', error = $1 WHERE status = 'sending' AND created_at < $2", [why, before]);
  return done.rowsAffected;
}

export const getOutboxItem = (id: string) => one('SELECT * FROM outbox WHERE id = $1', [id], rowToOutbox);

export const GONE = 'That email is gone.';

/** Sends one outbox e-mail, with the subject and body edited when given; a sent one never goes twice. */
export async function sendOutboxItem(id: string, edits?: { subject?: string; body?: string }, force = false): Promise<void> {
  const item = await getOutboxItem(id);
  if (!item) throw new Error(GONE);
  const subject = edits?.subject ?? item.subject;
  const body = edits?.body ?? item.body;
  const handle = await db();
  // One statement claims the row, so two sends started together can't both go out.
  const claimed = await handle.execute(
    `UPDATE outbox SET status = 'sending', subject = $2, body = $3
      WHERE id = $1 AND status IS NOT 'sent' AND ($4 = 1 OR status IS NOT 'sending')`,
    [id, subject, body, force ? 1 : 0],
  );
  if (!claimed.rowsAffected) return;
  try {
    await sendClientEmail({ to: item.toEmail, subject, body, ics: item.attachIcs });
  } catch (e) {
    const message = errorText(e);
    await handle.execute("UPDATE outbox SET status = 'failed', error = $2 WHERE id = $1", [id, message]);
    throw e instanceof Error ? e : new Error(message);
  }
  await handle.execute("UPDATE outbox SET status = 'sent', sent_at = $2, error = '' WHERE id = $1", [id, now()]);
  if (item.projectId) await logActivity(item.projectId, 'email', `Emailed "${subject}".`);
}

export async function skipOutboxItem(id: string): Promise<void> {
  const handle = await db();
  await handle.execute("UPDATE outbox SET status = 'skipped' WHERE id = $1 AND status IS NOT 'sent'", [id]);
}

/** The newest 300, newest first; filtered by status and project when given. */
export function listOutbox(status?: string | null, projectId?: string | null): Promise<OutboxItem[]> {
  return all(
    `SELECT * FROM outbox WHERE ($1 IS NULL OR status = $1) AND ($2 IS NULL OR project_id = $2)
      ORDER BY created_at DESC, rowid DESC LIMIT 300`,
    [status || null, projectId || null],
    rowToOutbox,
  );
}
