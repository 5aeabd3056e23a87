// How a written e-mail reads: the voice section of prompts, the sounds-human score with its notes,
// the automatic polish, the user's recent pitches and the template rewrite.

import { callClaude, extractJson } from '../ai';
import { db } from '../store/db';
import type { Settings } from '../store/settings';
import { recentEdits } from './voice';

export interface HumanScore {
  score: number;
  grade: string;
  notes: string[];
}

const AI_WORDS = [
  'delve', 'leverage', 'harness', 'underscore', 'foster', 'elevate', 'navigate', 'spearhead', 'streamline',
  'facilitate', 'utilize', 'commence', 'showcase', 'pivotal', 'robust', 'intricate', 'meticulous', 'multifaceted',
  'seamless', 'innovative', 'cutting-edge', 'state-of-the-art', 'commendable', 'unwavering', 'paramount',
  'compelling', 'vibrant', 'tapestry', 'landscape', 'realm', 'mosaic', 'ecosystem', 'beacon', 'cornerstone',
  'bedrock', 'testament', 'odyssey', 'symphony', 'labyrinth', 'kaleidoscope', 'stunning', 'captivating',
  'game-changer', 'bustling', 'charming', 'cozy',
  "it's worth noting", "in today's", 'ever-evolving', 'best practices', 'serves as a', 'aligns with',
  'i came across', 'i wanted to reach out', 'hope this finds you', "i'd love to", 'i noticed that',
];

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const AI_WORD_RE = new RegExp(
  `(?<![a-z0-9])(?:${AI_WORDS.map((w) => escapeRe(w).replace(/'/g, "['\u2019]?").replace(/ /g, '\\s+')).join('|')})(?![a-z0-9])`,
  'gi',
);

const COMMON = new Set(
  "a an the and or but of to in on at for with from by is it its it's i i'm i'd i've you your you're we our they them their this that these those be been was were are am do does did have has had not no so if as up out just can will would could should there here what who how when where which all any some one more about into than then too very".split(
    ' ',
  ),
);

const TOKEN = /\{\{\s*\w+\s*\}\}/g;
const WEB_ADDRESS = /https?:\/\/\S+/gi;

/** Lower-case words, tokens and web addresses left out. */
export function wordsOf(text: string): string[] {
  return text
    .replace(TOKEN, ' ')
    .replace(WEB_ADDRESS, ' ')
    .toLowerCase()
    .replace(/[\u2018\u2019]/g, "'")
    .replace(/[^a-z0-9' ]/g, ' ')
    .split(/\s+/)
    .filter(Boolean);
}

/** Sentences of more than one word; tokens and web addresses read as "link". */
export function sentencesOf(text: string): string[] {
  return text
    .replace(TOKEN, 'link')
    .replace(WEB_ADDRESS, 'link')
    .split(/(?<=[.?!])\s+|\r?\n/)
    .map((s) => s.trim())
    .filter((s) => s.split(/\s+/).length > 1);
}

export function gradeOf(score: number): string {
  if (score >= 95) return 'A+';
  if (score >= 90) return 'A';
  if (score >= 80) return 'B+';
  if (score >= 70) return 'B';
  if (score >= 60) return 'C';
  return 'F';
}

export interface Repeats {
  phrases: string[];
  opener: boolean;
  closer: boolean;
}

const firstFour = (sentence: string | undefined) => (sentence ? wordsOf(sentence).slice(0, 4).join(' ') : '');
const lastQuestion = (text: string) => sentencesOf(text).filter((s) => s.endsWith('?')).pop();

/** What the body shares with recent e-mails: 4-word runs, the opening words, the closing question. */
export function repeats(body: string, recent: readonly string[]): Repeats {
  const known = new Set<string>();
  for (const mail of recent) {
    const w = wordsOf(mail);
    for (let i = 0; i + 4 <= w.length; i++) {
      const run = w.slice(i, i + 4);
      if (run.every((x) => COMMON.has(x)) || run.some((x) => /\d/.test(x))) continue;
      known.add(run.join(' '));
    }
  }
  const words = wordsOf(body);
  const marked = new Array<boolean>(words.length).fill(false);
  for (let i = 0; i + 4 <= words.length; i++) {
    if (known.has(words.slice(i, i + 4).join(' '))) marked.fill(true, i, i + 4);
  }
  const phrases: string[] = [];
  let run: string[] = [];
  words.forEach((w, i) => {
    if (marked[i]) run.push(w);
    else if (run.length) {
      phrases.push(run.join(' '));
      run = [];
    }
  });
  if (run.length) phrases.push(run.join(' '));

  const opening = firstFour(sentencesOf(body)[0]);
  const opener = opening !== '' && recent.some((r) => firstFour(sentencesOf(r)[0]) === opening);
  const closing = firstFour(lastQuestion(body));
  const closer = closing !== '' && recent.some((r) => firstFour(lastQuestion(r)) === closing);
  return { phrases, opener, closer };
}

const REPEAT_NOTES = ['same wording as recent emails: ', 'opens the same way as a recent email', 'closing question matches a recent email'];
const isRepeatNote = (note: string) => REPEAT_NOTES.some((n) => note.startsWith(n));

const PHOTOGRAPHER_ASK = [
  /\b(?:need|looking for|have)\s+(?:(?:a|an|the)\s+)?(?:photographer|someone shooting|someone to shoot)\b/i,
  /\b(?:lined up|booked) to shoot\b/i,
  /\balready have someone\b/i,
];
const PROCESS_ASK = [
  /\bhow do you (?:usually|normally|typically|currently)\b/i,
  /\bwhat do you (?:usually|normally|typically) do\b/i,
  /\bhow are you currently\b/i,
];

function stdDev(values: number[]): number {
  const mean = values.reduce((a, b) => a + b, 0) / values.length;
  return Math.sqrt(values.reduce((a, v) => a + (v - mean) ** 2, 0) / values.length);
}

/** The sounds-human score of a body, 0 to 100, with one note per problem found. */
export function humanScore(body: string, recent: readonly string[] = []): HumanScore {
  const text = String(body ?? '');
  const cleaned = text.replace(WEB_ADDRESS, ' ').replace(TOKEN, ' ');
  const notes: string[] = [];
  let score = 100;

  const found = [...new Set([...cleaned.matchAll(AI_WORD_RE)].map((m) => m[0].toLowerCase().replace(/\s+/g, ' ')))];
  if (found.length) {
    score -= Math.min(40, 4 * found.length);
    notes.push(`AI-sounding words: ${found.join(', ')}`);
  }

  const dashes = (cleaned.match(/[\u2013\u2014]/g) ?? []).length;
  if (dashes) {
    score -= Math.min(15, 3 * dashes);
    notes.push(`${dashes} ${dashes === 1 ? 'dash' : 'dashes'}`);
  }

  const sentences = sentencesOf(text);
  if (sentences.length >= 4) {
    const sd = stdDev(sentences.map((s) => s.split(/\s+/).length));
    if (sd < 3.5) {
      score -= 10;
      notes.push('every sentence is about the same length');
    } else if (sd < 5) {
      score -= 5;
      notes.push('sentence lengths barely vary');
    }
  }

  const starts = new Map<string, number>();
  for (const s of sentences) {
    const first = wordsOf(s)[0];
    if (first) starts.set(first, (starts.get(first) ?? 0) + 1);
  }
  const overused = [...starts].filter(([, n]) => n > 2);
  if (overused.length) {
    for (const [, n] of overused) score -= 3 * (n - 2);
    notes.push(`too many sentences start with ${overused.map(([w]) => `"${w}"`).join(', ')}`);
  }

  if (/\bnot (?:just|only)\b[^.?!]{0,80}?\bbut\b/i.test(text)) {
    score -= 3;
    notes.push('"not just X, but Y"');
  }
  if (/\bNo [^.?!\n]{1,30}\. No [^.?!\n]{1,30}\. Just\b/.test(text)) {
    score -= 4;
    notes.push('"No X. No Y. Just Z."');
  }
  const threes = text.match(/\b[\w']+(?: [\w']+)?, [\w']+(?: [\w']+)?,? and [\w']+/g) ?? [];
  if (threes.length >= 2) {
    score -= 3;
    notes.push('lists things in threes more than once');
  }
  if (PHOTOGRAPHER_ASK.some((re) => re.test(cleaned))) {
    score -= 4;
    notes.push('asks whether they need or have a photographer; an open question about their night works better');
  }
  if (PROCESS_ASK.some((re) => re.test(cleaned))) {
    score -= 4;
    notes.push('asks about their process; a yes/no they can answer in one word gets more replies');
  }
  const bangs = (text.match(/!/g) ?? []).length;
  if (bangs) {
    score -= 2 * bangs;
    notes.push('exclamation point');
  }

  if (recent.length) {
    const r = repeats(text, recent);
    if (r.phrases.length) {
      score -= Math.min(15, 3 * r.phrases.length);
      notes.push(`same wording as recent emails: ${r.phrases.slice(0, 4).map((p) => `"${p}"`).join(', ')}`);
    }
    if (r.opener) {
      score -= 5;
      notes.push('opens the same way as a recent email');
    }
    if (r.closer) {
      score -= 4;
      notes.push('closing question matches a recent email');
    }
  }

  score = Math.max(0, score);
  return { score, grade: gradeOf(score), notes };
}

const passes = (h: HumanScore) => h.score >= 90 && !h.notes.some(isRepeatNote);

export interface PolishInput {
  body: string;
  subject?: string;
  recent: readonly string[];
  voice: string;
  rules: string;
}

export interface Polished {
  body: string;
  subject: string;
  human: HumanScore;
}

/** Asks the AI to fix what the score flagged, at most twice, keeping whichever version scores best. */
export async function polish(input: PolishInput): Promise<Polished> {
  let best: Polished = { body: input.body, subject: input.subject ?? '', human: humanScore(input.body, input.recent) };
  if (passes(best.human)) return best;
  const withSubject = input.subject !== undefined;
  const system = [
    'Revise one short email so it reads like the sender wrote it himself. Fix only the problems listed.',
    "Keep the facts, names, dates, length, the ask and every {{token}} exactly as written, and keep what is already in his voice. Don't add new claims.",
    input.rules,
    'No dashes. No exclamation points.',
    `Answer only with JSON: ${withSubject ? '{"body": "...", "subject": "..."}' : '{"body": "..."}'}`,
  ]
    .filter((s) => s.trim())
    .join('\n\n');
  for (let round = 0; round < 2 && !passes(best.human); round++) {
    const parts = [input.voice];
    if (input.recent.length) {
      parts.push(
        "HIS RECENT EMAILS TO OTHER PEOPLE (don't reuse their openers, phrases or closing questions):\n" +
          input.recent
            .slice(0, 8)
            .map((m, i) => `--- ${i + 1} ---\n${m}`)
            .join('\n'),
      );
    }
    parts.push(`PROBLEMS TO FIX:\n${best.human.notes.map((n) => `- ${n}`).join('\n')}`);
    if (withSubject) parts.push(`SUBJECT:\n${best.subject}`);
    parts.push(`EMAIL:\n${best.body}`);
    let answer: { body?: unknown; subject?: unknown };
    try {
      const { text } = await callClaude({
        kind: 'humanize',
        maxTokens: 1200,
        system,
        content: parts.filter((p) => p.trim()).join('\n\n'),
      });
      answer = extractJson(text);
    } catch {
      break;
    }
    const body = typeof answer?.body === 'string' ? answer.body.trim() : '';
    if (!body) break;
    const human = humanScore(body, input.recent);
    if (human.score >= best.human.score) {
      const subject = typeof answer.subject === 'string' && answer.subject.trim() ? answer.subject.trim() : best.subject;
      best = { body, subject, human };
    }
  }
  return best;
}

/** Bodies of pitches sent to other leads, newest first. */
export async function recentSent(leadId: string, n = 15): Promise<string[]> {
  const handle = await db();
  const rows = await handle.select<{ body: string }>(
    "SELECT body FROM drafts WHERE status = 'sent' AND lead_id <> $1 ORDER BY sent_at DESC LIMIT $2",
    [leadId, n],
  );
  return rows.map((r) => r.body);
}

const DEFAULT_PROFILE = 'Warm, direct, plain-spoken photographer. Short sentences. No jargon.';

/** The voice section of every writing prompt. */
export async function voiceBlock(settings: Settings, n = 6): Promise<string> {
  const parts: string[] = [];
  const profile = String(settings.voiceProfile ?? '').trim();
  parts.push(`HOW THE SENDER TALKS (voice profile):\n${profile || DEFAULT_PROFILE}`);
  const samples = String(settings.voiceSamples ?? '').trim();
  if (samples) {
    parts.push(
      `IN HIS OWN WORDS (real answers he gave out loud. This is the voice to match: the same plainness, sentence length, rhythm and punctuation habits. Borrow how he says things, not these exact lines):\n${samples.slice(0, 2400)}`,
    );
  }
  const insta = String(settings.voiceInstagram ?? '').trim();
  if (insta) {
    const firstBlock = insta.split(/\n\s*\n/)[0];
    parts.push(
      `HOW HE ANSWERS PEOPLE ON INSTAGRAM (real replies; carry over his word choice and attitude, never emojis or hashtags):\n${firstBlock.slice(0, 1500)}`,
    );
  }
  const edits = await recentEdits(n);
  if (edits.length) {
    parts.push(
      'EDITS HE MADE TO EARLIER DRAFTS (the strongest signal of all; do what he did):\n' +
        edits.map((e, i) => `Edit ${i + 1}\nDRAFT:\n${e.before_text}\nHE CHANGED IT TO:\n${e.after_text}`).join('\n\n'),
    );
  }
  parts.push(
    [
      'VOICE RULES:',
      '- Every sentence should sound like it came out of his mouth, the way IN HIS OWN WORDS reads. Rewrite any line that sounds like a copywriter or a shot list.',
      '- Follow his habits for contractions, commas and capitals. Light imperfection is fine; polish is not the goal.',
      '- At most one of his signature phrases in an email, and never his taglines.',
    ].join('\n'),
  );
  return parts.join('\n\n');
}

const placeholders = (text: string) => [...new Set(text.match(/\{\{\w+\}\}/g) ?? [])];

/** A client e-mail template rewritten in the user's voice; refused when a placeholder went missing. */
export async function rewriteInVoice(settings: Settings, subject: string, body: string): Promise<{ subject: string; body: string }> {
  const { text } = await callClaude({
    kind: 'template-voice',
    maxTokens: 1400,
    system: [
      'Rewrite this client email template so it sounds like him. Keep what it says and does, and keep every {{placeholder}} exactly as written, each one at least once.',
      'Plain text, about the same length or shorter. No dashes, no exclamation points, no sign-off.',
      'Answer only with JSON: {"subject": "...", "body": "..."}',
    ].join('\n'),
    content: `${await voiceBlock(settings)}\n\nSUBJECT:\n${subject}\n\nBODY:\n${body}`,
  });
  const answer = extractJson<{ subject?: unknown; body?: unknown }>(text);
  const next = {
    subject: (typeof answer?.subject === 'string' && answer.subject ? answer.subject : subject).trim(),
    body: (typeof answer?.body === 'string' && answer.body ? answer.body : body).trim(),
  };
  const missing = placeholders(`${subject}\n${body}`).filter((p) => !next.subject.includes(p) && !next.body.includes(p));
  if (missing.length) throw new Error(`The rewrite dropped ${missing.join(', ')}, so it wasn't used. Try again.`);
  return next;
}
