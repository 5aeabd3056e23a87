// What a reply does to its lead, how the AI's reading is taken, and the stored replies as the pages read them.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { MESSAGES, claudeAnswer, mailFixture, type MailFixture } from './testing/fixture';

describe('replies and their leads', () => {
  let fx: MailFixture;
  let n = 0;
  beforeEach(async () => {
    fx = await mailFixture({ settings: { fromEmail: 'me@lumen-studio.test' } });
  }, 60_000);
  afterEach(() => fx?.dispose());

  const addLead = async (cols: Record<string, string> = {}) => {
    const id = `lead${++n}`;
    const row = { id, name: `Shop ${n}`, email: `owner${n}@shop${n}.test`, domain: `shop${n}.test`, status: 'sent', notes: '', created_at: '2026-01-01T00:00:00.000Z', updated_at: '2026-01-01T00:00:00.000Z', ...cols };
    const keys = Object.keys(row);
    await fx.handle.execute(`INSERT INTO leads (${keys.join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`, Object.values(row));
    return id;
  };
  const lead = async (id: string) => (await fx.handle.select<Record<string, string>>('SELECT * FROM leads WHERE id = $1', [id]))[0];
  const listed = async () =>
    (await fx.handle.select<{ value: string; kind: string; reason: string }>('SELECT value, kind, reason FROM suppression ORDER BY value')).map((r) => [r.value, r.kind, r.reason]);

  test.each([
    { status: 'call', kind: 'not_interested', after: 'call' },
    { status: 'sent', kind: 'not_interested', after: 'closed' },
    { status: 'sent', kind: 'interested', after: 'replied' },
    { status: 'ostrel', kind: 'question', after: 'ostrel' },
    { status: 'sent', kind: 'out_of_office', after: 'sent' },
    { status: 'client', kind: 'unsubscribe', after: 'closed' },
  ])('a $kind reply moves a $status lead to $after', async ({ status, kind, after }) => {
    const id = await addLead({ status });
    await fx.mail.applyReplyToLead(id, kind, 'someone@else.test', '2026-03-04T10:00:00-08:00');
    expect((await lead(id)).status).toBe(after);
  });

  test("an unsubscribe from a colleague lists both addresses, the domain and the name; a bounce notes once per day", async () => {
    const id = await addLead({ status: 'client', name: 'Salt & Ember', email: 'owner@saltember.test', domain: 'saltember.test' });
    await fx.mail.applyReplyToLead(id, 'unsubscribe', 'Chef@SaltEmber.test', '2026-03-04T10:00:00Z');
    const reason = 'Unsubscribed by reply 2026-03-04';
    expect(await listed()).toEqual([
      ['chef@saltember.test', 'email', reason],
      ['owner@saltember.test', 'email', reason],
      ['saltember', 'name', reason],
      ['saltember.test', 'domain', reason],
    ]);

    const other = await addLead({ status: 'call' });
    for (let i = 0; i < 2; i++) await fx.mail.applyReplyToLead(other, 'bounce', 'gone@shop.test', '2026-03-05T08:00:00Z');
    expect(await lead(other)).toMatchObject({ status: 'call', notes: 'Email to gone@shop.test bounced on 2026-03-05.' });
    expect((await listed()).find((r) => r[0] === 'gone@shop.test')).toEqual(['gone@shop.test', 'email', 'Bounced 2026-03-05']);
  });

  test("the AI reading is told the studio's day, not the UTC one, on an evening", async () => {
    await fx.store.settings.saveSettings({ timezone: 'America/Los_Angeles' });
    fx.claude({ kind: 'other', summary: '', next_step: '' });
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      // Thursday 11 June 2026 at 21:00 in Los Angeles is already Friday the 12th in UTC.
      vi.setSystemTime(new Date('2026-06-12T04:00:00Z'));
      const { getLead } = await import('../leads');
      await fx.mail.classifyReply(await getLead(await addLead()), 'Re: Photos', 'Next Friday works.');
    } finally {
      vi.useRealTimers();
    }
    expect(String(fx.claudeRequests()[0].messages[0].content)).toMatch(/^Today: 2026-06-11\n/);
  });

  test('the AI reading: an unknown kind is other, the event line only for event leads, and a failure rejects', async () => {
    fx.claude({ kind: 'maybe', summary: 'They might.', next_step: 'Wait.' }, 'not json at all');
    const shop = await addLead();
    const { getLead } = await import('../leads');
    expect(await fx.mail.classifyReply(await getLead(shop), 'Re: Photos', 'Maybe later?')).toEqual({
      kind: 'other',
      summary: 'They might.',
      nextStep: 'Wait.',
      eventChange: null,
    });
    const [asked] = fx.claudeRequests();
    expect(asked).toMatchObject({ model: 'claude-haiku-5-5', max_tokens: 800 });
    expect(asked.system?.[0].text).not.toContain('event_change');
    expect(String(asked.messages[0].content)).toMatch(/^Today: \d{4}-\d\d-\d\d\nBusiness: Shop \d+\n\nSubject: Re: Photos\n\nMaybe later\?$/);

    const fair = await addLead({ event: JSON.stringify({ start: '2026-06-01T18:00', end: null, venue: 'The Hall', type: 'fair' }) });
    await expect(fx.mail.classifyReply(await getLead(fair), 'Date', 'We moved to the 9th.')).rejects.toThrow();
    const last = fx.claudeRequests().at(-1)!;
    expect(String(last.messages[0].content)).toContain('Their event as listed: 2026-06-01T18:00 at The Hall.');
    expect(last.system?.[0].text).toContain('"event_change": object}');
  });

  test('a move-to is kept only for a clear local time still ahead', async () => {
    const { readMoveTo } = await import('./replyRead');
    const at = Date.parse('2026-03-01T12:00:00Z');
    expect(readMoveTo('2026-03-10T15:30', 'America/Denver', at)).toBe('2026-03-10T21:30:00.000Z');
    expect(readMoveTo('2026-02-10T15:30', 'America/Denver', at)).toBe('');
    expect(readMoveTo('2026-03-10', 'America/Denver', at)).toBe('');
    expect(readMoveTo('', 'America/Denver', at)).toBe('');
  });

  test('stored replies read back; a wrong kind corrected to unsubscribe lists the lead and closes the reply', async () => {
    const id = await addLead({ name: 'Pine Bakery', email: 'pine@pine.test', domain: 'pine.test', status: 'client' });
    await fx.handle.execute(
      `INSERT INTO replies (id, lead_id, message_id, from_email, subject, received_at, kind, handled, created_at, people, event_change)
       VALUES ('r1', $1, 'm1@x', 'pine@pine.test', 'Hi', '2026-03-01T10:00:00.000Z', 'other', 0, '2026-03-01T10:00:00.000Z', 'not json', '{broken'),
              ('r2', $1, 'm2@x', 'pine@pine.test', 'Later', '2026-03-02T10:00:00.000Z', 'interested', 1, '2026-03-02T10:00:00.000Z', '[{"email":"a@b.test","name":"A"}]', '')`,
      [id],
    );
    const [newest, older] = await fx.mail.listReplies(id);
    expect(newest).toMatchObject({ id: 'r2', leadName: 'Pine Bakery', handled: true, people: [{ email: 'a@b.test', name: 'A' }], answeredAt: null });
    expect(older).toMatchObject({ id: 'r1', people: [], eventChange: null, draftBody: '', moveTo: '' });
    expect(await fx.mail.unhandledReplyCount()).toBe(1);

    await fx.mail.setReplyKind(older, 'unsubscribe');
    expect((await fx.mail.listReplies(id)).find((r) => r.id === 'r1')).toMatchObject({ kind: 'unsubscribe', handled: true });
    expect((await lead(id)).status).toBe('closed');
    expect((await listed()).map((r) => r[0])).toEqual(['pine.test', 'pine@pine.test', 'pinebakery']);
    expect(await fx.mail.unhandledReplyCount()).toBe(0);
  });

  test('background drafting writes the five newest open answers, then the other two', async () => {
    const id = await addLead({ name: 'Gull Cafe' });
    for (let i = 1; i <= 9; i++) {
      const kind = i === 8 ? 'unsubscribe' : i === 9 ? 'bounce' : 'question';
      await fx.handle.execute(
        `INSERT INTO replies (id, lead_id, message_id, from_email, subject, received_at, body, kind, handled, created_at)
         VALUES ($1, $2, $3, 'gull@gull.test', $4, $5, 'How much would it be?', $6, 0, $5)`,
        [`q${i}`, id, `q${i}@x`, `Question ${i}`, `2026-03-0${i}T10:00:00.000Z`, kind],
      );
    }
    fx.http.on('POST', MESSAGES, () => claudeAnswer(JSON.stringify({ body: 'Thanks for asking. It depends on the day, so let me know a date and I will send you a number.' })));
    expect(await fx.mail.draftReplyAnswers()).toBe(5);
    const drafted = async () =>
      (await fx.handle.select<{ id: string }>("SELECT id FROM replies WHERE IFNULL(draft_body, '') != '' ORDER BY id")).map((r) => r.id);
    expect(await drafted()).toEqual(['q3', 'q4', 'q5', 'q6', 'q7']);
    const [subject] = await fx.handle.select<{ draft_subject: string }>("SELECT draft_subject FROM replies WHERE id = 'q7'");
    expect(subject.draft_subject).toBe('Re: Question 7');
    expect(await fx.mail.draftReplyAnswers()).toBe(2);
    expect(await drafted()).toEqual(['q1', 'q2', 'q3', 'q4', 'q5', 'q6', 'q7']);
    expect(await fx.mail.draftReplyAnswers()).toBe(0);
  });

  test('the notice after a check names who wrote', () => {
    const { replyNotice } = fx.mail;
    const base = { scanned: 3, unsubscribes: 0, bounces: 0 };
    expect(replyNotice({ ...base, replies: 0, clients: ['Ava', 'Bo', 'Cy'] })).toBe("Ava and Bo and 1 more wrote back. It's on the Replies page.");
    expect(replyNotice({ ...base, replies: 1, names: ['Gull Cafe'] })).toBe('Gull Cafe replied to your pitch.');
    expect(replyNotice({ ...base, replies: 2, names: ['Gull Cafe', 'Pine'] })).toBe('Gull Cafe and Pine replied to your pitches.');
    expect(replyNotice({ ...base, replies: 3, names: ['Gull Cafe', 'Gull Cafe', 'Pine'] })).toBe('3 new replies to your pitches.');
  });

  test.each([
    ['Ana@Corner.Test ', 'ana@corner.test'],
    ['ana@corner', 'lead@corner.test'],
    ['not an address', 'lead@corner.test'],
    ['', 'lead@corner.test'],
  ])('the call invite after a brief with the e-mail %j goes to %s', async (email, to) => {
    const { getLead } = await import('../leads');
    const lead = (await getLead(await addLead({ email: 'lead@corner.test' })))!;
    expect(fx.mail.followUpRecipient(lead, { id: 'b', leadId: lead.id, submittedAt: '', data: { email }, read: null })).toBe(to);
  });

  test.each([
    ['Thanks!\n\nOn Mon, Mar 2, 2026 at 9:00 AM Lumen <me@x.test> wrote:\n> the pitch', 'Thanks!'],
    ['Sure.\r\n-----Original Message-----\r\nFrom: me', 'Sure.'],
    ['> quoted first\nMy answer\nFrom: someone', 'My answer'],
    ['From: a header-like first line\nstays', 'From: a header-like first line\nstays'],
    ['Yes\n______\nold', 'Yes'],
  ])('the new part of %j', (text, kept) => {
    expect(fx.mail.stripQuotes(text)).toBe(kept);
  });
});
