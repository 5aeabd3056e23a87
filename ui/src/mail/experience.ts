// The user's real experience: jobs and credits a pitch may mention, typed, suggested or from finished jobs.

import { callClaude, extractJson } from '../ai';
import { galleryName, slashed } from '../kit/galleryNames';
import { uid } from '../store/db';
import { loadSettings, saveSettings, type ExperienceEntry, type GalleryIndexEntry } from '../store/settings';


/** The experience and gallery part of a pitch prompt. */
export function experienceForPitch(
  experience: readonly ExperienceEntry[],
  galleryLinks: readonly string[],
  galleryIndex: readonly GalleryIndexEntry[],
): string {
  const parts: string[] = [];
  const used = experience.filter((e) => e.use && String(e.text ?? '').trim()).slice(0, 30);
  if (used.length) {
    parts.push(
      "SENDER'S EXPERIENCE (real; use at most one, only if it truly fits this lead):\n" +
        used.map((e) => `- ${e.text.trim()}${e.link ? ` [link: ${e.link}]` : ''}`).join('\n'),
    );
  }
  const links = galleryLinks.map((l) => String(l).trim()).filter(Boolean);
  if (links.length) {
    const lines = links.map((url) => {
      const entry = galleryIndex.find((g) => slashed(g.url) === slashed(url));
      if (!entry) return `- ${galleryName(url)}: ${url}`;
      return `- ${entry.label}${entry.fits ? ` (fits: ${entry.fits})` : ''}: ${url}`;
    });
    parts.push(
      "SENDER'S PORTFOLIO GALLERIES (link the closest match to this lead's kind of shoot; null only if none is close):\n" +
        lines.join('\n'),
    );
  }
  return parts.join('\n\n');
}

const noEmDash = (t: string) => t.replace(/\s*\u2014\s*/g, ', ');

export const NOTHING_TO_SUGGEST_FROM = 'Add a bio, your gallery links or a few answers in How you talk first.';

const SUGGEST_SYSTEM = [
  'List real, specific experience this photographer could mention in a cold pitch.',
  'Use only what the material says; never invent clients, publications, places or dates.',
  'One plain line each, first person or a fragment, 6 to 18 words, no hype, no dashes.',
  '6 to 14 entries covering different kinds of work. Give a gallery link when one clearly shows that work, else null.',
  'Answer only with JSON: {"items": [{"text": string, "link": string|null}]}',
].join('\n');

/** Asks the AI for experience entries the material supports; appends the new ones. */
export async function suggestExperience(): Promise<{ added: number; costUsd: number }> {
  const s = await loadSettings();
  const links = (s.styleUrls ?? []).map((u) => String(u).trim()).filter(Boolean);
  const parts: string[] = [];
  const add = (heading: string, text: string) => {
    if (text.trim()) parts.push(`${heading}\n${text.trim()}`);
  };
  add('BIO:', String(s.voiceBio ?? ''));
  add('IN THEIR OWN WORDS:', String(s.voiceSamples ?? ''));
  add('HOW THEY SHOOT:', String(s.voiceStyle ?? ''));
  add('GALLERIES:', links.map((l) => `- ${galleryName(l)}: ${l}`).join('\n'));
  if (!parts.length) throw new Error(NOTHING_TO_SUGGEST_FROM);
  const { text, costUsd } = await callClaude({ kind: 'experience', maxTokens: 2000, system: SUGGEST_SYSTEM, content: parts.join('\n\n') });
  const answer = extractJson<{ items?: { text?: unknown; link?: unknown }[] }>(text);
  const list = [...(s.experience ?? [])];
  const seen = new Set(list.map((e) => String(e.text ?? '').trim().toLowerCase()));
  let added = 0;
  for (const item of Array.isArray(answer?.items) ? answer.items : []) {
    const t = typeof item?.text === 'string' ? item.text.trim() : '';
    if (!t || seen.has(t.toLowerCase())) continue;
    seen.add(t.toLowerCase());
    list.push({ id: uid(8), text: noEmDash(t), link: typeof item.link === 'string' ? item.link.trim() : '', use: true, source: 'claude' });
    added++;
  }
  if (added) await saveSettings({ experience: list });
  return { added, costUsd };
}

export interface FinishedJob {
  genre?: string | null;
  when?: string | null;
  location?: string | null;
  company?: string | null;
}

/** The line for a finished job, e.g. "Wedding party for Acme in Springfield, Oct 2025". */
export function projectExperienceText(project: FinishedJob): string {
  const kindRaw = String(project.genre ?? '').replace(/[-_]+/g, ' ').trim() || 'Shoot';
  const kind = kindRaw[0].toUpperCase() + kindRaw.slice(1);
  let month = '';
  const when = String(project.when ?? '').trim();
  if (when) {
    const date = /^\d{4}-\d{2}-\d{2}$/.test(when) ? new Date(`${when}T12:00:00`) : new Date(when);
    if (!Number.isNaN(date.getTime())) month = date.toLocaleDateString('en-US', { month: 'short', year: 'numeric' });
  }
  const pieces = String(project.location ?? '')
    .split(',')
    .map((p) => p.trim());
  const place = (pieces.length >= 2 ? pieces[pieces.length - 2] : pieces[0]) || '';
  const company = String(project.company ?? '').trim();
  return `${kind}${company ? ` for ${company}` : ''}${place ? ` in ${place}` : ''}${month ? `, ${month}` : ''}`;
}

/** Adds a finished job as an unchecked entry, so the user decides how it reads. */
export async function addProjectExperience(project: FinishedJob): Promise<void> {
  const s = await loadSettings();
  const text = projectExperienceText(project);
  const list = s.experience ?? [];
  if (list.some((e) => String(e.text ?? '').trim().toLowerCase() === text.toLowerCase())) return;
  await saveSettings({ experience: [...list, { id: uid(8), text, link: '', use: false, source: 'project' }] });
}
