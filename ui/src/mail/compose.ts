// E-mail composition: the shared HTML layout, the cleaner for user-written HTML, the HTML-to-text
// converter, and a pitch's text and HTML with signature and the footer the law asks for.

import { emailLinkedHtml, emailLogoSize, emailParagraphs, escapeEmailHtml, THEME_DEFAULTS, themeOf, type Theme } from '../publish';
import type { Settings } from '../store/settings';

export const EMAIL_FONT_STACK = "-apple-system,BlinkMacSystemFont,'Segoe UI','Helvetica Neue',Helvetica,Arial,sans-serif";

export const SAMPLE_PITCH = `Hi Maria,

The dining room at Salt & Ember looks great in person. Online it's a different story: the top photo on your site is a stock shot of a steak, and most of your Google listing is customers' phone photos taken at night.

I put together a short, free photo review: {{snapshot}}

I'd start with one evening shoot of the room and six or eight dishes. Want me to send a few shot ideas?`;

export type EmailLook = 'letter' | 'card';

export interface EmailLayout {
  look?: EmailLook;
  theme?: Theme;
  logoUrl?: string | null;
  logoAlt?: string | null;
  bodyHtml?: string;
  signatureHtml?: string | null;
  footHtml?: string | null;
}

export interface ComposedEmail {
  text: string;
  html: string | null;
}

export type CompositionSettings = Pick<
  Settings,
  'signature' | 'signatureHtml' | 'emailStyle' | 'brandColor' | 'logoUrl' | 'fromName' | 'postalAddress'
> & { theme?: unknown };

// A letter is a plain white page whatever the theme: only type and ink follow it.
const LETTER_TOKENS = new Set(['emailFont', 'emailFontSize', 'emailLineHeight', 'emailInk', 'emailInkDark']);
const LETTER_FIXED = { emailBg: '#ffffff', emailBgDark: '#1c1c1e' };

type EmailTokens = { [K in keyof typeof THEME_DEFAULTS]: (typeof THEME_DEFAULTS)[K] extends number ? number : string };

function tokensFor(look: EmailLook, theme: Theme): EmailTokens {
  const t: Record<string, string | number> = { ...THEME_DEFAULTS };
  for (const [k, v] of Object.entries(theme)) {
    if (v === undefined) continue;
    if (look === 'card' || LETTER_TOKENS.has(k)) t[k] = v;
  }
  if (look === 'letter') Object.assign(t, LETTER_FIXED);
  return t as EmailTokens;
}

export function emailHtml(layout: EmailLayout): string {
  const look: EmailLook = layout.look === 'letter' ? 'letter' : 'card';
  const t = tokensFor(look, layout.theme ?? {});
  const card = look === 'card';
  // Values come from the cleaned theme; escaping keeps a stray quote from leaving its attribute.
  const css = (v: string | number) => escapeEmailHtml(String(v));
  const font = t.emailFont ? `'${String(t.emailFont).replace(/["']/g, '')}',${EMAIL_FONT_STACK}` : EMAIL_FONT_STACK;

  let logo = '';
  const size = layout.logoUrl ? emailLogoSize(layout.logoUrl) : undefined;
  if (layout.logoUrl && size) {
    let { width, height } = size;
    if (card && t.emailLogoHeight) {
      height = Number(t.emailLogoHeight);
      width = Math.round((size.width / size.height) * height);
    }
    logo =
      `<img src="${escapeEmailHtml(layout.logoUrl)}" alt="${escapeEmailHtml(layout.logoAlt ?? '')}" width="${width}" height="${height}"` +
      ` style="display:block;width:${width}px;height:${height}px;max-width:${width}px;border:0;outline:none;text-decoration:none;margin:0 0 24px">`;
  }

  const bg = card ? t.emailBg : '#ffffff';
  const cardStyle = card
    ? `max-width:${css(t.emailWidth)}px;border-collapse:separate;background:${css(t.emailCard)};border:1px solid ${css(t.emailBorder)};border-radius:${css(t.emailRadius)}px`
    : `max-width:${css(t.emailWidth)}px;border-collapse:separate`;
  const pad = card ? `${css(t.emailPadY)}px ${css(t.emailPadX)}px` : '28px 28px';
  const signature = layout.signatureHtml ? `<div class="em-ink" style="margin-top:8px">${layout.signatureHtml}</div>` : '';
  const foot = layout.footHtml
    ? `<div class="em-muted" style="margin-top:28px;font-size:${css(t.emailFineSize)}px;line-height:1.5;color:${css(t.emailMuted)}">${layout.footHtml}</div>`
    : '';

  return [
    '<!doctype html>',
    '<html lang="en">',
    '<head>',
    '<meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width,initial-scale=1">',
    '<meta name="color-scheme" content="light dark">',
    '<meta name="supported-color-schemes" content="light dark">',
    '<style>',
    ':root{color-scheme:light dark;supported-color-schemes:light dark}',
    'body{margin:0;padding:0;-webkit-text-size-adjust:100%;text-size-adjust:100%}',
    'img{-ms-interpolation-mode:bicubic}',
    '@media (prefers-color-scheme:dark){' +
      `.em-bg{background:${css(t.emailBgDark)}!important}` +
      `.em-card{background:${css(t.emailCardDark)}!important;border-color:${css(t.emailBorderDark)}!important}` +
      `.em-ink,.em-ink p,.em-ink td{color:${css(t.emailInkDark)}!important}` +
      `.em-muted{color:${css(t.emailMutedDark)}!important}` +
      `.em-ink a:not(.em-link){color:${css(t.emailLinkDark)}!important}` +
      '}',
    `@media (max-width:620px){.em-outer{padding:${card ? '12px 8px' : '0'}!important}.em-pad{padding:${card ? '26px 22px' : '22px 20px'}!important}}`,
    '</style>',
    '</head>',
    `<body class="em-bg" style="margin:0;padding:0;background:${css(bg)}">`,
    `<table role="presentation" class="em-bg" width="100%" cellpadding="0" cellspacing="0" border="0" style="width:100%;border-collapse:collapse;background:${css(bg)}">`,
    `<tr><td class="em-outer" align="center" style="padding:${card ? '28px 12px' : '0'}">`,
    `<table role="presentation" class="em-card" width="100%" cellpadding="0" cellspacing="0" border="0" style="width:100%;${cardStyle}">`,
    `<tr><td class="em-pad em-ink" style="padding:${pad};font-family:${css(font)};font-size:${css(t.emailFontSize)}px;line-height:${css(t.emailLineHeight)};color:${css(t.emailInk)};text-align:left">`,
    logo + (layout.bodyHtml ?? '') + signature + foot,
    '</td></tr>',
    '</table>',
    '</td></tr>',
    '</table>',
    '</body>',
    '</html>',
  ].join('\n');
}

export function sanitizeHtml(html: string): string {
  return (
    String(html)
      .replace(/<script\b[\s\S]*?<\/script\s*>/gi, '')
      .replace(/<(?:iframe|object|embed|form)\b[^>]*>/gi, '')
      .replace(/\s+on[a-z]+\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>"']+)/gi, '')
      .replace(/\b(href|src)(\s*=\s*)(?:"\s*javascript:[^"]*"|'\s*javascript:[^']*')/gi, (_m, name: string, eq: string) => `${name}${eq}"#"`)
      // An unquoted value ends at white space or the tag's end.
      .replace(/\b(href|src)(\s*=\s*)javascript:[^\s>]*/gi, (_m, name: string, eq: string) => `${name}${eq}"#"`)
  );
}

export function htmlToText(html: string): string {
  return String(html)
    .replace(/<style\b[\s\S]*?<\/style\s*>/gi, '')
    .replace(/<br\s*\/?>/gi, '\n')
    .replace(/<\/(?:p|div|tr|li|h[1-6])\s*>/gi, '\n')
    .replace(/<a\b[^>]*?\bhref\s*=\s*(?:"([^"]*)"|'([^']*)')[^>]*>([\s\S]*?)<\/a\s*>/gi, (_m, dq?: string, sq?: string, inner = '') => {
      const href = dq ?? sq ?? '';
      const label = inner.replace(/<[^>]*>/g, '').trim();
      if (label && !href.includes(label) && !/^mailto:/i.test(href)) return `${label} (${href})`;
      return label || href;
    })
    .replace(/<[^>]*>/g, '')
    .replace(/&nbsp;/g, ' ')
    .replace(/&amp;/g, '&')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/[ \t]+\n/g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

export function pitchFooter(settings: Pick<Settings, 'fromName' | 'postalAddress'>): string {
  return [
    '—',
    `${settings.fromName || 'Your name'} · ${settings.postalAddress || 'Your postal address'}`,
    'Not interested? Reply "unsubscribe" and you won\'t hear from me again.',
  ].join('\n');
}

const htmlLines = (text: string) => escapeEmailHtml(text).replace(/\r?\n/g, '<br>');

export function composePitch(
  body: string,
  snapshotUrl: string,
  settings: CompositionSettings,
  token = '{{snapshot}}',
  { plain = false }: { plain?: boolean } = {},
): ComposedEmail {
  const textBody = token ? String(body).split(token).join(snapshotUrl) : String(body);
  const htmlSignature = settings.signatureHtml?.trim() ? sanitizeHtml(settings.signatureHtml.trim()) : '';
  const signatureText = htmlSignature ? htmlToText(htmlSignature) : (settings.signature ?? '').trim();
  const footer = pitchFooter(settings);
  const text = `${textBody}${signatureText ? `\n\n${signatureText}` : ''}\n\n${footer}`;

  if (plain) return { text, html: null };
  const branded = settings.emailStyle === 'branded';
  if (!branded && !htmlSignature) return { text, html: null };

  const linkColor = branded ? settings.brandColor || '#1a1a1a' : '#1a5fb4';
  const plainSignature = (settings.signature ?? '').trim();
  // The signature's web address is a link here too, as mail programs make it in the plain part.
  const signatureHtml = htmlSignature || (plainSignature ? emailLinkedHtml(plainSignature, linkColor) : '');
  const html = emailHtml({
    look: 'letter',
    bodyHtml: emailParagraphs(textBody, linkColor),
    logoUrl: branded ? settings.logoUrl : null,
    logoAlt: settings.fromName,
    theme: themeOf(settings),
    signatureHtml,
    footHtml: htmlLines(footer),
  });
  return { text, html };
}
