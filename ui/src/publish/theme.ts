// Page theme: the named tokens every page and client e-mail takes its look from, the cleaning of the
// user's stored overrides, the extra CSS rules they produce, and the small e-mail helpers.

import { addressOf, WEB_ADDRESS } from '../kit/text';
import type { Settings } from '../store/settings';

export const RAINBOW =
  'linear-gradient(150deg,rgb(255,242,196),rgb(214,234,202),rgb(186,227,231),rgb(199,222,244),rgb(217,209,232),rgb(250,207,226))';

export const THEME_DEFAULTS = {
  bg: '#fbfbfc', card: '#ffffff', ink: '#16161a', muted: '#5d5d66', line: '#e2e2e8', good: '#1f8a4c',
  bgDark: '#111114', cardDark: '#18181c', inkDark: '#f2f2f4', mutedDark: '#a3a3ad', lineDark: '#2c2c33',
  goodDark: '#4cc27f', accentDark: '', linkDark: '',
  link: 'var(--accent)', linkUnderline: 'underline', error: '#c62a2a', onAccent: '#ffffff', focus: '',
  headingFont: '', headingFontCss: '', fontSize: 16, lineHeight: 1.6, titleSize: 38, titleWeight: 700,
  titleTracking: '-.01em', labelSize: 14, labelTracking: '.06em', labelCase: 'uppercase', smallSize: 14, h3Size: 17,
  headingLineHeight: 1.15, fineSize: 13, tagSize: 12, summarySize: 19,
  pageWidth: 780, galleryWidth: 1180, padTop: 36, padSide: 20, padBottom: 72, cardPadY: 18, cardPadX: 20,
  radius: 12, cardGap: 12, sectionGap: 40, headerGap: 32, paraGap: 12, tableRowPad: 8, footerGap: 56, logoHeight: 34,
  borderWidth: 1, cardShadow: 'none', tagRadius: 99, imageRadius: 10, fieldRadius: 8, fieldBg: 'var(--bg)',
  fieldBorder: 'var(--line)', fieldPadY: 10, fieldPadX: 12,
  galleryGap: 10, galleryCols: 4, lightboxBg: 'rgba(10,10,12,.96)',
  btnBg: RAINBOW, btnColor: '#000000', btnRadius: 8, btnPadY: 12, btnPadX: 24, btnWeight: 600, btnBorder: '0',
  btnSize: 16, btnCase: 'none', btnTracking: 'normal', btnHoverBg: '', btnHoverColor: '', btnCss: '',
  ghostBg: RAINBOW, ghostColor: '#000000', ghostBorder: '0',
  ctaBg: 'var(--accent)', ctaColor: '#ffffff', ctaRadius: 999, ctaPadY: 14, ctaPadX: 26, ctaWeight: 600,
  ctaBorder: '0', ctaSize: 16, ctaCase: 'none', ctaTracking: 'normal', ctaHoverBg: '', ctaHoverColor: '', ctaCss: '',
  pageCss: '',
  emailFont: '', emailFontSize: 16, emailLineHeight: 1.6, emailBg: '#f3f3f5', emailCard: '#ffffff',
  emailBorder: '#e4e4e8', emailInk: '#1b1b1f', emailMuted: '#7a7a82', emailBgDark: '#141416',
  emailCardDark: '#1c1c1e', emailBorderDark: '#2e2e33', emailInkDark: '#ececf0', emailMutedDark: '#9c9ca6',
  emailLinkDark: '#7cb8ff', emailRadius: 12, emailPadY: 36, emailPadX: 40, emailParaGap: 16, emailWidth: 600,
  emailFineSize: 12, emailLogoHeight: 40,
} as const;

export type ThemeToken = keyof typeof THEME_DEFAULTS;
/** Cleaned overrides: only tokens the user changed, each of its built-in value's type. */
export type Theme = Partial<{ [K in ThemeToken]: (typeof THEME_DEFAULTS)[K] extends number ? number : string }>;

export { MINIMAL_ACCENT, MINIMAL_THEME } from '../store/minimalTheme';

const FREE_CSS = new Set<string>(['btnCss', 'ctaCss', 'pageCss']);

// Script inside CSS: old engines ran expression(), and some still follow javascript: and vbscript: addresses.
const CSS_SCRIPT = /expression\s*\(|(?:java|vb)script\s*:|-moz-binding|behavior\s*:/gi;

/**
 * Every closing style tag and every way CSS can run script neutralised, so the text can't end the page's
 * style element or call out.
 */
export function safeCss(css: string): string {
  return css
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .replace(CSS_SCRIPT, (m) => 'x-' + m.replace(/[(:]/g, ''))
    .replace(/<\/style/gi, '<\\/style');
}

/**
 * A value inside one CSS declaration (and inside an e-mail's style attribute): only what a colour, size,
 * font name, gradient or address can hold, so it can't end the declaration, the rule, the attribute or the
 * style element; one that still carries script is dropped whole.
 */
export function cssValueText(value: unknown): string {
  const text = String(value ?? '')
    .replace(/[^\p{L}\p{N} #%.,()'+\-_/!:*=?&~@]/gu, '')
    .trim();
  return text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\s+/g, '').search(CSS_SCRIPT) >= 0 ? '' : text;
}

export function themeOf(settings: Pick<Settings, 'theme'> | { theme?: unknown }): Theme {
  const stored = (settings as { theme?: unknown }).theme;
  const out: Record<string, string | number> = {};
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return out as Theme;
  for (const [name, value] of Object.entries(stored as Record<string, unknown>)) {
    if (!Object.prototype.hasOwnProperty.call(THEME_DEFAULTS, name) || value === null || value === '') continue;
    const builtIn = THEME_DEFAULTS[name as ThemeToken];
    if (typeof builtIn === 'number') {
      if (typeof value === 'number' && Number.isFinite(value)) out[name] = value;
    } else if (typeof value === 'string') {
      const v = FREE_CSS.has(name) ? safeCss(value) : cssValueText(value);
      if (v !== '') out[name] = v;
    }
  }
  return out as Theme;
}

export function titleClamp(size: number): string {
  return `clamp(${Math.max(18, Math.round(size * 0.68))}px,5vw,${size}px)`;
}

export function headingFontLink(theme: Theme): string {
  return theme.headingFontCss ? `<link rel="stylesheet" href="${theme.headingFontCss.replace(/"/g, '&quot;')}">` : '';
}

export interface MainButton {
  bg: string;
  color: string;
  radius: number;
  pad: string;
  weight: number;
  border: string;
}

export function mainButton(theme: Theme): MainButton {
  return {
    bg: theme.btnBg || RAINBOW,
    color: theme.btnColor || '#000',
    radius: theme.btnRadius ?? 8,
    pad: `${theme.btnPadY ?? 12}px ${theme.btnPadX ?? 24}px`,
    weight: theme.btnWeight ?? 600,
    border: theme.btnBorder || '0',
  };
}

export interface TailSelectors {
  button?: string;
  ghost?: string;
  cta?: string;
}

const px = (v: number | undefined) => (v === undefined ? undefined : `${v}px`);
const hover = (selectors: string) =>
  selectors
    .split(',')
    .map((s) => s.trim() + ':hover')
    .join(',');

function rule(selector: string, decls: [string, string | number | undefined][]): string {
  const body = decls.filter(([, v]) => v !== undefined && v !== '').map(([p, v]) => `${p}:${v}`);
  return body.length ? `${selector}{${body.join(';')}}` : '';
}

function customRule(css: string, selector: string): string {
  const text = css.trim();
  if (!text) return '';
  return safeCss(text.includes('{') ? text : `${selector}{${text}}`);
}

/** Extra CSS for the tokens present among the overrides: a line feed and one rule a line, or the empty text. */
export function themeTail(theme: Theme, selectors: TailSelectors = {}): string {
  const t = theme;
  const rules: string[] = [];
  const add = (selector: string, decls: [string, string | number | undefined][]) => rules.push(rule(selector, decls));
  if (t.headingFont !== undefined)
    add('h1,h2,h3', [
      ['font-family', `'${t.headingFont.replace(/'/g, '')}',-apple-system,BlinkMacSystemFont,"Helvetica Neue",Arial,sans-serif`],
    ]);
  add('h1', [['font-weight', t.titleWeight]]);
  add('h1,h2,h3', [['line-height', t.headingLineHeight]]);
  add('h3,.f h3,h2.sub', [['font-size', px(t.h3Size)]]);
  add('p', [['margin', t.paraGap === undefined ? undefined : `0 0 ${t.paraGap}px`]]);
  add('.summary', [['font-size', px(t.summarySize)]]);
  add('header img,header.top img', [['height', px(t.logoHeight)]]);
  add('header,header.top', [['margin-bottom', px(t.headerGap)]]);
  add('footer', [
    ['margin-top', px(t.footerGap)],
    ['font-size', px(t.fineSize)],
  ]);
  add('.saved,.news small,.shots figcaption', [['font-size', px(t.fineSize)]]);
  add('td,th', [['padding', t.tableRowPad === undefined ? undefined : `${t.tableRowPad}px 0`]]);
  add('a', [
    ['color', t.link],
    ['text-decoration', t.linkUnderline === 'none' ? 'none' : undefined],
  ]);
  add('.err', [['color', t.error]]);
  add('.pill', [
    ['font-size', px(t.tagSize)],
    ['border-radius', px(t.tagRadius)],
  ]);
  add('.pill.high', [['color', t.onAccent]]);
  add('.card,.f,.q,.news,.doc,label.opt,.proofnote', [['border-width', px(t.borderWidth)]]);
  add('.card,.f,.q,.win,.news,.doc', [['box-shadow', t.cardShadow]]);
  add('.shots img,#grid figure', [['border-radius', px(t.imageRadius)]]);
  const padded = t.fieldPadY !== undefined || t.fieldPadX !== undefined;
  add('input[type=text],input[type=email],input[type=tel],textarea,select', [
    ['background', t.fieldBg],
    ['border-color', t.fieldBorder],
    ['padding', padded ? `${t.fieldPadY ?? 10}px ${t.fieldPadX ?? 12}px` : undefined],
  ]);
  if (t.focus !== undefined)
    add('input:focus,textarea:focus,select:focus', [
      ['outline', `2px solid ${t.focus}`],
      ['border-color', t.focus],
    ]);
  if (selectors.button) {
    add(selectors.button, [
      ['font-size', px(t.btnSize)],
      ['text-transform', t.btnCase],
      ['letter-spacing', t.btnTracking],
    ]);
    const lit = t.btnHoverBg !== undefined || t.btnHoverColor !== undefined;
    add(hover(selectors.button), [
      ['filter', lit ? 'none' : undefined],
      ['background', t.btnHoverBg],
      ['color', t.btnHoverColor],
    ]);
  }
  if (selectors.ghost)
    add(selectors.ghost, [
      ['background', t.ghostBg],
      ['color', t.ghostColor],
      ['border', t.ghostBorder],
    ]);
  if (selectors.cta) {
    add(selectors.cta, [
      ['font-size', px(t.ctaSize)],
      ['text-transform', t.ctaCase],
      ['letter-spacing', t.ctaTracking],
    ]);
    add(hover(selectors.cta), [
      ['background', t.ctaHoverBg],
      ['color', t.ctaHoverColor],
    ]);
  }
  const dark = [rule(':root', [['--accent', t.accentDark]]), rule('a', [['color', t.linkDark]])].filter(Boolean).join('');
  if (dark) rules.push(`@media (prefers-color-scheme:dark){${dark}}`);
  if (selectors.button && t.btnCss) rules.push(customRule(t.btnCss, selectors.button));
  if (selectors.cta && t.ctaCss) rules.push(customRule(t.ctaCss, selectors.cta));
  if (t.pageCss) rules.push(safeCss(t.pageCss));
  const out = rules.filter(Boolean);
  return out.length ? '\n' + out.join('\n') : '';
}

// ---- e-mail helpers ----

export interface LogoSize {
  width: number;
  height: number;
}

const LOGO_STORE = 'emailLogoSizes';
let logoSizes: Map<string, LogoSize> | null = null;

function rememberedSizes(): Map<string, LogoSize> {
  if (logoSizes) return logoSizes;
  logoSizes = new Map();
  try {
    const stored = JSON.parse(globalThis.localStorage?.getItem(LOGO_STORE) ?? '{}') as Record<string, unknown>;
    for (const [url, v] of Object.entries(stored && typeof stored === 'object' ? stored : {})) {
      const s = v as Partial<LogoSize> | null;
      if (s && Number(s.width) > 0 && Number(s.height) > 0) logoSizes.set(url, { width: Number(s.width), height: Number(s.height) });
    }
  } catch {
    // a damaged map is simply forgotten
  }
  return logoSizes;
}

/** Forgets the sizes held in memory, so the next look-up reads local storage again. */
export function forgetLogoSizes(): void {
  logoSizes = null;
}

export function emailLogoSize(url: string): LogoSize | undefined {
  return rememberedSizes().get(url);
}

/** The e-mail size of a logo from its natural size: 40 high, at most 220 wide. */
export function fitEmailLogo(naturalWidth: number, naturalHeight: number): LogoSize {
  let height = 40;
  let width = Math.round((naturalWidth * height) / naturalHeight);
  if (width > 220) {
    width = 220;
    height = Math.max(1, Math.round((naturalHeight * width) / naturalWidth));
  }
  return { width, height };
}

function loadNaturalSize(url: string, ms: number): Promise<LogoSize | undefined> {
  return new Promise((resolve) => {
    if (typeof Image === 'undefined') return resolve(undefined);
    const img = new Image();
    const timer = setTimeout(() => done(undefined), ms);
    const done = (v: LogoSize | undefined) => {
      clearTimeout(timer);
      img.onload = img.onerror = null;
      resolve(v);
    };
    img.onload = () => done(img.naturalWidth > 0 && img.naturalHeight > 0 ? { width: img.naturalWidth, height: img.naturalHeight } : undefined);
    img.onerror = () => done(undefined);
    img.src = url;
  });
}

export async function measureEmailLogo(url: string): Promise<LogoSize | undefined> {
  const known = emailLogoSize(url);
  if (known) return known;
  const natural = await loadNaturalSize(url, 10_000);
  if (!natural) return undefined;
  const size = fitEmailLogo(natural.width, natural.height);
  const sizes = rememberedSizes();
  sizes.set(url, size);
  try {
    globalThis.localStorage?.setItem(LOGO_STORE, JSON.stringify(Object.fromEntries(sizes)));
  } catch {
    // storage full or off: the size stays in memory
  }
  return size;
}

/** For e-mail HTML: the apostrophe stays as it is. */
export function escapeEmailHtml(text: string): string {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

/** Text as e-mail HTML with each web address a link, as a mail program links it in the plain part. */
export function emailLinkedHtml(text: string, linkColor: string): string {
  const color = escapeEmailHtml(linkColor);
  const p = String(text);
  let linked = '';
  let from = 0;
  for (const m of p.matchAll(WEB_ADDRESS)) {
    const url = addressOf(m[0]);
    const at = m.index!;
    const href = escapeEmailHtml(url);
    linked += `${escapeEmailHtml(p.slice(from, at))}<a class="em-link" href="${href}" style="color:${color};word-break:break-all">${href}</a>`;
    from = at + url.length;
  }
  return (linked + escapeEmailHtml(p.slice(from))).replace(/\r?\n/g, '<br>');
}

export function emailParagraphs(text: string, linkColor: string, gap = 16): string {
  return String(text)
    .trim()
    .split(/\n{2,}/)
    .filter((p) => p !== '')
    .map((p) => `<p style="margin:0 0 ${gap}px">${emailLinkedHtml(p, linkColor)}</p>`)
    .join('');
}

/** A token's value: the user's override, else the page's own fallback, else the built-in value. */
export function themeToken(theme: Theme, name: ThemeToken, own?: string | number): string | number {
  return theme[name] ?? own ?? THEME_DEFAULTS[name];
}

/** A setting's text inside one CSS declaration: nothing that could end it or the style element. */
export const cssSettingText = cssValueText;
