// The user's kit as a block of the prompts that plan shoots, pitches and audits; never named to a client.

import type { Settings } from '../store/settings';

export const GEAR_KINDS: readonly { id: string; label: string }[] = [
  { id: 'body', label: 'Camera body' },
  { id: 'lens', label: 'Lens' },
  { id: 'lighting', label: 'Lighting' },
  { id: 'drone', label: 'Drone' },
  { id: 'support', label: 'Gimbal, tripod or rig' },
  { id: 'other', label: 'Other' },
];

/** The kit block of prompts; "" when no gear is named. */
export function gearForPrompt(settings: Settings): string {
  const gear = (settings.gear ?? []).filter((g) => String(g.name ?? '').trim());
  if (!gear.length) return '';
  const lines: string[] = [];
  for (const kind of GEAR_KINDS) {
    const names = gear.filter((g) => g.kind === kind.id).map((g) => g.name.trim());
    if (names.length) lines.push(`- ${kind.label}: ${names.join('; ')}`);
  }
  const notes: string[] = [];
  if (!gear.some((g) => g.kind === 'lighting')) notes.push('no lighting kit listed, so plan for available light');
  if (!gear.some((g) => g.kind === 'drone')) notes.push('no drone');
  if (notes.length) lines.push(`- ${notes.join('; ')}`);
  return [
    "SENDER'S KIT (private, for planning only):",
    ...lines,
    'Use it to keep shot ideas and coverage to what this kit can really do (focal lengths, low light, lighting, aerials, a backup body). Never name gear, brands, models, lenses, focal lengths or apertures in anything written for a client or prospect.',
  ].join('\n');
}
