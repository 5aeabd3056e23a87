// Names of the user's portfolio galleries, from the gallery index or from their addresses.

import type { Settings } from '../store/settings';

export const slashed = (url: string) => (url.endsWith('/') ? url : `${url}/`);
export const sameGallery = (a: string, b: string) => slashed(a.trim()).toLowerCase() === slashed(b.trim()).toLowerCase();
export const withAmpersand = (label: string) => label.replace(/ and /gi, ' & ');

/** A readable name from a gallery address: its last path segment in words. */
export function galleryName(url: string): string {
  let segment = url;
  try {
    const segs = new URL(url).pathname.split('/').filter(Boolean);
    segment = segs.length ? decodeURIComponent(segs[segs.length - 1]) : '';
  } catch {
    // Not an address: the text itself.
  }
  return segment.replace(/[-_]+/g, ' ').trim();
}

/** The short name of a gallery for "See more of my ___ work". */
export function galleryLabel(url: string, settings: Settings): string {
  const entry = (settings.galleryIndex ?? []).find((e) => sameGallery(e.url, url));
  return withAmpersand(entry?.label || galleryName(url));
}
