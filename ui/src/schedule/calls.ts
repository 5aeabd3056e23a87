// How calls happen (phone or a video link) and where a lead's call link points.

import { firstAddress } from '../kit/text';
import { loadSettings, saveSettings, type Settings } from '../store';
import { studioReady, studioRoot } from '../publish/index';
import { listSessionTypes, saveSessionType, type SessionType } from './sessionTypes';

export type CallWay = 'phone' | 'zoom' | 'meet' | 'facetime';

export const WAY_NAMES: Record<CallWay, string> = { phone: 'Phone', zoom: 'Zoom', meet: 'Google Meet', facetime: 'FaceTime' };

type CallSettings = Pick<Settings, 'callPhone' | 'videoZoom' | 'videoMeet' | 'videoFaceTime'>;

const VIDEO: [Exclude<CallWay, 'phone'>, keyof CallSettings][] = [
  ['zoom', 'videoZoom'],
  ['meet', 'videoMeet'],
  ['facetime', 'videoFaceTime'],
];

const linkOf = (s: CallSettings, way: CallWay) => {
  const key = VIDEO.find(([w]) => w === way)?.[1];
  return key ? String(s[key] ?? '').trim() : '';
};

/** The ways a call can happen, in the order phone, Zoom, Meet, FaceTime. */
export function callWays(s: CallSettings): CallWay[] {
  const out: CallWay[] = s.callPhone ? ['phone'] : [];
  for (const [way] of VIDEO) if (linkOf(s, way)) out.push(way);
  return out;
}

/** " · Phone, Zoom or Google Meet"; empty for none. */
export function callWaysLabel(ways: readonly CallWay[]): string {
  if (!ways.length) return '';
  const names = ways.map((w) => WAY_NAMES[w]);
  const text = names.length === 1 ? names[0] : `${names.slice(0, -1).join(', ')} or ${names[names.length - 1]}`;
  return ` · ${text}`;
}

/** The booking's location text for the chosen way. */
export function wayLocation(s: CallSettings, way: string, phone: string, fallback: string): string {
  if (way === 'phone') return phone.trim() ? `Phone: I'll call you at ${phone.trim()}` : 'Phone';
  const link = linkOf(s, way as CallWay);
  if (way in WAY_NAMES && link) return `${WAY_NAMES[way as CallWay]}: ${link}`;
  return fallback;
}

/** The first http or https address in the text, or the empty text. */
export function locationLink(text: string): string {
  return firstAddress(text);
}

/** The type's booking page on the client site. */
export function bookingUrl(s: Settings, type: Pick<SessionType, 'slug'>): string {
  return `${studioRoot(s).baseUrl}/book/${type.slug}/`;
}

/** The first active, public type that isn't a shoot. */
export async function callType(): Promise<SessionType | null> {
  return (await listSessionTypes()).find((t) => t.public && t.kind !== 'shoot') ?? null;
}

/** Where a lead books a call: the call type's page (with the lead's ref), else `callUrl`. */
export async function callLink(s: Settings, ref = ''): Promise<string> {
  if (studioReady(s)) {
    const type = await callType();
    if (type) return bookingUrl(s, type) + (ref ? `?l=${encodeURIComponent(ref)}` : '');
  }
  return s.callUrl || '';
}

/** Once across the user's computers: makes the first call type public when none is. */
export async function ensureCallBookable(): Promise<void> {
  const s = await loadSettings();
  if (s.callTypeChecked) return;
  const calls = (await listSessionTypes()).filter((t) => t.kind !== 'shoot');
  if (calls.length && !calls.some((t) => t.public)) {
    await saveSessionType({ id: calls[0].id, public: true });
    await saveSettings({ slotsPublishedAt: '' });
  }
  await saveSettings({ callTypeChecked: true });
}

