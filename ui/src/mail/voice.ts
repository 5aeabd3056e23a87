// The user's voice: a profile built from their pages and own words, and the hand edits they make to drafts.

import { callClaude } from '../ai';
import { httpFetch } from '../shell/http';
import { withTimeout } from '../store/async';
import { db, now, uid } from '../store/db';
import { loadSettings, saveSettings } from '../store/settings';
import { pageText, withScheme } from './html';

export const NOTHING_TO_READ = 'Add at least one URL, a bio or a sample email first.';

/** The text of one of the user's pages, at most 6000 characters; "" when it can't be read. */
export async function readVoicePage(url: string): Promise<string> {
  try {
    const res = await withTimeout(httpFetch(withScheme(url), { connectTimeout: 15000 }), 25000);
    if (!res.ok) return '';
    return pageText(await res.text()).slice(0, 6000);
  } catch {
    return '';
  }
}

const PROFILE_SYSTEM = [
  'You write a concise voice profile another writer can follow for short, personal cold emails from this photographer.',
  'Base it mostly on how they talk (their own emails, messages and answers); the pages are polished marketing copy.',
  'Cover: who they are and what they sell (one line); tone; sentence length and rhythm; punctuation habits; words and phrases they use; things they never do; how they open and close emails.',
  'When Instagram replies are included, add a short section on how they answer people.',
  'Use short bullet points. No preamble.',
].join('\n');

/** Builds the voice profile from everything the user gave and stores it. */
export async function buildVoiceProfile(): Promise<string> {
  const s = await loadSettings();
  const urls = (s.voiceUrls ?? []).map((u) => String(u).trim()).filter(Boolean);
  const pages = await Promise.all(urls.map((u) => readVoicePage(u)));
  const parts: string[] = [];
  const add = (heading: string, text: unknown) => {
    const t = String(text ?? '').trim();
    if (t) parts.push(`${heading}\n${t}`);
  };
  add('BIO:', s.voiceBio);
  add('SERVICES:', s.voiceServices);
  add(
    'HOW THEY TALK (their own emails, messages or spoken answers; trust these over the pages, which are polished marketing copy):',
    s.voiceSamples,
  );
  add(
    'ON INSTAGRAM (replies show how they talk to people; take word choice, attitude and rhythm from them, not emojis, hashtags or slang):',
    s.voiceInstagram,
  );
  pages.forEach((text, i) => {
    if (text) parts.push(`PAGE ${i + 1} (${urls[i]}):\n${text}`);
  });
  if (!parts.join('').trim()) throw new Error(NOTHING_TO_READ);
  const { text } = await callClaude({ kind: 'voice', maxTokens: 2400, system: PROFILE_SYSTEM, content: parts.join('\n\n') });
  const profile = text.trim();
  await saveSettings({ voiceProfile: profile });
  return profile;
}

/** Keeps one hand edit of a drafted e-mail, unless nothing but surrounding white space changed. */
export async function recordVoiceEdit(before: string, after: string): Promise<void> {
  if (String(before ?? '').trim() === String(after ?? '').trim()) return;
  const handle = await db();
  await handle.execute('INSERT INTO voice_edits (id, before_text, after_text, created_at) VALUES ($1, $2, $3, $4)', [
    uid(),
    before,
    after,
    now(),
  ]);
}

export interface VoiceEdit {
  before_text: string;
  after_text: string;
}

export async function recentEdits(n = 4): Promise<VoiceEdit[]> {
  const handle = await db();
  return handle.select<VoiceEdit>('SELECT before_text, after_text FROM voice_edits ORDER BY created_at DESC LIMIT $1', [n]);
}

/** Forgets the profile and every learned edit. */
export async function resetVoice(): Promise<void> {
  const handle = await db();
  await handle.execute('DELETE FROM voice_edits');
  await saveSettings({ voiceProfile: '' });
}
