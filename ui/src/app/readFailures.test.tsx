// @vitest-environment happy-dom
// A page or Settings panel whose own read fails says so where its data would be, with Try again, and never shows
// what it shows when there is nothing ("No projects here yet.", "Empty." …); Try again, once the read works, shows
// the data. The read is made to fail at the bridge, in front of the real SQLite store.
import type { ComponentChildren } from 'preact';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { IpcBridge } from '../shell/ipc';
import type { SettingsPatch } from '../store/settings';
import { backupCommands } from '../sync/testing/nativeFake';
import { buttonNamed, mountShell, type Mounted } from '../testing/mount';

vi.setConfig({ testTimeout: 60_000 });

const LOCKED = 'database is locked';
type Call = (cmd: string, args: Record<string, unknown>) => boolean;

let m: Mounted | null = null;
let home = '';
afterEach(() => {
  m?.dispose();
  m = null;
  if (home) rmSync(home, { recursive: true, force: true });
  home = '';
});

/** SQL reads whose text matches. */
const reading =
  (pattern: RegExp): Call =>
  (cmd, args) =>
    cmd === 'plugin:sql|select' && pattern.test(String(args.query ?? ''));
const SETTINGS = reading(/FROM settings\b/);

const AT = new Date(Date.now() - 86_400_000).toISOString();
const SOON = new Date(Date.now() + 3 * 86_400_000).toISOString();
const LATER = new Date(Date.now() + 3 * 86_400_000 + 3_600_000).toISOString();
const LEAD = `INSERT INTO leads (id, name, email, status, score, audit, snapshot_slug, created_at, updated_at)
  VALUES ('l1', 'Gull Cafe', 'gull@gull.test', 'audited', 70, '{"findings":[]}', 'gull', '${AT}', '${AT}')`;
const CLIENT_PROJECT = [
  `INSERT INTO clients (id, name, email, created_at, updated_at) VALUES ('c1', 'Ada Park', 'ada@park.test', '${AT}', '${AT}')`,
  `INSERT INTO projects (id, client_id, title, slug, status, created_at, updated_at) VALUES ('p1', 'c1', 'Spring Gala', 'spring-gala', 'inquiry', '${AT}', '${AT}')`,
];

interface Case {
  name: string;
  /** The call that fails while the page first reads. */
  fails: Call;
  seed?: string[];
  settings?: SettingsPatch;
  open: () => Promise<ComponentChildren>;
  /** Whose read failed, as the failure line names it. */
  what: string;
  /** What the page shows once Try again has read. */
  shows: string | string[];
  /** What it says when there is nothing, never shown while the read has failed. */
  never?: string[];
}

const PAGES: Case[] = [
  {
    name: 'Today',
    fails: reading(/COUNT\(\*\) FROM leads WHERE status = 'new'/),
    seed: [LEAD],
    open: async () => {
      const { TodayPage } = await import('../pages/TodayPage');
      return <TodayPage />;
    },
    what: "today's figures",
    shows: 'Gull Cafe',
    never: ['Audited leads show up here'],
  },
  {
    name: 'Leads',
    fails: reading(/FROM leads/),
    seed: [LEAD],
    open: async () => {
      const { LeadsPage } = await import('../pages/LeadsPage');
      return <LeadsPage />;
    },
    what: 'the leads',
    shows: 'Gull Cafe',
    never: ['No leads match', '0 saved.'],
  },
  {
    name: "a lead's page",
    fails: reading(/FROM leads WHERE id = \$1/),
    seed: [LEAD],
    open: async () => {
      const { LeadPage } = await import('../pages/leadPage');
      return <LeadPage id="l1" />;
    },
    what: 'this lead',
    shows: 'Gull Cafe',
    never: ["This lead isn't here any more."],
  },
  {
    name: "a lead's calls and notes",
    fails: reading(/FROM lead_notes/),
    seed: [LEAD, `INSERT INTO lead_notes (id, lead_id, kind, at, body, created_at) VALUES ('n1', 'l1', 'call', '${AT}', 'Ann called about the 20th.', '${AT}')`],
    open: async () => {
      const { NotesSection } = await import('../clients/NotesSection');
      return <NotesSection leadId="l1" />;
    },
    what: 'the calls and notes',
    // The note's offer is read in turn (it loads the mail module): waited for, so no import outlives the case.
    shows: ['Ann called about the 20th.', 'Bring the lead up to date'],
    never: ['When they call or text instead of writing back'],
  },
  {
    name: "a lead's people",
    fails: reading(/FROM lead_contacts WHERE lead_id = \$1 ORDER BY/),
    seed: [LEAD, `INSERT INTO lead_contacts (id, lead_id, name, email, source, created_at) VALUES ('k1', 'l1', 'Bo Lind', 'bo@gull.test', 'manual', '${AT}')`],
    open: async () => {
      const { PeopleSection } = await import('../leads/PeopleSection');
      return <PeopleSection leadId="l1" />;
    },
    what: 'the people of this lead',
    shows: 'Bo Lind',
    never: ["Only the lead's own address so far"],
  },
  {
    name: 'Find leads: saved searches',
    fails: reading(/FROM searches s WHERE s\.saved = 1/),
    seed: [`INSERT INTO searches (id, name, query, saved, created_at) VALUES ('s1', 'Cafes near home', '{}', 1, '${AT}')`],
    open: async () => {
      const { SavedSearchesList } = await import('../leads/FindLeadsPage');
      return <SavedSearchesList onLoad={() => {}} version={0} />;
    },
    what: 'your saved searches',
    shows: 'Cafes near home',
  },
  {
    name: 'Analytics',
    fails: reading(/FROM usage/),
    seed: [LEAD],
    open: async () => {
      const { AnalyticsPage } = await import('../leads/AnalyticsPage');
      return <AnalyticsPage />;
    },
    what: 'the figures',
    shows: '1 found',
    never: ['Nothing pitched in this period yet.'],
  },
  {
    name: 'Approval queue',
    fails: reading(/FROM drafts WHERE status = 'pending'/),
    seed: [
      LEAD,
      `INSERT INTO drafts (id, lead_id, subject, body, original_subject, original_body, status, created_at)
       VALUES ('d1', 'l1', 'Your photos', 'Hello there', 'Your photos', 'Hello there', 'pending', '${AT}')`,
    ],
    open: async () => {
      const { ApprovalQueuePage } = await import('../mail/QueuePage');
      return <ApprovalQueuePage />;
    },
    what: 'the drafts waiting for you',
    shows: 'To Gull Cafe',
    never: ['Nothing waiting.'],
  },
  {
    name: 'Replies',
    fails: reading(/FROM replies r/),
    seed: [
      LEAD,
      `INSERT INTO replies (id, lead_id, message_id, from_email, from_name, subject, received_at, body, kind, summary, handled, created_at)
       VALUES ('r1', 'l1', 'r1@mail.test', 'ana@gull.test', 'Ana', 'Photos', '${AT}', 'Tell me more.', 'interested', 'Wants to talk.', 0, '${AT}')`,
    ],
    open: async () => {
      const { RepliesPage } = await import('../mail/RepliesPage');
      return <RepliesPage />;
    },
    what: 'the replies',
    shows: 'Wants to talk.',
    never: ['No replies waiting.', 'Needs you (0)'],
  },
  {
    name: 'Clients',
    fails: reading(/FROM projects p/),
    seed: CLIENT_PROJECT,
    open: async () => {
      const { ClientsPage } = await import('../pages/clients/ClientsPage');
      return <ClientsPage />;
    },
    what: 'the projects',
    shows: 'Spring Gala',
    never: ['No projects here yet.'],
  },
  {
    name: 'client emails waiting',
    fails: reading(/FROM outbox/),
    seed: [
      ...CLIENT_PROJECT,
      `INSERT INTO outbox (id, project_id, to_email, subject, body, status, created_at) VALUES ('o1', 'p1', 'ada@park.test', 'Your shoot is booked', 'See you then.', 'pending', '${AT}')`,
    ],
    open: async () => {
      const { OutboxQueue } = await import('../clients/ui');
      return <OutboxQueue />;
    },
    what: 'the client emails waiting for you',
    shows: 'Your shoot is booked',
  },
  {
    name: "a project's page",
    fails: reading(/FROM projects WHERE id = \$1/),
    seed: CLIENT_PROJECT,
    open: async () => {
      const { ProjectPage } = await import('../pages/clients/ProjectPage');
      return <ProjectPage id="p1" />;
    },
    what: 'the project',
    shows: 'Spring Gala',
    never: ['This project is gone.'],
  },
  {
    name: "a project's proposals",
    fails: reading(/FROM proposals WHERE project_id/),
    seed: [...CLIENT_PROJECT, `INSERT INTO proposals (id, project_id, slug, status, created_at) VALUES ('pr1', 'p1', 'gala-offer', 'sent', '${AT}')`],
    open: async () => {
      const { getProject } = await import('../clients/records');
      const { ProposalSection } = await import('../clients/projectSections');
      return <ProposalSection project={(await getProject('p1'))!} />;
    },
    what: "this project's proposals",
    shows: 'Edit and resend',
    never: ['A proposal lists the packages'],
  },
  {
    name: "a project's sessions",
    fails: reading(/FROM bookings WHERE project_id/),
    seed: [
      ...CLIENT_PROJECT,
      `INSERT INTO bookings (id, project_id, title, start, "end", status, created_at) VALUES ('b1', 'p1', 'Engagement walk', '${SOON}', '${LATER}', 'confirmed', '${AT}')`,
    ],
    open: async () => {
      const { getProject } = await import('../clients/records');
      const { SessionsSection } = await import('../clients/projectSections');
      return <SessionsSection project={(await getProject('p1'))!} />;
    },
    what: "this project's sessions",
    shows: 'Engagement walk',
    never: ['No sessions yet.'],
  },
  {
    name: "a project's invoices",
    fails: reading(/FROM invoices/),
    seed: [...CLIENT_PROJECT, `INSERT INTO invoices (id, project_id, number, status, slug, created_at) VALUES ('i1', 'p1', '1001', 'sent', 'i1', '${AT}')`],
    open: async () => {
      const { getProject } = await import('../clients/records');
      const { InvoicesSection } = await import('../clients/invoicesSection');
      return <InvoicesSection project={(await getProject('p1'))!} />;
    },
    what: "this project's invoices",
    shows: 'Invoice 1001',
    never: ['The retainer invoice is created for you'],
  },
  {
    name: 'Money',
    fails: reading(/FROM installments/),
    seed: [
      ...CLIENT_PROJECT,
      `INSERT INTO invoices (id, project_id, number, status, slug, created_at) VALUES ('i1', 'p1', '1001', 'sent', 'i1', '${AT}')`,
      `INSERT INTO installments (id, invoice_id, label, amount_cents, status, due_date) VALUES ('a1', 'i1', 'Deposit', 50000, 'due', '2099-01-01')`,
    ],
    open: async () => {
      const { MoneyPage } = await import('../pages/clients/MoneyPage');
      return <MoneyPage />;
    },
    what: 'the payments',
    shows: '1001 · Deposit',
    never: ['Nothing outstanding.', '$0'],
  },
  {
    name: 'Calendar',
    fails: reading(/FROM bookings b LEFT JOIN projects/),
    seed: [
      ...CLIENT_PROJECT,
      `INSERT INTO bookings (id, project_id, title, start, "end", status, created_at) VALUES ('b1', 'p1', 'Engagement walk', '${SOON}', '${LATER}', 'confirmed', '${AT}')`,
    ],
    open: async () => {
      const { CalendarPage } = await import('../schedule/pages');
      return <CalendarPage />;
    },
    what: 'your calendar',
    shows: 'Engagement walk',
    never: ['Nothing booked'],
  },
  {
    name: 'Galleries',
    fails: reading(/FROM galleries g/),
    seed: [...CLIENT_PROJECT, `INSERT INTO galleries (id, project_id, slug, title, status, created_at) VALUES ('g1', 'p1', 'gala-photos', 'Gala photos', 'draft', '${AT}')`],
    open: async () => {
      const { GalleriesPage } = await import('../galleries/pages');
      return <GalleriesPage />;
    },
    what: 'the galleries',
    shows: 'Gala photos',
    never: ['No galleries yet.'],
  },
  {
    name: "a gallery's page",
    fails: reading(/FROM galleries WHERE id = \$1/),
    seed: [...CLIENT_PROJECT, `INSERT INTO galleries (id, project_id, slug, title, status, created_at) VALUES ('g1', 'p1', 'gala-photos', 'Gala photos', 'draft', '${AT}')`],
    open: async () => {
      const { GalleryPage } = await import('../galleries/pages');
      return <GalleryPage id="g1" />;
    },
    what: 'the gallery',
    shows: 'Gala photos',
    never: ['This gallery is gone.'],
  },
  {
    name: 'the setup guide',
    fails: reading(/FROM services/),
    seed: [`INSERT INTO services (id, name, kind, price_cents, active, created_at) VALUES ('sv1', 'Half day', 'package', 125000, 1, '${AT}')`],
    open: async () => {
      const { SetupGuide } = await import('./SetupGuide');
      return <SetupGuide onFinish={() => {}} />;
    },
    what: 'your packages and session types',
    shows: 'Set up TOLVANDREKSA',
  },
  {
    name: 'the window, before any page',
    fails: SETTINGS,
    open: async () => {
      const { AppShell } = await import('./AppShell');
      return <AppShell />;
    },
    what: 'your settings',
    shows: 'Set up TOLVANDREKSA',
  },
];

// Every Settings panel that reads the settings, and what it shows once it has them.
const SETTINGS_PANELS: [string, string][] = [
  ['claude', 'uses your own API key'],
  ['home', 'Leads near home score higher.'],
  ['hosting', 'Snapshot pages are published as plain files'],
  ['integrations', 'Free sources are on by default.'],
  ['automation', 'Both of these run only while'],
  ['backups', 'Once a day while TOLVANDREKSA is open'],
  ['sync', 'Use TOLVANDREKSA on more than one computer.'],
  ['notifications', "When something happens while you're in another app"],
  ['theme', 'How everything a client sees looks'],
  ['targets', 'Restaurants, cafes and bars'],
  ['scoring', 'Gap size counts most by default'],
  ['voice', 'reads these once to learn how you write'],
  ['sending', 'Pitches go out from your own mailbox'],
  ['design', 'Personal (plain look'],
  ['inbox', 'reads your inbox for answers to pitches'],
  ['domain', 'These DNS records prove your emails'],
  ['newsletter', 'Each Snapshot can end with a small invitation'],
  ['business', 'How you appear on proposals, contracts and invoices'],
  ['webform', 'The form lives in your clients folder'],
  ['pricing', 'The pricing assistant starts from these numbers.'],
  ['scheduling', 'Calls and meetings book inside your office hours.'],
  ['galleries', 'makes a folder for them in here'],
];

const panel = (id: string) => async () => {
  const { SETTINGS_SECTIONS } = await import('./setup/sections');
  const Panel = SETTINGS_SECTIONS.find((s) => s.id === id)!.panel;
  return <Panel />;
};

const PANELS: Case[] = [
  ...SETTINGS_PANELS.map(([id, shows]): Case => ({ name: `Settings → ${id}`, fails: SETTINGS, open: panel(id), what: 'your settings', shows })),
  {
    name: 'Settings → Do-not-contact',
    fails: reading(/FROM suppression/),
    seed: [`INSERT INTO suppression (value, kind, reason, created_at) VALUES ('old@client.test', 'email', 'Added by hand', '${AT}')`],
    open: panel('dnc'),
    what: 'the do-not-contact list',
    shows: 'old@client.test',
    never: ['Empty.'],
  },
  {
    name: 'Settings → Services and pricing',
    fails: reading(/FROM services/),
    seed: [`INSERT INTO services (id, name, kind, price_cents, deliverables, active, created_at) VALUES ('sv1', 'Half day', 'package', 125000, '4 hours', 1, '${AT}')`],
    open: panel('services'),
    what: 'your packages and add-ons',
    shows: 'Half day',
  },
  {
    name: 'Settings → Contracts',
    fails: reading(/FROM contract_templates/),
    seed: [`INSERT INTO contract_templates (id, name, body, builtin, updated_at) VALUES ('ct1', 'Studio portrait terms', 'Terms.', 0, '${AT}')`],
    open: panel('contracts'),
    what: 'the contracts',
    shows: 'Studio portrait terms',
  },
  {
    name: 'Settings → Client emails',
    fails: reading(/FROM automations/),
    open: panel('clientemails'),
    what: 'the client emails',
    shows: 'Add an automation',
  },
  {
    name: 'Settings → Scoring weights, the reviewed scores',
    fails: reading(/FROM leads WHERE audit IS NOT NULL/),
    seed: [LEAD],
    settings: { minLeadScore: 80 },
    open: panel('scoring'),
    what: "your reviewed leads' scores",
    shows: 'At 80, 1 of your 1 reviewed leads would have been closed',
  },
  {
    name: 'Settings → AI Assistance, the month spent',
    fails: reading(/FROM usage WHERE at >= \$1/),
    seed: [`INSERT INTO usage (at, kind, cost_usd) VALUES ('${new Date().toISOString()}', 'audit', 1.25)`],
    open: panel('claude'),
    what: "this month's AI spending",
    shows: '$1.25 used this month',
  },
  {
    name: 'Settings → Backups, the copies',
    fails: (cmd) => cmd === 'backup_list',
    open: panel('backups'),
    what: 'the backups',
    shows: 'Back up now',
  },
];

describe("each page's read failing shows its failure and a retry, never an empty state", () => {
  it.each([...PAGES, ...PANELS])('$name', async (c) => {
    let failing: Call | null = null;
    home = mkdtempSync(join(tmpdir(), 'tolv-reads-'));
    const wrap = (b: IpcBridge): IpcBridge => ({
      listen: b.listen.bind(b),
      invoke: (cmd, args) => (failing?.(cmd, (args ?? {}) as Record<string, unknown>) ? Promise.reject(LOCKED) : b.invoke(cmd, args)),
    });
    m = await mountShell({ wrap, commands: { ...backupCommands({ configDir: home, home }), 'plugin:app|version': () => '1.0.0' } });
    if (c.settings) await m.settings.saveSettings(c.settings);
    const { db } = await import('../store');
    const handle = await db();
    for (const sql of c.seed ?? []) await handle.execute(sql);
    if (c.settings) await m.settings.reloadSettings();

    // A record read before the failure is switched on would answer from memory: the panel reads it afresh.
    failing = c.fails;
    if (c.fails === SETTINGS) m.settings.reloadSettings().catch(() => {});
    await m.show(await c.open());
    const line = `Couldn't read ${c.what}: ${LOCKED}`;
    const failed = () => [...m!.root.querySelectorAll('.read-failed')].find((el) => el.textContent?.includes(line));
    await m.waitFor(() => !!failed(), `the failure line "${line}"`);
    const retry = buttonNamed(failed()!, 'Try again');
    expect(retry).toBeTruthy();
    for (const empty of c.never ?? []) expect(m.text()).not.toContain(empty);

    failing = null;
    await m.click(retry);
    const shows = typeof c.shows === 'string' ? [c.shows] : c.shows;
    await m.waitFor(() => shows.every((t) => m!.text().includes(t)), `"${shows.join('", "')}" after Try again`);
    expect(failed()).toBeUndefined();
  });
});
