// The daily digest: what happened since the last one, read straight from the tables, mailed to the
// photographer once a day (or on demand from Settings → Digest and schedules).

import { MACHINE_WORD } from '../kit/platform';
import { escapeHtmlText, formatDollars, plural, shortTimeIn } from '../kit/text';
import { counts, searchesAddedSince } from '../leads';
import { measureEmailLogo, themeOf } from '../publish';
import { smtpSend } from '../shell/commands';
import { db, loadSettings, now, saveSettings, type Settings } from '../store';
import { emailHtml } from './compose';
import { kindLabel } from './inbox';
import { newMessageId, sendingProblem, smtpConfig, type OutgoingEmail } from './sending';

export interface DigestSection {
  title: string;
  lines: string[];
}

export interface Digest {
  subject: string;
  text: string;
  html: string;
  quiet: boolean;
}

const LIST_MAX = 15;
const DAY_MS = 24 * 3600_000;
const FOOTER = () => `Sent by TOLVANDREKSA from your ${MACHINE_WORD}.`;
const NOTHING = 'Nothing new since the last digest.';

type Row = Record<string, unknown>;
const str = (v: unknown) => (v == null ? '' : String(v));
const num = (v: unknown) => Number(v) || 0;

// Replies keep the sender's offset in some stored rows, so they are compared as instants, not as text.
const REPLY_INSTANT = 'COALESCE(julianday(r.received_at), julianday(r.created_at))';

function wantsOf(read: unknown): string {
  if (typeof read !== 'string' || !read) return '';
  try {
    const r = JSON.parse(read);
    return r && typeof r === 'object' && typeof r.wants === 'string' ? r.wants.trim() : '';
  } catch {
    return '';
  }
}

/** The digest of everything since `since` (an ISO time). */
export async function buildDigest(since: string): Promise<Digest> {
  const settings = await loadSettings();
  const h = await db();
  const sinceMs = Date.parse(since);

  // Clients
  const outbox = await h.select<Row>(
    `SELECT o.subject, c.name AS client FROM outbox o LEFT JOIN clients c ON c.id = o.client_id
      WHERE o.status = 'pending' ORDER BY o.created_at, o.rowid LIMIT ${LIST_MAX}`,
  );
  const bookings = await h.select<Row>(
    `SELECT name, title, start FROM bookings WHERE created_at >= $1 AND IFNULL(status, '') <> 'cancelled'
      ORDER BY start LIMIT ${LIST_MAX}`,
    [since],
  );
  const paid = await h.select<Row>(
    `SELECT i.label, i.amount_cents, i.paid_cents, p.title FROM installments i
       LEFT JOIN invoices v ON v.id = i.invoice_id LEFT JOIN projects p ON p.id = v.project_id
      WHERE i.paid_at IS NOT NULL AND i.paid_at >= $1 ORDER BY i.paid_at`,
    [since],
  );
  const projectBriefs = await h.select<Row>(
    `SELECT p.title FROM project_briefs b JOIN projects p ON p.id = b.project_id
      WHERE b.submitted_at >= $1 ORDER BY b.submitted_at`,
    [since],
  );
  const clientLines = [
    ...outbox.map((o) => `Waiting for your okay: "${str(o.subject)}"${str(o.client) ? ` to ${str(o.client)}` : ''}`),
    ...bookings.map((b) => `Booked: ${str(b.name) || str(b.title)}, ${shortTimeIn(str(b.start), settings.timezone)}`),
    ...paid.map((p) => {
      const cents = num(p.paid_cents) || num(p.amount_cents);
      return `Paid: ${formatDollars(cents / 100)} ${str(p.label).toLowerCase()}${str(p.title) ? ` for ${str(p.title)}` : ''}`;
    }),
    ...projectBriefs.map((b) => `Shoot brief filled in for ${str(b.title)}`),
  ];

  // Replies waiting (any age), newest first
  const waiting = await h.select<Row>(
    `SELECT r.kind, r.summary, r.received_at, r.created_at, l.name AS lead FROM replies r LEFT JOIN leads l ON l.id = r.lead_id
      WHERE IFNULL(r.handled, 0) = 0 ORDER BY ${REPLY_INSTANT} DESC, r.rowid DESC LIMIT ${LIST_MAX}`,
  );
  const replyLines = waiting.map((r) => `${str(r.lead) || 'Unknown'}: ${kindLabel(str(r.kind))}. ${str(r.summary)}`);
  const newReplies = waiting.filter((r) => Date.parse(str(r.received_at) || str(r.created_at)) >= sinceMs).length;

  const briefs = await h.select<Row>(
    `SELECT l.name, o.read FROM ostrel_answers o JOIN leads l ON l.id = o.lead_id
      WHERE o.submitted_at >= $1 ORDER BY o.submitted_at DESC, o.rowid DESC`,
    [since],
  );
  const briefLines = briefs.map((b) => {
    const wants = wantsOf(b.read);
    return `${str(b.name)}${wants ? `: ${wants}` : ''}`;
  });

  const views = await h.select<Row>(
    `SELECT l.name, v.opens, v.seconds FROM snapshot_views v JOIN leads l ON l.snapshot_slug = v.slug
      WHERE v.slug <> '' AND v.last_at >= $1 ORDER BY v.last_at DESC LIMIT ${LIST_MAX}`,
    [since],
  );
  const viewLines = views.map((v) => {
    const secs = num(v.seconds);
    return `${str(v.name)}: ${plural(num(v.opens), 'view')}${secs >= 60 ? `, about ${Math.round(secs / 60)} min on the page` : ''}`;
  });

  const searches = await searchesAddedSince(since);
  const searchLines = searches.map((s) => `${s.name}: ${plural(s.added, 'new lead')}`);
  const searchLeads = searches.reduce((n, s) => n + s.added, 0);

  const [handledRow] = await h.select<Row>(
    `SELECT SUM(r.kind = 'unsubscribe') AS unsubscribes, SUM(r.kind = 'bounce') AS bounces FROM replies r
      WHERE ${REPLY_INSTANT} >= julianday($1)`,
    [since],
  );
  const unsubscribes = num(handledRow?.unsubscribes);
  const bounces = num(handledRow?.bounces);
  const handledLines = [
    ...(unsubscribes > 0 ? [`${plural(unsubscribes, 'unsubscribe')} added to do-not-contact`] : []),
    ...(bounces > 0 ? [`${plural(bounces, 'bounced address', 'bounced addresses')} retired`] : []),
  ];

  const c = await counts();
  const [sentRow] = await h.select<Row>('SELECT COUNT(*) AS n FROM sends WHERE sent_at >= $1', [since]);
  const [costRow] = await h.select<Row>('SELECT SUM(cost_usd) AS usd FROM usage WHERE at >= $1', [since]);
  const sent = num(sentRow?.n);
  const cost = num(costRow?.usd);
  const totalLines = [
    ...(c.pending > 0 ? [`${plural(c.pending, 'pitch', 'pitches')} waiting for approval`] : []),
    ...(c.newLeads > 0 ? [`${plural(c.newLeads, 'lead')} not audited yet`] : []),
    ...(sent > 0 ? [`${plural(sent, 'pitch', 'pitches')} sent`] : []),
    ...(cost > 0.005 ? [`${formatDollars(cost)} of Claude usage`] : []),
  ];

  const sections: DigestSection[] = [
    { title: 'Clients', lines: clientLines },
    { title: `Replies waiting for you (${waiting.length})`, lines: replyLines },
    { title: 'Sent their shoot brief', lines: briefLines },
    { title: 'Looked at their Snapshot (worth a call)', lines: viewLines },
    { title: 'New leads from scheduled searches', lines: searchLines },
    { title: 'Handled for you', lines: handledLines },
    { title: 'Since the last digest', lines: totalLines },
  ].filter((s) => s.lines.length > 0);

  const quiet =
    !clientLines.length &&
    !waiting.length &&
    !briefs.length &&
    !views.length &&
    !searchLines.length &&
    !unsubscribes &&
    !bounces &&
    !c.pending;

  const parts = [
    ...(outbox.length ? [`${plural(outbox.length, 'client email')} to okay`] : []),
    ...(paid.length ? [plural(paid.length, 'payment')] : []),
    ...(bookings.length ? [plural(bookings.length, 'booking')] : []),
    ...(newReplies > 0
      ? [plural(newReplies, 'new reply', 'new replies')]
      : waiting.length
        ? [plural(waiting.length, 'reply waiting', 'replies waiting')]
        : []),
    ...(briefs.length ? [plural(briefs.length, 'shoot brief')] : []),
    ...(views.length ? [plural(views.length, 'Snapshot view')] : []),
    ...(searchLeads > 0 ? [plural(searchLeads, 'new lead')] : []),
  ];
  const subject = `TOLVANDREKSA: ${parts.length ? parts.join(', ') : 'a quiet day'}`;

  const footer = FOOTER();
  const text =
    (sections.length ? sections.map((s) => [s.title.toUpperCase(), ...s.lines.map((l) => `- ${l}`)].join('\n')).join('\n\n') : NOTHING) +
    `\n\n${footer}`;

  const body = sections.length
    ? sections
        .map(
          (s) =>
            '<h3 class="em-muted" style="font-size:12px;letter-spacing:.06em;text-transform:uppercase;color:#6a6872;margin:22px 0 8px">' +
            escapeHtmlText(s.title) +
            '</h3><ul style="margin:0;padding-left:18px">' +
            s.lines.map((l) => `<li style="margin:4px 0">${escapeHtmlText(l)}</li>`).join('') +
            '</ul>',
        )
        .join('')
    : `<p style="margin:0">${NOTHING}</p>`;
  if (settings.logoUrl) await measureEmailLogo(settings.logoUrl).catch(() => undefined);
  const html = emailHtml({
    look: 'card',
    bodyHtml: body,
    logoUrl: settings.logoUrl || null,
    logoAlt: 'TOLVANDREKSA',
    theme: themeOf(settings),
    footHtml: escapeHtmlText(footer),
  });
  return { subject, text, html, quiet };
}

const recipientOf = (s: Pick<Settings, 'digestTo' | 'fromEmail'>) => String(s.digestTo ?? '').trim() || s.fromEmail;

export async function sendDigest(settings: Settings, digest: Digest): Promise<void> {
  const email: OutgoingEmail = {
    to: recipientOf(settings),
    subject: digest.subject,
    text: digest.text,
    html: digest.html,
    replyTo: null,
    listUnsubscribe: null,
    messageId: newMessageId(settings.fromEmail),
  };
  await smtpSend({ config: smtpConfig(settings), email });
}

const localDay = (d: Date) => `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;

/** The timed digest: at most one try a day, at or after the set hour; true when one was sent. */
export async function sendDigestIfDue(): Promise<boolean> {
  const settings = await loadSettings();
  if (!settings.digestOn || sendingProblem(settings)) return false;
  const at = new Date();
  if (at.getHours() < Number(settings.digestHour)) return false;
  const last = new Date(String(settings.digestLastAt ?? ''));
  if (Number.isFinite(last.getTime()) && localDay(last) === localDay(at)) return false;
  const since = Number.isFinite(last.getTime()) ? last.toISOString() : new Date(at.getTime() - DAY_MS).toISOString();
  let digest: Digest;
  try {
    digest = await buildDigest(since);
  } finally {
    // Saved before sending: a failure is announced once, not retried every five minutes.
    await saveSettings({ digestLastAt: now() });
  }
  if (digest.quiet && settings.digestSkipQuiet) return false;
  await sendDigest(settings, digest);
  return true;
}

/** A digest of the last 24 hours, sent now whatever the day was like; answers the recipient. */
export async function sendDigestNow(): Promise<string> {
  const settings = await loadSettings();
  const problem = sendingProblem(settings);
  if (problem) throw new Error(problem);
  const digest = await buildDigest(new Date(Date.now() - DAY_MS).toISOString());
  await sendDigest(settings, digest);
  return recipientOf(settings);
}
