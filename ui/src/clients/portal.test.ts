import { afterEach, describe, expect, it, vi } from 'vitest';
import { mailFixture, type MailFixture } from '../mail/testing/fixture';
import { DEFAULTS, type Settings } from '../store/settings';
import type { PortalInput } from './portal';

vi.setConfig({ testTimeout: 30000 });

const settings = { ...DEFAULTS, timezone: 'America/Denver', studioBaseUrl: 'https://ex.test/clients' } as Settings;
const proposal = (status: string) =>
  ({ id: 'pr', status, url: 'https://ex.test/clients/s/p-x/', acceptedAt: '2026-03-01T18:00:00Z', expiresAt: null }) as unknown as PortalInput['proposal'];
const dueWithLink = { label: 'Retainer', amountCents: 30000, dueDate: '2026-04-01', status: 'due', paidAt: null, stripeLinkUrl: 'https://buy.stripe.com/x' };

function input(more: Partial<PortalInput> = {}, project: Partial<PortalInput['project']> = {}): PortalInput {
  return {
    settings,
    project: { title: 'Spring Gala', slug: 'slug1', status: 'booked', shootStart: '2026-06-13T22:00:00.000Z', location: 'Union Hall', ...project },
    clientName: 'Ada Lovelace',
    proposal: null,
    invoices: [],
    bookings: [],
    galleries: [],
    sessionTypes: [],
    hasBrief: false,
    ...more,
  };
}

describe('the portal page', () => {
  let portal: typeof import('./portal');
  const load = async () => (portal ??= await import('./portal'));

  it.each([
    ['a sent proposal beats the pay button', input({ proposal: proposal('sent'), invoices: [{ number: '1', totalCents: 1, url: '', installments: [dueWithLink] }] }), 'Review and sign your proposal'],
    ['then the first due installment with a link', input({ proposal: proposal('accepted'), invoices: [{ number: '1', totalCents: 1, url: '', installments: [{ ...dueWithLink, stripeLinkUrl: '' }, dueWithLink] }] }), 'Pay the retainer: $300'],
    ['then the photos', input({ galleries: [{ title: 'Gala', url: 'https://g/' }] }), 'See your photos'],
    ['then the brief, before delivery', input(), 'Fill in your shoot brief'],
    ['nothing once the brief is in', input({ hasBrief: true }), null],
    ['nothing for a delivered project', input({}, { status: 'delivered' }), null],
  ])('main button: %s', async (_, p, label) => {
    expect((await load()).portalMainButton(p)?.label ?? null).toBe(label);
  });

  it('shows sections by state: a booking on the shoot day hides the shoot card, delivered has no brief', async () => {
    const { portalHtml } = await load();
    const booked = portalHtml(input({ bookings: [{ title: 'Gala coverage', start: '2026-06-13T23:00:00.000Z', location: 'Hall B' }] }));
    expect(booked).toContain('Gala coverage');
    expect(booked.match(/<b>Spring Gala<\/b>/g)).toBeNull();
    expect(booked).toContain('<h2>Shoot brief</h2>');
    expect(booked).toContain('For Ada Lovelace · Saturday, June 13, 2026 at 4:00 PM · Union Hall');
    const delivered = portalHtml(input({}, { status: 'delivered', shootStart: null }));
    expect(delivered).not.toContain('Shoot brief');
    expect(delivered).toContain('Everything for your project will show up here.');
    const apart = portalHtml(input({ bookings: [{ title: 'Walkthrough', start: '2026-06-01T16:00:00.000Z', location: '' }], sessionTypes: [{ name: 'Walkthrough', slug: 'walk-ab12' }] }));
    expect(apart).toContain('<b>Spring Gala</b>');
    expect(apart).toContain('href="https://ex.test/clients/book/walk-ab12/?p=slug1"');
  });

  it('escapes what the client and photographer typed', async () => {
    const html = (await load()).portalHtml(input({ clientName: '<img src=x onerror=alert(1)>' }, { title: 'A "quoted" <b>title</b>' }));
    expect(html).not.toContain('<img src=x');
    expect(html).toContain('A &quot;quoted&quot; &lt;b&gt;title&lt;/b&gt;');
  });
});

let fx: MailFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
});

async function setup() {
  fx = await mailFixture({ settings: { timezone: 'America/Denver', gear: [{ kind: 'body', name: 'Nikon Z8' }] as Settings['gear'] } });
  const clients = await import('./index');
  const portal = await import('./portal');
  const client = await clients.createClient({ name: 'Ada Lovelace', email: 'ada@example.org' });
  const project = await clients.createProject({ clientId: client.id, title: 'Spring Gala', status: 'booked', genre: 'events', location: 'Union Hall', shootStart: '2026-06-13' });
  const event = (d: unknown, at: string) => ({ at, s: project.slug, k: 'brief', d: d as Record<string, unknown> });
  const briefs = async () => (await clients.activityFor(project.id)).filter((a) => a.kind === 'brief').map((a) => a.text);
  return { clients, portal, project, event, briefs, fx: fx! };
}

describe('the shoot brief', () => {
  it('keeps listed options only and cuts long answers; the same answers twice log once', async () => {
    const { portal, project, event, briefs } = await setup();
    const d = { contact: 'Kim 555', uses: ['Website', 'Rm -rf', 7], musts: 'x'.repeat(5000), bogus: 'dropped' };
    expect(await portal.handleProjectBrief(event(d, '2026-06-01T10:00:00Z'))).toBe(
      'Ada Lovelace sent their shoot brief. Your shot list is on the project page.',
    );
    expect(await portal.handleProjectBrief(event(d, '2026-06-01T10:05:00Z'))).toBeNull();
    const stored = (await portal.briefFor(project.id))!;
    expect(stored.data.uses).toEqual(['Website']);
    expect(String(stored.data.musts)).toHaveLength(3000);
    expect(stored.data).not.toHaveProperty('bogus');
    expect(await briefs()).toEqual(['Ada Lovelace sent the shoot brief.']);
    await expect(portal.handleProjectBrief({ ...event(d, '2026-06-01T10:00:00Z'), s: 'unknown' })).rejects.toMatchObject({ unknownPage: true, what: 'project' });
  });

  it('a line read again that is older than the stored answers changes nothing', async () => {
    const { portal, project, event, briefs } = await setup();
    await portal.handleProjectBrief(event({ contact: 'old answer' }, '2026-06-01T10:00:00Z'));
    expect(await portal.handleProjectBrief(event({ contact: 'new answer' }, '2026-06-02T10:00:00Z'))).toMatch(/ updated their shoot brief/);
    expect(await portal.handleProjectBrief(event({ contact: 'old answer' }, '2026-06-01T10:00:00Z'))).toBeNull();
    expect((await portal.briefFor(project.id))!.data.contact).toBe('new answer');
    expect(await briefs()).toEqual(['Ada Lovelace updated the shoot brief.', 'Ada Lovelace sent the shoot brief.']);
  });

  it('writes the shot list with the shoot-brief request and stores it', async () => {
    const { portal, project, event, fx } = await setup();
    await expect(portal.planShoot(project.id)).rejects.toThrow('No shoot brief for this project yet.');
    fx.claude({ summary: 'A gala.', shotList: ['Doors at 6'], questions: ['Stage access?'] }, { summary: 'A gala.', shotList: ['Doors at 6'], questions: ['Stage access?'] });
    await portal.handleProjectBrief(event({ schedule: 'Doors 6pm', uses: ['Print'] }, '2026-06-01T10:00:00Z'));
    const plan = await portal.planShoot(project.id);
    expect(plan).toEqual({ summary: 'A gala.', shotList: ['Doors at 6'], questions: ['Stage access?'] });
    expect((await portal.briefFor(project.id))!.plan).toEqual(plan);
    const ask = fx.claudeRequests().at(-1)!;
    expect(ask.max_tokens).toBe(1500);
    expect(JSON.stringify(ask.system)).toContain('Return ONLY JSON: {\\"summary\\"');
    const content = JSON.stringify(ask.messages[0].content);
    expect(content).toContain('This shot list is for the photographer, so gear can be named where it helps.');
    expect(content).not.toContain('Never name gear');
    expect(content).toContain('SHOOT: Spring Gala (events), 2026-06-13, Union Hall.');
    expect(content).toContain("What's the schedule?\\nDoors 6pm");
    expect(content).toContain('Where will the photos go?\\nPrint');
    expect(await fx.handle.select("SELECT kind FROM usage WHERE kind = 'shoot-brief'")).not.toHaveLength(0);
  });
});
