import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import { createHostFake, type HostFake } from '../publish/testing/hostFake';
import { READY } from '../publish/testing/snapshotFixture';
import type { SettingsPatch } from '../store/settings';

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const API = 'https://api.stripe.com/v1';
const NOW = Date.parse('2026-05-10T18:00:00Z');
const minutesAgo = (n: number) => new Date(NOW - n * 60_000).toISOString();

let fx: ServicesFixture | null = null;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.useRealTimers();
  fx?.dispose();
  fx = null;
});

interface Round {
  fx: ServicesFixture;
  host: HostFake;
  jobs: typeof import('./clientJobs');
  portalSlug: string;
  /** Where in the bridge's calls each step first showed itself (-1 when it never did). */
  marks(): Record<string, number>;
}

// A client with a booked shoot in three days (its week-before e-mail is due), an invoice waiting on a
// Stripe link, a published portal, and two e-mails left "sending".
async function round(settings: SettingsPatch = {}): Promise<Round> {
  const host = createHostFake();
  fx = await servicesFixture({
    commands: host.commands,
    secrets: { stripe_secret_key: 'sk_test_round' },
    settings: { ...READY, timezone: 'America/Denver', studioPhpVersion: 5, studioLastCheck: minutesAgo(60), studioLogOffset: 0, ...settings },
  });
  const clients = await import('../clients/index');
  const jobs = await import('./clientJobs');
  const client = await clients.createClient({ name: 'Ada Lovelace', email: 'ada@example.org' });
  const shoot = new Date(NOW + 3 * 86_400_000).toISOString();
  const project = await clients.createProject({ clientId: client.id, title: 'Spring Gala', status: 'booked', genre: 'events', shootStart: shoot });
  await fx.handle.execute("UPDATE projects SET portal_url = 'https://example.com/clients/x/' WHERE id = $1", [project.id]);
  const invoice = await clients.createInvoice({ projectId: project.id, items: [{ name: 'Session', description: '', qty: 1, unitCents: 50000 }], taxRate: 0, schedule: [] });
  await fx.handle.execute("UPDATE invoices SET status = 'sent' WHERE id = $1", [invoice]);
  await fx.handle.execute("UPDATE installments SET stripe_link_id = 'plink_9', stripe_link_url = 'https://buy.stripe.test/9' WHERE invoice_id = $1", [invoice]);
  for (const [id, at] of [['stuck11', minutesAgo(11)], ['stuck9', minutesAgo(9)]])
    await fx.handle.execute(
      "INSERT INTO outbox (id, project_id, client_id, dedupe, to_email, subject, body, status, error, created_at) VALUES ($1, $2, $3, $1, 'ada@example.org', 'Hi', 'Hi', 'sending', '', $4)",
      [id, project.id, client.id, at],
    );
  const f = fx;
  const started = f.sql.calls.length;
  const marks = () => {
    const calls = f.sql.calls.slice(started);
    const sqlText = (c: { args: Record<string, unknown> }) => String(c.args.query ?? '');
    const first = (test: (c: { cmd: string; args: Record<string, unknown> }) => boolean) => calls.findIndex(test);
    return {
      inbox: first((c) => c.cmd === 'sftp_read'),
      payments: first((c) => c.cmd === 'plugin:http|fetch' && JSON.stringify(c.args).includes('api.stripe.com')),
      timed: first((c) => /SELECT id, status, shoot_start FROM projects/.test(sqlText(c))),
      unlocks: first((c) => /unlock_pending = 1/.test(sqlText(c))),
      stuck: first((c) => /UPDATE outbox SET status = 'failed', error = \$1 WHERE status = 'sending'/.test(sqlText(c))),
      call: first((c) => /FROM session_types/.test(sqlText(c))),
      look: first((c) => /FROM proposals WHERE status IN/.test(sqlText(c))),
    };
  };
  return { fx: f, host, jobs, portalSlug: project.slug, marks };
}

const setting = async (f: ServicesFixture, key: string) =>
  JSON.parse((await f.handle.select<{ value: string }>('SELECT value FROM settings WHERE key = $1', [key]))[0]?.value ?? 'null');
const outbox = (f: ServicesFixture) => f.handle.select<{ id: string; status: string; error: string }>('SELECT id, status, error FROM outbox ORDER BY id');
const quiet = () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
};

describe('the client round', () => {
  afterEach(() => vi.restoreAllMocks());

  it('runs its steps in order, reads the inquiries in the log, and reports what they said', async () => {
    quiet();
    const r = await round();
    r.fx.http.on('GET', new RegExp(`^${API}/checkout/sessions\\?`), { body: { data: [] } });
    const line = JSON.stringify({ at: minutesAgo(1), s: 'inquiry', k: 'inquire', d: { id: 'req1', kinds: ['events'], name: 'Bo Lee', email: 'bo@example.org' } });
    r.host.files.set('public_html/clients/_studio/studio.log', Buffer.from(line + '\n'));
    const messages = await r.jobs.runClientChecks();
    expect(messages).toEqual(['New request from Bo Lee: Events: Bo Lee.']);
    const m = r.marks();
    const order = ['inbox', 'payments', 'timed', 'unlocks', 'stuck', 'call', 'look'] as const;
    for (const step of order) expect(m[step], step).toBeGreaterThanOrEqual(0);
    expect(order.map((s) => m[s])).toEqual([...order.map((s) => m[s])].sort((a, b) => a - b));
    expect(await setting(r.fx, 'studioLastError')).toBeNull();
  });

  it('without hosting runs only payments, timed, stuck, call and slots', async () => {
    quiet();
    const r = await round({ sftpHost: '' });
    r.fx.http.on('GET', new RegExp(`^${API}/checkout/sessions\\?`), { body: { data: [] } });
    await r.jobs.runClientChecks();
    const m = r.marks();
    expect({ inbox: m.inbox, unlocks: m.unlocks, look: m.look }).toEqual({ inbox: -1, unlocks: -1, look: -1 });
    for (const step of ['payments', 'timed', 'stuck', 'call'] as const) expect(m[step], step).toBeGreaterThanOrEqual(0);
    expect(r.host.calls).toHaveLength(0);
    expect(await setting(r.fx, 'studioLookVersion')).not.toBe(3);
  });

  it('still runs its steps when the built-in templates cannot be written', async () => {
    quiet();
    const r = await round({ sftpHost: '' });
    r.fx.http.on('GET', new RegExp(`^${API}/checkout/sessions\\?`), { body: { data: [] } });
    await r.fx.handle.execute("CREATE TRIGGER full BEFORE INSERT ON email_templates BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    await r.jobs.runClientChecks();
    const m = r.marks();
    for (const step of ['payments', 'stuck', 'call'] as const) expect(m[step], step).toBeGreaterThanOrEqual(0);
    // The timed step reads the automations, which seeds them too; the round's last problem is its.
    expect(vi.mocked(console.error).mock.calls.map((c) => c[0])).toEqual(['studio templates', 'studio timed']);
    expect(await setting(r.fx, 'studioLastError')).toBe(`${new Date(NOW).toISOString()} timed: database or disk is full`);
  });

  it('stores a Stripe error and still queues the timed e-mails; stuck sends fail after ten minutes', async () => {
    quiet();
    const r = await round({ sftpHost: '' });
    r.fx.http.on('GET', new RegExp(`^${API}/checkout/sessions\\?`), { status: 401, body: { error: { message: 'Invalid API Key provided' } } });
    await r.jobs.runClientChecks();
    expect(await setting(r.fx, 'studioLastError')).toBe(`${new Date(NOW).toISOString()} payments: Stripe: Invalid API Key provided`);
    const rows = await outbox(r.fx);
    const timed = rows.filter((o) => !o.id.startsWith('stuck'));
    expect(timed).toHaveLength(1);
    expect(rows.filter((o) => o.id.startsWith('stuck'))).toEqual([
      { id: 'stuck11', status: 'failed', error: 'The app closed while this was sending. Check your Sent folder before sending it again.' },
      { id: 'stuck9', status: 'sending', error: '' },
    ]);
  });

  it('republishes every client page once for a new look, and skips a page that fails', async () => {
    quiet();
    const r = await round();
    r.fx.http.on('GET', new RegExp(`^${API}/checkout/sessions\\?`), { body: { data: [] } });
    // A proposal row without its offer or contract: whatever becomes of it, the portal after it still goes.
    await r.fx.handle.execute(
      "INSERT INTO proposals (id, project_id, slug, status, created_at) SELECT 'prop1', id, 'propslug', 'sent', $1 FROM projects LIMIT 1",
      [minutesAgo(30)],
    );
    await r.jobs.runClientChecks();
    const portal = () => r.host.calls.filter((c) => c.cmd === 'sftp_publish' && JSON.stringify(c.args).includes(`${r.portalSlug}/index.html`)).length;
    expect(portal()).toBe(1);
    expect(await setting(r.fx, 'studioLookVersion')).toBe(3);
    await r.jobs.runClientChecks();
    expect(portal()).toBe(1);
  });

  it('a failing step is stored and the next one still runs', async () => {
    quiet();
    const r = await round();
    r.fx.http.on('GET', new RegExp(`^${API}/checkout/sessions\\?`), { body: { data: [] } });
    r.host.failNext('sftp_read', 'Login failed: wrong password');
    await r.jobs.runClientChecks();
    expect(String(await setting(r.fx, 'studioLastError'))).toMatch(/^\S+ inbox: The web host refused the username or password\. .* The server said: Login failed: wrong password$/);
    expect(r.marks().payments).toBeGreaterThan(0);
  });
});
