// The frame every client page is built in, and the small text helpers those pages share.

import type { Settings } from '../store/settings';
import { escapeHtml } from '../kit/text';
import { THEME_DEFAULTS, cssValueText, headingFontLink, mainButton, themeOf, themeTail, titleClamp } from './theme';

export { escapeHtml };

/** The text's UTF-8 bytes in standard base64; converted in slices so large pages stay within call limits. */
export function textToBase64(text: string): string {
  return bytesToBase64(new TextEncoder().encode(text));
}

/** Bytes in standard base64, converted in slices of 32768. */
export function bytesToBase64(bytes: Uint8Array): string {
  let bin = '';
  for (let at = 0; at < bytes.length; at += 32768)
    bin += String.fromCharCode(...bytes.subarray(at, at + 32768));
  return btoa(bin);
}

const inline = (text: string) => escapeHtml(text).replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>');

/**
 * The small markdown of contracts and notes: headings, bulleted lists, paragraphs and bold. Headings come at
 * `level`: 2 for text right under the page's title, drawn as the level-3 ones are (`h2.sub`).
 */
export function markdownToHtml(text: string, level: 2 | 3 = 3): string {
  const heading = level === 2 ? ['<h2 class="sub">', '</h2>'] : ['<h3>', '</h3>'];
  const blocks: string[] = [];
  for (const raw of String(text ?? '').replace(/\r/g, '').split(/\n{2,}/)) {
    const lines = raw.split('\n');
    if (/^#{1,3} /.test(lines[0]) && lines.length > 1) blocks.push(lines[0], lines.slice(1).join('\n'));
    else blocks.push(raw);
  }
  const out: string[] = [];
  for (const block of blocks.map((b) => b.trim())) {
    if (!block) continue;
    const lines = block.split('\n');
    if (/^#{1,3}\s/.test(block)) out.push(`${heading[0]}${inline(block.replace(/^#{1,3}\s+/, ''))}${heading[1]}`);
    else if (lines.every((l) => /^[-•]\s/.test(l)))
      out.push(`<ul>${lines.map((l) => `<li>${inline(l.replace(/^[-•]\s+/, ''))}</li>`).join('')}</ul>`);
    else out.push(`<p>${lines.map(inline).join('<br>')}</p>`);
  }
  return out.join('\n');
}

/**
 * Defines tq(address, slug, kind, data): posts one event to the client inbox as plain text (which keeps
 * hosts' bot shields from challenging it) and rejects unless the answer is a success.
 */
export const INBOX_POST_SCRIPT = `function tq(u,s,k,d,hp){var w=document.getElementById("website");return fetch(u,{method:"POST",headers:{"Content-Type":"text/plain;charset=UTF-8"},body:JSON.stringify({s:s,k:k,d:d||{},website:hp!==undefined?hp:w?w.value:""})}).then(function(r){if(!r.ok)throw new Error("HTTP "+r.status);return r;});}
`;

export interface ShellPage {
  title: string;
  body: string;
  extraHead?: string;
  wide?: boolean;
  footerNote?: string;
  script?: string;
}

/** The start of a private page up to its head's links: kept out of search engines, in the user's fonts.
 * The title comes as HTML. */
export function documentHead(settings: Settings, titleHtml: string): string[] {
  return [
    '<!doctype html>',
    '<html lang="en">',
    '<head>',
    '<meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width,initial-scale=1">',
    '<meta name="robots" content="noindex, nofollow">',
    `<title>${titleHtml}</title>`,
    settings.snapshotFontCss ? `<link rel="stylesheet" href="${escapeHtml(settings.snapshotFontCss)}">` : '',
    headingFontLink(themeOf(settings)),
  ].filter(Boolean);
}

// The built-in error red reads too dark on the dark backgrounds; a colour the user chose is kept in both.
export const ERROR_DARK = '#ff7b72';

const FONT_STACK = '-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif';

/** One whole client page: head, themed style, header, the page's body, footer and script. */
export function pageShell(settings: Settings, page: ShellPage): string {
  const s = settings;
  const accent = s.snapshotAccent || s.brandColor || '#d6006f';
  const name = s.businessName || s.snapshotBrandName || s.fromName || '';
  const t = themeOf(s);
  const btn = mainButton(t);
  const tok = <K extends keyof typeof THEME_DEFAULTS>(k: K) => (t[k] ?? THEME_DEFAULTS[k]) as (typeof THEME_DEFAULTS)[K];
  // Token values are already cleaned of anything that could end a rule; settings text is not, so it is
  // kept out of the style except through the same cleaning.
  const family = s.snapshotFontFamily ? `"${cssValueText(s.snapshotFontFamily).replace(/'/g, '')}",` : '';
  const title = escapeHtml(page.title) + (name ? ' · ' + escapeHtml(name) : '');
  const width = page.wide ? tok('galleryWidth') : tok('pageWidth');
  const dark = (k: 'bgDark' | 'cardDark' | 'inkDark' | 'mutedDark' | 'lineDark' | 'goodDark') => tok(k);
  const accentCss = cssValueText(accent);

  const head = [...documentHead(s, title), page.extraHead ?? ''].filter(Boolean);

  const style = `<style>
:root{--ink:${tok('ink')};--muted:${tok('muted')};--line:${tok('line')};--bg:${tok('bg')};--card:${tok('card')};--accent:${accentCss};--good:${tok('good')}}
@media (prefers-color-scheme:dark){:root{--ink:${dark('inkDark')};--muted:${dark('mutedDark')};--line:${dark('lineDark')};--bg:${dark('bgDark')};--card:${dark('cardDark')};--good:${dark('goodDark')}}}
*{box-sizing:border-box}
html{color-scheme:light dark}
body{margin:0;background:var(--bg);color:var(--ink);font:${tok('fontSize')}px/${tok('lineHeight')} ${family}${FONT_STACK}}
main{max-width:${width}px;margin:0 auto;padding:${tok('padTop')}px ${tok('padSide')}px ${tok('padBottom')}px}
a{color:var(--accent)}
h1{font-size:${titleClamp(tok('titleSize'))};line-height:${tok('headingLineHeight')};margin:0 0 12px;letter-spacing:${tok('titleTracking')}}
h2{font-size:20px;margin:28px 0 10px}
h3,h2.sub{font-size:17px;margin:20px 0 8px}
header.top{display:flex;align-items:center;gap:12px;margin-bottom:32px}
header.top img{height:34px;max-width:200px;object-fit:contain}
header.top .name{color:var(--muted)}
.card{background:var(--card);border:1px solid var(--line);border-radius:${tok('radius')}px;padding:${tok('cardPadY')}px ${tok('cardPadX')}px;margin:0 0 ${tok('cardGap')}px}
.row{display:flex;gap:12px;align-items:center;flex-wrap:wrap}
.spacer{flex:1}
.muted{color:var(--muted)}
.small{font-size:14px}
.btn{display:inline-block;background:${btn.bg};color:${btn.color};border-radius:${btn.radius}px;padding:${btn.pad};font-weight:${btn.weight};border:${btn.border};font-size:16px;text-decoration:none;cursor:pointer;font-family:inherit}
.btn:hover{filter:brightness(1.05)}
.btn:disabled,.btn[disabled]{opacity:.5;cursor:default;filter:none}
.btn.ghost{background:${tok('ghostBg')};color:${tok('ghostColor')};border:${tok('ghostBorder')}}
.pill{display:inline-block;font-size:12px;padding:2px 10px;border-radius:99px;border:1px solid var(--line);color:var(--muted)}
.pill.good{color:var(--good);border-color:var(--good)}
.pill.accent{color:var(--accent);border-color:var(--accent)}
table{width:100%;border-collapse:collapse}
td,th{padding:8px 0;border-bottom:1px solid var(--line);text-align:left;vertical-align:top}
td.num,th.num{text-align:right}
input[type=text],input[type=email],input[type=tel],input[type=number],input[type=date],textarea,select{width:100%;font:inherit;color:var(--ink);background:${tok('fieldBg')};border:1px solid ${tok('fieldBorder')};border-radius:${tok('fieldRadius')}px;padding:${tok('fieldPadY')}px ${tok('fieldPadX')}px}
label.opt{display:block;border:1px solid var(--line);border-radius:${tok('radius')}px;padding:12px 14px;margin:0 0 8px;cursor:pointer}
label.opt:has(input:checked){border-color:var(--accent)}
.doc{border:1px solid var(--line);border-radius:${tok('radius')}px;padding:16px 18px;max-height:520px;overflow:auto;background:var(--card)}
.hp{position:absolute;left:-10000px;top:auto;width:1px;height:1px;overflow:hidden}
.err{color:${tok('error')}}
${t.error === undefined ? `@media (prefers-color-scheme:dark){.err{color:${ERROR_DARK}}}\n` : ''}footer{margin-top:56px;color:var(--muted);font-size:13px}
@media print{.noprint{display:none!important}.doc{max-height:none;overflow:visible}body{background:#fff}}${themeTail(t, {
    button: '.btn,.btn.ghost',
    ghost: '.btn.ghost',
  })}
</style>`;

  const logo = s.logoUrl
    ? `<img src="${escapeHtml(s.logoUrl)}" alt="${escapeHtml(name)}">`
    : `<b>${escapeHtml(name)}</b>`;
  const contact = [
    escapeHtml(name),
    s.postalAddress ? escapeHtml(s.postalAddress) : '',
    s.fromEmail ? `<a href="mailto:${escapeHtml(s.fromEmail)}">${escapeHtml(s.fromEmail)}</a>` : '',
  ]
    .filter(Boolean)
    .join(' · ');
  const note = page.footerNote ?? "This page is private to you. Please don't share the link.";
  const body = [
    '</head>',
    '<body>',
    '<main>',
    `<header class="top">${logo}</header>`,
    page.body,
    `<footer>${contact}<br>${note}</footer>`,
    '</main>',
    page.script ? `<script>${page.script}</script>` : '',
    '</body>',
    '</html>',
  ].filter(Boolean);
  return [...head, style, ...body].join('\n');
}
