// The Instagram download: the native side reads the texts, this keeps the lines with real sentences
// as one compact block for the voice profile.

import { readInstagramExport, type InstagramText, type InstagramSummary } from '../shell/commands';
import { now } from '../store/db';
import { saveSettings } from '../store/settings';

export type { InstagramText, InstagramSummary };

export interface InstagramCounts {
  username: string;
  replies: number;
  captions: number;
  comments: number;
}

export const NO_SENTENCES = 'The download had no captions or comments with real sentences in them.';

/** The line without hashtags, handles and line breaks; null when fewer than `minWords` words hold a letter. */
export function cleanInstagramLine(text: string, minWords: number): string | null {
  const line = String(text ?? '')
    .replace(/(^|\s)#[\p{L}\p{N}\p{M}_]+/gu, '$1 ')
    .replace(/@[\p{L}\p{N}\p{M}_.]+/gu, ' ')
    .replace(/[ \t]+/g, ' ')
    .replace(/\s*(?:\r\n|\r|\n)\s*/g, ' / ')
    .replace(/^[ /.,:;-]+/, '')
    .replace(/[ /]+$/, '')
    .trim();
  const words = line.split(/\s+/).filter((w) => /\p{L}/u.test(w)).length;
  return words >= minWords ? line : null;
}

const BUDGETS = { replies: 3500, comments: 1500, captions: 2500 } as const;
const HEADINGS = {
  replies: 'REPLIES TO PEOPLE ON HIS OWN POSTS (him talking to people; the closest thing to how he writes a quick note):',
  comments: "COMMENTS HE LEFT ON OTHER PEOPLE'S POSTS:",
  captions: 'HIS CAPTIONS (how he describes his own work):',
} as const;

const cleaned = (items: readonly InstagramText[] | undefined, min: number, keep: (t: string) => boolean = () => true) =>
  (items ?? [])
    .filter((i) => keep(String(i?.text ?? '')))
    .map((i) => cleanInstagramLine(i.text, min))
    .filter((l): l is string => l !== null);

/** The stored block and the counts of lines kept; throws when nothing worth keeping was found. */
export function instagramVoiceText(summary: InstagramSummary): { text: string; counts: InstagramCounts } {
  const lists = {
    replies: cleaned(summary.replies, 3),
    comments: cleaned(summary.comments, 4),
    captions: cleaned(summary.captions, 4, (t) => !/https?:\/\//.test(t)),
  };
  if (!lists.replies.length && !lists.comments.length && !lists.captions.length) throw new Error(NO_SENTENCES);
  const sections: string[] = [];
  for (const key of ['replies', 'comments', 'captions'] as const) {
    const lines: string[] = [];
    let used = 0;
    for (const raw of lists[key]) {
      const line = raw.slice(0, 400);
      if (used + line.length > BUDGETS[key]) break;
      used += line.length;
      lines.push(`- ${line}`);
    }
    if (lines.length) sections.push(`${HEADINGS[key]}\n${lines.join('\n')}`);
  }
  return {
    text: sections.join('\n\n'),
    counts: {
      username: String(summary.username ?? ''),
      replies: lists.replies.length,
      comments: lists.comments.length,
      captions: lists.captions.length,
    },
  };
}

/** Reads a download (a .zip or its unzipped folder) and stores its text block. */
export async function importInstagram(path: string): Promise<InstagramCounts> {
  const summary = await readInstagramExport({ path });
  const { text, counts } = instagramVoiceText(summary);
  await saveSettings({ voiceInstagram: text, voiceInstagramAt: now() });
  return counts;
}

/** How many lines of a stored block were learned. */
export function instagramLineCount(text: string): number {
  return String(text ?? '')
    .split('\n')
    .filter((l) => l.startsWith('- ')).length;
}
