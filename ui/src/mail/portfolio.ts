// The user's portfolio pages: their photos, titles and camera data, and the "How I shoot" text an AI
// writes after looking at them.

import { callClaude, imageBlock, type ContentBlock } from '../ai';
import { httpFetch } from '../shell/http';
import { runPool, withTimeout } from '../store/async';
import { loadSettings, saveSettings } from '../store/settings';
import { HUMAN_RULES } from './drafting';
import { htmlText } from './html';

/** A page's HTML; throws when it can't be had. */
export async function fetchPage(url: string): Promise<string> {
  const res = await withTimeout(httpFetch(url, { connectTimeout: 15000 }), 30000);
  if (!res.ok) throw new Error(`The page answered ${res.status}.`);
  return res.text();
}

const URL_ATTRS = [
  'src', 'data-src', 'data-lazy-src', 'data-original', 'data-full', 'data-full-url', 'data-large-file',
  'data-orig-file', 'data-thumbnail', 'data-image', 'data-bg', 'data-href', 'href', 'content',
];
const SET_ATTRS = ['srcset', 'data-srcset', 'data-lazy-srcset'];
const attrRe = (names: string[]) =>
  new RegExp(`\\s(?:${names.join('|')})\\s*=\\s*(?:"([^"]*)"|'([^']*)')`, 'gi');
const ATTR_RE = attrRe(URL_ATTRS);
const SET_RE = attrRe(SET_ATTRS);
const LOOSE_RE = /https?:\/\/[^\s"'<>()\\]+?\.(?:jpe?g|png|webp)(?:\?[^\s"'<>\\]*)?(?![\w.])/gi;
const IMAGE_PATH = /\.(?:jpe?g|png|webp)$/i;
const NOT_PHOTOS = [
  'logo', 'icon', 'favicon', 'avatar', 'sprite', 'placeholder', 'loader', 'loading', 'spinner', 'badge', 'emoji',
  'gravatar', 'banner-ad', 'pixel', 'blank', 'spacer',
];
const NOT_PHOTO_FOLDERS = new Set(['plugins', 'themes', 'emoji', 'gravatar']);
// WordPress's image proxy (i0.wp.com …) serves the original under its own path.
const PROXY_HOST = /^i\d\.wp\.com$/i;
const SIZE_SUFFIX = /-(\d{2,5})x(\d{2,5})$/;

function cleanCandidate(raw: string): string {
  return raw
    .replace(/&amp;|&#0?38;/gi, '&')
    .replace(/\\\/|\\u002f/gi, '/')
    .trim();
}

function resolved(raw: string, pageUrl: string): URL | null {
  const c = cleanCandidate(raw);
  if (!c || /^data:/i.test(c)) return null;
  let url: URL;
  try {
    url = new URL(c, pageUrl);
  } catch {
    return null;
  }
  if (PROXY_HOST.test(url.hostname)) {
    try {
      url = new URL(`https://${url.pathname.replace(/^\//, '')}`);
    } catch {
      return null;
    }
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  const path = decodeURIComponentSafe(url.pathname);
  if (!IMAGE_PATH.test(path)) return null;
  const lower = path.toLowerCase();
  if (NOT_PHOTOS.some((w) => lower.includes(w))) return null;
  if (lower.split('/').some((seg) => NOT_PHOTO_FOLDERS.has(seg))) return null;
  return url;
}

function decodeURIComponentSafe(s: string): string {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

function lastSegment(url: URL): string {
  const segs = url.pathname.split('/').filter(Boolean);
  return (segs.pop() ?? '').toLowerCase();
}

function baseName(url: URL): string {
  return lastSegment(url)
    .replace(/\.[^.]*$/, '')
    .replace(SIZE_SUFFIX, '')
    .replace(/-(?:scaled|large|medium|small|thumb|thumbnail)$/, '')
    .replace(/@\dx$/, '');
}

function sizeOf(url: URL): number | null {
  const m = SIZE_SUFFIX.exec(lastSegment(url).replace(/\.[^.]*$/, ''));
  if (m) return Math.max(Number(m[1]), Number(m[2]));
  const q = /(?:^|[?&])(?:fit|resize|w|width)=(\d+)/i.exec(url.search);
  return q ? Number(q[1]) : null;
}

function rankOf(url: URL): number {
  const size = sizeOf(url);
  if (size === null) return 2;
  if (size >= 700 && size <= 2000) return 3;
  if (size > 2000) return 1.5;
  return size / 1000;
}

/** The photos of a gallery page, one address per picture, its best-sized copy. */
export function galleryImages(html: string, pageUrl: string): string[] {
  const source = String(html ?? '');
  const candidates: string[] = [];
  for (const m of source.matchAll(ATTR_RE)) candidates.push(m[1] ?? m[2] ?? '');
  for (const m of source.matchAll(SET_RE)) {
    for (const item of (m[1] ?? m[2] ?? '').split(',')) candidates.push(item.trim().split(/\s+/)[0] ?? '');
  }
  for (const m of source.replace(/\\\//g, '/').matchAll(LOOSE_RE)) candidates.push(m[0]);

  const best = new Map<string, { url: string; rank: number }>();
  for (const raw of candidates) {
    const url = resolved(raw, pageUrl);
    if (!url) continue;
    const key = baseName(url);
    const rank = rankOf(url);
    const held = best.get(key);
    if (!held) best.set(key, { url: url.href, rank });
    else if (rank > held.rank) {
      held.url = url.href;
      held.rank = rank;
    }
  }
  return [...best.values()].map((b) => b.url);
}

const TITLE_SEPARATOR = / [|\u2013\u2014\-\u2730\u00b7\u2022:] /;

/** A page's own name: its title up to the site-name separator, else its first heading. */
export function pageTitle(html: string, fallback: string): string {
  const source = String(html ?? '');
  const title = /<title\b[^>]*>([\s\S]*?)<\/title\s*>/i.exec(source);
  const t = title ? htmlText(title[1]).split(TITLE_SEPARATOR)[0].trim() : '';
  if (t) return t;
  const h1 = /<h1\b[^>]*>([\s\S]*?)<\/h1\s*>/i.exec(source);
  const h = h1 ? htmlText(h1[1]) : '';
  return h || fallback;
}

export interface CameraData {
  model?: string;
  lens?: string;
  fNumber?: number;
  focal?: number;
  iso?: number;
}

/** Camera model, lens and settings from a JPEG's Exif block; {} for anything else or any damage. */
export function readExif(bytes: Uint8Array): CameraData {
  try {
    if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return {};
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let at = 2;
    let tiff = -1;
    while (at + 4 <= bytes.length) {
      if (bytes[at] !== 0xff) break;
      const marker = bytes[at + 1];
      const length = view.getUint16(at + 2);
      if (marker === 0xe1 && String.fromCharCode(...bytes.subarray(at + 4, at + 8)) === 'Exif') {
        tiff = at + 10;
        break;
      }
      at += 2 + length;
    }
    if (tiff < 0) return {};
    const little = bytes[tiff] === 0x49 && bytes[tiff + 1] === 0x49;
    const u16 = (o: number) => view.getUint16(tiff + o, little);
    const u32 = (o: number) => view.getUint32(tiff + o, little);
    const entries = (dir: number) => {
      const out = new Map<number, { type: number; count: number; at: number }>();
      const n = u16(dir);
      for (let i = 0; i < n; i++) {
        const e = dir + 2 + 12 * i;
        const type = u16(e + 2);
        const count = u32(e + 4);
        const size = type === 1 || type === 2 ? count : type === 3 ? 2 * count : type === 5 ? 8 * count : 4 * count;
        out.set(u16(e), { type, count, at: size <= 4 ? e + 8 : u32(e + 8) });
      }
      return out;
    };
    const text = (e?: { count: number; at: number }) => {
      if (!e || e.count < 1) return undefined;
      const raw = bytes.subarray(tiff + e.at, tiff + e.at + e.count - 1);
      if (raw.length !== e.count - 1) throw new Error('short');
      const s = new TextDecoder().decode(raw).replace(/\0+$/, '').trim();
      return s || undefined;
    };
    const rational = (e?: { at: number }) => {
      if (!e) return undefined;
      const den = u32(e.at + 4);
      return den === 0 ? undefined : u32(e.at) / den;
    };
    const data: CameraData = {};
    const first = entries(u32(4));
    const model = text(first.get(272));
    if (model) data.model = model;
    const sub = first.get(34665);
    if (sub) {
      const cam = entries(u32(sub.at));
      const f = rational(cam.get(33437));
      if (f !== undefined) data.fNumber = f;
      const focal = rational(cam.get(37386));
      if (focal !== undefined) data.focal = focal;
      const iso = cam.get(34855);
      if (iso) data.iso = iso.type === 3 ? u16(iso.at) : u32(iso.at);
      const lens = text(cam.get(42036));
      if (lens) data.lens = lens;
    }
    return data;
  } catch {
    return {};
  }
}

export interface PortfolioPhoto {
  dataUrl: string;
  portrait: boolean;
  exif: CameraData;
}

/** One portfolio photo, downscaled to 768 px on its long side; null when too small or unreadable. */
export async function loadPortfolioPhoto(url: string): Promise<PortfolioPhoto | null> {
  try {
    const res = await withTimeout(httpFetch(url, { connectTimeout: 15000 }), 30000);
    if (!res.ok) return null;
    const buffer = await res.arrayBuffer();
    const bytes = new Uint8Array(buffer);
    if (bytes.length < 15000) return null;
    const exif = readExif(bytes);
    const type = res.headers.get('content-type')?.split(';')[0].trim() || 'image/jpeg';
    const bitmap = await createImageBitmap(new Blob([buffer], { type }));
    const { width, height } = bitmap;
    if (Math.min(width, height) < 300) return null;
    const scale = Math.min(1, 768 / Math.max(width, height));
    const canvas = document.createElement('canvas');
    canvas.width = Math.round(width * scale);
    canvas.height = Math.round(height * scale);
    canvas.getContext('2d')?.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    bitmap.close?.();
    return { dataUrl: canvas.toDataURL('image/jpeg', 0.82), portrait: height > width, exif };
  } catch {
    return null;
  }
}

function byFrequency(values: string[], max = 5): string {
  const counts = new Map<string, number>();
  for (const v of values) counts.set(v, (counts.get(v) ?? 0) + 1);
  return [...counts]
    .sort((a, b) => b[1] - a[1])
    .slice(0, max)
    .map(([v, n]) => `${v} (${n})`)
    .join(', ');
}

const median = (sorted: number[]) => sorted[Math.floor(sorted.length / 2)];

/** A few plain sentences about a set of photos' shape and camera data. */
export function cameraSummary(photos: readonly { portrait: boolean; exif: CameraData }[]): string {
  const out = [`${photos.filter((p) => p.portrait).length} of ${photos.length} photos are vertical.`];
  const withData = photos.filter((p) => p.exif.focal !== undefined || p.exif.fNumber !== undefined);
  if (withData.length) {
    out.push(`Camera data on ${withData.length} photos.`);
    const focals = photos.filter((p) => p.exif.focal !== undefined).map((p) => `${Math.round(p.exif.focal!)}mm`);
    if (focals.length) out.push(`Focal lengths: ${byFrequency(focals)}.`);
    const fs = photos.map((p) => p.exif.fNumber).filter((f): f is number => f !== undefined).sort((a, b) => a - b);
    if (fs.length) out.push(`Apertures: f/${fs[0]} to f/${fs[fs.length - 1]}, middle f/${median(fs)}.`);
    const isos = photos.map((p) => p.exif.iso).filter((i): i is number => i !== undefined).sort((a, b) => a - b);
    if (isos.length) out.push(`ISO: middle ${median(isos)}, highest ${isos[isos.length - 1]}.`);
    const cams = photos.map((p) => p.exif.model).filter((m): m is string => !!m);
    if (cams.length) out.push(`Cameras: ${byFrequency(cams)}.`);
    const lenses = photos.map((p) => p.exif.lens).filter((m): m is string => !!m);
    if (lenses.length) out.push(`Lenses: ${byFrequency(lenses)}.`);
  }
  return out.join(' ');
}

/** Each gallery's share of the photos looked at: 160 in all, at least 8 each. */
export const perGalleryCap = (galleries: number) => Math.max(8, Math.floor(160 / Math.max(1, galleries)));

const PORTFOLIO_EDITOR_PROMPT = [
  "You are an experienced photo editor studying one photographer's portfolio.",
  'Write plain bullet notes, no preamble, on: subjects; light; colour and edit; lens and framing; moments; and the distinctive traits that repeat, with the photo numbers that show them.',
  'Keep it to about 250 to 400 words.',
].join('\n');

const SHOOTING_STYLE_PROMPT = [
  HUMAN_RULES,
  '',
  `Write this photographer's "How I shoot" profile in the first person, plainly, from the editor's notes.`,
  'Exactly three parts with these headings:',
  'What I shoot: 4 to 7 lines on the kinds of work, with subjects or settings.',
  'How I see: 5 to 8 lines on light, colour and edit, lenses and framing, moments and orientation, using the camera data where it is clear.',
  'What I can offer a business or an event: 4 to 6 concrete shots or kinds of coverage.',
  '350 to 500 words. Claim only what the notes support. Never invent clients, publications or places.',
  'Plain text with "- " bullets and the three headings.',
].join('\n');

export interface StyleProgress {
  step: string;
  done?: number;
  total?: number;
}

export const NO_GALLERY_LINKS = 'Add at least one gallery link first.';
export const NO_PHOTOS_FOUND =
  'No photos turned up on those pages. Link the gallery pages themselves, not a menu or a password-protected page.';
export const NO_PHOTOS_LOADED = "The photos on those pages couldn't be loaded. Check the links open in a browser.";

/** Looks at the portfolio galleries and stores a first-person "How I shoot" text. */
export async function buildShootingStyle(
  progress: (p: StyleProgress) => void = () => {},
): Promise<{ text: string; photos: number; costUsd: number }> {
  const s = await loadSettings();
  const links = (s.styleUrls ?? []).map((u) => String(u).trim()).filter(Boolean);
  if (!links.length) throw new Error(NO_GALLERY_LINKS);
  const galleries: { title: string; url: string; images: string[] }[] = [];
  for (const [i, link] of links.entries()) {
    progress({ step: `Reading gallery ${i + 1} of ${links.length}`, done: i, total: links.length });
    const url = /^[a-z][a-z0-9+.-]*:/i.test(link) ? link : `https://${link}`;
    try {
      const html = await fetchPage(url);
      galleries.push({ title: pageTitle(html, link), url, images: galleryImages(html, url).slice(0, 40) });
    } catch {
      galleries.push({ title: link, url, images: [] });
    }
  }
  const cap = perGalleryCap(galleries.length);
  for (const g of galleries) g.images = g.images.slice(0, cap);
  if (!galleries.some((g) => g.images.length)) throw new Error(NO_PHOTOS_FOUND);

  let costUsd = 0;
  const notes: string[] = [];
  const all: PortfolioPhoto[] = [];
  for (const g of galleries) {
    if (!g.images.length) continue;
    progress({ step: `Loading photos from ${g.title}` });
    const loaded: (PortfolioPhoto | null)[] = new Array(g.images.length).fill(null);
    await runPool(g.images, 6, async (src, i) => {
      loaded[i] = await loadPortfolioPhoto(src);
    });
    const photos = loaded.filter((p): p is PortfolioPhoto => p !== null);
    all.push(...photos);
    for (let from = 0; from < photos.length; from += 20) {
      const run = photos.slice(from, from + 20);
      progress({ step: `Looking at ${g.title}, photos ${from + 1} to ${from + run.length}` });
      const content: ContentBlock[] = [];
      run.forEach((p, i) => {
        const block = imageBlock(p.dataUrl);
        content.push({ type: 'text', text: `Photo ${from + i + 1}:` });
        if (block) content.push(block);
      });
      content.push({ type: 'text', text: `Gallery: ${g.title} (${g.url}). ${cameraSummary(run)}` });
      const answer = await callClaude({ kind: 'style', maxTokens: 4000, system: PORTFOLIO_EDITOR_PROMPT, content });
      costUsd += answer.costUsd;
      notes.push(`GALLERY: ${g.title}\n${answer.text.trim()}`);
    }
  }
  if (!all.length) throw new Error(NO_PHOTOS_LOADED);

  progress({ step: 'Writing your shooting style' });
  const content = [
    `ABOUT THEM:\n${s.voiceBio}`,
    `HOW THEY TALK (match the tone lightly):\n${String(s.voiceProfile ?? '').slice(0, 2000)}`,
    `CAMERA DATA ACROSS EVERYTHING: ${cameraSummary(all)}`,
    `EDITOR'S NOTES:\n${notes.join('\n\n')}`,
  ].join('\n\n');
  const answer = await callClaude({ kind: 'style', maxTokens: 4000, system: SHOOTING_STYLE_PROMPT, content });
  costUsd += answer.costUsd;
  const text = answer.text.trim().replace(/\s*\u2014\s*/g, ', ');
  await saveSettings({ voiceStyle: text });
  return { text, photos: all.length, costUsd };
}

