// The user's private kit: bodies and lenses read from the camera data of their gallery photos, plus
// what they add by hand. It keeps shot ideas to what the kit can do and is never named to a client.

import { httpFetch } from '../shell/http';
import { runPool, withTimeout } from '../store/async';
import { uid } from '../store/db';
import { loadSettings, saveSettings, type GearEntry, type Settings } from '../store/settings';
import { fetchPage, galleryImages, readExif } from './portfolio';

/** The first bytes of a photo hold its camera data; the rest is never needed. */
export const EXIF_BYTES = 192 * 1024;

const BRANDS = new Set(
  'nikon canon sony fujifilm fuji leica panasonic lumix sigma tamron viltrox samyang rokinon godox profoto dji zhiyun manfrotto olympus hasselblad ttartisan laowa tokina westcott elinchrom nikkor'.split(
    ' ',
  ),
);

/** Lower-case words that give the user's gear away in a text. */
export function gearWords(settings: Settings): string[] {
  const out = new Set<string>();
  for (const g of settings.gear ?? []) {
    const words = String(g.name ?? '').split(' ').filter(Boolean);
    for (const w of words) if (/\d/.test(w) && w.length >= 3) out.add(w.toLowerCase());
    if (words[0] && BRANDS.has(words[0].toLowerCase())) out.add(words[0].toLowerCase());
  }
  return [...out];
}

/** A camera's name as people write it. */
export function cameraName(model: string): string {
  return model
    .replace(/_2/g, 'II')
    .replace(/_3/g, 'III')
    .replace(/^NIKON/, 'Nikon')
    .replace(/^canon/i, 'Canon')
    .replace(/^ILCE-/, 'Sony A')
    .replace(/\s+/g, ' ')
    .trim();
}

export function lensName(lens: string): string {
  return lens
    .replace(/(\d)\.0(?!\d)/g, '$1')
    .replace(/(\d)\s+mm/gi, '$1mm')
    .replace(/\s+/g, ' ')
    .trim();
}

/** One key for every way a lens is written: "24-70mm f2.8", else its letters and digits. */
export function lensKey(name: string): string {
  const cleaned = lensName(name);
  const focal = /(\d+(?:\.\d+)?)(?:\s*-\s*(\d+(?:\.\d+)?))?mm/i.exec(cleaned);
  const aperture = focal ? /f\s*\/?\s*(\d+(?:\.\d+)?)/i.exec(cleaned.slice(focal.index + focal[0].length)) : null;
  if (focal && aperture) {
    const span = focal[2] ? `${Number(focal[1])}-${Number(focal[2])}` : `${Number(focal[1])}`;
    return `${span}mm f${Number(aperture[1])}`;
  }
  return cleaned.toLowerCase().replace(/[^a-z0-9]/g, '');
}

const bodyKey = (name: string) => cameraName(name).toLowerCase();

function nameScore(raw: string): number {
  let score = raw.length / 100;
  if ((raw.match(/[A-Za-z]{3,}/g) ?? []).some((w) => w.toLowerCase() !== 'mm')) score += 10;
  if (/\.0(?:mm|\s*mm|-)/i.test(raw)) score -= 5;
  return score;
}

interface Seen {
  name: string;
  raw: string;
  count: number;
  /** The earliest photo it was seen in; orders equal counts the way the galleries list them. */
  first: number;
}

function tally(map: Map<string, Seen>, key: string, raw: string, name: string, photo: number) {
  const held = map.get(key);
  if (!held) {
    map.set(key, { name, raw, count: 1, first: photo });
    return;
  }
  held.count++;
  held.first = Math.min(held.first, photo);
  if (nameScore(raw) > nameScore(held.raw)) {
    held.name = name;
    held.raw = raw;
  }
}

export const NO_GALLERY_FOR_GEAR = 'Add a gallery link first, so there are photos to read.';

/** Reads the camera data of the gallery photos and adds the bodies and lenses not yet listed. */
export async function gearFromPhotos(
  progress: (done: number, total: number) => void = () => {},
): Promise<{ added: string[]; photos: number }> {
  const s = await loadSettings();
  const links = (s.styleUrls ?? []).map((u) => String(u).trim()).filter(Boolean);
  if (!links.length) throw new Error(NO_GALLERY_FOR_GEAR);
  const images: string[] = [];
  for (const link of links) {
    try {
      images.push(...galleryImages(await fetchPage(link), link).slice(0, 15));
    } catch {
      // An unreadable gallery page adds no photos.
    }
  }
  const chosen = images.slice(0, 120);
  const bodies = new Map<string, Seen>();
  const lenses = new Map<string, Seen>();
  let photos = 0;
  let read = 0;
  await runPool(chosen, 6, async (url, index) => {
    try {
      const res = await withTimeout(
        httpFetch(url, { headers: { Range: `bytes=0-${EXIF_BYTES - 1}` }, connectTimeout: 15000, maxBytes: EXIF_BYTES }),
        30000,
      );
      if (res.ok) {
        const exif = readExif(await res.bytes());
        const lens = exif.lens?.trim() ?? '';
        const usableLens = lens && !/^-+$/.test(lens) && !/^0+$/.test(lens);
        if (exif.model) tally(bodies, bodyKey(exif.model), exif.model, cameraName(exif.model), index);
        if (usableLens) tally(lenses, lensKey(lens), lens, lensName(lens), index);
        if (exif.model || usableLens) photos++;
      }
    } catch {
      // A photo that can't be read tells nothing.
    } finally {
      progress(++read, chosen.length);
    }
  });

  const gear: GearEntry[] = (s.gear ?? []).map((g) => ({ ...g }));
  const keyOf = (g: GearEntry) => (g.kind === 'lens' ? lensKey(g.name) : g.kind === 'body' ? bodyKey(g.name) : '');
  const added: string[] = [];
  for (const [kind, seen] of [['body', bodies], ['lens', lenses]] as const) {
    const byCount = [...seen].sort((a, b) => b[1].count - a[1].count || a[1].first - b[1].first);
    for (const [key, item] of byCount) {
      const existing = gear.find((g) => g.kind === kind && keyOf(g) === key);
      if (existing) {
        if (existing.source === 'photos') existing.shots = item.count;
        continue;
      }
      gear.push({ id: uid(8), kind, name: item.name, source: 'photos', shots: item.count });
      added.push(item.name);
    }
  }
  await saveSettings({ gear });
  return { added, photos };
}
