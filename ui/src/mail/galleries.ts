// The user's portfolio galleries as pitches use them: an index of what each shows and whom it fits,
// new galleries found on their site, the AI's pick for a lead, and the start-up upkeep.

import { QUICK_CLAUDE_MODEL, callClaude, extractJson } from '../ai';
import type { Lead } from '../leads/types';
import { hostingReady } from '../publish/jobs';
import { db } from '../store/db';
import { setSettingRow } from '../store/settingRows';
import { loadSettings, saveSettings, type GalleryIndexEntry, type Settings } from '../store/settings';
import { galleryName, sameGallery, slashed, withAmpersand } from '../kit/galleryNames';
import { gearFromPhotos } from './gear';
import { fetchPage, galleryImages, pageTitle } from './portfolio';

const WEEK_MS = 7 * 24 * 3600 * 1000;

const linksOf = (s: Settings) => (s.styleUrls ?? []).map((u) => String(u).trim()).filter(Boolean);

/** The pages one level above each gallery, and each site's root. */
export function parentPages(galleries: readonly string[]): string[] {
  const out: string[] = [];
  for (const g of galleries) {
    let u: URL;
    try {
      u = new URL(g);
    } catch {
      continue;
    }
    const segs = u.pathname.split('/').filter(Boolean);
    if (segs.length >= 2) out.push(`${u.origin}/${segs.slice(0, -1).join('/')}/`);
    out.push(`${u.origin}/`);
  }
  return [...new Set(out)];
}

const isRoot = (page: string) => new URL(page).pathname === '/';
const GALLERY_FOLDER = /^\/(?:gallery|galleries|portfolio|showcase|work)\/[^/]+\/$/i;

/** Links on a parent page that look like sibling galleries. */
export function galleryCandidates(html: string, page: string, parents: readonly string[]): string[] {
  const deeper = parents.filter((p) => !isRoot(p));
  const out: string[] = [];
  for (const m of html.matchAll(/\shref\s*=\s*(?:"([^"]*)"|'([^']*)')/gi)) {
    const raw = (m[1] ?? m[2] ?? '').replace(/[#?][\s\S]*$/, '').trim();
    if (!raw) continue;
    let u: URL;
    try {
      u = new URL(raw, page);
    } catch {
      continue;
    }
    if (u.protocol !== 'http:' && u.protocol !== 'https:') continue;
    const href = slashed(`${u.origin}${u.pathname}`);
    const fits = deeper.length
      ? deeper.some((p) => href.startsWith(p) && href.slice(p.length).replace(/\/$/, '').split('/').length === 1 && href !== p)
      : parents.some((p) => href.startsWith(p)) && GALLERY_FOLDER.test(u.pathname.endsWith('/') ? u.pathname : `${u.pathname}/`);
    if (fits) out.push(href);
  }
  return out;
}

interface Described {
  url: string;
  title: string;
  photos: number;
  alts: string[];
}

function describe(url: string, html: string | null): Described {
  if (html === null) return { url, title: galleryName(url), photos: 0, alts: [] };
  const alts: string[] = [];
  for (const m of [...html.matchAll(/<img\b[^>]*>/gi)].slice(0, 15)) {
    const alt = /\salt\s*=\s*(?:"([^"]*)"|'([^']*)')/i.exec(m[0]);
    const t = (alt?.[1] ?? alt?.[2] ?? '').trim();
    if (t.length >= 3 && t.length <= 120) alts.push(t);
  }
  return { url, title: pageTitle(html.replace(/&amp;/g, '&'), galleryName(url)), photos: galleryImages(html, url).length, alts };
}

const INDEX_SYSTEM = [
  'For each gallery write a label (a short plain phrase that completes the sentence "See more of my ___ work") and fits (a comma list of the kinds of clients, events and shoots a prospect would hire for after seeing it).',
  'Be generous but honest: a street gallery fits parades and town events; a products gallery fits cafés, shops and makers.',
  'Answer only with JSON: {"galleries": [{"url": string, "label": string, "fits": string}]}',
].join('\n');

/** Finds new galleries on the user's site (at most weekly unless forced) and labels them. */
export async function scanGalleries(options: { force?: boolean } = {}): Promise<{ added: string[]; described: number }> {
  const force = options.force === true;
  const s = await loadSettings();
  const index = s.galleryIndex ?? [];
  const last = Date.parse(String(s.galleryScanAt ?? ''));
  const fresh = Number.isFinite(last) && Date.now() - last < WEEK_MS;
  if (!force && fresh && !index.some((e) => !String(e.title ?? '').trim())) return { added: [], described: 0 };

  const known = linksOf(s);
  const parents = parentPages(known);
  const pages = new Map<string, string>();
  const candidates: string[] = [];
  for (const page of parents) {
    try {
      const html = await fetchPage(page);
      for (const c of galleryCandidates(html, page, parents)) {
        if (!known.some((k) => sameGallery(k, c)) && !candidates.some((x) => sameGallery(x, c))) candidates.push(c);
      }
    } catch {
      // A parent page that can't be read offers no galleries.
    }
  }
  const added: string[] = [];
  for (const c of candidates.slice(0, 20)) {
    try {
      const html = await fetchPage(c);
      pages.set(c, html);
      if (galleryImages(html, c).length >= 4) added.push(c);
    } catch {
      // Not a gallery we can read.
    }
  }

  const all = [...known, ...added];
  const titled = (url: string) => index.some((e) => sameGallery(e.url, url) && String(e.title ?? '').trim());
  const toDescribe = force ? all : all.filter((u) => !titled(u));
  const described: Described[] = [];
  for (const url of toDescribe) {
    let html = pages.get(url) ?? null;
    if (html === null) {
      try {
        html = await fetchPage(url);
      } catch {
        html = null;
      }
    }
    described.push(describe(url, html));
  }

  const fresh_entries = new Map<string, GalleryIndexEntry>();
  if (described.length) {
    const content = described
      .map((d) => [`URL: ${d.url}`, `Title: ${d.title}`, `Photos: ${d.photos}`, `Image descriptions: ${d.alts.join('; ') || 'none'}`].join('\n'))
      .join('\n\n');
    const { text } = await callClaude({ kind: 'gallery-index', model: QUICK_CLAUDE_MODEL, maxTokens: 1500, system: INDEX_SYSTEM, content });
    const answer = extractJson<{ galleries?: { url?: unknown; label?: unknown; fits?: unknown }[] }>(text);
    for (const g of Array.isArray(answer?.galleries) ? answer.galleries : []) {
      const d = described.find((x) => typeof g?.url === 'string' && sameGallery(x.url, g.url));
      const aiLabel = typeof g?.label === 'string' ? g.label.trim() : '';
      if (!d || !aiLabel) continue;
      const titleFits = d.title !== d.url && d.title.length <= 40;
      fresh_entries.set(d.url, {
        url: d.url,
        label: titleFits ? d.title : withAmpersand(aiLabel.toLowerCase().slice(0, 40)),
        title: titleFits ? d.title : aiLabel,
        fits: (typeof g.fits === 'string' ? g.fits.trim() : '').slice(0, 300),
        photos: d.photos,
      });
    }
  }
  const nextIndex = all
    .map((url) => fresh_entries.get(url) ?? index.find((e) => sameGallery(e.url, url)))
    .filter((e): e is GalleryIndexEntry => !!e);
  await saveSettings({ styleUrls: all, galleryIndex: nextIndex, galleryScanAt: new Date().toISOString() });
  return { added, described: fresh_entries.size };
}

/** One prompt line per gallery link: its label, whom it fits and its address. */
export function galleryLines(settings: Settings): string[] {
  return linksOf(settings).map((url) => {
    const entry = (settings.galleryIndex ?? []).find((e) => sameGallery(e.url, url));
    if (!entry) return `- ${galleryName(url)}: ${url}`;
    return `- ${entry.label}${entry.fits ? ` (fits: ${entry.fits})` : ''}: ${url}`;
  });
}

const PICK_SYSTEM = [
  "Pick the one portfolio gallery a prospect would most want to see before hiring this photographer for their kind of shoot. Pick the closest fit even if it isn't exact; answer null only when none is even close.",
  'Answer only with JSON: {"url": string|null}',
].join('\n');

/** The gallery link that fits the lead best, or "". */
export async function pickGallery(lead: Pick<Lead, 'name' | 'event' | 'industry' | 'audit'>, settings: Settings): Promise<string> {
  const lines = galleryLines(settings);
  if (!lines.length) return '';
  const ev = lead.event;
  const kind = ev ? `${ev.type} event${ev.venue ? ` at ${ev.venue}` : ''}` : lead.industry;
  const shootIdea = typeof lead.audit?.shootIdea === 'string' ? lead.audit.shootIdea.trim() : '';
  const content = [`Lead: ${lead.name}`, `Kind: ${kind}`, ...(shootIdea ? [`Shoot idea: ${shootIdea}`] : []), `GALLERIES:\n${lines.join('\n')}`].join(
    '\n',
  );
  const { text } = await callClaude({ kind: 'gallery-pick', model: QUICK_CLAUDE_MODEL, maxTokens: 200, system: PICK_SYSTEM, content });
  const answer = extractJson<{ url?: unknown }>(text);
  const chosen = typeof answer?.url === 'string' ? answer.url : '';
  return (chosen && linksOf(settings).find((l) => slashed(l) === slashed(chosen.trim()))) || '';
}

export interface GalleryUpkeep {
  added: number;
  gear: number;
  backfilled: number;
}

async function hasRow(key: string): Promise<boolean> {
  const handle = await db();
  return (await handle.select('SELECT 1 AS x FROM settings WHERE key = $1', [key])).length > 0;
}

async function setRow(key: string): Promise<void> {
  await setSettingRow(key, '1', 'keep');
}

/** Once at start: the weekly scan, the one-time gear fill, then the back-fill of pitched leads' galleries. */
export async function galleryUpkeep(): Promise<GalleryUpkeep> {
  const result: GalleryUpkeep = { added: 0, gear: 0, backfilled: 0 };
  const s = await loadSettings();
  if (!linksOf(s).length) return result;
  try {
    result.added = (await scanGalleries()).added.length;
  } catch (e) {
    console.warn('gallery scan:', e);
  }
  if (!(await hasRow('gearFilled'))) {
    try {
      if (!(await loadSettings()).gear?.length) result.gear = (await gearFromPhotos()).added.length;
      await setRow('gearFilled');
    } catch (e) {
      console.warn('gear fill:', e);
    }
  }
  if (await hasRow('galleryBackfill')) return result;
  if (!hostingReady(await loadSettings())) return result;
  // Snapshot pages can't be republished from here yet, so the back-fill waits as it does without a host.
  return result;
}
