// The theme matched to the user's own website, and republishing every live page after the theme changed.

import { callClaude, extractJson } from '../ai';
import { publishInvoice, publishPortal, republishProposal } from '../clients';
import { liveClientPages, type LivePageKind } from '../clients/livePages';
import { rewriteGalleryPage } from '../galleries';
import { publishSlots } from '../schedule';
import { getLead, liveSnapshotLeads } from '../leads/store';
import { httpFetch } from '../shell/http';
import { withTimeout } from '../store/async';
import { loadSettings, type Settings } from '../store/settings';
import { hostingReady } from '../publish/hosting';
import { publishSnapshot } from '../publish/snapshots';
import { studioReady } from '../publish/studio';
import { THEME_DEFAULTS, themeOf, type Theme } from '../publish/theme';
import { errorText } from '../shell/redact';

export const NOT_AN_ADDRESS = "That doesn't look like a web address.";
export const NO_STYLES = "Couldn't read any styles from that site.";
export const CSS_LIMIT = 45_000;
const FETCH_MS = 25_000;
const FREE_TOKENS = ['btnCss', 'ctaCss', 'pageCss'] as const;

export interface SiteTheme {
  theme: Theme;
  accent: string;
  fontFamily: string;
  fontCss: string;
  logoUrl: string;
  notes: string;
  costUsd: number;
}

export interface StyleSheet {
  css: string;
  own: boolean;
}

/** The text of a page, bounded in time; any status but success is a failure naming it. */
export async function fetchSiteText(url: string): Promise<string> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), FETCH_MS);
  try {
    const res = await withTimeout(httpFetch(url, { connectTimeout: 15_000, signal: controller.signal }), FETCH_MS, url);
    if (!res.ok) throw new Error(`${url} answered ${res.status}.`);
    return await withTimeout(res.text(), FETCH_MS, url);
  } finally {
    clearTimeout(timer);
  }
}

/** The origin of the user's own site as far as the settings know it, for prefilling the address. */
export function siteOrigin(s: Settings): string {
  for (const key of ['studioBaseUrl', 'snapshotBaseUrl'] as const) {
    try {
      return new URL(String(s[key] ?? '').trim()).origin;
    } catch {
      // next
    }
  }
  return '';
}

const VAR_NAME = /--(?:e-global|color|font|brand|primary|accent)[\w-]*\s*:/i;
const BASE_NAMES = ['body', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'a', 'p', 'button', 'input', 'textarea', 'select', '.btn', '.button', '.elementor-button', '.wp-element-button'];
const escapeRe = (t: string) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const BASE_RE = new RegExp(`(?:^|[\\s,>])(?:${BASE_NAMES.map(escapeRe).join('|')})(?![\\w-])`, 'i');
const MAX_BUTTON_RULES = 40;

/** Cuts style sheets down to the rules that decide a site's look: variables, base elements, own rules, buttons. */
export function siteStyles(sheets: readonly StyleSheet[]): string {
  const vars: string[] = [];
  const base: string[] = [];
  const own: string[] = [];
  const buttons: string[] = [];
  const fonts = new Set<string>();
  const rule = /([^{}]*)\{([^{}]*)\}/g;
  for (const sheet of sheets) {
    const css = sheet.css.replace(/\/\*[\s\S]*?\*\//g, '').replace(/--wp--preset--[\w-]+\s*:[^;{}]*;?/g, '');
    for (const m of css.matchAll(rule)) {
      let selector = m[1].trim();
      const body = m[2].trim();
      // A rule just inside a media block carries the "@media …{" line before its own selector.
      if (/^@media/i.test(selector)) selector = '';
      const lastLine = selector.split(/[\n;]/).pop()?.trim() ?? '';
      selector = lastLine;
      if (!selector || !body) continue;
      const text = `${selector}{${body}}`;
      if (/^@font-face$/i.test(selector)) {
        const family = /font-family\s*:\s*([^;]+)/i.exec(body)?.[1].trim().replace(/^["']|["']$/g, '');
        if (family) fonts.add(family);
        continue;
      }
      const element = selector.includes('elementor-element-');
      if (!element && (selector.includes('elementor-kit-') || selector === ':root' || selector === 'html' || VAR_NAME.test(body)))
        vars.push(text);
      else if (!element && !selector.includes('wpc-') && !selector.includes('is-layout') && BASE_RE.test(selector)) base.push(text);
      else if (sheet.own) own.push(text);
      else if (/elementor-button|btn|button/i.test(selector) && buttons.length < MAX_BUTTON_RULES) buttons.push(text);
    }
  }
  const lines = [...new Set([...vars, ...base, ...own, ...buttons])];
  if (fonts.size) lines.unshift(`/* fonts the site loads: ${[...fonts].join(', ')} */`);
  return lines.join('\n').slice(0, CSS_LIMIT);
}

const FONT_LINK = /fonts\.googleapis\.com|fonts\.gstatic\.com|use\.typekit\.net|p\.typekit\.net|fonts\.bunny\.net|\/google-fonts\//i;
const SKIPPED = ['icon', 'fontawesome', 'dashicons', 'admin-bar', 'block-library', 'wp-emoji', 'reset.css'];
const MAX_SHEETS = 10;

function themeFolder(url: string): string | null {
  return /\/themes\/([^/]+)\//i.exec(new URL(url).pathname)?.[1] ?? null;
}

function sheetRank(url: string): number {
  const path = new URL(url).pathname;
  const theme = themeFolder(url);
  if (/\/uploads\/elementor\/css\/(?:post-|custom-)[^/]*$/i.test(path)) return 2;
  if (theme && theme !== 'hello-elementor') return 2;
  if (theme) return 1;
  if (!/\/wp-(?:content|includes)\//i.test(path)) return 1;
  return 0;
}

const attr = (tag: string, name: string) =>
  new RegExp(`\\s${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)'|([^\\s>]+))`, 'i').exec(tag)?.slice(1).find((x) => x !== undefined) ?? '';

function resolve(href: string, base: string): string {
  try {
    return new URL(href.replace(/&amp;/g, '&'), base).href;
  } catch {
    return '';
  }
}

function logoOf(html: string): string {
  const images = html.match(/<img\b[^>]*>/gi) ?? [];
  const marked = images.find((t) => /logo/i.test(`${attr(t, 'class')} ${attr(t, 'id')} ${attr(t, 'alt')}`));
  const tag = marked ?? images.find((t) => /logo/i.test(attr(t, 'src')));
  return tag ? attr(tag, 'src') : '';
}

export function themeSystemText(): string {
  const keys = Object.keys(THEME_DEFAULTS).filter((k) => !(FREE_TOKENS as readonly string[]).includes(k));
  return [
    "You are a web designer matching a photographer's client pages (proposals, invoices, booking pages, galleries, a photo review page) and emails to the style of their website.",
    "Read the site's CSS and return a theme. Only include values the CSS actually supports; leave a key out when you're unsure. Never invent a font that isn't in the CSS or the font links.",
    'Colors as hex (#rrggbb). Sizes as plain numbers in px. lineHeight is unitless (like 1.6). titleSize is the largest page heading in px on desktop.',
    'labelCase is "uppercase" or "none". btnBg and ctaBg may be a hex color or a CSS gradient copied from the site. btnBorder/ctaBorder are a CSS border value or "0".',
    "Dark-mode colors (keys ending in Dark): only if the site has a dark scheme; otherwise leave them out so the built-in dark look stays.",
    "The main button (btn*) is for proposals, invoices, booking and gallery pages; the Snapshot button (cta*) is one big call to action, usually the site's most prominent button.",
    'Keys you may use:',
    `  ${keys.join(', ')}.`,
    'Also return "accent" (the brand\'s link and highlight color), "fontFamily" (the body font\'s family name exactly as in the CSS, or ""), "fontCss" (one of the font stylesheet URLs given that loads that font, or ""), and "notes" (one or two plain sentences on what you matched).',
    'Return ONLY JSON: {"theme":{...},"accent":"","fontFamily":"","fontCss":"","notes":""}',
  ].join('\n');
}

/** Reads the site and asks the AI for matching theme values; nothing is saved. */
export async function designThemeFromSite(address: string): Promise<SiteTheme> {
  const typed = address.trim();
  const withScheme = typed.startsWith('http') ? typed : `https://${typed}`;
  let page: string;
  try {
    page = new URL(withScheme).href;
  } catch {
    throw new Error(NOT_AN_ADDRESS);
  }
  const html = await fetchSiteText(page);
  const inline = [...html.matchAll(/<style\b[^>]*>([\s\S]*?)<\/style>/gi)].map((m) => m[1]);
  const links = (html.match(/<link\b[^>]*>/gi) ?? [])
    .filter((t) => /(^|\s)stylesheet(\s|$)/i.test(attr(t, 'rel')))
    .map((t) => resolve(attr(t, 'href'), page))
    .filter(Boolean);
  const fontLinks = [...new Set(links.filter((u) => FONT_LINK.test(u)))];
  const ranked = [...new Set(links.filter((u) => !FONT_LINK.test(u)))]
    .map((url) => ({ url, rank: sheetRank(url) }))
    .filter((x) => x.rank > 0 && !SKIPPED.some((w) => x.url.toLowerCase().includes(w)))
    .sort((a, b) => b.rank - a.rank)
    .slice(0, MAX_SHEETS);
  const fetched = await Promise.all(ranked.map((x) => fetchSiteText(x.url).catch(() => '')));
  const css = siteStyles([
    ...inline.map((text) => ({ css: text, own: false })),
    ...fetched.map((text, i) => {
      const theme = themeFolder(ranked[i].url);
      return { css: text, own: !!theme && theme !== 'hello-elementor' };
    }),
  ]);
  if (!css.trim()) throw new Error(NO_STYLES);
  const logo = logoOf(html);

  const content = [
    `SITE: ${page}`,
    fontLinks.length ? `FONT STYLESHEETS:\n${fontLinks.join('\n')}` : 'FONT STYLESHEETS: none',
    `CSS:\n${css}`,
    `CURRENT BUILT-IN VALUES (for reference; only change what the site differs on):\n${JSON.stringify(THEME_DEFAULTS)}`,
  ].join('\n\n');
  const { text, costUsd } = await callClaude({ kind: 'theme-design', system: themeSystemText(), content, maxTokens: 3000 });
  const answer = extractJson<Record<string, unknown>>(text) ?? {};
  const theme = themeOf({ theme: answer.theme }) as Record<string, unknown>;
  for (const k of FREE_TOKENS) delete theme[k];
  const accent = String(answer.accent ?? '').trim();
  const fontCss = String(answer.fontCss ?? '').trim();
  return {
    theme: theme as Theme,
    accent: /^#[0-9a-f]{3,8}$/i.test(accent) ? accent : '',
    fontFamily: String(answer.fontFamily ?? '').replace(/["']/g, '').trim(),
    fontCss: fontLinks.includes(fontCss) ? fontCss : '',
    logoUrl: logo ? resolve(logo, page) : '',
    notes: String(answer.notes ?? '').trim(),
    costUsd,
  };
}

// ---- republishing live pages ----

export type RepublishProgress = (label: string, index: number, total: number) => void;

interface Task {
  label: string;
  run: () => Promise<unknown>;
}

const LIVE_LABELS: Readonly<Record<LivePageKind, string>> = { proposal: 'Proposals', invoice: 'Invoices', gallery: 'Galleries', portal: 'Project pages' };

async function liveTasks(s: Settings): Promise<Task[]> {
  const tasks: Task[] = [];
  if (hostingReady(s)) {
    for (const { id } of await liveSnapshotLeads("IFNULL(status, 'new') <> 'closed'")) {
      // Read whole (with its audit) only when its turn comes; one removed meanwhile is left alone.
      tasks.push({ label: 'Snapshots', run: async () => {
        const lead = await getLead(id);
        if (lead) await publishSnapshot(lead);
      } });
    }
  }
  if (studioReady(s)) {
    // The gallery's page only: its photos are already up.
    const publishers: Record<LivePageKind, (id: string) => Promise<unknown>> = {
      proposal: republishProposal,
      invoice: publishInvoice,
      gallery: rewriteGalleryPage,
      portal: publishPortal,
    };
    for (const { kind, ids } of await liveClientPages())
      for (const id of ids) tasks.push({ label: LIVE_LABELS[kind], run: () => publishers[kind](id) });
    tasks.push({ label: 'Booking pages', run: () => publishSlots() });
  }
  return tasks;
}

/** Publishes every live page again, one at a time; failures are counted, never thrown. */
export async function republishLivePages(progress: RepublishProgress = () => {}): Promise<{ done: number; failed: number }> {
  const tasks = await liveTasks(await loadSettings());
  let done = 0;
  let failed = 0;
  for (const [i, task] of tasks.entries()) {
    progress(task.label, i, tasks.length);
    try {
      await task.run();
      done++;
    } catch (e) {
      failed++;
      console.warn(`Could not update a page (${task.label}):`, errorText(e));
    }
  }
  progress('Done', tasks.length, tasks.length);
  return { done, failed };
}
