// Client e-mail: editable templates, the automations that fire them on events and timers, and the outbox
// every client e-mail passes through, so each goes out at most once and the "Ask first" ones wait.

import { listSessionTypes, getBooking } from '../schedule/index';
import { galleriesOf, type Gallery } from './projectFiles';
import { numberColumn, textColumn as text } from '../store/columns';
import { db, now, uid, type Db, type SqlValue } from '../store';
import { studioRoot } from '../publish';
import { loadSettings } from '../store/settings';
import { formatCents, getInstallment, getInvoice, listAllInstallments, projectMoney, proposalsFor } from './business';
import { sendClientEmail } from './clientSend';
import { BEFORE_DELIVERY, CLOSED_STATUSES, getClient, getProject, logActivity } from './records';
import { all, insert, one, type Row } from './rows';
import { clockText, longDate, longWhen, momentOf as momentIn, studioZone } from '../kit/when';

export interface Trigger {
  id: string;
  label: string;
  timed: boolean;
  /** The words after the number of days, for timed ones. */
  words: string;
}

export const TRIGGERS: readonly Trigger[] = [
  { id: 'inquiry_received', label: 'Booking request from your website', timed: false, words: '' },
  { id: 'proposal_sent', label: 'Proposal sent', timed: false, words: '' },
  { id: 'contract_signed', label: 'Contract signed', timed: false, words: '' },
  { id: 'payment_received', label: 'Payment received', timed: false, words: '' },
  { id: 'paid_in_full', label: 'Paid in full', timed: false, words: '' },
  { id: 'booking_confirmed', label: 'Session booked', timed: false, words: '' },
  { id: 'booking_moved', label: 'Session moved', timed: false, words: '' },
  { id: 'gallery_published', label: 'Gallery delivered', timed: false, words: '' },
  { id: 'gallery_unlocked', label: 'Photos unlocked (paid in full)', timed: false, words: '' },
  { id: 'before_shoot', label: 'Before the shoot', timed: true, words: 'days before' },
  { id: 'after_shoot', label: 'After the shoot', timed: true, words: 'days after' },
  { id: 'installment_due', label: 'Payment coming due', timed: true, words: 'days before due' },
  { id: 'installment_overdue', label: 'Payment overdue', timed: true, words: 'days after due' },
  { id: 'after_delivery', label: 'After delivery', timed: true, words: 'days after delivery' },
  { id: 'gallery_closing', label: 'Gallery closing soon', timed: true, words: 'days before it closes' },
];

export const triggerOf = (id: string): Trigger | undefined => TRIGGERS.find((t) => t.id === id);

export interface EmailTemplate {
  id: string;
  name: string;
  subject: string;
  body: string;
  updatedAt: string;
}

export interface Automation {
  id: string;
  trigger: string;
  offsetDays: number;
  templateId: string;
  mode: string;
  enabled: boolean;
  sort: number;
}

export interface OutboxItem {
  id: string;
  projectId: string | null;
  clientId: string | null;
  automationId: string | null;
  dedupe: string;
  toEmail: string;
  subject: string;
  body: string;
  attachIcs: string;
  status: string;
  error: string;
  createdAt: string;
  sentAt: string | null;
}

const para = (...lines: string[]) => lines.join('\n\n');

export const BUILTIN_TEMPLATES: readonly Omit<EmailTemplate, 'updatedAt'>[] = [
  {
    id: 'tpl-proposal',
    name: 'Proposal',
    subject: 'Your proposal for {{project}}',
    body: para(
      'Hi {{first_name}},',
      "Here's your proposal for {{project}}. Pick the package that fits, add anything extra, and sign right on the page.",
      '{{proposal_link}}',
      "Once it's signed, the date is yours as soon as the retainer is paid. Any questions, just reply here.",
    ),
  },
  {
    id: 'tpl-signed',
    name: 'Contract signed',
    subject: "You're almost booked for {{project}}",
    body: para(
      'Hi {{first_name}},',
      'Got your signature, thank you. Your project page has a copy of the contract and the retainer invoice:',
      '{{portal_link}}',
      'Once the retainer goes through, the date is officially yours.',
    ),
  },
  {
    id: 'tpl-paid',
    name: 'Payment received',
    subject: 'Payment received for {{project}}',
    body: para(
      'Hi {{first_name}},',
      'Got it: {{amount}} came through. Thank you. Everything for {{project}} is on your project page:',
      '{{portal_link}}',
    ),
  },
  {
    id: 'tpl-booked',
    name: 'Session booked',
    subject: 'Booked: {{booking_time}}',
    body: para(
      'Hi {{first_name}},',
      "You're booked for {{booking_time}}{{booking_location_line}}. A calendar invite is attached.",
      'Plans shift sometimes. If you need a different time, pick one here: {{reschedule_link}}',
      "Or just reply and we'll sort it out.",
    ),
  },
  {
    id: 'tpl-moved',
    name: 'Session moved',
    subject: 'Moved: {{booking_time}}',
    body: para(
      'Hi {{first_name}},',
      "Done. You're now booked for {{booking_time}}{{booking_location_line}}. The updated invite is attached and replaces the old one in your calendar.",
      'If that changes too, pick another time here: {{reschedule_link}}',
    ),
  },
  {
    id: 'tpl-prep',
    name: 'Shoot prep (a week before)',
    subject: 'Getting ready for {{project}}',
    body: para(
      'Hi {{first_name}},',
      "Quick check-in before {{shoot_date}}. If you haven't yet, take a few minutes with the shoot brief this week: the schedule, who matters and the shots you'd hate to miss. I'll plan the day around it.",
      '{{brief_link}}',
      'Everything else lives on your project page: {{portal_link}}',
    ),
  },
  {
    id: 'tpl-tomorrow',
    name: 'See you tomorrow',
    subject: 'See you tomorrow',
    body: para(
      'Hi {{first_name}},',
      'All set for tomorrow{{shoot_time_line}} at {{location}}. Should anything change tonight, text me or reply here.',
    ),
  },
  {
    id: 'tpl-due',
    name: 'Payment reminder',
    subject: 'Reminder: {{amount}} due {{due_date}}',
    body: para(
      'Hi {{first_name}},',
      'A friendly reminder that the {{installment}} of {{amount}} for {{project}} is due {{due_date}}. You can pay it here:',
      '{{invoice_link}}',
    ),
  },
  {
    id: 'tpl-overdue',
    name: 'Payment overdue',
    subject: '{{amount}} for {{project}}',
    body: para(
      'Hi {{first_name}},',
      "The {{installment}} of {{amount}} was due {{due_date}} and I haven't seen it come through yet. Already on its way? Then ignore this one. Otherwise it's here:",
      '{{invoice_link}}',
    ),
  },
  {
    id: 'tpl-invoice',
    name: 'Invoice (sent by hand)',
    subject: 'Invoice for {{project}}',
    body: para(
      'Hi {{first_name}},',
      "Here's the invoice for {{project}}. The {{installment}} of {{amount}} is due {{due_date}}, and you can pay it here:",
      '{{invoice_link}}',
      'Thank you.',
    ),
  },
  {
    id: 'tpl-gallery',
    name: 'Gallery delivered',
    subject: 'Your photos from {{project}} are ready',
    body: para('Hi {{first_name}},', "They're up:", '{{gallery_link}}', '{{gallery_note}}'),
  },
  {
    id: 'tpl-inquiry',
    name: 'Booking request received',
    subject: 'Got your request',
    body: para(
      'Hi {{first_name}},',
      "Thanks for reaching out. I have everything you sent, and I'll write back soon with my availability and a few thoughts on how I'd shoot it.",
      'If anything changes or you think of something you left out, just reply to this email.',
    ),
  },
  {
    id: 'tpl-closing',
    name: 'Gallery closing soon',
    subject: 'Your gallery comes down {{close_date}}',
    body: para(
      'Hi {{first_name}},',
      'Quick heads-up: the online gallery from {{project}} comes down on {{close_date}}. If there are photos you still want, grab them before then:',
      '{{gallery_link}}',
      "Need something after that? Reply to this email and I'll sort it out.",
    ),
  },
  {
    id: 'tpl-unlocked',
    name: 'Photos unlocked',
    subject: 'Your full-size photos from {{project}}',
    body: para(
      'Hi {{first_name}},',
      "Thank you, that's everything paid. The watermarks are off and every photo from {{project}} is ready to download at full size:",
      '{{gallery_link}}',
      "Grab them whenever you like. It's worth keeping a copy somewhere safe.",
    ),
  },
  {
    id: 'tpl-review',
    name: 'Review request',
    subject: 'A small favor',
    body: para(
      'Hi {{first_name}},',
      "I hope the photos from {{project}} are getting some use. If you were happy with them, a short review would mean a lot. A couple of lines about what the day was like, or how the photos ended up getting used, is plenty, and it helps the next person who's on the fence about booking.",
      '{{review_line}}',
      'Thank you either way.',
    ),
  },
];

const builtin = (id: string) => BUILTIN_TEMPLATES.find((t) => t.id === id)!;

/** Older built-in wording, brought up to date where the stored text still equals it exactly. */
const OLDER_WORDING: readonly { id: string; field: 'body' | 'subject'; text: string }[] = [
  {
    id: 'tpl-gallery',
    field: 'body',
    text: para(
      'Hi {{first_name}},',
      "They're up:",
      '{{gallery_link}}',
      "Heart the ones you love so I know which frames made the cut for you, and grab downloads right from the gallery page whenever you're ready.",
    ),
  },
  {
    id: 'tpl-booked',
    field: 'body',
    text: para(
      'Hi {{first_name}},',
      "You're booked for {{booking_time}}{{booking_location_line}}. A calendar invite is attached.",
      "Plans shift sometimes. Just reply here and we'll find another time that works for both of us.",
    ),
  },
  {
    id: 'tpl-prep',
    field: 'body',
    text: para(
      'Hi {{first_name}},',
      "Quick check-in before {{shoot_date}}. If there's a schedule, a shot list or anyone I should know about on the day, send it over this week and I'll plan around it.",
      'Everything else lives on your project page: {{portal_link}}',
    ),
  },
  { id: 'tpl-prep', field: 'subject', text: '{{project}} is next week' },
  {
    id: 'tpl-review',
    field: 'body',
    text: builtin('tpl-review')
      .body.split('\n\n')
      .filter((p) => p !== '{{review_line}}')
      .join('\n\n'),
  },
  {
    id: 'tpl-proposal',
    field: 'body',
    text: para(
      'Hi {{first_name}},',
      'Thanks again for reaching out. Your proposal for {{project}} is ready: pick the package that fits, add anything extra, and sign right on the page.',
      '{{proposal_link}}',
      "Once it's signed, the date is yours as soon as the retainer is paid. Any questions, just reply here.",
    ),
  },
];

export interface DefaultAutomation {
  trigger: string;
  offsetDays: number;
  templateId: string;
  mode: 'auto' | 'ask';
  sort: number;
}

export const DEFAULT_AUTOMATIONS: readonly DefaultAutomation[] = [
  { trigger: 'inquiry_received', offsetDays: 0, templateId: 'tpl-inquiry', mode: 'auto', sort: -1 },
  { trigger: 'proposal_sent', offsetDays: 0, templateId: 'tpl-proposal', mode: 'auto', sort: 0 },
  { trigger: 'contract_signed', offsetDays: 0, templateId: 'tpl-signed', mode: 'auto', sort: 1 },
  { trigger: 'payment_received', offsetDays: 0, templateId: 'tpl-paid', mode: 'auto', sort: 2 },
  { trigger: 'booking_confirmed', offsetDays: 0, templateId: 'tpl-booked', mode: 'auto', sort: 3 },
  { trigger: 'booking_moved', offsetDays: 0, templateId: 'tpl-moved', mode: 'auto', sort: 3.5 },
  { trigger: 'before_shoot', offsetDays: 7, templateId: 'tpl-prep', mode: 'auto', sort: 4 },
  { trigger: 'before_shoot', offsetDays: 1, templateId: 'tpl-tomorrow', mode: 'ask', sort: 5 },
  { trigger: 'installment_due', offsetDays: 3, templateId: 'tpl-due', mode: 'auto', sort: 6 },
  { trigger: 'installment_overdue', offsetDays: 2, templateId: 'tpl-overdue', mode: 'ask', sort: 7 },
  { trigger: 'gallery_published', offsetDays: 0, templateId: 'tpl-gallery', mode: 'auto', sort: 8 },
  { trigger: 'gallery_unlocked', offsetDays: 0, templateId: 'tpl-unlocked', mode: 'auto', sort: 8.5 },
  { trigger: 'after_delivery', offsetDays: 14, templateId: 'tpl-review', mode: 'ask', sort: 9 },
  { trigger: 'gallery_closing', offsetDays: 7, templateId: 'tpl-closing', mode: 'auto', sort: 9.5 },
];

export const LATER_TRIGGERS: readonly string[] = ['gallery_unlocked', 'inquiry_received', 'gallery_closing', 'booking_moved'];

/**
 * A default's id is the same on every computer, so two computers that seed before their first sync hold
 * the same rows and the sync merges them instead of doubling every client e-mail.
 */
export const defaultAutomationId = (d: Pick<DefaultAutomation, 'trigger' | 'offsetDays'>) => `auto-${d.trigger}-${d.offsetDays}`;

export function rowToTemplate(r: Row): EmailTemplate {
  return { id: text(r.id), name: text(r.name), subject: text(r.subject), body: text(r.body), updatedAt: text(r.updated_at) };
}

export function rowToAutomation(r: Row): Automation {
  return {
    id: text(r.id),
    trigger: text(r.trigger),
    offsetDays: numberColumn(r.offset_days) ?? 0,
    templateId: text(r.template_id),
    mode: text(r.mode, 'auto'),
    enabled: Number(r.enabled) === 1,
    sort: numberColumn(r.sort) ?? 0,
  };
}

const orNull = (v: unknown) => (v === null || v === undefined ? null : String(v));

export function rowToOutbox(r: Row): OutboxItem {
  return {
    id: text(r.id),
    projectId: orNull(r.project_id),
    clientId: orNull(r.client_id),
    automationId: orNull(r.automation_id),
    dedupe: text(r.dedupe),
    toEmail: text(r.to_email),
    subject: text(r.subject),
    body: text(r.body),
    attachIcs: text(r.attach_ics),
    status: text(r.status, 'pending'),
    error: text(r.error),
    createdAt: text(r.created_at),
    sentAt: orNull(r.sent_at),
  };
}

const ADDED_KEY = 'automationsAdded';

function automationValues(d: DefaultAutomation): SqlValue[] {
  return [defaultAutomationId(d), d.trigger, d.offsetDays, d.templateId, d.mode, 1, d.sort];
}

async function insertDefaults(defaults: readonly DefaultAutomation[]): Promise<void> {
  if (!defaults.length) return;
  const values = defaults.flatMap(automationValues);
  const rows = defaults.map((_, i) => `(${Array.from({ length: 7 }, (_, j) => `$${i * 7 + j + 1}`).join(', ')})`);
  const handle = await db();
  await handle.execute(
    `INSERT OR IGNORE INTO automations (id, "trigger", offset_days, template_id, mode, enabled, sort) VALUES ${rows.join(', ')}`,
    values,
  );
}

/** Built-in templates and default automations, each added once; what the user changed is never overwritten. */
export async function seedClientEmails(): Promise<void> {
  const handle = await db();
  const at = now();
  const t = BUILTIN_TEMPLATES;
  await handle.execute(
    `INSERT OR IGNORE INTO email_templates (id, name, subject, body, updated_at) VALUES ${t
      .map((_, i) => `($${i * 4 + 1}, $${i * 4 + 2}, $${i * 4 + 3}, $${i * 4 + 4}, $${t.length * 4 + 1})`)
      .join(', ')}`,
    [...t.flatMap((x) => [x.id, x.name, x.subject, x.body]), at],
  );
  for (const old of OLDER_WORDING) {
    const current = builtin(old.id)[old.field];
    await handle.execute(`UPDATE email_templates SET ${old.field} = $1, updated_at = $2 WHERE id = $3 AND ${old.field} = $4`, [
      current,
      at,
      old.id,
      old.text,
    ]);
  }
  const count = await handle.select<{ n: number }>('SELECT COUNT(*) AS n FROM automations');
  if (Number(count[0]?.n ?? 0) === 0) await insertDefaults(DEFAULT_AUTOMATIONS);

  const stored = await handle.select<{ value: string }>('SELECT value FROM settings WHERE key = $1', [ADDED_KEY]);
  let added: string[] = [];
  try {
    const parsed = JSON.parse(String(stored[0]?.value ?? '[]'));
    if (Array.isArray(parsed)) added = parsed.map(String);
  } catch {
    added = [];
  }
  const offered = DEFAULT_AUTOMATIONS.filter((d) => LATER_TRIGGERS.includes(d.trigger) && !added.includes(d.trigger));
  if (!offered.length) return;
  const present = await handle.select<{ t: string }>('SELECT DISTINCT "trigger" AS t FROM automations');
  const has = new Set(present.map((r) => String(r.t)));
  await insertDefaults(offered.filter((d) => !has.has(d.trigger)));
  for (const d of offered) if (!added.includes(d.trigger)) added.push(d.trigger);
  await handle.execute(
    'INSERT INTO settings (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value',
    [ADDED_KEY, JSON.stringify(added)],
  );
}

export async function listTemplates(): Promise<EmailTemplate[]> {
  await seedClientEmails();
  return all('SELECT * FROM email_templates ORDER BY name COLLATE NOCASE ASC, id ASC', [], rowToTemplate);
}

export async function saveTemplate(t: { id?: string | null; name: string; subject: string; body: string }): Promise<string> {
  const handle = await db();
  if (t.id) {
    const done = await handle.execute('UPDATE email_templates SET name = $1, subject = $2, body = $3, updated_at = $4 WHERE id = $5', [
      t.name,
      t.subject,
      t.body,
      now(),
      t.id,
    ]);
    if (done.rowsAffected > 0) return t.id;
  }
  const id = uid();
  await insert('email_templates', { id, name: t.name, subject: t.subject, body: t.body, updated_at: now() });
  return id;
}

export async function listAutomations(): Promise<Automation[]> {
  await seedClientEmails();
  return all('SELECT * FROM automations ORDER BY sort ASC, rowid ASC', [], rowToAutomation);
}

export interface AutomationFields {
  id?: string | null;
  trigger: string;
  offsetDays: number;
  templateId: string;
  mode?: string;
  enabled?: boolean;
}

export async function saveAutomation(a: AutomationFields): Promise<string> {
  const handle = await db();
  const offset = Math.max(0, Math.round(Number(a.offsetDays) || 0));
  if (a.id) {
    await handle.execute(
      'UPDATE automations SET "trigger" = $1, offset_days = $2, template_id = $3, mode = $4, enabled = $5 WHERE id = $6',
      [a.trigger, offset, a.templateId, a.mode || 'auto', a.enabled === false ? 0 : 1, a.id],
    );
    return a.id;
  }
  const id = uid();
  await insert('automations', {
    id,
    trigger: a.trigger,
    offset_days: offset,
    template_id: a.templateId,
    mode: a.mode || 'ask',
    enabled: 1,
    sort: 99,
  });
  return id;
}

export async function deleteAutomation(id: string): Promise<void> {
  const handle = await db();
  await handle.execute('DELETE FROM automations WHERE id = $1', [id]);
}

// ---- the fill-ins ----

export interface EmailContext {
  projectId: string;
  installmentId?: string;
  bookingId?: string;
  galleryId?: string;
  amountCents?: number;
}

/**
 * Text someone typed into a form, made so no address in it can become a link: not in our e-mail HTML and
 * not in the reader's mail program. An invisible space after each ".", "@" and ":" inside a word keeps the
 * text as it reads.
 */
export function unlinkable(text: string): string {
  return String(text ?? '').replace(/([.@:])(?=[^\s\u200b])/g, '$1\u200b');
}

/** Every word between double braces becomes its value, or nothing. */
export function fillPlaceholders(textIn: string, values: Readonly<Record<string, string>>): string {
  return String(textIn ?? '').replace(/\{\{(\w+)\}\}/g, (_, word: string) =>
    Object.prototype.hasOwnProperty.call(values, word) ? String(values[word] ?? '') : '',
  );
}

const withSlash = (url: string) => (url.endsWith('/') ? url : url + '/');
const VIDEO_WAYS = ['Zoom', 'Google Meet', 'FaceTime'];

/** How a booking's location reads after its time ("on Zoom (…)", "by phone", "at the studio"). */
export function bookingLocationLine(location: string): string {
  const loc = String(location ?? '').trim();
  for (const way of VIDEO_WAYS) {
    const prefix = `${way}: `;
    if (loc.startsWith(prefix) && /^https?:\/\//i.test(loc.slice(prefix.length).trim()))
      return ` on ${way} (${loc.slice(prefix.length).trim()})`;
  }
  if (loc === 'Phone') return ' by phone';
  if (loc.startsWith('Phone: ')) return ` by phone. ${loc.slice('Phone: '.length).trim()}`;
  return loc ? ` at ${loc}` : '';
}

const PROOFS_NOTE = (due: string, portal: string) =>
  `These are watermarked proofs for now, so heart the ones you love. The full-size photos unlock on their own once the balance of ${due} is paid, and I'll email you when they're ready to download. Everything you need to pay is on your project page: ${portal}`;
const OPEN_NOTE =
  "Heart the ones you love so I know which frames made the cut for you, and grab downloads right from the gallery page whenever you're ready.";

/** The fill-ins of one e-mail, its recipient and client; null when the project or client is gone. */
export async function emailContext(
  context: EmailContext,
): Promise<{ values: Record<string, string>; recipient: string; clientId: string } | null> {
  const settings = await loadSettings();
  const project = await getProject(context.projectId);
  if (!project) return null;
  const client = await getClient(project.clientId);
  if (!client) return null;
  const zone = studioZone(settings);
  const name = client.name.trim();
  const portal = project.portalUrl;
  const proposals = await proposalsFor(project.id);
  // Names, titles and places may have come from a public form: they never turn into links.
  const v: Record<string, string> = {
    first_name: unlinkable((name.split(/\s+/)[0] ?? name).trim()),
    client_name: unlinkable(client.name),
    project: unlinkable(project.title),
    shoot_date: project.shootStart ? longDate(project.shootStart, zone) || 'the shoot date' : 'the shoot date',
    shoot_time_line: project.shootStart && project.shootStart.length > 10 ? ` at ${clockText(project.shootStart, zone)}` : '',
    location: project.location ? unlinkable(project.location) : 'the location we agreed',
    portal_link: portal || '(your project page link)',
    brief_link: portal ? withSlash(portal) + 'brief/' : '(your shoot brief link)',
    proposal_link: proposals[0]?.url || portal || '',
    business: settings.businessName || settings.snapshotBrandName || settings.fromName || '',
    your_name: settings.fromName || '',
    amount: typeof context.amountCents === 'number' && Number.isFinite(context.amountCents) ? formatCents(context.amountCents) : '',
    review_line: String(settings.reviewUrl ?? '').trim()
      ? `If you have a minute, here's the link: ${String(settings.reviewUrl).trim()}`
      : "Just reply to this email with a couple of lines, and let me know if it's okay to share them.",
  };

  if (context.installmentId) {
    const inst = await getInstallment(context.installmentId);
    if (inst) {
      const invoice = await getInvoice(inst.invoiceId);
      v.installment = inst.label.toLowerCase();
      if (!v.amount) v.amount = formatCents(inst.amountCents);
      v.due_date = longDate(inst.dueDate, zone);
      v.invoice_link = invoice?.url || portal || '';
    }
  }

  if (context.bookingId) {
    const booking = await getBooking(context.bookingId);
    if (booking) {
      v.booking_time = longWhen(booking.start, zone);
      const types = await listSessionTypes(true);
      const type = types.find((t) => t.id === booking.sessionTypeId);
      const root = studioRoot(settings).baseUrl;
      v.reschedule_link =
        type && type.kind !== 'shoot' && booking.token && root
          ? `${root}/book/${type.slug}/?r=${encodeURIComponent(booking.id)}&k=${encodeURIComponent(booking.token)}`
          : portal || '(reply to this email)';
      // A video link is the studio's own; a phone number and a place the visitor may have typed.
      const line = bookingLocationLine(booking.location);
      v.booking_location_line = /^ on (Zoom|Google Meet|FaceTime) \(/.test(line) ? line : unlinkable(line);
    }
  }

  const galleries = await galleriesOf(project.id);
  const gallery: Gallery | undefined = context.galleryId
    ? galleries.find((g) => g.id === context.galleryId)
    : galleries.find((g) => g.status === 'published');
  if (gallery) {
    v.gallery_link = gallery.url;
    v.close_date = gallery.expiresAt ? longDate(gallery.expiresAt, zone) : '';
    const due = (await projectMoney(project.id)).due;
    const proofs = gallery.lock === 'locked' || ((gallery.lock || 'auto') === 'auto' && due > 0);
    v.gallery_note = proofs ? PROOFS_NOTE(formatCents(due), portal) : OPEN_NOTE;
  }

  return { values: v, recipient: client.email.trim(), clientId: client.id };
}

// ---- queueing and sending ----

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
async function queueOne(q: QueueRequest, templates: EmailTemplate[] | null): Promise<Queued> {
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
    const message = e instanceof Error ? e.message : String(e);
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

// ---- the timers ----

const DAY = 86_400_000;
const SHOOT_STAGES = BEFORE_DELIVERY;

interface Due {
  automation: Automation;
  context: EmailContext;
  dedupe: string;
}

/** Queues the e-mails whose timed window holds now; the number queued. */
export async function runTimedAutomations(): Promise<number> {
  const automations = (await listAutomations()).filter((a) => a.enabled && triggerOf(a.trigger)?.timed);
  if (!automations.length) return 0;
  const settings = await loadSettings();
  const zone = studioZone(settings);
  const at = Date.now();
  const handle = await db();
  const projects = (
    await handle.select<Row>(
      `SELECT id, status, shoot_start FROM projects WHERE status NOT IN (${CLOSED_STATUSES.map((_, i) => `$${i + 1}`).join(', ')})`,
      [...CLOSED_STATUSES],
    )
  ).map((r) => ({ id: text(r.id), status: text(r.status), shootStart: text(r.shoot_start) }));
  const installments = await listAllInstallments();
  const galleries = (
    await handle.select<Row>(
      "SELECT id, project_id, published_at, expires_at FROM galleries WHERE status = 'published' AND COALESCE(published_at, '') <> ''",
    )
  ).map((r) => ({ id: text(r.id), projectId: text(r.project_id), publishedAt: text(r.published_at), expiresAt: text(r.expires_at) }));

  const open = (from: number, to: number) => at >= from && at < to;
  // Many rows share a date; the zone arithmetic runs once per distinct value.
  const moments = new Map<string, number>();
  const momentOf = (value: string, z: string) => {
    let m = moments.get(value);
    if (m === undefined) moments.set(value, (m = momentIn(value, z)));
    return m;
  };
  const before = automations.filter((a) => a.trigger === 'before_shoot');
  const due: Due[] = [];
  for (const a of automations) {
    const offset = a.offsetDays * DAY;
    if (a.trigger === 'before_shoot' || a.trigger === 'after_shoot') {
      for (const p of projects) {
        if (!p.shootStart || !SHOOT_STAGES.includes(p.status)) continue;
        const shoot = momentOf(p.shootStart, zone);
        if (!Number.isFinite(shoot)) continue;
        if (a.trigger === 'before_shoot') {
          if (!open(shoot - offset, shoot)) continue;
          // The nearer reminder replaces the farther one once its own window opens.
          const nearer = before.some((b) => b.id !== a.id && b.offsetDays < a.offsetDays && open(shoot - b.offsetDays * DAY, shoot));
          if (nearer) continue;
        } else if (!open(shoot + offset, shoot + offset + 3 * DAY)) continue;
        due.push({ automation: a, context: { projectId: p.id }, dedupe: `${a.id}:${p.id}:${p.shootStart.slice(0, 10)}` });
      }
    } else if (a.trigger === 'installment_due' || a.trigger === 'installment_overdue') {
      for (const i of installments) {
        if (i.status !== 'due' || !i.dueDate || !i.amountCents || !i.projectId) continue;
        const moment = momentOf(i.dueDate, zone);
        if (!Number.isFinite(moment)) continue;
        if (a.trigger === 'installment_due') {
          if (!open(moment - offset, moment + DAY)) continue;
          const created = Date.parse(i.invoiceCreatedAt);
          if (Number.isFinite(created) && created > moment - (offset + DAY)) continue;
        } else if (!open(moment + offset, moment + offset + 30 * DAY)) continue;
        due.push({
          automation: a,
          context: { projectId: i.projectId, installmentId: i.id },
          dedupe: `${a.id}:${i.id}:${i.dueDate}`,
        });
      }
    } else if (a.trigger === 'gallery_closing') {
      for (const g of galleries) {
        if (!g.expiresAt) continue;
        const end = momentOf(g.expiresAt, zone);
        if (!Number.isFinite(end) || !open(end - offset, end)) continue;
        due.push({
          automation: a,
          context: { projectId: g.projectId, galleryId: g.id },
          dedupe: `${a.id}:${g.id}:${g.expiresAt.slice(0, 10)}`,
        });
      }
    } else if (a.trigger === 'after_delivery') {
      for (const g of galleries) {
        const published = Date.parse(g.publishedAt);
        if (!Number.isFinite(published) || !open(published + offset, published + offset + 14 * DAY)) continue;
        due.push({ automation: a, context: { projectId: g.projectId, galleryId: g.id }, dedupe: `${a.id}:${g.id}` });
      }
    }
  }
  // What earlier rounds queued is read once, so a window that stays open costs no query per round.
  const ids = automations.map((a) => a.id);
  const known = new Set(
    (
      await handle.select<{ dedupe: string }>(
        `SELECT dedupe FROM outbox WHERE automation_id IN (${ids.map((_, i) => `$${i + 1}`).join(', ')})`,
        ids,
      )
    ).map((r) => String(r.dedupe)),
  );
  const fresh = due.filter((d) => !known.has(d.dedupe));
  if (!fresh.length) return 0;
  const templates = await all('SELECT * FROM email_templates', [], rowToTemplate);
  let queued = 0;
  for (const d of fresh) {
    try {
      if (
        (await queueOne(
          {
            context: d.context,
            templateId: d.automation.templateId,
            mode: d.automation.mode,
            dedupe: d.dedupe,
            automationId: d.automation.id,
          },
          templates,
        )) !== 'none'
      )
        queued += 1;
    } catch (e) {
      console.warn(`timed client e-mail ${d.automation.id}:`, e);
    }
  }
  return queued;
}
