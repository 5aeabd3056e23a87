// Follow-ups: when the next one is due, what the request asks for, the subject in the thread, and
// queued follow-ups withdrawn once they are stale. System time is faked; Claude answers over the fake bridge.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { auditWith, pitchFixture, type PitchFixture } from './testing/pitching';
import { NOT_JSON } from '../ai';

const DAY0 = Date.parse('2026-03-01T12:00:00.000Z');
const day = (n: number) => new Date(DAY0 + n * 86_400_000).toISOString();

describe('follow-ups', () => {
  let fx: PitchFixture;
  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(DAY0);
    fx = await pitchFixture({ settings: { followUps: 2, followUpDays: [3, 5] } });
    await fx.insertLead({ id: 'F1', status: 'sent', sent_at: day(0), contact_name: 'Ana Ruiz', audit: auditWith({ quickWin: 'Brighter hero photo' }) });
  });
  afterEach(() => {
    fx.dispose();
    vi.useRealTimers();
  });

  const send = (n: number, subject = 'RE: re: Photos for Corner Bakery') =>
    fx.handle.execute('INSERT INTO sends (id, lead_id, to_email, subject, sent_at, message_id) VALUES ($1, $2, $3, $4, $5, $6)', [
      `s${n}`,
      'F1',
      'ana@corner.test',
      subject,
      day(n),
      `<m${n}@lumen.test>`,
    ]);
  const reply = (received: string, kind: string) =>
    fx.handle.execute("INSERT INTO replies (id, lead_id, message_id, from_email, subject, received_at, body, kind, created_at) VALUES ($1, 'F1', $1, 'ana@corner.test', 'Re', $2, 'hi', $3, $2)", [
      `r-${received}-${kind}`,
      received,
      kind,
    ]);
  const blocker = async () => fx.mail.followUpBlocker((await fx.mail.followUpData('F1'))!, await fx.store.settings.loadSettings());

  test.each([
    { name: 'first follow-up before day 3', sends: [0], replies: [], at: 2.9, want: 'Not yet.' },
    { name: 'first follow-up on day 3', sends: [0], replies: [], at: 3, want: null },
    { name: 'second after a send on day 4, before day 9', sends: [0, 4], replies: [], at: 8.9, want: 'Not yet.' },
    { name: 'second on day 9', sends: [0, 4], replies: [], at: 9, want: null },
    { name: 'a third with followUps 2', sends: [0, 4, 9], replies: [], at: 20, want: 'Sequence finished.' },
    { name: 'an out-of-office on day 2, day 4.9', sends: [0], replies: [[day(2), 'out_of_office']], at: 4.9, want: 'Not yet.' },
    { name: 'an out-of-office on day 2, day 5', sends: [0], replies: [[day(2), 'out_of_office']], at: 5, want: null },
    { name: 'a real reply', sends: [0], replies: [[day(1), 'question']], at: 5, want: 'They replied.' },
    // 05:00 at -08:00 is 13:00 UTC, after the 12:00 UTC send, though its text sorts before it.
    { name: 'a -08:00 reply after the send', sends: [0], replies: [['2026-03-01T05:00:00-08:00', 'question']], at: 5, want: 'They replied.' },
    { name: 'a reply before the pitch', sends: [0], replies: [['2026-03-01T03:00:00-08:00', 'question']], at: 5, want: null },
    { name: 'a month of silence', sends: [0], replies: [], at: 31, want: 'Too long since the last email.' },
  ])('$name', async ({ sends, replies, at, want }) => {
    for (const n of sends) await send(n);
    for (const [when, kind] of replies) await reply(when, kind);
    vi.setSystemTime(DAY0 + at * 86_400_000);
    expect(await blocker()).toBe(want);
  });

  test('an event 2 days away gets none', async () => {
    await send(0);
    vi.setSystemTime(DAY0 + 3 * 86_400_000);
    const start = new Date(DAY0 + 5 * 86_400_000).toISOString().slice(0, 10);
    await fx.handle.execute('UPDATE leads SET event = $1 WHERE id = $2', [
      JSON.stringify({ start, end: null, type: 'fair', venue: 'Hall', organizer: '', url: '', source: '', pastPhotosUrl: null, recurring: false }),
      'F1',
    ]);
    expect(await blocker()).toBe('The event is too close.');
  });

  test('the round drafts a due follow-up in the thread, then withdraws it once they reply', async () => {
    await send(0);
    await fx.handle.execute(
      "INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at, sent_at, step, reader) VALUES ('p0', 'F1', 's', 'First pitch {{snapshot}}', 's', 'b', 'sent', $1, $1, 0, 'The owner')",
      [day(0)],
    );
    fx.answer('followup', { body: 'Ana, the rye loaves by the window would make a good spring photo. Want me to send the idea over?' });
    vi.setSystemTime(DAY0 + 3 * 86_400_000);
    expect(await fx.mail.draftDueFollowUps()).toBe(1);
    const [call] = fx.calls().filter((c) => c.kind === 'followup');
    expect(call.max_tokens).toBe(900);
    expect(call.system).toContain('Write a short follow-up to a pitch that got no reply.');
    expect(call.system).not.toContain('last, very short note');
    for (const part of [
      "WHO'S READING (worked out for the first email; keep writing to them, in the same register): The owner",
      'CONTACT FIRST NAME: Ana',
      '--- Email 1 ---\nFirst pitch [link to their free photo review]',
      '- Quick win they could do themselves: Brighter hero photo',
      'This is follow-up 1 of 2.',
    ])
      expect(call.content).toContain(part);
    const queued = (await fx.drafts('F1')).find((d) => d.status === 'pending')!;
    expect(queued).toMatchObject({ step: 1, subject: 'Re: Photos for Corner Bakery' });

    expect(await fx.mail.draftDueFollowUps()).toBe(0);
    await reply(day(3.5), 'interested');
    expect(await fx.mail.draftDueFollowUps()).toBe(0);
    expect((await fx.drafts('F1')).find((d) => d.id === queued.id)).toMatchObject({ status: 'rejected', error: 'Withdrawn: They replied.' });
  });

  test.each([
    { name: 'no body', reply: { subject: 'Re: photos' } },
    { name: 'a blank body', reply: { body: ' ' } },
    { name: 'a list', reply: '```json\n[]\n```' },
  ])('an answer with $name stores no follow-up and Regenerate keeps the queued one', async ({ reply }) => {
    await send(0);
    await fx.handle.execute(
      "INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at, step) VALUES ('q1', 'F1', 'Re: x', 'Queued words', 'Re: x', 'Queued words', 'pending', $1, 1)",
      [day(3)],
    );
    fx.answer('followup', reply);
    vi.setSystemTime(DAY0 + 3 * 86_400_000);
    const before = await fx.drafts('F1');
    await expect(fx.mail.draftNextFollowUp('F1', { force: true })).rejects.toThrow(NOT_JSON);
    expect(await fx.drafts('F1')).toEqual(before);
  });

  test('followUps 0 drafts nothing but still withdraws; an AI failure skips the lead', async () => {
    await send(0);
    fx.answer('followup', new Error('overloaded'));
    vi.setSystemTime(DAY0 + 3 * 86_400_000);
    expect(await fx.mail.draftDueFollowUps()).toBe(0);
    await fx.handle.execute(
      "INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at, step) VALUES ('q1', 'F1', 'Re: x', 'b', 'Re: x', 'b', 'pending', $1, 1)",
      [day(3)],
    );
    await fx.store.settings.saveSettings({ followUps: 0 });
    expect(await fx.mail.draftDueFollowUps()).toBe(0);
    expect((await fx.drafts('F1')).find((d) => d.id === 'q1')).toMatchObject({ status: 'rejected', error: 'Withdrawn: Sequence finished.' });
  });
});
