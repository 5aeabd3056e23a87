// The lead page's small readers and wordings, shared by its sections.

import { plural } from '../../kit';
import type { PhotoFacts } from '../../leads/audit';
import { readEventDate } from '../../leads/store';

const SHORT_DAY: Intl.DateTimeFormatOptions = { weekday: 'short', month: 'short', day: 'numeric' };

/** "Sat, Jun 14"; an unreadable text comes back as it is. */
export function shortDate(value: string): string {
  const d = readEventDate(value);
  return d ? d.toLocaleDateString('en-US', SHORT_DAY) : value;
}

export const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
// Texts and numbers only: a posted brief may hold anything, and String() of some objects throws.
export const list = (v: unknown) =>
  Array.isArray(v) ? v.filter((x) => typeof x === 'string' || (typeof x === 'number' && Number.isFinite(x))).map(String).filter((x) => x.trim()) : [];
export const str = (v: unknown) => (typeof v === 'string' ? v : '');

/** One line of what the audit found about the photos. */
export function photoFactsLine(photos: Partial<PhotoFacts> | null | undefined): string {
  if (!photos) return '';
  const parts: string[] = [];
  const count = num(photos.imageCount);
  if (count !== null) parts.push(`${plural(count, 'photo')} on the homepage`);
  const measured = num(photos.measuredCount);
  if (measured) {
    const max = num(photos.maxLongSide);
    parts.push(`${num(photos.lowResCount) ?? 0} of ${measured} measured under 1000 px${max ? ` (largest ${max} px)` : ''}`);
  }
  const stock = list(photos.stockSources);
  if (stock.length) parts.push(`stock from ${stock.join(', ')}`);
  const camera = num(photos.cameraFileNames);
  if (camera) parts.push(`${camera} straight off a phone or camera`);
  if (photos.hasGallery === true) parts.push('gallery page linked');
  const listing = num(photos.listingPhotoCount);
  if (listing !== null) parts.push(`${listing >= 10 ? '10+' : listing} listing photos, ${num(photos.listingOwnerPhotoCount) ?? 0} from the owner`);
  return parts.length ? `${parts.join(' · ')}.` : '';
}

const WHEN: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' };
export const when = (iso: string | null | undefined) => {
  const d = iso ? new Date(iso) : null;
  return d && !Number.isNaN(d.getTime()) ? d.toLocaleString('en-US', WHEN) : '';
};
