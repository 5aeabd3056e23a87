import { afterEach, describe, expect, it, vi } from 'vitest';
import { humanScore, gradeOf } from './writing';
import { mailFixture, type MailFixture } from './testing/fixture';

// The real SQLite fixture is slow to open on a busy machine.
vi.setConfig({ testTimeout: 30000 });

let fx: MailFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
});

const CLEAN = 'Saw your patio lights go up last week. The corner by the bar would make a good evening photo for your menu page. Want me to send a sample?';

describe('humanScore', () => {
  it.each([
    ['nothing flagged', CLEAN, 100, []],
    ['an AI word, once however often', 'The patio is stunning. Stunning lights too. Want a sample?', 96, ['AI-sounding words: stunning']],
    ['phrases with or without the apostrophe', "Id love to shoot it. I'd love to, really. Want a sample?", 92, ["AI-sounding words: id love to, i'd love to"]],
    ['dashes', 'The patio \u2014 lights and all \u2013 looks good tonight. Want a sample?', 94, ['2 dashes']],
    ['four sentences of ten words', 'One two three four five six seven eight nine ten. One two three four five six seven eight nine ten. Uno dos tres four five six seven eight nine ten. Eins zwei drei four five six seven eight nine ten.', 90, ['every sentence is about the same length']],
    ['lengths that barely vary', 'Your bar glows at dusk. The patio and the string lights make a frame. Regulars lean on the rail with drinks and talk for hours on end. Want a sample?', 95, ['sentence lengths barely vary']],
    ['three sentences with one opener', 'We saw it. We liked the patio lights a lot last night. We could shoot the corner booth, the bar and maybe the back garden when the sun drops low. Want a sample shot?', 97, ['too many sentences start with "we"']],
    ['not just X, but Y', 'It is not just a patio, but a stage. Want a sample?', 97, ['"not just X, but Y"']],
    ['No X. No Y. Just Z.', 'No flash. No posing. Just your night as it is.', 96, ['"No X. No Y. Just Z."']],
    ['lists of three twice', 'Bring lights, drinks and music. We shoot food, drinks and rooms.', 97, ['lists things in threes more than once']],
    ['asks whether they have a photographer', 'Do you have a photographer for the gala?', 96, ['asks whether they need or have a photographer; an open question about their night works better']],
    ['asks about their process', 'How do you usually handle photos for the menu?', 96, ['asks about their process; a yes/no they can answer in one word gets more replies']],
    ['exclamation marks', 'Great night out there! Want a sample!', 96, ['exclamation point']],
    ['addresses and tokens are not words', 'See https://example.com/stunning and {{snapshot}} for more. Want a sample?', 100, []],
  ])('%s', (_name, body, score, notes) => {
    const r = humanScore(body);
    expect(r.notes).toEqual(notes);
    expect(r.score).toBe(score);
  });

  it('stunning plus one exclamation mark gives 94, an A', () => {
    expect(humanScore('Your patio looks stunning at night!')).toEqual({
      score: 94,
      grade: 'A',
      notes: ['AI-sounding words: stunning', 'exclamation point'],
    });
  });

  it('counts what the body shares with recent e-mails', () => {
    const recent = ['It is just that the patio glows at dusk. Would a test shot help?', 'The corner booth lights up nicely around nine. Would a test shot help?'];
    expect(humanScore('It is just that your sign reads well from the street. Want one?', recent)).toEqual({
      score: 95,
      grade: 'A+',
      notes: ['opens the same way as a recent email'],
    });
    const shared = humanScore('Your corner booth lights up nicely after dark. Would a test shot help?', recent);
    expect(shared.notes).toEqual(['same wording as recent emails: "corner booth lights up nicely", "would a test shot help"', 'closing question matches a recent email']);
    expect(shared.score).toBe(100 - 6 - 4);
  });

  it('grades', () => {
    expect([100, 95, 94, 90, 89, 80, 79, 70, 69, 60, 59, 0].map(gradeOf)).toEqual(['A+', 'A+', 'A', 'A', 'B+', 'B+', 'B', 'B', 'C', 'C', 'F', 'F']);
  });
});

describe('polish', () => {
  const WORSE = 'A vibrant, stunning, captivating patio \u2014 truly seamless!';
  const BETTER = 'The patio at dusk is the shot. Want a sample?';

  it('leaves a passing text alone and sends nothing', async () => {
    fx = await mailFixture();
    const r = await fx.mail.polish({ body: CLEAN, recent: [], voice: 'V', rules: 'R' });
    expect(r.body).toBe(CLEAN);
    expect(fx.http.requests).toHaveLength(0);
  });

  it('rewrites a reused opener even at 95 and keeps the better of the rewrites', async () => {
    fx = await mailFixture();
    fx.claude({ body: WORSE, subject: 'Worse' }, { body: BETTER, subject: 'Patio at dusk' });
    const recent = ['It is just that the patio glows at dusk. Would a test shot help?'];
    const body = 'It is just that your sign reads well from the street. Want one?';
    const r = await fx.mail.polish({ body, subject: 'Your sign', recent, voice: 'VOICE', rules: 'RULES' });
    expect(r).toEqual({ body: BETTER, subject: 'Patio at dusk', human: { score: 100, grade: 'A+', notes: [] } });
    const sent = fx.claudeRequests();
    expect(sent.map((q) => q.max_tokens)).toEqual([1200, 1200]);
    expect(await fx.usageKinds()).toEqual(['humanize', 'humanize']);
    const content = String(sent[0].messages[0].content);
    const order = ['VOICE', 'HIS RECENT EMAILS', '--- 1 ---', 'PROBLEMS TO FIX:\n- opens the same way as a recent email', 'SUBJECT:\nYour sign', 'EMAIL:'];
    const at = order.map((h) => content.indexOf(h));
    expect(at.every((x) => x >= 0)).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
    expect(sent[0].system?.[0].text).toContain('{"body": "...", "subject": "..."}');
  });

  it('returns the best text it has when the AI fails', async () => {
    fx = await mailFixture();
    fx.http.on('POST', 'https://api.anthropic.com/v1/messages', { status: 400, body: { type: 'error', error: { type: 'invalid_request_error', message: 'bad' } } });
    const r = await fx.mail.polish({ body: WORSE, recent: [], voice: '', rules: '' });
    expect(r.body).toBe(WORSE);
    expect(r.human.score).toBeLessThan(90);
    expect(fx.http.requests).toHaveLength(1);
  });
});

describe('rewriteInVoice and the voice block', () => {
  it('refuses a rewrite that dropped a placeholder', async () => {
    fx = await mailFixture();
    fx.claude({ subject: 'Your gallery is up', body: 'Hi {{first_name}}, the photos are ready.' });
    const s = await fx.store.settings.loadSettings();
    await expect(fx.mail.rewriteInVoice(s, 'Gallery for {{first_name}}', 'Hi {{first_name}}, see {{gallery_link}} by {{date}}.')).rejects.toThrow(
      "The rewrite dropped {{gallery_link}}, {{date}}, so it wasn't used. Try again.",
    );
    expect(fx.claudeRequests()[0].max_tokens).toBe(1400);
    expect(await fx.usageKinds()).toEqual(['template-voice']);
  });

  it('takes the rewrite when every placeholder survives, falling back to the given subject', async () => {
    fx = await mailFixture();
    fx.claude({ subject: '', body: '  {{first_name}}, your photos are at {{gallery_link}}.  ' });
    const s = await fx.store.settings.loadSettings();
    expect(await fx.mail.rewriteInVoice(s, 'Photos for {{first_name}}', 'Hi {{first_name}}: {{gallery_link}}')).toEqual({
      subject: 'Photos for {{first_name}}',
      body: '{{first_name}}, your photos are at {{gallery_link}}.',
    });
  });

  it('uses the default profile, every stored edit up to n, and records only real edits', async () => {
    fx = await mailFixture();
    await fx.mail.recordVoiceEdit('Hello there.', '  Hello there.\n');
    for (const i of [1, 2, 3]) await fx.mail.recordVoiceEdit(`draft ${i}`, `mine ${i}`);
    const block = await fx.mail.voiceBlock(await fx.store.settings.loadSettings(), 6);
    expect(block).toContain('HOW THE SENDER TALKS (voice profile):\nWarm, direct, plain-spoken photographer. Short sentences. No jargon.');
    expect(block.match(/^Edit \d$/gm)).toEqual(['Edit 1', 'Edit 2', 'Edit 3']);
    expect(block).not.toContain('IN HIS OWN WORDS (');
    expect((await fx.handle.select('SELECT id FROM voice_edits')).length).toBe(3);
    await fx.mail.resetVoice();
    expect((await fx.handle.select('SELECT id FROM voice_edits')).length).toBe(0);
  });

  it('recentSent answers other leads\' sent bodies, newest first', async () => {
    fx = await mailFixture();
    const add = (id: string, lead: string, status: string, sentAt: string | null) =>
      fx!.handle.execute(
        "INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at, sent_at) VALUES ($1, $2, 's', $3, 's', $3, $4, '2025-01-01', $5)",
        [id, lead, `body ${id}`, status, sentAt],
      );
    await add('a', 'L1', 'sent', '2025-02-01T00:00:00.000Z');
    await add('b', 'L2', 'sent', '2025-03-01T00:00:00.000Z');
    await add('c', 'L2', 'pending', null);
    await add('d', 'L3', 'sent', '2025-01-01T00:00:00.000Z');
    expect(await fx.mail.recentSent('L1')).toEqual(['body b', 'body d']);
    expect(await fx.mail.recentSent('L9', 1)).toEqual(['body b']);
  });
});
