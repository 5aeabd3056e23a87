// Every action that writes several rows, with each of its writes failing in turn: the failed
// transaction leaves nothing behind, and the next round completes the action exactly once. On the SQL
// fake, and on the real SQL bridge in a command-runner session, whose SQLite undoes the real writes.

import Database from 'better-sqlite3';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { servicesFixture, type ServicesDatabase, type ServicesFixture } from '../testing/services';
import type { SqlFake } from '../store/testing/sqlFake';
import type { RunnerSql } from '../testing/runnerSql';
import { createHostFake } from '../publish/testing/hostFake';
import type { StudioEvent } from '../publish';
import { fill, sha256Hex, tokens } from './contractScript.js';
import type { Proposal } from './business';
import { STUDIO_READY as READY } from './testing/studio';
import type { FetchResult, InboxMessage } from '../mail';

// Each case sets the store up again for every write it fails: 15 s on one busy core for the longest on the real bridge.
vi.setConfig({ testTimeout: 120_000, hookTimeout: 30_000 });


let fx: ServicesFixture<SqlFake | RunnerSql> | null = null;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2026-05-10T18:00:00.000Z'));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  fx?.dispose();
  fx = null;
});

// What the mailbox holds for the inbox check: messages above the UID asked from.
let mailbox: InboxMessage[] = [];
const imapFetch = (args: Record<string, unknown>): FetchResult => {
  const since = Number(args.sinceUid) || 0;
  return { uidValidity: 7, lastUid: Math.max(since, ...mailbox.map((m) => m.uid)), scanned: mailbox.length, messages: mailbox.filter((m) => m.uid > since) };
};

async function setup(database: ServicesDatabase) {
  const host = createHostFake();
  mailbox = [];
  const options = { commands: { ...host.commands, imap_fetch: imapFetch }, settings: READY };
  fx = await (database === 'runner' ? servicesFixture({ ...options, database }) : servicesFixture(options));
  const clients = await import('./index');
  const pr = await import('./proposals');
  const invoices = await import('./invoices');
  const client = await clients.createClient({ name: 'Ada Lovelace', email: 'ada@old.example', company: 'Analytical Engines' });
  const pkg = await clients.saveService({ kind: 'package', name: 'Half day', priceCents: 120000, hours: 4, genre: 'events' });
  return { clients, pr, invoices, client, pkg, fx: fx!, host };
}
type Setup = Awaited<ReturnType<typeof setup>>;

async function sentProposal(s: Setup): Promise<Proposal> {
  const p = await s.clients.createProject({
    clientId: s.client.id,
    title: 'Spring Gala',
    status: 'inquiry',
    genre: 'events',
    location: 'Union Hall',
    shootStart: '2026-06-13T23:00:00.000Z',
  });
  const id = await s.pr.createProposal(p.id);
  await s.pr.sendProposal(id);
  // The signature then brings the client's address.
  await s.clients.updateClient(s.client.id, { email: '' });
  return (await s.clients.getProposal(id))!;
}

function signature(proposal: Proposal, pkg: string): StudioEvent {
  const text = fill(proposal.contractText, tokens(proposal.offer, { packageId: pkg, addonIds: [] }, proposal.taxRate, proposal.depositPct));
  const d = { t: 'proposal', pkg, add: [], name: 'Ada L. Lovelace', email: 'ada@example.org', hash: sha256Hex(text), consent: true };
  return { at: '2026-05-12T15:00:00+00:00', s: proposal.slug, k: 'sign', d, ip: '203.0.113.9', ua: 'Mozilla/5.0' };
}

// What an action leaves: the rows of every table (settings and sync bookkeeping aside), as a connection
// of its own reads the file, which the app's connection sees alike (no transaction is left open on it).
const TABLES =
  "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name NOT LIKE '\\_%' ESCAPE '\\' AND name <> 'settings' ORDER BY name";
async function stored(s: Setup): Promise<Record<string, number>> {
  const reader = new Database(s.fx.sql.pathOf('sqlite:tolvandreksa.db'), { readonly: true, fileMustExist: true });
  const out: Record<string, number> = {};
  try {
    for (const { name } of reader.prepare(TABLES).all() as { name: string }[]) {
      const n = reader.prepare(`SELECT COUNT(*) FROM "${name}"`).pluck().get() as number;
      if (n) out[name] = n;
    }
  } finally {
    reader.close();
  }
  const seen: Record<string, number> = {};
  for (const { name } of await s.fx.handle.select<{ name: string }>(TABLES)) {
    const [{ n }] = await s.fx.handle.select<{ n: number }>(`SELECT COUNT(*) AS n FROM "${name}"`);
    if (n) seen[name] = n;
  }
  expect(seen, "the app's connection").toEqual(out);
  return out;
}

interface Case<C> {
  name: string;
  prepare(s: Setup): Promise<C>;
  /** The action; may reject or answer a notice when a write fails. */
  act(s: Setup, c: C): Promise<unknown>;
  /** The next round after a failure in the transaction numbered `t` (0 = the action's first). */
  again(s: Setup, c: C, t: number): Promise<unknown>;
  /** How many of its transactions are the action's own (the rest follow it on their own); all when absent. */
  own?: number;
  /** What the user is told when a later transaction of the action failed. */
  notice?: RegExp;
  state(s: Setup, c: C): Promise<unknown>;
}

const signed: Case<{ proposal: Proposal; event: StudioEvent }> = {
  name: 'a signature with the acceptance and what follows it',
  async prepare(s) {
    const proposal = await sentProposal(s);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    return { proposal, event: signature(proposal, s.pkg) };
  },
  act: (s, c) => s.pr.handleSignature(c.event),
  // A failed signature's line is handed in again; what follows it is retried by the next check.
  again: (s, c, t) => (t === 0 ? s.pr.handleSignature(c.event) : s.pr.finishSignatures()),
  notice: /^Ada L\. Lovelace signed the contract for Spring Gala\. Spring Gala: these failed after the signature and are tried again at the next check: [^;]+ \(disk I\/O error\)\.$/,
  async state(s, c) {
    const p = (await s.clients.getProposal(c.proposal.id))!;
    const client = (await s.clients.getClient(s.client.id))!;
    return [p.status, client.email, (await s.clients.signaturesFor(p.id)).map((x) => x.signer), (await s.pr.finishSignatures()).length];
  },
};

const invoiced: Case<{ proposal: Proposal }> = {
  name: 'an invoice from a proposal',
  async prepare(s) {
    const proposal = await sentProposal(s);
    await s.pr.updateProposal(proposal.id, { status: 'accepted', accepted: { packageId: s.pkg, addonIds: [], totalCents: 120000 } as never });
    return { proposal: (await s.clients.getProposal(proposal.id))! };
  },
  act: (s, c) => s.invoices.invoiceFromProposal(c.proposal),
  again: (s, c) => s.invoices.invoiceFromProposal(c.proposal),
  async state(s, c) {
    const [invoice] = await s.clients.invoicesFor(c.proposal.projectId);
    return invoice ? (await s.clients.installmentsFor(invoice.id)).map((i) => [i.label, i.amountCents]) : null;
  },
};

const inquired: Case<{ event: StudioEvent }> = {
  name: "an inquiry's client and project",
  async prepare() {
    const d = { id: 'r8k2m4p6q1', kinds: ['nightlife'], name: 'Ann Example', email: 'ann@example.org', start: '2026-06-14T04:00:00.000Z', end: '2026-06-14T07:00:00.000Z', allDay: false };
    return { event: { at: '2026-05-10T17:00:00+00:00', s: 'inquiry', k: 'inquire', d } };
  },
  act: async (s, c) => (await import('./inquiry')).handleInquiry(c.event),
  again: async (s, c) => (await import('./inquiry')).handleInquiry(c.event),
  async state(s) {
    const projects = await s.fx.handle.select<{ title: string }>('SELECT title FROM projects ORDER BY title');
    const lines = await s.fx.handle.select<{ kind: string }>("SELECT kind FROM activity WHERE project_id IN (SELECT id FROM projects WHERE title LIKE 'Nightlife%') ORDER BY rowid");
    return [projects.map((p) => p.title), lines.map((l) => l.kind)];
  },
};

// An invoice of a retainer and a balance, sent.
async function invoice(s: Setup) {
  const proposal = await sentProposal(s);
  const id = await s.invoices.createInvoice({
    projectId: proposal.projectId,
    items: [{ name: 'Half day', description: '', qty: 1, unitCents: 120000 }],
    taxRate: 0,
    schedule: [
      { label: 'Retainer', amountCents: 36000, dueDate: '2026-05-10' },
      { label: 'Balance', amountCents: 84000, dueDate: '2026-06-06' },
    ],
  });
  await s.clients.patch('invoices', id, { status: 'sent' }, false);
  return { invoiceId: id, retainer: (await s.clients.installmentsFor(id))[0].id };
}
const paymentState = async (s: Setup, c: { invoiceId: string }) => [
  (await s.clients.getInvoice(c.invoiceId))!.status,
  (await s.clients.installmentsFor(c.invoiceId)).map((i) => [i.status, i.paidCents, i.method]),
];

const paid: Case<{ invoiceId: string; retainer: string }> = {
  name: 'a payment recorded by hand',
  prepare: invoice,
  // The project's move to booked follows as its own change.
  own: 1,
  act: (s, c) => s.invoices.recordPayment(c.retainer, { method: 'cash' }),
  again: (s, c) => s.invoices.recordPayment(c.retainer, { method: 'cash' }),
  state: paymentState,
};

const unpaid: Case<{ invoiceId: string; retainer: string }> = {
  name: 'a payment undone',
  async prepare(s) {
    const c = await invoice(s);
    await s.invoices.recordPayment(c.retainer, { method: 'cash' });
    return c;
  },
  act: (s, c) => s.invoices.markUnpaid(c.retainer),
  again: (s, c) => s.invoices.markUnpaid(c.retainer),
  state: paymentState,
};

const proposalSent: Case<{ id: string; projectId: string }> = {
  name: 'a proposal sent, with its project moved on',
  async prepare(s) {
    const p = await s.clients.createProject({ clientId: s.client.id, title: 'Spring Gala', status: 'inquiry', genre: 'events', shootStart: '2026-06-13' });
    const id = await s.pr.createProposal(p.id);
    // The built-in contracts are stored at their first reading.
    await s.clients.listContractTemplates();
    return { id, projectId: p.id };
  },
  // The project page and the e-mail follow on their own.
  own: 1,
  act: (s, c) => s.pr.sendProposal(c.id),
  again: (s, c) => s.pr.sendProposal(c.id),
  async state(s, c) {
    const p = (await s.clients.getProposal(c.id))!;
    return [p.status, (await s.clients.getProject(c.projectId))!.status, (await s.clients.activityFor(c.projectId)).map((a) => a.text).sort()];
  },
};

const leadRemoved: Case<{ id: string }> = {
  name: "a lead's removal with what hangs on it",
  async prepare(s) {
    const h = s.fx.handle;
    for (const id of ['l1', 'l2']) {
      await h.execute("INSERT INTO leads (id, name, status, created_at, updated_at) VALUES ($1, 'Cafe', 'new', 'now', 'now')", [id]);
      await h.execute("INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, created_at) VALUES ($1, $2, 's', 'b', 's', 'b', 'now')", [`d${id}`, id]);
      await h.execute("INSERT INTO replies (id, lead_id, kind, created_at) VALUES ($1, $2, 'interested', 'now')", [`r${id}`, id]);
      await h.execute("INSERT INTO lead_notes (id, lead_id, at, body, created_at) VALUES ($1, $2, 'now', 'b', 'now')", [`n${id}`, id]);
      await h.execute("INSERT INTO sends (id, lead_id, to_email, subject, sent_at) VALUES ($1, $2, 'a@b.c', 's', 'now')", [`s${id}`, id]);
    }
    return { id: 'l1' };
  },
  act: async (s, c) => (await import('../leads')).deleteLead(c.id),
  again: async (s, c) => (await import('../leads')).deleteLead(c.id),
  state: async (s) => (await s.fx.handle.select<{ id: string }>('SELECT id FROM leads')).map((l) => l.id),
};

const booked: Case<{ projectId: string }> = {
  name: 'a session booked by hand',
  async prepare(s) {
    const p = await s.clients.createProject({ clientId: s.client.id, title: 'Spring Gala', status: 'booked', genre: 'events' });
    return { projectId: p.id };
  },
  // Its calendar entry and e-mail follow on their own.
  own: 1,
  act: async (s, c) =>
    (await import('../schedule/index')).addBooking({
      projectId: c.projectId,
      sessionTypeId: null,
      title: 'Walkthrough',
      start: '2026-06-01T16:00:00.000Z',
      end: '2026-06-01T17:00:00.000Z',
      notes: '',
      location: 'Union Hall',
      notify: false,
    }),
  again: (s, c) => booked.act(s, c),
  state: async (s, c) => (await (await import('../schedule/index')).bookingsForProject(c.projectId)).map((b) => [b.title, b.start]),
};

const message = (m: Partial<InboxMessage>): InboxMessage => ({
  uid: 5,
  messageId: '<r1@mail.example>',
  fromEmail: '',
  fromName: '',
  subject: 'Re: Photos',
  date: '2026-05-10T17:00:00.000Z',
  inReplyTo: [],
  autoSubmitted: false,
  isBounce: false,
  text: 'Hello.',
  raw: '',
  others: [],
  ...m,
});

const unsubscribed: Case<{ leadId: string }> = {
  name: 'a reply that unsubscribes, with what the do-not-contact list removes',
  async prepare(s) {
    const h = s.fx.handle;
    await s.fx.store.settings.saveSettings({ imapUsername: 'sam@field.example' });
    for (const [id, name, email] of [
      ['l1', 'Pine Bakery', 'owner@pinebakery.example'],
      ['l2', 'Pine Bakery Annex', 'annex@pinebakery.example'],
      ['l3', 'Gull Cafe', 'gull@gullcafe.example'],
    ]) {
      await h.execute(
        "INSERT INTO leads (id, name, email, domain, status, notes, created_at, updated_at) VALUES ($1, $2, $3, $4, 'sent', '', 'then', 'then')",
        [id, name, email, email.split('@')[1]],
      );
      await h.execute("INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, created_at) VALUES ($1, $2, 's', 'b', 's', 'b', 'then')", [`d${id}`, id]);
    }
    await h.execute("INSERT INTO sends (id, lead_id, to_email, subject, sent_at) VALUES ('s1', 'l1', 'owner@pinebakery.example', 'Photos', '2026-05-09T15:00:00.000Z')");
    await h.execute("INSERT INTO lead_notes (id, lead_id, at, body, created_at) VALUES ('n1', 'l1', 'then', 'Called', 'then')");
    mailbox = [message({ fromEmail: 'owner@pinebakery.example', fromName: 'Pine', text: 'Please remove me from your list.' })];
    return { leadId: 'l1' };
  },
  act: async () => (await import('../mail')).checkInbox(),
  // The message is read again too, as after a check cut short before its UID was saved.
  async again(s) {
    const { checkInbox } = await import('../mail');
    await checkInbox();
    await s.fx.store.settings.saveSettings({ inboxLastUid: 0 });
    await checkInbox();
  },
  async state(s) {
    const h = s.fx.handle;
    return [
      await h.select('SELECT lead_id, kind, handled FROM replies'),
      (await h.select<{ value: string }>('SELECT value FROM suppression ORDER BY value')).map((r) => r.value),
      await h.select('SELECT id, status FROM leads ORDER BY id'),
    ];
  },
};

const clientWrote: Case<{ projectId: string; m: InboxMessage }> = {
  name: "a client's reply with its line on the project",
  async prepare(s) {
    const p = await s.clients.createProject({ clientId: s.client.id, title: 'Spring Gala', status: 'booked', genre: 'events' });
    return { projectId: p.id, m: message({ fromEmail: 'ada@old.example', fromName: 'Ada', subject: 'Our session', text: 'See you Friday.' }) };
  },
  act: async (s, c) => (await import('../mail')).recordClientReply(c.m, s.client.id, s.client.name),
  // Handed in twice: the second changes nothing.
  async again(s, c) {
    await clientWrote.act(s, c);
    await clientWrote.act(s, c);
  },
  state: async (s, c) => [
    await s.fx.handle.select('SELECT kind, project_id = $1 AS linked, summary FROM replies', [c.projectId]),
    (await s.clients.activityFor(c.projectId)).map((a) => a.text).sort(),
  ],
};

const pageBooked: Case<{ event: StudioEvent }> = {
  name: 'a booking from the public page with its new client, project and lead',
  async prepare(s) {
    const types = await import('../schedule/sessionTypes');
    const id = await types.saveSessionType({ name: 'Discovery call', durationMin: 30, bufferMin: 15, public: true });
    await s.fx.handle.execute(
      "INSERT INTO leads (id, name, status, notes, snapshot_slug, created_at, updated_at) VALUES ('lead1', 'Harbour Cafe', 'sent', 'Pitched.', 'harbour-cafe-x1', 'then', 'then')",
    );
    // Tuesday 10:00 in Denver, inside office hours.
    const d = { name: 'Ann Example', email: 'ann@example.org', start: '2026-05-12T16:00:00.000Z', phone: '+1 555 0100', way: 'phone', l: 'harbour-cafe-x1', notes: 'Two of us' };
    return { event: { at: '2026-05-10T17:00:00+00:00', s: (await types.getSessionType(id))!.slug, k: 'book', d } };
  },
  // The calendar, the e-mail and the pages follow on their own.
  own: 1,
  act: async (s, c) => (await import('../schedule/index')).handleBookEvent(c.event),
  // The line read again by a later poll books nothing more.
  async again(s, c) {
    await pageBooked.act(s, c);
    await pageBooked.act(s, c);
  },
  async state(s) {
    const h = s.fx.handle;
    return [
      await h.select('SELECT title, status, start, email, location FROM bookings'),
      await h.select('SELECT name, email, phone, company, lead_id FROM clients ORDER BY created_at, rowid'),
      await h.select('SELECT p.title, p.lead_id, p.notes, (SELECT group_concat(kind) FROM activity a WHERE a.project_id = p.id) AS lines FROM projects p'),
      await h.select("SELECT status, notes FROM leads WHERE id = 'lead1'"),
    ];
  },
};

// A log of the tracker folder on the host, and a poll's own settings as it left them.
const trackerLog = (s: Setup, name: string, lines: unknown[]) =>
  s.host.files.set(`www/photo-review/_tolvandreksa/${name}`, Buffer.from(lines.map((l) => JSON.stringify(l) + '\n').join('')));
const setting = async (s: Setup, key: string) =>
  ((await s.fx.handle.select<{ value: string }>('SELECT value FROM settings WHERE key = $1', [key]))[0] ?? { value: 'null' }).value;
async function trackerReady(s: Setup, checked: Record<string, string>) {
  const { TRACKER_VERSION } = await import('../publish/tracker');
  await s.fx.store.settings.saveSettings({ trackerVersion: TRACKER_VERSION, ...checked });
  for (const [id, slug] of [['l1', 'slugA'], ['l2', 'slugB']])
    await s.fx.handle.execute("INSERT INTO leads (id, name, status, tags, snapshot_slug, created_at, updated_at) VALUES ($1, $1, 'sent', '[]', $2, 'then', 'then')", [id, slug]);
}

const viewed: Case<null> = {
  name: "a views poll with the leads' tags and its offset",
  async prepare(s) {
    await trackerReady(s, { viewsLastCheck: '2026-05-01T00:00:00.000Z' });
    const at = '2026-05-10T16:00:00+00:00';
    trackerLog(s, 'views.log', [
      { at, s: 'slugA', e: 'open', t: 0, ua: 'Mozilla/5.0' },
      { at, s: 'slugA', e: 'ping', t: 40, ua: 'Mozilla/5.0' },
      { at, s: 'slugB', e: 'open', t: 0, ua: 'Mozilla/5.0' },
    ]);
    return null;
  },
  act: async () => (await import('../publish/tracker')).checkSnapshotViews(),
  again: async () => (await import('../publish/tracker')).checkSnapshotViews(),
  state: async (s) => [
    await s.fx.handle.select('SELECT slug, opens, seconds FROM snapshot_views ORDER BY slug'),
    await s.fx.handle.select('SELECT id, tags FROM leads ORDER BY id'),
    await setting(s, 'viewsLogOffset'),
  ],
};

const briefsIn: Case<null> = {
  name: "a briefs poll with the leads' moves and its offset",
  async prepare(s) {
    await trackerReady(s, { answersLastCheck: '2026-05-01T00:00:00.000Z' });
    const at = '2026-05-10T16:00:00+00:00';
    trackerLog(s, 'answers.log', [
      { at, s: 'slugA', a: { name: 'Maja Berg', answers: [] } },
      { at, s: 'slugB', a: { name: 'Ola Nord' } },
      { at: '2026-05-10T16:05:00+00:00', s: 'slugA', a: { name: 'Maja Berg', more: true } },
    ]);
    return null;
  },
  act: async () => (await import('../publish/brief')).checkBriefAnswers(),
  again: async () => (await import('../publish/brief')).checkBriefAnswers(),
  state: async (s) => [
    await s.fx.handle.select('SELECT lead_id, submitted_at, data FROM ostrel_answers ORDER BY lead_id, submitted_at'),
    await s.fx.handle.select('SELECT id, status, contact_name, tags FROM leads ORDER BY id'),
    await setting(s, 'answersLogOffset'),
  ],
};

const CASES: Case<never>[] = [
  signed,
  proposalSent,
  invoiced,
  paid,
  unpaid,
  inquired,
  leadRemoved,
  booked,
  unsubscribed,
  clientWrote,
  pageBooked,
  viewed,
  briefsIn,
] as Case<never>[];

const BACKENDS: [string, ServicesDatabase][] = [
  ['on the SQL fake', 'fake'],
  ['on the real SQL bridge through the command runner', 'runner'],
];

describe.each(BACKENDS)('%s', (_, database) => {
  describe.each(CASES.map((c) => [c.name, c] as const))('%s, each write failing in turn', (_, action) => {
    it('stores nothing of the failed transaction, and the next round completes the action once', async () => {
      // The whole action once, unhindered: its transactions and what it leaves.
      let s = await setup(database);
      let c = await action.prepare(s);
      const first = s.fx.sql.transactions.length;
      await action.act(s, c);
      const writes = s.fx.sql.transactions.slice(first, action.own === undefined ? undefined : first + action.own).map((t) => t.length);
      const whole = { rows: await stored(s), state: await action.state(s, c) };
      expect(writes.length).toBeGreaterThan(0);
      fx!.dispose();

      for (const [t, count] of writes.entries()) {
        for (let n = 1; n <= count; n++) {
          s = await setup(database);
          c = await action.prepare(s);
          const before = await stored(s);
          s.fx.sql.failWrite(n, { skip: t });
          const outcome = await action.act(s, c).then(
            (answer) => ({ answer }),
            (e: unknown) => ({ error: String(e) }),
          );
          if (t === 0) {
            expect(outcome, `write ${n} of ${count}`).toEqual({ error: expect.stringContaining('disk I/O error') });
            expect(await stored(s), `write ${n} of ${count}`).toEqual(before);
          } else {
            expect(outcome, `write ${n} of transaction ${t}`).toEqual({ answer: expect.stringMatching(action.notice!) });
          }
          await action.again(s, c, t);
          expect({ rows: await stored(s), state: await action.state(s, c) }, `transaction ${t}, write ${n}`).toEqual(whole);
          fx!.dispose();
        }
      }
      fx = null;
    });
  });
});
