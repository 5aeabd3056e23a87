import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanInstagramLine, instagramVoiceText, type InstagramSummary } from './instagram';
import { mailFixture, type MailFixture } from './testing/fixture';

// The real SQLite fixture is slow to open on a busy machine.
vi.setConfig({ testTimeout: 30000 });

let fx: MailFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
});

const texts = (...t: string[]) => t.map((text, i) => ({ text, at: 100 - i }));
const summary = (patch: Partial<InstagramSummary>): InstagramSummary => ({ username: 'kes', captions: [], replies: [], comments: [], files: 1, ...patch });

describe('cleanInstagramLine', () => {
  it.each([
    ['one word, a mention and a hashtag', 'Thanks @dana.b #nightlife', 3, null],
    ['eight plain words', 'thanks so much, that night was a blast', 3, 'thanks so much, that night was a blast'],
    ['line breaks, tabs and leading punctuation', '  - ... Loved it\n\n  see you\tat  the next one / ', 3, 'Loved it / see you at the next one'],
    ['hashtags in any script, numbers not counted as words', 'Ночь #ночь 2024 2025 #café_bar yes', 3, null],
    ['a mid-word # stays', 'Table C#4 was the best seat', 4, 'Table C#4 was the best seat'],
  ])('%s', (_n, text, min, expected) => expect(cleanInstagramLine(text, min)).toBe(expected));
});

describe('instagramVoiceText', () => {
  it('fills each list up to its budget and counts every kept line', () => {
    const line = (n: number, c: string) => `${c.repeat(n - 6)} a b c`;
    const replies = texts(...Array.from({ length: 10 }, () => line(500, 'r')));
    // The fifth comment would fit, but the first that doesn't ends the list.
    const comments = texts(line(700, 'c'), line(700, 'd'), line(700, 'e'), line(700, 'f'), line(60, 'g'));
    const captions = texts('See https://x.test for the gallery tonight', ...Array.from({ length: 7 }, () => line(450, 'p')));
    const { text, counts } = instagramVoiceText(summary({ replies, comments, captions }));
    const sections = text.split('\n\n').map((s) => s.split('\n'));
    expect(sections.map((s) => s[0])).toEqual([
      'REPLIES TO PEOPLE ON HIS OWN POSTS (him talking to people; the closest thing to how he writes a quick note):',
      "COMMENTS HE LEFT ON OTHER PEOPLE'S POSTS:",
      'HIS CAPTIONS (how he describes his own work):',
    ]);
    // Lines are cut to 400: 8 replies fit 3500; comments stop at the first that no longer fits.
    expect(sections.map((s) => s.length - 1)).toEqual([8, 3, 6]);
    expect(sections[0][1]).toHaveLength(402);
    expect(counts).toEqual({ username: 'kes', replies: 10, comments: 5, captions: 7 });
  });

  it('refuses a download without real sentences', () => {
    expect(() => instagramVoiceText(summary({ replies: texts('ok!', '🔥🔥'), captions: texts('#sunset #denver @me') }))).toThrow(
      'The download had no captions or comments with real sentences in them.',
    );
  });
});

describe('importInstagram', () => {
  it('stores the block from the command and keeps the old text when the download has none', async () => {
    let answer = summary({ username: 'kestrun', replies: texts('ha thanks man, that one was fun'), comments: texts('this light is so good here') });
    const paths: unknown[] = [];
    fx = await mailFixture({
      settings: { voiceInstagram: 'old block' },
      commands: {
        read_instagram_export: (args) => {
          paths.push(args.path);
          return answer;
        },
      },
    });
    expect(await fx.mail.importInstagram('/home/me/insta.zip')).toEqual({ username: 'kestrun', replies: 1, comments: 1, captions: 0 });
    expect(paths).toEqual(['/home/me/insta.zip']);
    expect(String(await fx.setting('voiceInstagram'))).toContain('- ha thanks man, that one was fun');
    expect(String(await fx.setting('voiceInstagramAt'))).toMatch(/^\d{4}-/);

    answer = summary({ replies: texts('ok') });
    await expect(fx.mail.importInstagram('/home/me/empty.zip')).rejects.toThrow('The download had no captions');
    expect(String(await fx.setting('voiceInstagram'))).toContain('- ha thanks man');
  });
});
