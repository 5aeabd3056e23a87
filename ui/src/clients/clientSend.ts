// One client e-mail out through the photographer's own mailbox: laid out as a card, no unsubscribe line,
// a calendar invitation attached when there is one.

import { emailHtml, htmlToText, mailDomain, sanitizeHtml, sendingProblem, smtpConfig } from '../mail';
import { THEME_DEFAULTS, emailLinkedHtml, emailParagraphs, measureEmailLogo, textToBase64, themeOf } from '../publish';
import { smtpSend } from '../shell/commands';
import { uid } from '../store';
import { loadSettings, type Settings } from '../store/settings';

export interface ClientEmail {
  to: string;
  subject: string;
  body: string;
  /** Invitation text, or empty. */
  ics: string;
}

/** "<….studio@example.com>": the sender's domain in lower case, "localhost" when it has none. */
export function studioMessageId(fromEmail: string): string {
  return `<${uid(24)}.studio@${mailDomain(fromEmail) || 'localhost'}>`;
}

function signatures(s: Settings, linkColor: string): { text: string; html: string } {
  const rich = String(s.signatureHtml ?? '').trim();
  if (rich) {
    const clean = sanitizeHtml(rich);
    return { text: htmlToText(clean).trim(), html: clean };
  }
  const plain = String(s.signature ?? '').trim();
  // Its web address is a link in the HTML part too, as mail programs make it in the plain part.
  return { text: plain, html: plain ? emailLinkedHtml(plain, linkColor) : '' };
}

export async function sendClientEmail(mail: ClientEmail): Promise<void> {
  const s = await loadSettings();
  const problem = sendingProblem(s);
  if (problem) throw new Error(problem);
  if (s.logoUrl) await measureEmailLogo(s.logoUrl).catch(() => undefined);
  const theme = themeOf(s);
  const sig = signatures(s, s.brandColor || '#1a5fb4');
  const body = mail.body.trim();
  const text = sig.text ? `${body}\n\n${sig.text}` : body;
  const gap = Number(theme.emailParaGap ?? THEME_DEFAULTS.emailParaGap);
  const html = emailHtml({
    look: 'card',
    theme,
    logoUrl: s.logoUrl || undefined,
    logoAlt: s.businessName || s.fromName,
    bodyHtml: emailParagraphs(body, s.brandColor || '#1a5fb4', gap),
    signatureHtml: sig.html || undefined,
  });
  await smtpSend({
    config: smtpConfig(s),
    email: {
      to: mail.to,
      subject: mail.subject,
      text,
      html,
      replyTo: String(s.replyTo ?? '').trim() || null,
      listUnsubscribe: null,
      messageId: studioMessageId(s.fromEmail),
      attachments: mail.ics
        ? [{ filename: 'invite.ics', contentType: 'text/calendar; method=REQUEST; charset=UTF-8', base64: textToBase64(mail.ics) }]
        : null,
    },
  });
}
