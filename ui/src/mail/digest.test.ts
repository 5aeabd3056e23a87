// The daily digest on a real SQLite store: what it says, when it goes, and what a failure leaves.
import { afterAll, afterEach, describe, expect, it, vi } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import { createRunnerBridge, readMessage, realServers, smtpMessages } from '../testing';
import { commandsOn } from '../shell/commands';

vi.setConfig({ testTimeout: 60000 });

const MAILBOX = {
  smtpHost: 'smtp.studio.test',
  smtpPort: 465,
  smtpSecurity: 'ssl' as const,
  smtpUsername: 'ana',
  fromName: 'Ana Ruiz',
  fromEmail: 'ana@studio.test',
  postalAddress: '12 Elm St, Denver, CO',
  timezone: 'America/Denver',
};

let fx: ServicesFixture;
let sent: Record<string, unknown>[] = [];
let failSend: string | null = null;
let disposeRunner = () => {};

async function setUp(settings: Record<string, unknown> = {}) {
  sent = [];
  failSend = null;
  fx = await servicesFixture({
    settings: { ...MAILBOX, ...settings },
    commands: {
      smtp_send: (args) => {
        if (failSend) throw failSend;
        sent.push(args.email as Record<string, unknown>);
        return '250 OK';
      },
    },
  });
  return import('./digest');
}

afterEach(() => {
  vi.useRealTimers();
  disposeRunner();
  disposeRunner = () => {};
  fx?.dispose();
});
afterAll(() => disposeRunner());

const exec = (sql: string, values: unknown[] = []) => fx.handle.execute(sql, values as never[]);
const SINCE = '2026-12-14T14:00:00.000Z';
const AFTER = '2026-12-15T09:00:00.000Z';
const BEFORE = '2026-12-13T09:00:00.000Z';

async function lead(id: string, name: string, extra: { status?: string; slug?: string } = {}) {
  await exec(
    "INSERT INTO leads (id, place_id, name, status, snapshot_slug, created_at, updated_at) VALUES ($1, $1, $2, $3, $4, '2026-12-01T00:00:00Z', '2026-12-01T00:00:00Z')",
    [id, name, extra.status ?? 'sent', extra.slug ?? ''],
  );
}
async function reply(id: string, leadId: string | null, kind: string, receivedAt: string, handled = 0, summary = '') {
  await exec(
    "INSERT INTO replies (id, lead_id, message_id, kind, summary, received_at, handled, created_at) VALUES ($1, $2, $1, $3, $4, $5, $6, '2026-12-15T10:00:00Z')",
    [id, leadId, kind, summary, receivedAt, handled],
  );
}

async function seedBusyDay() {
  await lead('salt', 'Salt & Ember', { slug: 'salt-x' });
  await lead('pine', 'Pine Bakery', { slug: 'pine-x' });
  await lead('fresh', 'Fresh Lead', { status: 'new' });
  await exec("INSERT INTO clients (id, name, created_at, updated_at) VALUES ('c1', 'Nora Lind', $1, $1)", [BEFORE]);
  await exec("INSERT INTO projects (id, client_id, title, slug, created_at, updated_at) VALUES ('p1', 'c1', 'Lind wedding', 'lw', $1, $1)", [BEFORE]);
  await exec("INSERT INTO outbox (id, client_id, to_email, subject, body, status, created_at) VALUES ('o2', 'c1', 'n@x.test', 'Gallery ready', 'b', 'pending', $1)", [AFTER]);
  await exec("INSERT INTO outbox (id, client_id, to_email, subject, body, status, created_at) VALUES ('o1', NULL, 'n@x.test', 'Deposit due', 'b', 'pending', $1)", [BEFORE]);
  await exec("INSERT INTO outbox (id, to_email, subject, body, status, created_at) VALUES ('o3', 'n@x.test', 'Sent one', 'b', 'sent', $1)", [AFTER]);
  await exec(
    "INSERT INTO bookings (id, title, name, start, \"end\", status, created_at) VALUES ('b1', 'Consult', 'Nora Lind', '2026-12-18T17:00:00.000Z', '2026-12-18T18:00:00.000Z', 'confirmed', $1)",
    [AFTER],
  );
  await exec(
    "INSERT INTO bookings (id, title, name, start, \"end\", status, created_at) VALUES ('b2', 'Gone', '', '2026-12-19T17:00:00.000Z', '2026-12-19T18:00:00.000Z', 'cancelled', $1)",
    [AFTER],
  );
  await exec("INSERT INTO invoices (id, project_id, number, slug, created_at) VALUES ('i1', 'p1', '1001', 'inv', $1)", [BEFORE]);
  await exec(
    "INSERT INTO installments (id, invoice_id, label, amount_cents, status, paid_at, paid_cents) VALUES ('n1', 'i1', 'Deposit', 75000, 'paid', $1, 0)",
    [AFTER],
  );
  await exec("INSERT INTO project_briefs (project_id, data, submitted_at) VALUES ('p1', '{}', $1)", [AFTER]);
  // Received since as an instant, though its text (with the sender's offset) sorts before SINCE.
  await reply('r1', 'salt', 'interested', '2026-12-14T09:30:00-06:00', 0, 'Wants a menu shoot.');
  await reply('r2', null, 'client', BEFORE, 0, 'Asked about the gallery.');
  await reply('r3', 'pine', 'unsubscribe', '2026-12-14T10:00:00-06:00', 1);
  await reply('r4', null, 'bounce', AFTER, 1);
  await reply('r5', 'pine', 'bounce', AFTER, 1);
  await reply('r6', 'pine', 'unsubscribe', '2026-12-14T07:00:00-06:00', 1); // 13:00Z: before SINCE
  await exec("INSERT INTO ostrel_answers (id, lead_id, submitted_at, data, read) VALUES ('a1', 'salt', $1, '{}', $2)", [AFTER, JSON.stringify({ wants: 'Dining room by May.' })]);
  await exec("INSERT INTO snapshot_views (slug, opens, seconds, first_at, last_at) VALUES ('salt-x', 3, 200, $1, $1)", [AFTER]);
  await exec("INSERT INTO snapshot_views (slug, opens, seconds, first_at, last_at) VALUES ('pine-x', 1, 40, $1, $1)", ['2026-12-15T08:00:00.000Z']);
  await exec("INSERT INTO searches (id, name, query, created_at) VALUES ('s1', 'Denver cafes', '{}', $1)", [BEFORE]);
  await exec("INSERT INTO search_runs (id, search_id, at, found, added) VALUES ('sr1', 's1', $1, 5, 4)", [AFTER]);
  await exec(
    "INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at) VALUES ('d1', 'fresh', 's', 'b', 's', 'b', 'pending', $1)",
    [AFTER],
  );
  await exec("INSERT INTO sends (id, lead_id, to_email, subject, sent_at) VALUES ('x1', 'salt', 'a@x.test', 's', $1)", [AFTER]);
  await exec("INSERT INTO sends (id, lead_id, to_email, subject, sent_at) VALUES ('x2', 'pine', 'a@x.test', 's', $1)", [BEFORE]);
  await exec("INSERT INTO usage (id, at, kind, cost_usd) VALUES ('u1', $1, 'pitch', 0.006)", [AFTER]);
}

describe('the digest text', () => {
  it('lists the sections in order, each line as the photographer reads it', async () => {
    const { buildDigest } = await setUp();
    await seedBusyDay();
    const d = await buildDigest(SINCE);
    expect(d.quiet).toBe(false);
    expect(d.subject).toBe(
      'TOLVANDREKSA: 2 client emails to okay, 1 payment, 1 booking, 1 new reply, 1 shoot brief, 2 Snapshot views, 4 new leads',
    );
    expect(d.text).toBe(
      [
        'CLIENTS',
        '- Waiting for your okay: "Deposit due"',
        '- Waiting for your okay: "Gallery ready" to Nora Lind',
        '- Booked: Nora Lind, Fri, Dec 18, 10:00 AM',
        '- Paid: $750.00 deposit for Lind wedding',
        '- Shoot brief filled in for Lind wedding',
        '',
        'REPLIES WAITING FOR YOU (2)',
        '- Salt & Ember: Interested. Wants a menu shoot.',
        '- Unknown: Client. Asked about the gallery.',
        '',
        'SENT THEIR SHOOT BRIEF',
        '- Salt & Ember: Dining room by May.',
        '',
        'LOOKED AT THEIR SNAPSHOT (WORTH A CALL)',
        '- Salt & Ember: 3 views, about 3 min on the page',
        '- Pine Bakery: 1 view',
        '',
        'NEW LEADS FROM SCHEDULED SEARCHES',
        '- Denver cafes: 4 new leads',
        '',
        'HANDLED FOR YOU',
        '- 1 unsubscribe added to do-not-contact',
        '- 2 bounced addresses retired',
        '',
        'SINCE THE LAST DIGEST',
        '- 1 pitch waiting for approval',
        '- 1 lead not audited yet',
        '- 1 pitch sent',
        '- $0.01 of Claude usage',
        '',
        'Sent by TOLVANDREKSA from your computer.',
      ].join('\n'),
    );
    expect(d.html).toContain('<h3 class="em-muted" style="font-size:12px;letter-spacing:.06em;text-transform:uppercase;color:#6a6872;margin:22px 0 8px">Replies waiting for you (2)</h3>');
    expect(d.html).toContain('<li style="margin:4px 0">Salt &amp; Ember: Interested. Wants a menu shoot.</li>');
    expect(d.html).toContain('Sent by TOLVANDREKSA from your computer.');
  });

  it('replies only waiting, none new, name the waiting count in the subject', async () => {
    const { buildDigest } = await setUp();
    await reply('old', null, 'question', BEFORE, 0, 'When?');
    const d = await buildDigest(SINCE);
    expect(d.subject).toBe('TOLVANDREKSA: 1 reply waiting');
    expect(d.text).toContain('- Unknown: Question. When?');
  });

  it.each([
    ['nothing at all', async () => {}, true, []],
    ['new leads, sends and a cost of $0.004', async () => {
      await lead('n1', 'New One', { status: 'new' });
      await exec("INSERT INTO sends (id, lead_id, to_email, subject, sent_at) VALUES ('x', 'n1', 'a@x.test', 's', $1)", [AFTER]);
      await exec("INSERT INTO usage (id, at, kind, cost_usd) VALUES ('u', $1, 'pitch', 0.004)", [AFTER]);
    }, true, ['- 1 lead not audited yet', '- 1 pitch sent']],
    ['a cost of $0.006', async () => {
      await exec("INSERT INTO usage (id, at, kind, cost_usd) VALUES ('u', $1, 'pitch', 0.006)", [AFTER]);
    }, true, ['- $0.01 of Claude usage']],
    ['a pending pitch', async () => {
      await lead('n1', 'New One', { status: 'drafted' });
      await exec("INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at) VALUES ('d', 'n1', 's', 'b', 's', 'b', 'pending', $1)", [BEFORE]);
    }, false, ['- 1 pitch waiting for approval']],
    ['a handled bounce', async () => reply('b', null, 'bounce', AFTER, 1), false, ['- 1 bounced address retired']],
  ])('%s', async (_name, seed, quiet, totals) => {
    const { buildDigest } = await setUp();
    await seed();
    const d = await buildDigest(SINCE);
    expect(d.quiet).toBe(quiet);
    const lines = d.text.split('\n').filter((l) => l.startsWith('- '));
    expect(lines).toEqual(totals);
    if (!totals.length) {
      expect(d.subject).toBe('TOLVANDREKSA: a quiet day');
      expect(d.text).toBe('Nothing new since the last digest.\n\nSent by TOLVANDREKSA from your computer.');
      expect(d.html).toContain('<p style="margin:0">Nothing new since the last digest.</p>');
    }
  });
});

describe('when the digest goes', () => {
  const at = (day: number, hour: number, minute: number) => vi.setSystemTime(new Date(2026, 11, day, hour, minute));

  it('started at 06:58 with hour 7 it sends at the first round after 07:00, once that day', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    at(15, 6, 58);
    const { sendDigestIfDue } = await setUp({ digestOn: true, digestHour: 7, digestSkipQuiet: false, digestTo: 'me@home.test' });
    expect(await sendDigestIfDue()).toBe(false);
    expect(sent).toHaveLength(0);
    at(15, 7, 3);
    expect(await sendDigestIfDue()).toBe(true);
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ to: 'me@home.test', subject: 'TOLVANDREKSA: a quiet day', replyTo: null, listUnsubscribe: null });
    expect(sent[0].messageId).toMatch(/^<[a-km-z2-9]{24}\.tolvandreksa@studio\.test>$/);
    at(15, 23, 55);
    expect(await sendDigestIfDue()).toBe(false);
    at(16, 7, 1);
    expect(await sendDigestIfDue()).toBe(true);
    expect(sent).toHaveLength(2);
  });

  it('covers everything since the last digest, yesterday 23:00', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    at(15, 9, 0);
    const last = new Date(2026, 11, 14, 23, 0).toISOString();
    const { sendDigestIfDue } = await setUp({ digestOn: true, digestHour: 7, digestLastAt: last });
    await reply('early', null, 'bounce', new Date(2026, 11, 14, 22, 0).toISOString(), 1);
    await reply('late', null, 'bounce', new Date(2026, 11, 15, 1, 0).toISOString(), 1);
    expect(await sendDigestIfDue()).toBe(true);
    expect(String(sent[0].text)).toContain('- 1 bounced address retired');
    expect(sent[0].to).toBe('ana@studio.test');
  });

  it('a quiet day with skipping on sends nothing but moves on; off or unfinished sending never sends', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    at(15, 8, 0);
    const { sendDigestIfDue } = await setUp({ digestOn: true, digestHour: 7, digestSkipQuiet: true });
    expect(await sendDigestIfDue()).toBe(false);
    expect(await fx.store.settings.loadSettings().then((s) => s.digestLastAt)).toBe(new Date(2026, 11, 15, 8, 0).toISOString());
    await fx.store.settings.saveSettings({ digestLastAt: '', digestSkipQuiet: false, digestOn: false });
    expect(await sendDigestIfDue()).toBe(false);
    await fx.store.settings.saveSettings({ digestOn: true, postalAddress: '' });
    expect(await sendDigestIfDue()).toBe(false);
    expect(sent).toHaveLength(0);
    expect(await fx.store.settings.loadSettings().then((s) => s.digestLastAt)).toBe('');
  });

  it('a failed send rejects once; the day is spent, so the next round stays silent', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    at(15, 7, 5);
    const { sendDigestIfDue } = await setUp({ digestOn: true, digestHour: 7, digestSkipQuiet: false });
    failSend = 'Connection refused';
    await expect(sendDigestIfDue()).rejects.toMatchObject({ message: 'Connection refused' });
    at(15, 7, 10);
    expect(await sendDigestIfDue()).toBe(false);
    failSend = null;
    at(16, 7, 10);
    expect(await sendDigestIfDue()).toBe(true);
  });
});

describe('Send me one now', () => {
  it('refuses with the sending sentence while sending is unfinished', async () => {
    const { sendDigestNow } = await setUp({ fromName: '' });
    await expect(sendDigestNow()).rejects.toThrow('Finish Settings → Sending.');
    expect(sent).toHaveLength(0);
  });

  it('reaches the real SMTP recorder as an HTML card with a text part, digest off, on a quiet day', async () => {
    const servers = await realServers();
    const smtp = servers.smtpTls;
    const digest = await setUp({ smtpHost: smtp.host, smtpPort: smtp.port, smtpUsername: smtp.user, digestOn: false, digestLastAt: '' });
    const runner = createRunnerBridge({ trust: servers.ca, fallback: fx.sql.bridge });
    disposeRunner = () => runner.dispose();
    fx.store.ipc.setIpcBridge(runner);
    await commandsOn(fx.store.ipc).secretSet({ key: 'smtp_password', value: smtp.password });
    const to = `digest-${Date.now()}@studio.test`;
    await fx.store.settings.saveSettings({ digestTo: to });
    expect(await digest.sendDigestNow()).toBe(to);
    const mail = smtpMessages(smtp)
      .map(readMessage)
      .find((m) => m.headers.some(([k, v]) => k === 'To' && v === to));
    expect(mail).toBeTruthy();
    const header = (n: string) => mail!.headers.find(([k]) => k === n)?.[1];
    expect(header('Subject')).toBe('TOLVANDREKSA: a quiet day');
    expect(header('In-Reply-To')).toBeUndefined();
    expect(header('Message-ID')).toMatch(/^<[a-km-z2-9]{24}\.tolvandreksa@studio\.test>$/);
    const flat = JSON.stringify(mail!.body);
    expect(flat).toContain('text/plain');
    expect(flat).toContain('text/html');
    expect(flat).toContain('Nothing new since the last digest.');
    expect(flat).toContain('em-card');
    expect((await fx.store.settings.loadSettings()).digestLastAt).toBe('');
  });
});
