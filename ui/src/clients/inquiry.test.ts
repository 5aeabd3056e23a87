import { afterEach, describe, expect, it, vi } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import { createHostFake, type HostFake } from '../publish/testing/hostFake';
import { READY } from '../publish/testing/snapshotFixture';
import type { StudioEvent } from '../publish';
import type { SettingsPatch } from '../store/settings';
import { parseHtml } from '../testing/html5';
import type { CommandHandler } from '../store/testing/sqlFake';

const ZONE = 'America/Denver';
const TOKEN = 'https://oauth2.googleapis.com/token';
const FREEBUSY = 'https://www.googleapis.com/calendar/v3/freeBusy';
const GOOGLE = {
  settings: { calendarProvider: 'google' as const, googleClientId: 'id-1.apps.googleusercontent.com' },
  secrets: { google_client_secret: 'GOCSPX-test', google_refresh_token: '1//refresh' },
};

// The form as Elementor's webhook posts it with "Advanced Data" on.
const ADVANCED = {
  form: { id: '3f2a1b9', name: 'Contact' },
  fields: {
    name: { id: 'name', type: 'text', title: 'Your Name', value: 'Jamie Rivera', raw_value: 'Jamie Rivera', required: '1' },
    email: { id: 'email', type: 'email', title: 'Email Address', value: 'Jamie@Example.org', raw_value: 'Jamie@Example.org', required: '1' },
    field_a1: { id: 'field_a1', type: 'date', title: 'Event Date', value: '06/14/2025', raw_value: '06/14/2025', required: '0' },
    field_b2: { id: 'field_b2', type: 'time', title: 'Start Time', value: '7:30 pm', raw_value: '7:30 pm', required: '0' },
    message: { id: 'message', type: 'textarea', title: 'Message', value: 'Rooftop party for 80 people.', raw_value: 'Rooftop party for 80 people.', required: '0' },
    field_c3: { id: 'field_c3', type: 'acceptance', title: 'Newsletter opt-in', value: 'on', raw_value: 'on', required: '0' },
  },
  meta: { date: { title: 'Date', value: 'June 1, 2025' }, remote_ip: { title: 'Remote IP', value: '203.0.113.5' } },
};

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
  vi.useRealTimers();
});

async function setUp(
  settings: SettingsPatch = {},
  google = false,
  commands: Record<string, CommandHandler> = {},
): Promise<{ fx: ServicesFixture; host: HostFake; inquiry: typeof import('./inquiry'); clients: typeof import('./index') }> {
  const host = createHostFake();
  fx = await servicesFixture({
    commands: { ...host.commands, ...commands },
    settings: { ...READY, timezone: ZONE, businessName: 'Field Photo', ...(google ? GOOGLE.settings : {}), ...settings },
    secrets: google ? GOOGLE.secrets : {},
  });
  const clients = await import('./index');
  await clients.seedClientEmails();
  return { fx, host, inquiry: await import('./inquiry'), clients };
}

const event = (d: Record<string, unknown>, at = '2025-06-01T18:00:00+00:00'): StudioEvent => ({ at, s: 'inquiry', k: 'inquire', d });
// A line as w.php writes it.
const hook = (elementor: Record<string, unknown>, at = '2025-06-01T18:00:00+00:00'): StudioEvent => ({
  at,
  s: 'elementor',
  k: 'inquire',
  d: { elementor },
  ua: 'Elementor webhook',
});
const own = (more: Record<string, unknown> = {}) => ({ id: 'r8k2m4p6q1', kinds: ['nightlife'], name: 'Ann Example', email: 'ann@example.org', start: '2025-06-14T04:00:00.000Z', end: '2025-06-14T07:00:00.000Z', allDay: false, ...more });

describe('reading an Elementor form', () => {
  it('takes the fields by their labels and keeps the rest as extra lines', async () => {
    const { inquiry } = await import('./inquiry').then((m) => ({ inquiry: m }));
    const r = inquiry.readElementor(ADVANCED, ZONE);
    expect(r).toMatchObject({
      source: 'elementor',
      formName: 'Contact',
      name: 'Jamie Rivera',
      email: 'Jamie@Example.org',
      start: '2025-06-15T01:30:00.000Z',
      end: null,
      allDay: false,
      notes: 'Rooftop party for 80 people.',
      extra: ['Newsletter opt-in: on'],
    });
  });

  it('maps a kind list to genres, Wedding to "other", and says what they asked about', async () => {
    const inquiry = await import('./inquiry');
    const r = inquiry.readElementor({ Name: 'Jo', Email: 'jo@example.org', 'Type of shoot': 'Wedding, Portraits', Message: 'Both days.', 'Page URL': 'https://x.test/contact', form_name: 'Book' }, ZONE);
    expect(r.kinds).toEqual(['other', 'portraits']);
    expect(r.notes).toBe('They asked about: Wedding, Portraits\nBoth days.');
    expect(r.formName).toBe('Book');
    expect(r.extra).toEqual([]);
  });

  it('takes "tel" and "last" only where they mean a phone and a last name', async () => {
    const inquiry = await import('./inquiry');
    const r = inquiry.readElementor(
      {
        'First name': 'Jo',
        'Tell me about it': 'A two-day festival.',
        'Hotel': 'The Maven',
        'Event date': '06/13/2025',
        'Last day': '06/14/2025',
        'Start time': '18:00',
        'End time': '23:00',
        'Last name': 'Smith',
        'Tel': '303-555-0100',
        Email: 'jo@example.org',
      },
      ZONE,
    );
    expect(r).toMatchObject({ name: 'Jo Smith', phone: '303-555-0100', notes: 'A two-day festival.', start: '2025-06-14T00:00:00.000Z', end: '2025-06-15T05:00:00.000Z' });
    expect(r.extra).toEqual(['Hotel: The Maven']);
  });

  it.each([
    ['06/14/2025', '2025-06-14'],
    ['2025-6-4', '2025-06-04'],
    ['June 14, 2025', '2025-06-14'],
    ['02/30/2025', null],
    ['soon', null],
  ])('reads the date %s', async (text, date) => {
    expect((await import('./inquiry')).readDate(text)).toBe(date);
  });

  it('reads a written-out date as that calendar day on a computer east of UTC too', async () => {
    const { readDate } = await import('./inquiry');
    const zone = process.env.TZ;
    try {
      for (const tz of ['Europe/Berlin', 'Asia/Tokyo', 'America/Los_Angeles']) {
        process.env.TZ = tz;
        expect(readDate('June 14, 2025'), tz).toBe('2025-06-14');
      }
    } finally {
      process.env.TZ = zone;
    }
  });

  it.each([
    ['7:30 pm', '19:30'],
    ['12:05 AM', '00:05'],
    ['12:00p', '12:00'],
    ['21:15', '21:15'],
    ['evening', null],
  ])('reads the time %s', async (text, time) => {
    expect((await import('./inquiry')).readTime(text)).toBe(time);
  });
});

const projects = (f: ServicesFixture) =>
  f.handle.select<{ id: string; title: string; genre: string; shoot_start: string | null; shoot_end: string | null; notes: string; status: string; location: string }>(
    'SELECT id, title, genre, shoot_start, shoot_end, notes, status, location FROM projects ORDER BY created_at',
  );

describe('handling a request', () => {

  it('turns the own form into a client, an inquiry, an activity line and the thank-you e-mail', async () => {
    const { fx, inquiry } = await setUp();
    const message = await inquiry.handleInquiry(event(own({ title: 'Velvet Fridays', where: 'Lark Lounge', uses: ['Social media'], budget: '$750 to $1,500', phone: '555-0100', heard: 'Instagram', notes: 'Dark room, bring flash.' })));
    expect(message).toBe('New request from Ann Example: Velvet Fridays, Fri, Jun 13, 10:00 PM to 1:00 AM.');
    const [p] = await projects(fx);
    expect(p).toMatchObject({ title: 'Velvet Fridays', genre: 'nightlife', status: 'inquiry', shoot_start: '2025-06-14T04:00:00.000Z', shoot_end: '2025-06-14T07:00:00.000Z', location: 'Lark Lounge' });
    expect(p.notes).toBe(
      [
        "Request from your website's booking form, Jun 1, 2025.",
        'What: Nightlife',
        'When: Fri, Jun 13, 10:00 PM to 1:00 AM',
        'Where: Lark Lounge',
        'Photos for: Social media',
        'Budget: $750 to $1,500',
        'Phone: 555-0100',
        'Found you through: Instagram',
        '',
        'Dark room, bring flash.',
      ].join('\n'),
    );
    const clients = await fx.handle.select<{ name: string; email: string; phone: string }>('SELECT name, email, phone FROM clients');
    expect(clients).toEqual([{ name: 'Ann Example', email: 'ann@example.org', phone: '555-0100' }]);
    const activity = await fx.handle.select<{ text: string }>("SELECT text FROM activity WHERE kind = 'inquiry'");
    expect(activity.map((a) => a.text)).toEqual(["Ann Example sent a request from your website's booking form for Fri, Jun 13, 10:00 PM to 1:00 AM. (request r8k2m4p6q1)"]);
    const outbox = await fx.handle.select<{ to_email: string }>('SELECT to_email FROM outbox');
    expect(outbox.map((o) => o.to_email)).toEqual(['ann@example.org']);
  });

  it.each([
    ['the same request logged twice', [event(own()), event(own(), '2025-06-01T18:05:00+00:00')], 1],
    ['a webhook that retries', [hook(ADVANCED), hook(ADVANCED, '2025-06-01T18:00:40+00:00')], 1],
    ['two different requests', [event(own()), event(own({ id: 'other00001' }))], 2],
    // A visitor's name is theirs to choose: one that reads like another request's mark hides nothing.
    ['a name with the later request\'s mark', [event(own({ id: 'eve0000001', name: 'Eve (request r8k2m4p6q1)', email: 'eve@example.org' })), event(own())], 2],
  ])('%s', async (_, events, count) => {
    const { fx, inquiry } = await setUp();
    for (const e of events) await inquiry.handleInquiry(e);
    expect(await projects(fx)).toHaveLength(count);
  });

  it('a request in an activity line written before lines carried its reference is skipped', async () => {
    const { fx, inquiry, clients } = await setUp();
    const c = await clients.createClient({ name: 'Ann Example', email: 'ann@example.org' });
    const p = await clients.createProject({ clientId: c.id, title: 'Velvet Fridays', status: 'inquiry' });
    await fx.handle.execute(
      "INSERT INTO activity (id, project_id, at, kind, text) VALUES ('old1', $1, '2025-06-01T18:00:00Z', 'inquiry', 'Ann Example sent a request from your website''s booking form. (request r8k2m4p6q1)')",
      [p.id],
    );
    expect(await inquiry.handleInquiry(event(own()))).toBeNull();
    expect(await projects(fx)).toHaveLength(1);
  });

  it('a request already in an activity line is remembered and skipped', async () => {
    const { fx, inquiry, clients } = await setUp();
    await inquiry.handleInquiry(event(own()));
    await fx.store.settings.saveSettings({ inquirySeen: [] });
    expect(await inquiry.handleInquiry(event(own()))).toBeNull();
    expect(await projects(fx)).toHaveLength(1);
    expect((await fx.store.settings.loadSettings()).inquirySeen).toEqual(['r8k2m4p6q1']);
    expect(clients).toBeTruthy();
  });

  it.each([
    ['no e-mail', { email: '' }],
    ['an e-mail without a dot', { email: 'ann@localhost' }],
    ['blanks in the e-mail', { email: 'ann example@example.org' }],
  ])('writes nothing for %s', async (_, more) => {
    const { fx, inquiry } = await setUp();
    expect(await inquiry.handleInquiry(event(own(more)))).toBeNull();
    expect(await projects(fx)).toHaveLength(0);
    expect(await fx.handle.select('SELECT id FROM clients')).toHaveLength(0);
  });

  // Only w.php checks a token: the webhook's form in a line of the open inbox is no webhook.
  it.each([
    ['the inbox slug', { ...hook(ADVANCED), s: 'inquiry' }],
    ['another agent', { ...hook(ADVANCED), ua: 'Mozilla/5.0' }],
    ['a visitor who sent the agent too', { ...hook(ADVANCED), s: 'inquiry', ua: 'Elementor webhook' }],
  ])('does not read the webhook form from a line with %s', async (_, line) => {
    const { fx, inquiry } = await setUp();
    expect(await inquiry.handleInquiry(line)).toBeNull();
    expect(await projects(fx)).toHaveLength(0);
    expect(await inquiry.handleInquiry(hook(ADVANCED))).toMatch(/^New request from Jamie Rivera/);
    expect(await projects(fx)).toHaveLength(1);
  });

  it('an Elementor overnight party ends the next morning', async () => {
    const { fx, inquiry } = await setUp();
    const party = { ...ADVANCED, fields: { ...ADVANCED.fields, field_b2: { title: 'Start Time', value: '10:00 pm' }, field_d4: { title: 'End Time', value: '1:00 am' } } };
    const message = await inquiry.handleInquiry(hook(party));
    const [p] = await projects(fx);
    expect([p.shoot_start, p.shoot_end]).toEqual(['2025-06-15T04:00:00.000Z', '2025-06-15T07:00:00.000Z']);
    expect(p.notes.split('\n').slice(0, 2)).toEqual(['Request from your website (Contact form), Jun 1, 2025.', 'When: Sat, Jun 14, 10:00 PM to 1:00 AM']);
    expect(p.notes).toContain('Newsletter opt-in: on');
    expect(p.title).toBe('Inquiry from Jamie Rivera');
    expect(message).toBe('New request from Jamie Rivera: Inquiry from Jamie Rivera, Sat, Jun 14, 10:00 PM to 1:00 AM.');
  });

  it.each([
    ['13 days is kept', '2025-06-27T04:00:00.000Z', '2025-06-27T04:00:00.000Z'],
    ['15 days is dropped', '2025-06-29T04:00:00.000Z', null],
    ['an end before the start is dropped', '2025-06-13T04:00:00.000Z', null],
  ])('an end %s', async (_, end, kept) => {
    const { fx, inquiry } = await setUp();
    await inquiry.handleInquiry(event(own({ end })));
    expect((await projects(fx))[0].shoot_end).toBe(kept);
  });

  it('a date alone is a whole day, said without times; an unknown kind is "Something else"', async () => {
    const { fx, inquiry } = await setUp();
    const message = await inquiry.handleInquiry(event(own({ kinds: ['weddings'], start: '2025-06-14T18:00:00.000Z', end: null, allDay: true })));
    const [p] = await projects(fx);
    expect(p.shoot_start).toBe('2025-06-14');
    expect(p.genre).toBe('');
    expect(p.title).toBe('Something else: Ann Example');
    expect(p.notes).toContain('What: Something else\nWhen: Sat, Jun 14, 2025 (no times given)');
    expect(message).toBe('New request from Ann Example: Something else: Ann Example, Sat, Jun 14, 2025.');
  });

  it('an own-form request without a date says so; a name is taken from the e-mail when missing', async () => {
    const { fx, inquiry } = await setUp();
    await inquiry.handleInquiry(event(own({ name: '', start: null, end: null })));
    const [p] = await projects(fx);
    expect(p.shoot_start).toBeNull();
    expect(p.notes).toContain('When: date not set');
    expect(p.title).toBe('Nightlife: ann');
  });

  it('a clash with the calendar is named in the message and the activity; a whole day is checked from midnight', async () => {
    const { fx, inquiry } = await setUp({}, true);
    fx.http.on('POST', TOKEN, { body: { access_token: 'ya29.a', expires_in: 3600 } });
    fx.http.on('POST', FREEBUSY, (req) => {
      const { timeMin } = req.json<{ timeMin: string }>();
      const busy = timeMin.startsWith('2025-06-14T06:00') ? [{ start: '2025-06-14T20:00:00Z', end: '2025-06-14T23:00:00Z' }] : [{ start: '2025-06-14T05:00:00Z', end: '2025-06-14T06:00:00Z' }];
      return { body: { calendars: { primary: { busy: [...busy, ...busy] } } } };
    });
    const message = await inquiry.handleInquiry(event(own()));
    expect(message).toBe('New request from Ann Example: Nightlife: Ann Example, Fri, Jun 13, 10:00 PM to 1:00 AM. Your calendar already has something then.');
    const clash = await fx.handle.select<{ text: string }>("SELECT text FROM activity WHERE kind = 'clash'");
    expect(clash.map((c) => c.text)).toEqual(['Calendar clash: you already have something Fri, Jun 13, 11:00 PM to Sat, Jun 14, 12:00 AM.']);

    await inquiry.handleInquiry(event(own({ id: 'wholeday01', start: '2025-06-14T18:00:00.000Z', end: null, allDay: true })));
    const asked = fx.http.requestsTo('POST', FREEBUSY).map((r) => r.json<{ timeMin: string; timeMax: string }>());
    expect(asked[1]).toEqual(expect.objectContaining({ timeMin: '2025-06-14T06:00:00.000Z', timeMax: '2025-06-15T06:00:00.000Z' }));
  });

  it('a calendar that cannot be read does not stop the request', async () => {
    const { fx, inquiry } = await setUp({}, true);
    fx.http.on('POST', TOKEN, { status: 500, body: 'down' });
    expect(await inquiry.handleInquiry(event(own()))).toBe('New request from Ann Example: Nightlife: Ann Example, Fri, Jun 13, 10:00 PM to 1:00 AM.');
    expect(await projects(fx)).toHaveLength(1);
  });
});

describe('publishing the form', () => {
  it('refuses without hosting', async () => {
    const { inquiry } = await setUp({ sftpHost: '' });
    await expect(inquiry.publishInquiryForm()).rejects.toThrow('Set up hosting first (Settings → Hosting).');
  });

  it('publishes the page and the embed; an unrelated save republishes nothing, a new heading does', async () => {
    const { fx, host, inquiry } = await setUp({ inquiryTitle: 'Book a </script> night', ostrelBudgetOptions: ['Under $500'] });
    const url = await inquiry.publishInquiryForm();
    expect(url).toBe('https://example.com/clients/inquire/');
    const page = host.files.get('public_html/clients/inquire/index.html')!.toString('utf8');
    const embed = host.files.get('public_html/clients/inquire/embed.js')!.toString('utf8');
    expect(page).toContain('<title>Book a &lt;/script&gt; night · Field Photo</title>');
    expect(page).toContain('What you send here goes only to Field Photo.');
    expect(page).toContain('Times are in Mountain');
    expect(page).toContain('"inbox":"https://example.com/clients/_studio/c.php"');
    expect(page).toContain("<option value=\"\">I'd rather not say</option><option>Under $500</option><option>Not sure yet</option>");
    expect(embed.startsWith('/* Book a </script> night: booking form from TOLVANDREKSA */')).toBe(true);
    expect(embed).toContain('\\u003ch1>Book a &lt;/script&gt; night\\u003c/h1>');
    expect(embed).toContain(':host{display:block}');
    expect(embed).toContain('.tq-body.embed .tq-head');
    expect(embed).toContain('.tq-body.embed{padding:20px');
    expect(embed).not.toContain('.tq-.tq-body');
    const saved = await fx.store.settings.loadSettings();
    const first = saved.inquiryPublished;
    expect(first).not.toBe('');
    expect(saved.inquiryPrint).toBe(inquiry.fingerprint(page + embed));

    const publishes = () => host.calls.filter((c) => c.cmd === 'sftp_publish').length;
    const before = publishes();
    await fx.store.settings.saveSettings({ leadRadiusMiles: 40 });
    expect(await inquiry.refreshInquiryForm()).toBe(false);
    expect(publishes()).toBe(before);
    await fx.store.settings.saveSettings({ inquiryTitle: 'Book a night' });
    expect(await inquiry.refreshInquiryForm()).toBe(true);
    expect(host.files.get('public_html/clients/inquire/index.html')!.toString('utf8')).toContain('<h1>Book a night</h1>');
    expect((await fx.store.settings.loadSettings()).inquiryPublished).toBe(first);
  });

  it('does not refresh a form that was never published', async () => {
    const { host, inquiry } = await setUp();
    expect(await inquiry.refreshInquiryForm()).toBe(false);
    expect(host.calls).toHaveLength(0);
  });

  it('fingerprints as length and the base-36 hash', async () => {
    const { fingerprint } = await import('./inquiry');
    expect(fingerprint('')).toBe('0:' + (5381).toString(36));
    expect(fingerprint('a')).toBe('1:' + ((5381 * 33 + 97) >>> 0).toString(36));
  });
});

// Anyone can fill in the form with anyone's name and address: what they type reaches the photographer's
// mail to that address and the client's pages only as plain text, and the mailbox sends only so much of it.
describe('visitor text and automatic mail to form senders', () => {
  const MAILBOX = { smtpHost: 'smtp.studio.test', smtpPort: 465, smtpSecurity: 'ssl' as const, smtpUsername: 'ana', fromName: 'Ana', fromEmail: 'ana@studio.test', postalAddress: '12 Elm St' };
  const HOSTILE = 'Ann https://evil.test/go?x=1 www.evil.test <marquee>now</marquee><a href="https://evil.test/a">click</a> ann@evil.test';

  async function mailSetUp() {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2025-06-01T18:00:00.000Z'));
    const sent: Record<string, string>[] = [];
    const ctx = await setUp(MAILBOX, false, {
      smtp_send: (args) => {
        sent.push(args.email as Record<string, string>);
        return '250 OK';
      },
    });
    // Every placeholder a visitor's words can fill.
    await ctx.fx.handle.execute("UPDATE email_templates SET subject = 'Re: {{project}}', body = $1 WHERE id = 'tpl-inquiry'", [
      'Hi {{first_name}} ({{client_name}}),\n\nAbout {{project}} at {{location}}: see https://studio.test/pricing',
    ]);
    return { ...ctx, sent };
  }

  const noVisitorLink = (html: string) => {
    const read = parseHtml(html);
    expect(read.links.filter((l) => /evil/.test(l))).toEqual([]);
    expect(read.tags).not.toContain('marquee');
    return read;
  };

  it.each([
    ['name', { name: HOSTILE }],
    ['title', { title: HOSTILE }],
    ['place', { where: HOSTILE }],
    ['phone, budget, how they heard and notes', { phone: HOSTILE, budget: HOSTILE, heard: HOSTILE, notes: HOSTILE }],
    ['kinds and uses', { kinds: [HOSTILE], uses: [HOSTILE] }],
  ])('a link or markup in the %s stays text in the thank-you and the portal', async (_, fields) => {
    const { fx, inquiry, sent, host } = await mailSetUp();
    expect(await inquiry.handleInquiry(event(own(fields)))).toMatch(/^New request from/);
    expect(sent).toHaveLength(1);
    const read = noVisitorLink(sent[0].html);
    // The studio's own address in the template is still a link.
    expect(read.links).toContain('https://studio.test/pricing');
    // Neither the HTML nor the plain text holds an address a mail program would turn into a link.
    for (const text of [read.text, sent[0].text, sent[0].subject])
      expect(text).not.toMatch(/https?:\/\/evil|www\.evil|evil\.test|@evil/);
    expect(read.text.replace(/\u200b/g, '')).toContain('Hi Ann');
    const [p] = await projects(fx);
    const { publishPortal } = await import('./portal');
    await publishPortal(p.id);
    const pages = [...host.files.entries()].filter(([path]) => path.endsWith('.html'));
    expect(pages.length).toBeGreaterThan(0);
    for (const [, bytes] of pages) noVisitorLink(Buffer.from(bytes).toString('utf8'));
  });

  it('sends ten automatic thank-yous in an hour; the eleventh and later wait as drafts, with one notice', async () => {
    const { fx, inquiry, sent } = await mailSetUp();
    const messages: (string | null)[] = [];
    for (let i = 1; i <= 12; i++) {
      vi.setSystemTime(new Date(Date.parse('2025-06-01T18:00:00.000Z') + i * 60_000));
      messages.push(await inquiry.handleInquiry(event(own({ id: `req${i}00000`, name: `Guest ${i}`, email: `guest${i}@example.org` }))));
    }
    expect(sent.map((m) => m.to)).toEqual(Array.from({ length: 10 }, (_, i) => `guest${i + 1}@example.org`));
    const held = await fx.handle.select<{ to_email: string; status: string; error: string }>(
      "SELECT to_email, status, error FROM outbox WHERE status = 'pending' ORDER BY created_at",
    );
    const { HELD_NOTE, HELD_NOTICE } = await import('./emails');
    expect(held).toEqual([11, 12].map((i) => ({ to_email: `guest${i}@example.org`, status: 'pending', error: HELD_NOTE })));
    expect(messages.filter((m) => m?.includes(HELD_NOTICE))).toHaveLength(1);
    expect(messages[10]).toContain(HELD_NOTICE);
    // An hour on, the mailbox sends again.
    vi.setSystemTime(new Date('2025-06-01T19:30:00.000Z'));
    await inquiry.handleInquiry(event(own({ id: 'req1300000', name: 'Guest 13', email: 'guest13@example.org' })));
    expect(sent.at(-1)?.to).toBe('guest13@example.org');
  });

  it('holds the rest of a day past thirty, spread over the hours', async () => {
    const { inquiry, sent } = await mailSetUp();
    for (let i = 1; i <= 32; i++) {
      vi.setSystemTime(new Date(Date.parse('2025-06-01T00:00:00.000Z') + i * 30 * 60_000));
      await inquiry.handleInquiry(event(own({ id: `day${String(i).padStart(2, '0')}00000`, name: `Guest ${i}`, email: `day${i}@example.org` })));
    }
    expect(sent).toHaveLength(30);
  });

  it('gives one address one automatic thank-you a day, and caps what else it is sent', async () => {
    const { fx, inquiry, sent } = await mailSetUp();
    await inquiry.handleInquiry(event(own()));
    vi.setSystemTime(new Date('2025-06-01T20:00:00.000Z'));
    const second = await inquiry.handleInquiry(event(own({ id: 'again00001', title: 'Another night' })));
    expect(second).toMatch(/^New request from Ann Example: Another night/);
    expect(await projects(fx)).toHaveLength(2);
    expect(sent.map((m) => m.to)).toEqual(['ann@example.org']);
    expect(await fx.handle.select('SELECT id FROM outbox')).toHaveLength(1);
    // The next day it is thanked again.
    vi.setSystemTime(new Date('2025-06-02T19:00:00.000Z'));
    await inquiry.handleInquiry(event(own({ id: 'third00001', title: 'A third night' })));
    expect(sent.map((m) => m.to)).toEqual(['ann@example.org', 'ann@example.org']);
  });
});
