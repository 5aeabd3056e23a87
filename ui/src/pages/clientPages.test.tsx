// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buttonNamed, mountShell, type Mounted } from '../testing/mount';
import type { InstallmentLine } from '../clients/business';
import { createHostFake } from '../publish/testing/hostFake';
import { createSecretsFake } from '../testing/secretsFake';

vi.setConfig({ testTimeout: 30000 });

let m: Mounted | null = null;
afterEach(() => {
  m?.dispose();
  m = null;
});

const type = async (el: Element | null | undefined, value: string) => {
  const input = el as HTMLInputElement;
  await m!.act(() => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
};
const field = (label: string) =>
  [...m!.root.querySelectorAll('label.field')].find((l) => l.querySelector('span')?.textContent?.trim().startsWith(label))?.querySelector('input, select, textarea');

describe('the Clients page', () => {
  it('needs a name and title, attaches a known e-mail to its client, and opens the new project', async () => {
    m = await mountShell();
    const clients = await import('../clients/index');
    const { ClientsPage } = await import('./clientPages');
    const known = await clients.createClient({ name: 'Ada Lovelace', email: 'ada@example.org' });
    const go = vi.fn();
    await m.show(<ClientsPage go={go} />);
    await m.waitFor(() => m!.text().includes('No projects here yet.'), 'the empty list');
    await m.click(buttonNamed(m.root, 'New project'));
    await type(field('Client name'), 'Someone Else');
    await m.click(buttonNamed(m.root, 'Create project'));
    await m.waitFor(() => m!.text().includes("Add the client's name and a project title."), 'the sentence');
    await type(field('Client email'), ' ADA@example.org ');
    await type(field('Project title'), '  Spring Gala 2027 ');
    await type(field('Shoot date'), '2027-04-10');
    await m.click(buttonNamed(m.root, 'Create project'));
    await m.waitFor(() => go.mock.calls.length > 0, 'the project page');
    const [p] = await clients.listProjects();
    expect(go).toHaveBeenCalledWith({ page: 'project', id: p.id });
    expect(p).toMatchObject({ clientId: known.id, title: 'Spring Gala 2027', status: 'inquiry', shootStart: '2027-04-10' });
  });

  it('filters open projects by default and shows all on asking, with paid and due from one grouped read', async () => {
    m = await mountShell();
    const clients = await import('../clients/index');
    const { ClientsPage } = await import('./clientPages');
    const c = await clients.createClient({ name: 'Ada', email: '' });
    const live = await clients.createProject({ clientId: c.id, title: 'Live one', status: 'booked' });
    await clients.createProject({ clientId: c.id, title: 'Done one', status: 'complete' });
    const h = await (await import('../store')).db();
    await h.execute("INSERT INTO invoices (id, project_id, number, status, slug, created_at) VALUES ('v', $1, '1', 'sent', 's', 'x')", [live.id]);
    await h.execute("INSERT INTO installments (id, invoice_id, label, amount_cents, status, paid_cents) VALUES ('a', 'v', 'Retainer', 30000, 'paid', 0), ('b', 'v', 'Balance', 70000, 'due', 0)");
    await m.show(<ClientsPage go={() => {}} />);
    await m.waitFor(() => m!.text().includes('Live one'), 'the list');
    expect(m.text()).not.toContain('Done one');
    expect(m.text()).toContain('$300');
    expect(m.text()).toContain('$700');
    expect(m.text()).toContain('Complete (1)');
    await m.click(buttonNamed(m.root, 'All'));
    expect(m.text()).toContain('Done one');
    // No waiting e-mails: no waiting section.
    expect(m.text()).not.toContain('Client emails waiting for you');
  });
});

// With the hosting password changed, the client pages can't be read: "Check now" says so and why, the page
// and Today keep one line about it once it has failed a few rounds, and it goes once a check works.
describe('checking the client pages', () => {
  it('"Check now" says the client pages can\'t be checked and why, never "Nothing new"', async () => {
    const host = createHostFake();
    const secrets = createSecretsFake({ sftp_password: 'changed' });
    host.failNext('sftp_read', 'Authentication failed for me@host.test', 3);
    m = await mountShell({ commands: { ...host.commands, ...secrets.commands } });
    await m.settings.saveSettings({
      sftpHost: 'host.test',
      sftpUsername: 'me',
      sftpBasePath: 'www/photo-review',
      snapshotBaseUrl: 'https://example.com/photo-review',
      studioPhpVersion: 5,
    });
    const { clearJobOutcomes } = await import('../kit/jobOutcomes');
    clearJobOutcomes();
    const { ClientsPage } = await import('./clientPages');
    const { TodayPage } = await import('./TodayPage');
    await m.show(<ClientsPage go={() => {}} />);
    await m.waitFor(() => m!.text().includes('No projects here yet.'), 'the list');
    const line = "The client pages can't be checked: The web host refused the username or password.";
    for (let round = 1; round <= 3; round++) {
      await m.click(buttonNamed(m.root, 'Check now'));
      await m.waitFor(() => m!.text().includes(line), `round ${round} says why`);
      expect(m.text()).not.toContain('Nothing new from clients.');
    }
    // Three failed rounds: the standing line on the page, and on Today.
    await m.waitFor(() => m!.root.querySelectorAll('.notice.error').length > 0, 'the standing line');
    expect([...m.root.querySelectorAll('.notice.error')].some((n) => n.textContent?.startsWith(line))).toBe(true);
    await m.show(<TodayPage go={() => {}} />);
    await m.waitFor(() => m!.text().includes(line), 'the line on Today');
    // The password is put right: the next check works and the line goes.
    await m.show(<ClientsPage go={() => {}} />);
    await m.click(buttonNamed(m.root, 'Check now'));
    await m.waitFor(() => m!.text().includes('Nothing new from clients.'), 'a good check');
    expect([...m.root.querySelectorAll('.notice.error')].some((n) => n.textContent?.startsWith(line))).toBe(false);
  });
});

const line = (more: Partial<InstallmentLine>): InstallmentLine =>
  ({ id: Math.random().toString(36), label: 'Retainer', amountCents: 10000, dueDate: null, status: 'due', paidAt: null, paidCents: 0, method: '', ...more }) as InstallmentLine;

describe('the Money page', () => {
  it('reckons today, the month and the year in the studio zone, and counts a paid-without-amount in full', async () => {
    const { moneyView } = await import('./clientPages');
    // 8 pm in Denver on 31 March is already 1 April in UTC.
    const at = Date.parse('2026-04-01T02:00:00Z');
    const lines = [
      line({ dueDate: '2026-03-31', amountCents: 5000 }),
      line({ dueDate: '2026-03-30', amountCents: 7000, status: 'processing' }),
      line({ status: 'paid', paidAt: '2026-04-01T01:00:00Z', paidCents: 0, amountCents: 20000 }),
      line({ status: 'paid', paidAt: '2026-02-01T17:00:00Z', paidCents: 12345 }),
      line({ status: 'paid', paidAt: '2025-12-31T17:00:00Z', paidCents: 99 }),
    ];
    const v = moneyView(lines, 'America/Denver', at);
    expect(v.figures).toEqual({ outstanding: 12000, overdue: 7000, month: 20000, year: 32345 });
    expect(v.received.map((i) => i.paidAt)).toEqual(['2026-04-01T01:00:00Z', '2026-02-01T17:00:00Z', '2025-12-31T17:00:00Z']);
  });

  it('lists installments and keeps the Stripe check off without a key', async () => {
    m = await mountShell();
    const clients = await import('../clients/index');
    const { MoneyPage } = await import('./clientPages');
    const c = await clients.createClient({ name: 'Ada', email: '' });
    const p = await clients.createProject({ clientId: c.id, title: 'Gala' });
    const h = await (await import('../store')).db();
    await h.execute("INSERT INTO invoices (id, project_id, number, status, slug, created_at) VALUES ('v', $1, '1001', 'sent', 's', 'x')", [p.id]);
    await h.execute("INSERT INTO installments (id, invoice_id, label, amount_cents, due_date, status) VALUES ('a', 'v', 'Retainer', 30000, '2020-01-02', 'due')");
    await m.show(<MoneyPage go={() => {}} />);
    await m.waitFor(() => m!.text().includes('1001 · Retainer'), 'the row');
    expect(m.text()).toContain('overdue');
    expect(m.text()).toContain('Add your Stripe key in Settings → Business and payments');
    expect(buttonNamed(m.root, 'Check Stripe now')!.disabled).toBe(true);
  });
});

describe('checking Stripe from the Money page', () => {
  it('shows the Stripe problem, not "No new payments.", when the check could not reach Stripe', async () => {
    const { servicesFixture, mountWithToasts, until } = await import('../testing');
    const fx = await servicesFixture({ secrets: { stripe_secret_key: 'sk_test_revoked' }, settings: { timezone: 'America/Denver' } });
    const page: { current?: { el: HTMLElement; unmount(): void } } = {};
    try {
      const clients = await import('../clients/index');
      const c = await clients.createClient({ name: 'Ada', email: '' });
      const p = await clients.createProject({ clientId: c.id, title: 'Gala' });
      await fx.handle.execute("INSERT INTO invoices (id, project_id, number, status, slug, created_at) VALUES ('v', $1, '1001', 'sent', 's', 'x')", [p.id]);
      await fx.handle.execute("INSERT INTO installments (id, invoice_id, label, amount_cents, status, stripe_link_id) VALUES ('a', 'v', 'Retainer', 30000, 'due', 'plink_1')");
      fx.http.on('GET', /^https:\/\/api\.stripe\.com\/v1\/checkout\/sessions\?/, { status: 401, body: { error: { message: 'Invalid API Key provided' } } });
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      const { MoneyPage } = await import('./clientPages');
      page.current = await mountWithToasts(<MoneyPage go={() => {}} />);
      const el = page.current.el;
      const button = () => [...el.querySelectorAll('button')].find((b) => b.textContent === 'Check Stripe now');
      await until(() => !!button() && !button()!.disabled, 'the check button');
      button()!.click();
      await until(() => !!el.querySelector('.toast'), 'the toast');
      expect(el.querySelector('.toast')!.textContent).toContain('Stripe: Invalid API Key provided');
      expect(el.textContent).not.toContain('No new payments.');
    } finally {
      vi.restoreAllMocks();
      page.current?.unmount();
      fx.dispose();
    }
  });
});

describe('the project page', () => {
  it.each([
    ['22:00 to 01:00 ends the next day', '2026-06-13', '22:00', '01:00', '2026-06-14T04:00:00.000Z', '2026-06-14T07:00:00.000Z'],
    ['a plain evening', '2026-06-13', '18:00', '21:30', '2026-06-14T00:00:00.000Z', '2026-06-14T03:30:00.000Z'],
    ['a date alone is a whole day with no end', '2026-06-13', '', '', '2026-06-13', null],
    ['an end without a start stays on the date', '2026-06-13', '', '17:00', '2026-06-13', '2026-06-13T23:00:00.000Z'],
    ['no date, nothing', '', '10:00', '11:00', null, null],
  ])('shoot times: %s', async (_, date, start, end, shootStart, shootEnd) => {
    const { shootTimes } = await import('./clientPages');
    expect(shootTimes(date, start, end, 'America/Denver')).toEqual({ shootStart, shootEnd });
  });

  it('shows the hosting notice without a client root, and the waiting e-mail of the project', async () => {
    m = await mountShell();
    const clients = await import('../clients/index');
    const { ProjectPage } = await import('./clientPages');
    const c = await clients.createClient({ name: 'Ada Lovelace', email: 'ada@example.org' });
    const p = await clients.createProject({ clientId: c.id, title: 'Gala' });
    await clients.queueTemplateEmail({ context: { projectId: p.id }, templateId: 'tpl-review', mode: 'ask', dedupe: 'x' });
    await m.show(<ProjectPage id={p.id} go={() => {}} />);
    await m.waitFor(() => m!.text().includes('Client emails waiting for you (1)'), 'the waiting e-mail');
    expect(m.text()).toContain('Client pages publish to your web host. Fill in Settings → Hosting first, then come back.');
    expect(buttonNamed(m.root, 'Publish')!.disabled).toBe(true);
    await m.click(buttonNamed(m.root, 'Skip'));
    await m.waitFor(() => !m!.text().includes('Client emails waiting for you'), 'the queue gone');
  });
});

describe('the Client emails panel', () => {
  it('lists the automations with their offsets and saves a change at once', async () => {
    m = await mountShell();
    const { ClientEmailsPanel } = await import('../clients/panels');
    const emails = await import('../clients/emails');
    await m.show(<ClientEmailsPanel />);
    await m.waitFor(() => m!.root.querySelectorAll('table.automations tbody tr').length === 14, 'the table');
    expect(m.text()).toContain('day before');
    expect(m.text()).toContain('days before due');
    const row = [...m.root.querySelectorAll('tbody tr')].find((r) => r.children[1]?.textContent === 'Session moved')!;
    await m.click(buttonNamed(row, 'Ask first'));
    await m.waitFor(() => buttonNamed(row, 'Ask first')?.classList.contains('on') ?? false, 'the mode saved');
    expect((await emails.listAutomations()).find((a) => a.trigger === 'booking_moved')!.mode).toBe('ask');
  });
});

describe('moving a booking', () => {
  it('opens on the booking’s own wall-clock time and shows a refusal beside the buttons', async () => {
    m = await mountShell();
    const { MoveBooking } = await import('../schedule/MoveBooking');
    await m.show(<MoveBooking id="b1" start="2026-06-14T02:30:00.000Z" tz="America/Denver" />);
    await m.click(buttonNamed(m.root, 'Move'));
    expect((m.root.querySelector('input[aria-label="New date"]') as HTMLInputElement).value).toBe('2026-06-13');
    expect((m.root.querySelector('input[aria-label="New time"]') as HTMLInputElement).value).toBe('20:30');
    await m.click(buttonNamed(m.root, 'Move and email them'));
    await m.waitFor(() => m!.text().includes('That booking is gone or cancelled.'), 'the refusal');
    expect(buttonNamed(m.root, 'Cancel')).toBeTruthy();
  });
});
