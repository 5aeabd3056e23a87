// The built-in client e-mails: the events that fire them, their wording, the wording they replaced, and the
// automations a new studio starts with.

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

export const builtin = (id: string) => BUILTIN_TEMPLATES.find((t) => t.id === id)!;

/** Older built-in wording, brought up to date where the stored text still equals it exactly. */
export const OLDER_WORDING: readonly { id: string; field: 'body' | 'subject'; text: string }[] = [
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
