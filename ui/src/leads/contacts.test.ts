import { afterEach, describe, expect, it } from 'vitest';
import { servicesFixture, type ServicesFixture, type ServicesOptions } from '../testing/services';
import { CLAUDE_KEY, MESSAGES, claudeJson } from './testing/claude';

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
});

async function setup(options: ServicesOptions = {}) {
  fx = await servicesFixture({ secrets: { claude_api_key: CLAUDE_KEY }, ...options });
  const contacts = await import('./contacts');
  const handle = fx.handle;
  await handle.execute(
    "INSERT INTO leads (id, name, email, created_at, updated_at) VALUES ('L1', 'Harbor Grill', 'hello@harborgrill.com', '2026-01-01', '2026-01-01')",
  );
  let n = 0;
  const reply = (fields: Record<string, string>) =>
    handle.execute(
      'INSERT INTO replies (id, lead_id, message_id, from_email, from_name, body, people, kind, received_at, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $9)',
      [
        `r${++n}`,
        'L1',
        `<m${n}@x>`,
        fields.email ?? '',
        fields.name ?? '',
        fields.body ?? '',
        fields.people ?? '[]',
        fields.kind ?? 'question',
        `2026-12-${String(n).padStart(2, '0')}T10:00:00Z`,
      ],
    );
  return { fx, contacts, http: fx.http, reply };
}

describe('sameContact', () => {
  it.each([
    [{ email: 'Ann@Grill.com' }, { email: 'ann@grill.com' }, true],
    [{ phone: '(732) 555-0101' }, { phone: '+1 732.555.0101' }, true],
    [{ name: ' Ann Lee ' }, { name: 'ann lee' }, true],
    [{ email: 'a@x.com', phone: '111' }, { email: 'b@x.com', phone: '222' }, false],
    [{ name: '' }, { name: '' }, false],
  ])('%o and %o: %s', async (a, b, same) => {
    const { contacts } = await setup();
    expect(contacts.sameContact(a, b)).toBe(same);
  });
});

describe('saving people on a lead', () => {
  it('refuses an empty person, lower-cases the address and fills in a saved person whose phone is written differently', async () => {
    const { contacts } = await setup();
    await expect(contacts.addContact('L1', { name: '  ', email: ' ', phone: '' })).rejects.toThrow('Add a name, email or phone.');

    const id = await contacts.addContact('L1', { name: ' Ann Lee ', phone: '(732) 555-0101' });
    const again = await contacts.addContact('L1', { email: ' Ann@HarborGrill.com ', phone: '732-555-0101', role: 'Owner', source: 'reply' });
    expect(again).toBe(id);
    const [saved, ...rest] = await contacts.listContacts('L1');
    expect(rest).toEqual([]);
    expect(saved).toMatchObject({ name: 'Ann Lee', role: 'Owner', email: 'ann@harborgrill.com', phone: '(732) 555-0101', source: 'manual' });

    await contacts.updateContact(id, { email: 'ANN@grill.com', name: 'Ann  ' });
    expect((await contacts.listContacts('L1'))[0]).toMatchObject({ name: 'Ann', email: 'ann@grill.com', role: 'Owner' });
    await contacts.updateContact('nobody', { name: 'X' });
    expect(await contacts.allContactEmails()).toEqual([{ email: 'ann@grill.com', leadId: 'L1' }]);

    await contacts.removeContact(id);
    expect(await contacts.listContacts('L1')).toEqual([]);
  });
});

describe('suggestContacts', () => {
  it('suggests senders and people copied in, never the user, the lead itself, a saved person or a bounce', async () => {
    const { contacts, reply } = await setup({ settings: { fromEmail: 'Me@Studio.com', imapUsername: 'inbox@studio.com' } });
    await contacts.addContact('L1', { name: 'Ann Lee', email: 'ann@harborgrill.com' });
    await reply({ email: 'me@studio.com', name: 'Me' });
    await reply({ email: 'hello@harborgrill.com', name: 'Front desk' });
    await reply({ email: 'ann@harborgrill.com', name: 'Ann' });
    await reply({ email: 'mailer-daemon@x.com', kind: 'bounce' });
    await reply({
      email: 'raj@harborgrill.com',
      name: 'Raj Patel',
      people: JSON.stringify([{ email: 'Inbox@Studio.com', name: '' }, { email: 'tess@events.com', name: 'Tess' }]),
    });
    await reply({ email: 'vic@harborgrill.com', people: 'not json' });

    const found = await contacts.suggestContacts('L1');
    expect(found.map((s) => [s.email, s.source, s.why])).toEqual([
      ['vic@harborgrill.com', 'reply', 'Wrote back to you.'],
      ['raj@harborgrill.com', 'reply', 'Wrote back to you.'],
      ['tess@events.com', 'copied', 'Copied in by Raj Patel.'],
    ]);
    expect(await contacts.suggestContacts('missing')).toEqual([]);
  });

  it('reads signatures with the quick model: fills earlier suggestions, adds to saved people only what they lack, skips the user', async () => {
    const { contacts, reply, http } = await setup({ settings: { fromEmail: 'me@studio.com' } });
    await contacts.addContact('L1', { name: 'Ann Lee', email: 'ann@harborgrill.com', role: 'Owner' });
    await reply({ email: 'raj@harborgrill.com', name: 'Raj', body: 'Thanks!\nRaj Patel, Events manager, 732-555-0199' });
    http.on(
      'POST',
      MESSAGES,
      claudeJson({
        people: [
          { name: 'Raj Patel', role: 'Events manager', email: 'raj@harborgrill.com', phone: '732-555-0199' },
          { name: 'Ann Lee', role: 'Owner', email: '', phone: '' },
          { name: 'Ann Lee', role: '', email: 'ANN@harborgrill.com', phone: '732-555-0100' },
          { name: 'Me', role: '', email: 'me@studio.com', phone: '' },
          { name: '', role: '', email: 'hello@harborgrill.com', phone: '' },
          { name: 'Dee', role: 'Chef', email: '', phone: '' },
        ],
      }),
    );
    const found = await contacts.suggestContacts('L1', { readSignatures: true });
    expect(found).toEqual([
      { name: 'Raj', email: 'raj@harborgrill.com', role: 'Events manager', phone: '732-555-0199', source: 'reply', why: 'Wrote back to you.' },
      { name: 'Ann Lee', email: 'ann@harborgrill.com', role: '', phone: '732-555-0100', source: 'signature', why: 'More about someone you saved.' },
      { name: 'Dee', email: '', role: 'Chef', phone: '', source: 'signature', why: 'Named in an email.' },
    ]);
    const req = http.requestsTo('POST', MESSAGES)[0].json<{ model: string; max_tokens: number; messages: { content: string }[] }>();
    expect(req.model).toBe('claude-haiku-5-5');
    expect(req.max_tokens).toBe(700);
    expect(req.messages[0].content).toBe('Lead: Harbor Grill\n\nFrom: Raj <raj@harborgrill.com>\nThanks!\nRaj Patel, Events manager, 732-555-0199');
  });

  it('keeps the plain suggestions when the AI fails', async () => {
    const { contacts, reply, http } = await setup();
    await reply({ email: 'raj@harborgrill.com', name: 'Raj' });
    http.on('POST', MESSAGES, { status: 500, body: { type: 'error', error: { type: 'api_error', message: 'Overloaded' } } });
    expect((await contacts.suggestContacts('L1', { readSignatures: true })).map((s) => s.email)).toEqual(['raj@harborgrill.com']);
  });
});
