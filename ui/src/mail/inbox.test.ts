// The inbox check against the real Dovecot through the command runner: what each kind of mail becomes.
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { inboxFixture, mailText, reportText, type InboxFixture } from './testing/inbox';

describe('the inbox check on a real mailbox', () => {
  let fx: InboxFixture;
  let mail: InboxFixture['mail'];
  beforeEach(async () => {
    fx = await inboxFixture();
    mail = fx.mail;
    await fx.skipOldMail();
  }, 120_000);
  afterEach(() => fx?.close());

  const again = async (lastUid: number) => {
    await fx.store.settings.saveSettings({ inboxLastUid: lastUid });
    return mail.checkInbox();
  };

  test('a delivery report bounces each failed pitched address once; receipts and delay notices record nothing', async () => {
    const t = fx.tag;
    const a = `ana-${t}@corner-${t}.test`;
    const b = `bo-${t}@dock-${t}.test`;
    const c = `cy-${t}@field-${t}.test`;
    const leadA = await fx.pitchedLead({ name: 'Corner Deli', email: a, domain: `corner-${t}.test` });
    const leadB = await fx.pitchedLead({ name: 'Dock Bar', email: b, domain: `dock-${t}.test`, status: 'call' });
    const leadC = await fx.pitchedLead({ name: 'Field Farm', email: c, domain: `field-${t}.test` });
    const start = Number(await fx.setting('inboxLastUid'));

    fx.deliver(reportText({
      from: 'Mail Delivery System <MAILER-DAEMON@mx.mail.test>',
      subject: `Undelivered Mail Returned to Sender ${t}`,
      recipients: [{ address: a, action: 'failed', status: '5.1.1' }, { address: b, action: 'failed', status: '5.0.0' }],
    }));
    fx.deliver(reportText({
      from: 'postmaster@mx.mail.test',
      subject: `Delivery delayed ${t}`,
      text: `Delivery to ${c} is delayed. We will keep trying.`,
      recipients: [{ address: c, action: 'delayed', status: '4.4.7' }],
    }));
    fx.deliver(reportText({ from: c, subject: `Read: Photos for Field Farm ${t}`, reportType: 'disposition-notification', text: `Your message to ${c} was read.` }));

    const r = await mail.checkInbox();
    expect(r).toMatchObject({ bounces: 2, replies: 0, unsubscribes: 0 });
    const rows = await fx.row('replies', "kind = 'bounce' AND from_email IN ($1, $2, $3) ORDER BY from_email", [a, b, c]);
    expect(rows.map((x) => [x.lead_id, x.from_email, String(x.message_id).endsWith(`#${x.from_email}`), x.handled])).toEqual([
      [leadA, a, true, 1],
      [leadB, b, true, 1],
    ]);
    const day = String(rows[0].received_at).slice(0, 10);
    const listed = await fx.row('suppression', 'value IN ($1, $2, $3) ORDER BY value', [a, b, c]);
    expect(listed.map((x) => [x.value, x.reason])).toEqual([[a, `Bounced ${day}`], [b, `Bounced ${day}`]]);
    const lead = async (id: string) => (await fx.row('leads', 'id = $1', [id]))[0];
    expect((await lead(leadA)).status).toBe('closed');
    expect((await lead(leadB)).status).toBe('call');
    expect((await lead(leadC)).status).toBe('sent');
    expect(await fx.row('replies', 'lead_id = $1', [leadC])).toEqual([]);

    // The same mail read again (a crash before the UID was saved) adds nothing and writes no second note.
    expect(await again(start)).toMatchObject({ bounces: 0, replies: 0 });
    expect(await fx.row('replies', 'from_email IN ($1, $2)', [a, b])).toHaveLength(2);
    expect((await lead(leadA)).notes).toBe(`Email to ${a} bounced on ${day}.`);
    expect((await lead(leadB)).notes).toBe(`Email to ${b} bounced on ${day}.`);
  });

  test('replies are matched by thread, address, domain or copy, sorted, and stored once', async () => {
    const t = fx.tag;
    const sentAt = new Date(Date.now() - 2 * 3600_000);
    const salt = await fx.pitchedLead({ name: 'Salt & Ember', email: `owner@saltember-${t}.test`, domain: `saltember-${t}.test` });
    const gull = await fx.pitchedLead({ name: 'Gull Cafe', email: `gull-${t}@gmail.com`, domain: 'gmail.com', messageId: `<pitch-gull-${t}@lumen-studio.test>` });
    const pine = await fx.pitchedLead({ name: 'Pine Bakery', email: `pine-${t}@pinebakery-${t}.test`, domain: `pinebakery-${t}.test` });
    const harbor = await fx.pitchedLead({ name: 'Harbor Gym', email: `desk-${t}@harborgym-${t}.test` });
    const cedar = await fx.pitchedLead({ name: 'Cedar Hall', email: `events-${t}@cedarhall-${t}.test`, sentAt: sentAt.toISOString(), messageId: `<pitch-cedar-${t}@lumen-studio.test>` });
    const nora = `nora-${t}@gmail.com`;
    const lind = await fx.pitchedLead({ name: 'Lind Design', email: nora });
    await fx.handle.execute("INSERT INTO clients (id, name, email, created_at, updated_at) VALUES ($1, 'Nora Lind', $2, $3, $3)", [`client-${t}`, nora, sentAt.toISOString()]);
    const start = Number(await fx.setting('inboxLastUid'));

    fx.claudeBySubject({
      [`Menu shoot ${t}`]: { kind: 'interested', summary: 'The chef wants a menu shoot.', next_step: 'Offer two dates.' },
      [`Re: Photos for Gull Cafe ${t}`]: { kind: 'maybe', summary: 'Unsure.', next_step: '' },
      [`Cedar timing ${t}`]: { kind: 'question', summary: 'Asks about timing.', next_step: 'Answer it.' },
      [`Cedar earlier ${t}`]: { kind: 'not_now', summary: 'Later in the year.', next_step: '' },
      [`Lind site ${t}`]: { kind: 'interested', summary: 'Wants photos for the site.', next_step: 'Call her.' },
    });
    // Half an hour after the pitch, written in Pacific time: earlier as text, later as an instant.
    const pacific = new Date(sentAt.getTime() + 30 * 60_000 - 8 * 3600_000);
    const pacificDate = `${pacific.toUTCString().replace(' GMT', '')} -0800`;
    const dayBefore = new Date(sentAt.getTime() - 24 * 3600_000);
    const mails = [
      mailText({ from: `Chef <chef@saltember-${t}.test>`, subject: `Menu shoot ${t}`, body: 'Could you shoot our new menu?' }),
      mailText({ from: `stranger-${t}@gmail.com`, subject: `Hi there ${t}`, body: 'Who is this?' }),
      mailText({ from: `partner-${t}@gmail.com`, subject: `Re: Photos for Gull Cafe ${t}`, inReplyTo: `PITCH-GULL-${t}@lumen-studio.test`, body: 'Maybe, tell me more.' }),
      mailText({ from: `cousin-${t}@yahoo.com`, cc: `gull-${t}@gmail.com`, subject: `Gull question ${t}`, body: 'What would it cost for the whole family of cafes and the bakery next door, roughly?' }),
      mailText({ from: `pine-${t}@pinebakery-${t}.test`, subject: `Re: Photos ${t}`, body: 'Please remove me from your list.\n\nOn Mon, Dec 14, 2026 at 9:00 AM Lumen wrote:\n> unsubscribe here' }),
      mailText({ from: `desk-${t}@harborgym-${t}.test`, subject: `Automatic reply: Photos for Harbor Gym ${t}`, body: 'I am away until Monday.' }),
      mailText({ from: `events-${t}@cedarhall-${t}.test`, subject: `Cedar timing ${t}`, date: pacificDate, body: 'When could you come by?' }),
      mailText({ from: `events-${t}@cedarhall-${t}.test`, subject: `Cedar old ${t}`, date: dayBefore, body: 'An older note.' }),
      mailText({ from: `manager-${t}@gmail.com`, subject: `Cedar earlier ${t}`, date: dayBefore, inReplyTo: `pitch-cedar-${t}@lumen-studio.test`, body: 'Not this season.' }),
      mailText({ from: `Nora <${nora}>`, subject: `Our session ${t}`, inReplyTo: `abc.studio@lumen-studio.test`, body: 'See you Friday.' }),
      mailText({ from: `Nora <${nora}>`, subject: `Lind site ${t}`, body: 'We need photos for the site.' }),
      mailText({ from: `Out of office <${nora}>`, subject: `Out of office ${t}`, inReplyTo: `abd.studio@lumen-studio.test`, body: 'Away.' }),
    ];
    mails.forEach((m) => fx.deliver(m));

    const r = await mail.checkInbox();
    expect(r).toMatchObject({ replies: 6, unsubscribes: 1, bounces: 0, clients: ['Nora Lind'] });
    expect([...r.names!].sort()).toEqual(['Cedar Hall', 'Cedar Hall', 'Gull Cafe', 'Gull Cafe', 'Lind Design', 'Salt & Ember']);
    const stored = await fx.row('replies', 'subject LIKE $1 ORDER BY subject', [`%${t}`]);
    const bySubject = Object.fromEntries(stored.map((x) => [String(x.subject).replace(` ${t}`, ''), x]));
    expect(Object.keys(bySubject).sort()).toEqual(
      ['Automatic reply: Photos for Harbor Gym', 'Cedar earlier', 'Cedar timing', 'Gull question', 'Lind site', 'Menu shoot', 'Our session', 'Re: Photos', 'Re: Photos for Gull Cafe'].sort(),
    );
    const pick = (s: string) => bySubject[s];
    expect(pick('Menu shoot')).toMatchObject({ lead_id: salt, kind: 'interested', summary: 'The chef wants a menu shoot.', next_step: 'Offer two dates.', handled: 0 });
    expect(pick('Re: Photos for Gull Cafe')).toMatchObject({ lead_id: gull, kind: 'other', summary: 'Unsure.' });
    expect(pick('Gull question')).toMatchObject({ lead_id: gull, kind: 'other', summary: "Couldn't sort this one automatically. Give it a read.", next_step: '' });
    expect(JSON.parse(String(pick('Gull question').people))).toEqual([
      { email: 'me@lumen-studio.test', name: '' },
      { email: `gull-${t}@gmail.com`, name: '' },
    ]);
    expect(pick('Re: Photos')).toMatchObject({ lead_id: pine, kind: 'unsubscribe', summary: 'Asked not to be emailed again.', handled: 1, body: 'Please remove me from your list.' });
    expect(pick('Automatic reply: Photos for Harbor Gym')).toMatchObject({ lead_id: harbor, kind: 'out_of_office', summary: 'Automatic reply.', handled: 1 });
    expect(pick('Cedar timing')).toMatchObject({ lead_id: cedar, kind: 'question', received_at: new Date(sentAt.getTime() + 30 * 60_000).toISOString().replace(/\.\d+Z$/, '.000Z') });
    expect(pick('Cedar earlier')).toMatchObject({ lead_id: cedar, kind: 'not_now' });
    expect(pick('Our session')).toMatchObject({ lead_id: null, kind: 'client', summary: 'Wrote back. Give it a read.', from_name: 'Nora', handled: 0 });
    expect(pick('Lind site')).toMatchObject({ lead_id: lind, kind: 'interested' });

    // "remove me" alone is read without the AI; nothing asked about the automatic reply either.
    const asked = fx.claudeRequests().map((q) => JSON.stringify(q.messages));
    expect(asked.some((q) => q.includes(`Subject: Re: Photos ${t}`))).toBe(false);
    expect(asked.some((q) => q.includes('Harbor Gym'))).toBe(false);

    const status = async (id: string) => (await fx.row('leads', 'id = $1', [id]))[0]?.status;
    expect(await status(salt)).toBe('replied');
    // The do-not-contact list takes an unsubscribed lead off the list altogether.
    expect(['closed', undefined]).toContain(await status(pine));
    expect(await status(harbor)).toBe('sent');
    const listed = await fx.row('suppression', 'value IN ($1, $2, $3)', [`pine-${t}@pinebakery-${t}.test`, `pinebakery-${t}.test`, 'pinebakery']);
    expect(listed.map((x) => x.kind).sort()).toEqual(['domain', 'email', 'name']);

    const count = (await fx.row('replies', 'subject LIKE $1', [`%${t}`])).length;
    const again2 = await again(start);
    expect(again2).toMatchObject({ replies: 0, unsubscribes: 0, bounces: 0 });
    expect(again2.clients).toBeUndefined();
    expect(await fx.row('replies', 'subject LIKE $1', [`%${t}`])).toHaveLength(count);
    expect(await fx.setting('inboxLastCheck')).toMatch(/^\d{4}-\d\d-\d\dT/);
  });

  test('client mail that could not be stored is read again by the next check', async () => {
    const t = fx.tag;
    const ava = `ava-${t}@gmail.com`;
    await fx.pitchedLead({ name: 'Someone Else', email: `x-${t}@else-${t}.test` });
    await fx.handle.execute("INSERT INTO clients (id, name, email, created_at, updated_at) VALUES ($1, 'Ava Stone', $2, $3, $3)", [`client-${t}`, ava, new Date().toISOString()]);
    await fx.handle.execute(
      "CREATE TRIGGER no_client_rows BEFORE INSERT ON replies WHEN NEW.kind = 'client' BEGIN SELECT RAISE(ABORT, 'disk is full'); END",
    );
    fx.deliver(mailText({ from: ava, subject: `Moving day ${t}`, body: 'Can we talk?' }));
    const before = Number(await fx.setting('inboxLastUid'));
    const first = await mail.checkInbox();
    expect(first.clients).toBeUndefined();
    expect(Number(await fx.setting('inboxLastUid'))).toBe(before);

    await fx.handle.execute('DROP TRIGGER no_client_rows');
    const second = await mail.checkInbox();
    expect(second.clients).toEqual(['Ava Stone']);
    expect(await fx.row('replies', 'from_email = $1', [ava])).toHaveLength(1);
    expect(Number(await fx.setting('inboxLastUid'))).toBeGreaterThan(before);
  });

  test('the check is skipped with a sentence until there is an inbox and a pitch', async () => {
    expect((await mail.checkInbox()).skipped).toBe("Nothing sent yet, so there's nothing to listen for.");
    await fx.store.settings.saveSettings({ imapHost: '' });
    expect(await mail.checkInbox()).toMatchObject({ skipped: 'Add your inbox server in Settings → Inbox.', replies: 0 });
  });
});
