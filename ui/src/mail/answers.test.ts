// Answers to replies: what the drafting prompt asks for, and mail that goes out in the thread through
// the real SMTP client to the recorder; the address search on the real Dovecot.
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { readMessage, smtpMessages } from '../testing';
import { MESSAGES, claudeAnswer } from './testing/fixture';
import { inboxFixture, mailText, OWN_ADDRESS, type InboxFixture } from './testing/inbox';
import type { Reply } from './replies';

describe('answers in the thread', () => {
  let fx: InboxFixture;
  beforeEach(async () => {
    fx = await inboxFixture({ signature: 'Mara Lumen\nLumen Studio' });
  }, 120_000);
  afterEach(() => fx?.close());

  const replyTo = async (leadId: string, o: Partial<Record<string, string>> = {}): Promise<Reply> => {
    const id = `reply-${fx.tag}-${o.kind ?? 'interested'}`;
    await fx.handle.execute(
      `INSERT INTO replies (id, lead_id, message_id, from_email, from_name, subject, received_at, body, kind, handled, created_at)
       VALUES ($1, $2, $3, $4, 'Ana', $5, $6, $7, $8, 0, $6)`,
      [id, leadId, o.messageId ?? `answer-${fx.tag}@mail.test`, o.from ?? `ana-${fx.tag}@corner.test`, o.subject ?? `Photos ${fx.tag}`, new Date().toISOString(), o.body ?? 'Sounds good, what would it cost?', o.kind ?? 'interested'],
    );
    return (await fx.mail.listReplies(leadId)).find((r) => r.id === id)!;
  };
  const draftPrompt = () => String(fx.claudeRequests().find((q) => q.system?.[0].text.startsWith('You write a short email reply'))?.messages[0].content);
  const goodBody = { body: 'Thanks for getting back to me. A short call is the easiest way to sort the date and what you need, so pick a time here: {{call}}' };

  test.each([
    { name: 'no call link: asks for times', settings: {}, brief: false, kind: 'interested', has: ['Ask for two or three times that suit them for a quick call.'], not: ['{{call}}'] },
    {
      name: 'a sent brief: moves to the call',
      settings: { callUrl: 'https://cal.lumen.test/intro' },
      brief: true,
      kind: 'question',
      has: ["They already sent their shoot brief. Your read of it: Wants a menu shoot. They want: Plates, staff. Say you've read their answers (mention one specific thing), and move straight to booking the call. Never send the questionnaire link again. Offer {{call}} as the way to book."],
      not: ['They asked a question.'],
    },
    {
      name: 'the starting price',
      settings: { callUrl: 'https://cal.lumen.test/intro', replyMentionPrice: true },
      brief: false,
      kind: 'interested',
      has: ['PRICE YOU CAN MENTION (once, plainly, only if it fits): Packages start at $1,250 (Starter).', 'Offer {{call}} as the way to pick a time.'],
      not: [],
    },
  ])('the draft prompt, $name', async ({ settings, brief, kind, has, not }) => {
    await fx.store.settings.saveSettings(settings);
    const lead = await fx.pitchedLead({ name: 'Corner Deli', email: `ana-${fx.tag}@corner.test` });
    await fx.handle.execute("INSERT INTO services (id, kind, name, price_cents, active, created_at) VALUES ('s1', 'package', 'Starter', 125000, 1, '2026-01-01'), ('s2', 'package', 'Tiny', 5000, 0, '2026-01-01')");
    if (brief)
      await fx.handle.execute("INSERT INTO ostrel_answers (id, lead_id, submitted_at, data, read) VALUES ('b1', $1, '2026-01-02', '{}', $2)", [
        lead,
        JSON.stringify({ summary: 'Wants a menu shoot.', wants: ['Plates', 'staff'] }),
      ]);
    fx.http.on('POST', MESSAGES, () => claudeAnswer(JSON.stringify(goodBody)));
    const draft = await fx.mail.draftResponse(await replyTo(lead, { kind }));
    expect(draft.subject).toBe(`Re: Photos ${fx.tag}`);
    expect(draft.body).toContain('{{call}}');
    const prompt = draftPrompt();
    const todo = prompt.slice(prompt.indexOf('WHAT TO DO:'));
    for (const h of has) expect(prompt).toContain(h);
    for (const h of not) expect(todo).not.toContain(h);
  });

  const sent = (subject: string) => smtpMessages(fx.servers.smtp).map(readMessage).filter((m) => m.headers.some(([k, v]) => k === 'Subject' && v === subject));
  const header = (m: ReturnType<typeof readMessage>, name: string) => m.headers.find(([k]) => k.toLowerCase() === name.toLowerCase())?.[1];

  test.each([
    { name: 'a real Message-ID', messageId: (t: string) => `answer-${t}@mail.test`, inReplyTo: (t: string) => `<answer-${t}@mail.test>`, refs: (t: string) => `<pitch-${t}@lumen-studio.test> <answer-${t}@mail.test>` },
    { name: 'a made-up uid- id', messageId: () => 'uid-7-42', inReplyTo: (t: string) => `<pitch-${t}@lumen-studio.test>`, refs: (t: string) => `<pitch-${t}@lumen-studio.test>` },
  ])('an answer to $name goes out in the thread and closes the reply', async ({ messageId, inReplyTo, refs }) => {
    const t = fx.tag;
    const lead = await fx.pitchedLead({ name: 'Corner Deli', email: `ana-${t}@corner.test`, messageId: `<pitch-${t}@lumen-studio.test>` });
    const reply = await replyTo(lead, { messageId: messageId(t), subject: `Photos ${t} ${messageId(t)}` });
    const subject = `Re: Photos ${t} ${messageId(t)}`;
    expect(await fx.mail.sendResponse(reply, subject, '  Happy to. Tuesday works.  ', 'Happy to.')).toBeNull();

    const [m] = sent(subject);
    expect(header(m, 'In-Reply-To')).toBe(inReplyTo(t));
    expect(header(m, 'References')).toBe(refs(t));
    expect(header(m, 'Message-ID')).toMatch(/^<[a-z2-9]{24}\.tolvandreksa@lumen-studio\.test>$/);
    expect(header(m, 'To')).toBe(`ana-${t}@corner.test`);
    expect((m.body as { text: string }).text.replace(/\r\n/g, '\n')).toBe('Happy to. Tuesday works.\n\nMara Lumen\nLumen Studio\n');
    const [row] = await fx.row('replies', 'id = $1', [reply.id]);
    expect(row.handled).toBe(1);
    expect(row.answered_at).toMatch(/^\d{4}-/);
    expect((await fx.row('leads', 'id = $1', [lead]))[0].status).toBe('replied');
    expect(await fx.row('voice_edits', '1 = 1')).toHaveLength(1);
  });

  test('the do-not-contact list: a hand entry is answered, an unsubscribe refused with nothing changed', async () => {
    const t = fx.tag;
    const lead = await fx.pitchedLead({ name: 'Dock Bar', email: `bo-${t}@dock.test` });
    const reply = await replyTo(lead, { from: `bo-${t}@dock.test`, kind: 'question' });
    await fx.handle.execute("INSERT INTO suppression (value, kind, reason, created_at) VALUES ($1, 'email', 'Added by hand', '2026-01-01')", [`bo-${t}@dock.test`]);
    await fx.mail.sendResponse(reply, `Re: hand ${t}`, 'Yes, we can.', 'Yes, we can.');
    expect(sent(`Re: hand ${t}`)).toHaveLength(1);

    await fx.handle.execute("UPDATE suppression SET reason = 'Unsubscribed by reply 2026-02-01' WHERE value = $1", [`bo-${t}@dock.test`]);
    await fx.handle.execute("UPDATE replies SET handled = 0, answered_at = NULL WHERE id = $1", [reply.id]);
    await fx.handle.execute("UPDATE leads SET status = 'sent' WHERE id = $1", [lead]);
    await expect(fx.mail.sendResponse(reply, `Re: refused ${t}`, 'Yes.', 'Yes.')).rejects.toThrow(
      `Not sent: bo-${t}@dock.test is on your do-not-contact list (Unsubscribed by reply 2026-02-01).`,
    );
    expect(sent(`Re: refused ${t}`)).toHaveLength(0);
    expect((await fx.row('replies', 'id = $1', [reply.id]))[0]).toMatchObject({ handled: 0, answered_at: null });
    expect((await fx.row('leads', 'id = $1', [lead]))[0].status).toBe('sent');
  });

  test('a mail that went out is a success even when the bookkeeping after it fails', async () => {
    const t = fx.tag;
    const lead = await fx.pitchedLead({ name: 'Field Farm', email: `cy-${t}@field.test` });
    const reply = await replyTo(lead, { from: `cy-${t}@field.test`, kind: 'not_now' });
    await fx.handle.execute("CREATE TRIGGER no_answers BEFORE UPDATE ON replies BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    const warning = await fx.mail.sendResponse(reply, `Re: after ${t}`, 'Thanks, another time.', 'Thanks, another time.');
    expect(warning).toMatch(/^Sent, but the records couldn't be updated: .*disk is full/);
    expect(sent(`Re: after ${t}`)).toHaveLength(1);
    // The rest of the bookkeeping still ran.
    expect((await fx.row('leads', 'id = $1', [lead]))[0]).toMatchObject({ status: 'closed' });
    expect(String((await fx.row('leads', 'id = $1', [lead]))[0].notes)).toMatch(/^Said not right now on \d{4}-\d\d-\d\d; thanked them\.$/);
  });

  test('a rewrite keeps every link or is refused', async () => {
    const lead = await fx.pitchedLead({ name: 'Gull Cafe', email: `gull-${fx.tag}@gull.test` });
    const reply = await replyTo(lead);
    const edited = 'Here is the gallery: https://lumen.test/work/menus. Book at https://cal.lumen.test/intro.';
    fx.claude(
      { body: 'The gallery is at https://lumen.test/work and you can book at https://cal.lumen.test/intro' },
      { body: 'You can see menus at https://lumen.test/work/menus and book at https://cal.lumen.test/intro whenever suits.' },
      { body: '  ' },
    );
    await expect(fx.mail.reviseWithEdits(reply, 'First version.', edited)).rejects.toThrow(
      'The rewrite changed a link, so your version is kept. Try again, or send it as it is.',
    );
    expect(await fx.mail.reviseWithEdits(reply, 'First version.', edited)).toContain('https://lumen.test/work/menus');
    await expect(fx.mail.reviseWithEdits(reply, 'First version.', edited)).rejects.toThrow('Claude came back empty. Your version is still here.');
    expect(await fx.row('voice_edits', '1 = 1')).toHaveLength(1);
  });

  test("searching a lead's addresses stores their mail once and refuses with its sentences", async () => {
    const t = fx.tag;
    await fx.skipOldMail();
    const ana = `ana-${t}@corner.test`;
    const lead = await fx.pitchedLead({ name: 'Corner Deli', email: ana });
    await fx.handle.execute(
      "INSERT INTO lead_contacts (id, lead_id, name, email, created_at) VALUES ('c1', $1, 'Odd', $2, '2026-01-01'), ('c2', $1, 'Me', $3, '2026-01-02'), ('c3', $1, 'Cook', $4, '2026-01-03')",
      [lead, `"odd"${t}@corner.test`, OWN_ADDRESS, `cook-${t}@corner.test`],
    );
    fx.deliver(mailText({ from: ana, subject: `Found one ${t}`, body: 'Yes please.' }));
    fx.deliver(mailText({ from: `cook-${t}@corner.test`, subject: `Away ${t}`, headers: ['Auto-Submitted: auto-replied'], body: 'Away.' }));
    fx.claudeBySubject({ [`Found one ${t}`]: { kind: 'interested', summary: 'Said yes.', next_step: 'Call.' } });

    const first = await fx.mail.findRepliesFor(lead);
    expect(first).toEqual({ found: 2, added: 2, addresses: [ana, `cook-${t}@corner.test`] });
    const rows = await fx.row('replies', 'lead_id = $1 ORDER BY subject', [lead]);
    expect(rows.map((r) => [r.subject, r.kind, r.handled])).toEqual([
      [`Away ${t}`, 'out_of_office', 1],
      [`Found one ${t}`, 'interested', 0],
    ]);
    expect((await fx.row('leads', 'id = $1', [lead]))[0].status).toBe('replied');
    expect(await fx.mail.findRepliesFor(lead)).toMatchObject({ found: 2, added: 0 });

    await expect(fx.mail.findRepliesFor('no-such-lead')).rejects.toThrow('Lead not found.');
    const bare = await fx.pitchedLead({ name: 'Nobody', email: '' });
    await fx.handle.execute("UPDATE sends SET to_email = '' WHERE lead_id = $1", [bare]);
    await expect(fx.mail.findRepliesFor(bare)).rejects.toThrow('No email addresses on this lead yet. Add a person with their email first.');
    await fx.store.settings.saveSettings({ imapHost: '' });
    await expect(fx.mail.findRepliesFor(lead)).rejects.toThrow('Add your inbox server in Settings → Inbox.');
  });
});
