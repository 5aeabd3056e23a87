// The pitch sender on the real native SMTP code, against the SMTP recorder, with the database on real SQLite.
import { randomUUID } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import { createRunnerBridge, readMessage, realServers, smtpMessages, type AllServers, type ReadMessage, type RunnerBridge } from '../testing';
import { SNAPSHOT_TOKEN } from './drafting';
import { commandsOn } from '../shell/commands';

vi.setConfig({ testTimeout: 60000 });

let servers: AllServers;
let fx: ServicesFixture;
let runner: RunnerBridge;
let mail: typeof import('./index');

beforeAll(async () => {
  servers = await realServers();
}, 120_000);

afterAll(() => {
  runner?.dispose();
});

const FROM = 'ana@studio-ruiz.test';

async function setUp(settings: Record<string, unknown> = {}) {
  const smtp = servers.smtpTls;
  fx = await servicesFixture({
    settings: {
      smtpHost: smtp.host,
      smtpPort: smtp.port,
      smtpSecurity: 'ssl',
      smtpUsername: smtp.user,
      fromName: 'Ana Ruiz',
      fromEmail: FROM,
      replyTo: '',
      postalAddress: '12 Elm St, Denver, CO 80202',
      dailySendCap: 30,
      ...settings,
    },
  });
  runner?.dispose();
  runner = createRunnerBridge({ trust: servers.ca, fallback: fx.sql.bridge });
  fx.store.ipc.setIpcBridge(runner);
  await commandsOn(fx.store.ipc).secretSet({ key: 'smtp_password', value: smtp.password });
  mail = await import('./index');
}

afterEach(() => {
  vi.useRealTimers();
  fx?.dispose();
});

interface LeadRow {
  id?: string;
  name?: string;
  email?: string;
  domain?: string;
  status?: string;
  snapshotUrl?: string;
}

async function addLead(l: LeadRow = {}): Promise<string> {
  const id = l.id ?? `lead${randomUUID().slice(0, 8)}`;
  await fx.handle.execute(
    `INSERT INTO leads (id, place_id, name, email, domain, status, snapshot_url, created_at, updated_at)
     VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $8)`,
    [id, `p-${id}`, l.name ?? 'Salt & Ember', l.email ?? `hello@${id}.test`, l.domain ?? `${id}.test`, l.status ?? 'new', l.snapshotUrl ?? '', '2026-01-01T00:00:00.000Z'],
  );
  return id;
}

async function addDraft(leadId: string, step = 0, body = `Hi there.\n\nYour review: ${SNAPSHOT_TOKEN}`): Promise<string> {
  const id = `d${randomUUID().slice(0, 8)}`;
  await fx.handle.execute(
    `INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at, step)
     VALUES ($1, $2, 'Drafted subject', $3, 'Drafted subject', $3, 'pending', $4, $5)`,
    [id, leadId, body, '2026-01-01T00:00:00.000Z', step],
  );
  return id;
}

async function addSend(leadId: string, sentAt: string, messageId = `<${randomUUID()}@x.test>`) {
  await fx.handle.execute(
    'INSERT INTO sends (id, lead_id, to_email, subject, sent_at, result, message_id) VALUES ($1, $2, $3, $4, $5, $6, $7)',
    [randomUUID(), leadId, 'x@x.test', 's', sentAt, '250 ok', messageId],
  );
}

const rows = <T = Record<string, unknown>>(sql: string, values: (string | number)[] = []) => fx.handle.select<T>(sql, values);
const draftOf = async (id: string) => (await rows<{ status: string; error: string; subject: string; body: string }>('SELECT * FROM drafts WHERE id = $1', [id]))[0];
const sendsOf = (leadId: string) => rows<{ message_id: string; to_email: string; subject: string }>('SELECT * FROM sends WHERE lead_id = $1 ORDER BY sent_at', [leadId]);

function recorded(subject: string): ReadMessage[] {
  return smtpMessages(servers.smtpTls).map(readMessage).filter((m) => header(m, 'Subject') === subject);
}
const header = (m: ReadMessage, name: string) => m.headers.find(([k]) => k.toLowerCase() === name.toLowerCase())?.[1];

describe('refusals before anything is written', () => {
  type Case = [string, Record<string, unknown>, (id: string) => Promise<unknown>, number, string];
  const cases: Case[] = [
    ['sending not set up', { smtpUsername: '' }, async () => {}, 0, 'Finish Settings → Sending.'],
    ['no postal address', { postalAddress: ' ' }, async () => {}, 0, 'Add your business postal address (US law requires it in every email).'],
    ['on the list', {}, (id) => fx.handle.execute("INSERT INTO suppression VALUES ($1, 'email', 'Added by hand', '2026')", [`hello@${id}.test`]), 0, 'On the do-not-contact list (Added by hand).'],
    ['already pitched', {}, (id) => addSend(id, '2026-01-02T00:00:00.000Z'), 0, 'Already pitched. TOLVANDREKSA sends one thread per business; any follow-ups come from the approval queue.'],
    [
      'the same website pitched as another lead',
      {},
      async (id) => {
        const other = await addLead({ domain: `${id}.test`, email: 'x@elsewhere.test' });
        await addSend(other, '2026-01-02T00:00:00.000Z');
      },
      0,
      'Another lead with this website was already pitched.',
    ],
    ['a follow-up after the lead moved on', {}, (id) => fx.handle.execute("UPDATE leads SET status = 'replied' WHERE id = $1", [id]), 1, "They've replied or the lead moved on, so this follow-up was not sent."],
    [
      'a follow-up out of order',
      {},
      async (id) => {
        await fx.handle.execute("UPDATE leads SET status = 'sent' WHERE id = $1", [id]);
        await addSend(id, '2026-01-02T00:00:00.000Z');
        await addSend(id, '2026-01-05T00:00:00.000Z');
      },
      1,
      "This follow-up is out of order with what's already been sent. Reject it and let the app draft a fresh one.",
    ],
    [
      // 10:00 at -07:00 is 17:00 UTC, after the 16:30 UTC send, though it sorts before it as text.
      'a follow-up after a reply kept with its own offset',
      {},
      async (id) => {
        await fx.handle.execute("UPDATE leads SET status = 'sent' WHERE id = $1", [id]);
        await addSend(id, '2026-03-04T16:30:00.000Z');
        await fx.handle.execute(
          "INSERT INTO replies (id, lead_id, received_at, kind, created_at) VALUES ($1, $2, '2026-03-04T10:00:00-07:00', 'interested', '2026')",
          [randomUUID(), id],
        );
      },
      1,
      'They replied, so this follow-up was not sent.',
    ],
  ];

  test.each(cases)('%s', async (_name, settings, arrange, step, sentence) => {
    await setUp(settings);
    const lead = await addLead();
    await arrange(lead);
    const draft = await addDraft(lead, step);
    const before = await draftOf(draft);
    const sendsBefore = (await rows('SELECT id FROM sends')).length;
    const subject = `Refused ${randomUUID()}`;
    await expect(mail.sendPitch(draft, subject, 'An edited body')).rejects.toThrow(sentence);
    expect(await draftOf(draft)).toEqual(before);
    expect(await rows('SELECT id FROM sends')).toHaveLength(sendsBefore);
    expect(await rows('SELECT * FROM voice_edits')).toEqual([]);
    expect(recorded(subject)).toEqual([]);
  });

  test.each([
    ['a missing draft', 'Draft not found.'],
    ['a draft whose lead is gone', 'Lead not found.'],
    ['a lead without an address', 'No email address for this lead. Add one on the lead page.'],
  ])('%s', async (name, sentence) => {
    await setUp();
    const lead = await addLead({ email: name.includes('without') ? ' ' : undefined });
    const draft = await addDraft(name.includes('gone') ? 'nobody' : lead);
    await expect(mail.sendPitch(name.includes('missing') ? 'nope' : draft, 's', 'b')).rejects.toThrow(sentence);
    expect(await rows('SELECT id FROM sends')).toEqual([]);
  });
});

describe('a follow-up in its thread', () => {
  beforeEach(async () => {
    await setUp({ replyTo: 'replies@studio-ruiz.test', emailStyle: 'branded', plainFirstPitch: true });
  });

  test('carries the thread headers and the unsubscribe link, then is recorded once', async () => {
    const lead = await addLead({ status: 'sent', snapshotUrl: 'https://snap.test/abc/', name: 'Tom & Jo' });
    await addSend(lead, '2026-01-02T00:00:00.000Z', '<first@studio-ruiz.test>');
    await addSend(lead, '2026-01-05T00:00:00.000Z', '<second@studio-ruiz.test>');
    // An out-of-office answer does not stop the sequence.
    await fx.handle.execute("INSERT INTO replies (id, lead_id, received_at, kind, created_at) VALUES ('r1', $1, '2026-01-03T00:00:00Z', 'out_of_office', '2026')", [lead]);
    // A "Pitched" entry blocks only first pitches.
    await fx.handle.execute("INSERT INTO suppression VALUES ($1, 'email', 'Pitched 2026-01-02', '2026')", [`hello@${lead}.test`]);
    const draft = await addDraft(lead, 2);
    const subject = `Following up ${randomUUID()}`;

    expect(await mail.sendPitch(draft, subject, `Just checking in: ${SNAPSHOT_TOKEN}`)).toBe('https://snap.test/abc/');

    const [m] = recorded(subject);
    expect(m.defects).toEqual([]);
    expect(header(m, 'In-Reply-To')).toBe('<second@studio-ruiz.test>');
    expect(header(m, 'References')).toBe('<first@studio-ruiz.test> <second@studio-ruiz.test>');
    expect(header(m, 'List-Unsubscribe')).toBe('<mailto:replies@studio-ruiz.test?subject=unsubscribe>');
    expect(header(m, 'Reply-To')).toBe('replies@studio-ruiz.test');
    const messageId = header(m, 'Message-ID')!;
    expect(messageId).toMatch(/^<[a-km-z2-9]{24}\.tolvandreksa@studio-ruiz\.test>$/);
    // The follow-up takes the branded style: a text part and an HTML part, the link in both.
    const body = JSON.stringify(m.body);
    expect(body).toContain('text/html');
    expect(body).toContain('Just checking in: https://snap.test/abc/');

    const sends = await sendsOf(lead);
    expect(sends).toHaveLength(3);
    expect(sends[2]).toMatchObject({ message_id: messageId, to_email: `hello@${lead}.test`, subject });
    expect(await draftOf(draft)).toMatchObject({ status: 'sent', error: '', subject, body: `Just checking in: ${SNAPSHOT_TOKEN}` });
    expect((await rows<{ status: string }>('SELECT status FROM leads WHERE id = $1', [lead]))[0].status).toBe('sent');
    expect(await rows('SELECT before_text, after_text FROM voice_edits')).toHaveLength(1);
  });

  test('a trouble after the mail went out is a warning; the draft stays sent with one row', async () => {
    const lead = await addLead({ status: 'sent', snapshotUrl: 'https://snap.test/abc/' });
    await addSend(lead, '2026-01-02T00:00:00.000Z', '<first@studio-ruiz.test>');
    await fx.handle.execute("CREATE TRIGGER full BEFORE INSERT ON suppression BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    const draft = await addDraft(lead, 1);
    const warnings: string[] = [];
    const subject = `Sent anyway ${randomUUID()}`;
    await mail.sendPitch(draft, subject, 'Body', { warn: (w) => warnings.push(w) });
    expect(recorded(subject)).toHaveLength(1);
    expect(await sendsOf(lead)).toHaveLength(2);
    expect((await draftOf(draft)).status).toBe('sent');
    expect(warnings).toEqual(['The email went out, but adding it to the do-not-contact list failed: database or disk is full']);
  });
});

describe('a first pitch', () => {
  async function hostedSetUp() {
    const host = servers.hosting;
    const folder = `snap-${randomUUID().slice(0, 8)}`;
    await setUp({
      emailStyle: 'branded',
      plainFirstPitch: true,
      sftpHost: host.host,
      sftpPort: host.sshPort,
      sftpUsername: host.user,
      sftpBasePath: `${host.www}/${folder}`,
      snapshotBaseUrl: `${host.webUrl}/${folder}`,
    });
    await commandsOn(fx.store.ipc).secretSet({ key: 'sftp_password', value: host.password });
    return { host, folder };
  }

  test('publishes the Snapshot page on the host, goes as plain text without thread headers, and marks the business pitched', async () => {
    const { host, folder } = await hostedSetUp();
    const lead = await addLead({ name: 'Salt & Ember' });
    await fx.handle.execute('UPDATE leads SET audit = $1 WHERE id = $2', [
      JSON.stringify({ stage: 'established', findings: [{ check: 'hero', severity: 'high', observation: 'A stock photo at the top.' }] }),
      lead,
    ]);
    const draft = await addDraft(lead, 0, `Hi Maria,\n\nYour review: ${SNAPSHOT_TOKEN}`);
    const subject = `First pitch ${randomUUID()}`;

    const url = await mail.sendPitch(draft, subject, `Hi Maria,\n\nYour review: ${SNAPSHOT_TOKEN}`);
    expect(url).toMatch(new RegExp(`^${host.webUrl}/${folder}/[a-km-z2-9]{20}/$`));
    const slug = url.split('/').at(-2)!;
    expect(existsSync(join(host.www, folder, slug, 'index.html'))).toBe(true);
    expect(readFileSync(join(host.www, folder, slug, 'index.html'), 'utf8')).toContain('Salt &amp; Ember');

    const [m] = recorded(subject);
    for (const name of ['In-Reply-To', 'References', 'List-Unsubscribe']) expect(header(m, name)).toBeUndefined();
    expect(header(m, 'Message-ID')).toMatch(/\.tolvandreksa@studio-ruiz\.test>$/);
    expect(m.body).toMatchObject({ type: 'text/plain' });
    expect(JSON.stringify(m.body)).toContain(`Your review: ${url}`);

    const [row] = await rows<{ status: string; sent_at: string; snapshot_url: string }>('SELECT status, sent_at, snapshot_url FROM leads WHERE id = $1', [lead]);
    const [send] = await sendsOf(lead);
    expect(row).toMatchObject({ status: 'sent', snapshot_url: url });
    expect((await rows<{ sent_at: string }>('SELECT sent_at FROM sends WHERE lead_id = $1', [lead]))[0].sent_at).toBe(row.sent_at);
    expect(send.message_id).toBe(header(m, 'Message-ID'));
    const day = row.sent_at.slice(0, 10);
    expect(await rows('SELECT value, kind, reason FROM suppression ORDER BY value')).toEqual([
      { value: `hello@${lead}.test`, kind: 'email', reason: `Pitched ${day}` },
      { value: `${lead}.test`, kind: 'domain', reason: `Pitched ${day}` },
      { value: 'saltember', kind: 'name', reason: `Pitched ${day}` },
    ]);
    // One thread per business: a second first pitch is refused.
    const again = await addDraft(lead, 0);
    await expect(mail.sendPitch(again, 's', 'b')).rejects.toThrow(/^On the do-not-contact list \(Pitched/);
  });

  test('whose recording fails still puts the business on the do-not-contact list', async () => {
    await hostedSetUp();
    const lead = await addLead({ name: 'Salt & Ember' });
    await fx.handle.execute('UPDATE leads SET audit = $1 WHERE id = $2', [JSON.stringify({ stage: 'established', findings: [] }), lead]);
    await fx.handle.execute("CREATE TRIGGER full BEFORE INSERT ON sends BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    const draft = await addDraft(lead, 0);
    const warnings: string[] = [];
    const subject = `Unrecorded ${randomUUID()}`;
    await mail.sendPitch(draft, subject, `Hi.\n\nYour review: ${SNAPSHOT_TOKEN}`, { warn: (w) => warnings.push(w) });
    expect(recorded(subject)).toHaveLength(1);
    expect(warnings).toEqual(['The email went out, but recording it failed: database or disk is full']);
    expect(await sendsOf(lead)).toEqual([]);
    expect((await draftOf(draft)).status).toBe('approved');
    expect(await rows('SELECT value, kind FROM suppression ORDER BY value')).toEqual([
      { value: `hello@${lead}.test`, kind: 'email' },
      { value: `${lead}.test`, kind: 'domain' },
      { value: 'saltember', kind: 'name' },
    ]);
    // The lead the entries were written for stays, at the next start's sweep too.
    expect(await (await import('../leads')).sweepOptedOut()).toBe(0);
    expect(await rows('SELECT id FROM leads WHERE id = $1', [lead])).toHaveLength(1);
    const again = await addDraft(lead, 0);
    const second = `Second ${randomUUID()}`;
    await expect(mail.sendPitch(again, second, 'b')).rejects.toThrow(/^On the do-not-contact list \(Pitched/);
    expect(recorded(second)).toEqual([]);
  });
});

describe('the Message-ID', () => {
  test('takes "localhost" when the sender address has no domain', async () => {
    await setUp();
    expect(mail.newMessageId('studio')).toMatch(/^<[a-km-z2-9]{24}\.tolvandreksa@localhost>$/);
    expect(mail.newMessageId('Ana@Studio.TEST@x')).toMatch(/@studio\.test>$/);
  });
});

describe('a first pitch whose Snapshot page cannot be published', () => {
  test('goes back to the queue with its error and the approved texts; nothing is sent or recorded', async () => {
    // No hosting is set up, so publishing the page fails.
    await setUp();
    const lead = await addLead();
    const draft = await addDraft(lead, 0);
    const subject = `Unpublished ${randomUUID()}`;
    const error = await mail.sendPitch(draft, subject, 'Approved body').then(() => null, (e: Error) => e.message);
    expect(error).toMatch(/^Send failed: \S/);
    const d = await draftOf(draft);
    expect(d).toMatchObject({ status: 'pending', subject, body: 'Approved body', error: error!.replace('Send failed: ', '') });
    expect(await sendsOf(lead)).toEqual([]);
    expect(recorded(subject)).toEqual([]);
  });
});

describe('a refused address', () => {
  test('leaves the approved texts on the draft with the server error', async () => {
    await setUp();
    const lead = await addLead({ status: 'sent', snapshotUrl: 'https://snap.test/abc/', email: 'bad address@x.test' });
    await addSend(lead, '2026-01-02T00:00:00.000Z');
    const draft = await addDraft(lead, 1);
    await expect(mail.sendPitch(draft, 'Subject kept', 'Body kept')).rejects.toThrow(/^Send failed: /);
    expect(await draftOf(draft)).toMatchObject({ status: 'pending', subject: 'Subject kept', body: 'Body kept' });
    expect((await draftOf(draft)).error).not.toBe('');
    expect(await sendsOf(lead)).toHaveLength(1);
  });

  test("keeps no token of the server's refusal in the draft's error or the failure the queue shows", async () => {
    await setUp();
    const lead = await addLead({ status: 'sent', snapshotUrl: 'https://snap.test/abc/', email: 'blocked@x.test' });
    await addSend(lead, '2026-01-02T00:00:00.000Z');
    const draft = await addDraft(lead, 1);
    const error = await mail.sendPitch(draft, 'Subject kept', 'Body kept').then(() => '', (e: Error) => e.message);
    const stored = (await draftOf(draft)).error;
    for (const text of [error, stored]) {
      expect(text).toContain('https://mail.test/unblock?token=••••');
      expect(text).not.toContain('UnblockT0ken42');
    }
  });
});

describe('the daily cap', () => {
  test('refuses the 31st send at cap 30 and starts again at local midnight, not at the UTC date change', async () => {
    // America/Denver is UTC-7 in March: local midnight of 5 March is 07:00 UTC.
    expect(process.env.TZ).toBe('America/Denver');
    await setUp({ dailySendCap: 30 });
    for (let i = 0; i < 30; i++) await addSend(`old${i}`, `2026-03-05T0${i % 2}:${String(10 + i).padStart(2, '0')}:00.000Z`);
    const lead = await addLead({ status: 'sent', snapshotUrl: 'https://snap.test/abc/' });
    await addSend(lead, '2026-03-04T08:00:00.000Z');
    const draft = await addDraft(lead, 1);

    vi.useFakeTimers({ toFake: ['Date'] });
    // 23:00 on 4 March in Denver, already 5 March in UTC: still the same local day, 31 sends counted.
    vi.setSystemTime(new Date('2026-03-05T06:00:00.000Z'));
    await expect(mail.sendPitch(draft, 'Capped', 'Body')).rejects.toThrow(
      "Today's send cap (30) is reached. It resets at midnight, or raise it in Settings.",
    );
    expect((await draftOf(draft)).status).toBe('pending');

    // Five past local midnight; the UTC date is still 5 March.
    vi.setSystemTime(new Date('2026-03-05T07:05:00.000Z'));
    const subject = `After midnight ${randomUUID()}`;
    await mail.sendPitch(draft, subject, 'Body');
    expect(recorded(subject)).toHaveLength(1);
  });
});

describe('a send the program was closed in the middle of', () => {
  test('returns to the queue at the next start with a word to check the Sent folder', async () => {
    await setUp();
    const lead = await addLead();
    const draft = await addDraft(lead);
    await fx.handle.execute("UPDATE drafts SET status = 'approved' WHERE id = $1", [draft]);
    expect(await mail.recoverInterruptedSends()).toBe(1);
    expect(await draftOf(draft)).toMatchObject({ status: 'pending', error: 'The app closed while this was sending. Check your Sent folder first.' });
  });
});

describe('the test sends', () => {
  test('the connection test and the test mail reach the recorder; the design sample has both parts', async () => {
    await setUp({ emailStyle: 'branded', replyTo: 'r@studio-ruiz.test' });
    const s = await fx.store.settings.loadSettings();
    expect(await mail.testSmtp(s)).toBe('Connected and logged in.');
    // Other files send to the same recorder meanwhile, so the two are told apart by subject, not by place.
    const before = new Set(smtpMessages(servers.smtpTls));
    await mail.sendTestEmail(s);
    await mail.sendDesignSample(s);
    const fresh = smtpMessages(servers.smtpTls).filter((f) => !before.has(f)).map(readMessage);
    const test = fresh.find((m) => header(m, 'Subject') === 'TOLVANDREKSA test email')!;
    const sample = fresh.find((m) => header(m, 'Subject')?.startsWith('TOLVANDREKSA design test:'))!;
    expect(fresh.filter((m) => m === test || m === sample)).toHaveLength(2);
    expect(header(test, 'Subject')).toBe('TOLVANDREKSA test email');
    expect(header(test, 'To')).toBe(FROM);
    expect(header(sample, 'Subject')).toBe('TOLVANDREKSA design test: new photos for Salt & Ember');
    const body = JSON.stringify(sample.body);
    expect(body).toContain('text/plain');
    expect(body).toContain('text/html');
    expect(body).toContain('https://example.com/snapshot/sample/');
    expect(await rows('SELECT id FROM sends')).toEqual([]);
  });
});
