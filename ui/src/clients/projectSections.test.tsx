// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buttonMatching, mountWithToasts, servicesFixture, until, type Mounted, type ServicesFixture } from '../testing';
import { lengthHint, lineHours, sessionSpan } from './projectSections';

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

describe('a session by hand', () => {
  const zone = 'America/Denver';
  it.each([
    ['a start and the length', { date: '2026-06-13', start: '10:00', end: '', lastDay: '', lengthMin: 90 }, ['2026-06-13T16:00:00.000Z', '2026-06-13T17:30:00.000Z']],
    ['23:00 to 01:00 ends the next day', { date: '2026-06-13', start: '23:00', end: '01:00', lastDay: '', lengthMin: 60 }, ['2026-06-14T05:00:00.000Z', '2026-06-14T07:00:00.000Z']],
    ['a multi-day event', { date: '2026-06-13', start: '09:00', end: '17:00', lastDay: '2026-06-15', lengthMin: 60 }, ['2026-06-13T15:00:00.000Z', '2026-06-15T23:00:00.000Z']],
    ['no start time', { date: '2026-06-13', start: '', end: '', lastDay: '', lengthMin: 60 }, 'Pick a date and a start time.'],
    ['a last day before the start', { date: '2026-06-13', start: '09:00', end: '08:00', lastDay: '2026-06-13', lengthMin: 60 }, 'The end has to come after the start.'],
  ])('%s', (_, fields, expected) => {
    const span = sessionSpan(fields, zone);
    expect('error' in span ? span.error : [span.start, span.end]).toEqual(expected);
  });

  it.each([
    [150, 'blank = 2.5 hours'],
    [120, 'blank = 2.0 hours'],
    [90, 'blank = 90 min'],
  ])('hints %s minutes as "%s"', (min, hint) => expect(lengthHint(min)).toBe(hint));
});

describe('shoot hours for the pricing assistant', () => {
  it.each([
    ['the package\'s own hours', { name: 'Full day', hours: 8 }, 'package', 8],
    ['hours in the name', { name: 'Coverage, 3 hrs', hours: null }, 'package', 3],
    ['hours in the deliverables', { name: 'Gala', deliverables: '2.5 hours, 100 photos' }, 'package', 2.5],
    ['a package without any', { name: 'Custom package' }, 'package', 2],
    ['an add-on without any', { name: 'Second shooter', hours: 6 }, 'addon', 1],
  ] as const)('%s', (_, line, kind, hours) => expect(lineHours(line, kind)).toBe(hours));
});

let fx: ServicesFixture | null = null;
let view: Mounted | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  fx?.dispose();
  fx = null;
});

const button = buttonMatching;
const labelled = (root: Element, label: string) =>
  [...root.querySelectorAll('label')].find((l) => l.textContent?.trim().startsWith(label))?.querySelector('input, select, textarea') as HTMLInputElement;

describe('the proposal section', () => {
  async function setup() {
    fx = await servicesFixture({
      settings: { sftpHost: 'host.test', sftpUsername: 'me', sftpBasePath: 'www/p', snapshotBaseUrl: 'https://example.com/p', timezone: 'America/Denver' },
    });
    const clients = await import('./index');
    const client = await clients.createClient({ name: 'Ada Lovelace', email: 'ada@example.org' });
    await clients.saveService({ kind: 'package', name: 'Half day', priceCents: 120000 });
    await clients.saveService({ kind: 'addon', name: 'Prints', priceCents: 5000 });
    const project = await clients.createProject({ clientId: client.id, title: 'Spring Gala', genre: 'events' });
    const { ProposalSection } = await import('./projectSections');
    view = await mountWithToasts(<ProposalSection project={project} />);
    return { clients, project, el: view.el };
  }

  it('makes a draft, keeps Publish off without a contract, and reads a typed price with a thousands comma', async () => {
    const { clients, project, el } = await setup();
    await until(() => Boolean(button(el, /^New proposal$/)), 'the New proposal button');
    // Said once the read has answered, never while it runs.
    await until(() => el.textContent!.includes('A proposal lists the packages and add-ons you offer.'), 'the words of no proposal yet');
    await act(() => button(el, /^New proposal$/)!.click());
    await until(() => Boolean(button(el, /^Publish and send$/)), 'the editor');
    const publish = () => button(el, /^Publish and send$/)!;
    expect(publish().disabled).toBe(false);
    const contract = labelled(el, 'Contract') as unknown as HTMLSelectElement;
    await act(() => {
      contract.value = '';
      contract.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(publish().disabled).toBe(true);
    await act(() => {
      contract.value = 'builtin-event';
      contract.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(publish().disabled).toBe(false);

    const price = labelled(el, 'Price');
    await act(() => {
      price.value = '1,250';
      price.dispatchEvent(new Event('input', { bubbles: true }));
      price.dispatchEvent(new Event('blur'));
    });
    expect(price.value).toBe('1250.00');
    await act(() => button(el, /^Save draft$/)!.click());
    await until(() => el.textContent!.includes('Saved.'), 'the saved toast');
    const [stored] = await clients.proposalsFor(project.id);
    expect(stored.offer.packages[0].priceCents).toBe(125000);
    expect(stored.offer.addons.map((a) => a.name)).toEqual(['Prints']);
  });

  it('answers Republish on a proposal the client signed while it was open, and shows it signed', async () => {
    const { clients, project } = await setup();
    await fx!.handle.execute(
      "INSERT INTO proposals (id, project_id, slug, status, offer, contract_template_id, contract_text, created_at, sent_at) VALUES ('pr', $1, 's', 'sent', $2, 'builtin-event', 'Signed words', '2026-05-01T00:00:00Z', '2026-05-01T00:00:00Z')",
      [project.id, JSON.stringify({ packages: [{ id: 'k', name: 'Half day', priceCents: 100 }], addons: [] })],
    );
    await act(() => view!.unmount());
    const { ProposalSection } = await import('./projectSections');
    view = await mountWithToasts(<ProposalSection project={project} />);
    const page = view.el;
    await until(() => Boolean(button(page, /^Edit and resend$/)), 'the sent card');
    await act(() => button(page, /^Edit and resend$/)!.click());
    await until(() => Boolean(button(page, /^Republish$/)), 'the editor');
    await fx!.handle.execute("UPDATE proposals SET status = 'accepted', accepted_at = '2026-05-12T15:00:00Z' WHERE id = 'pr'");
    await act(() => button(page, /^Republish$/)!.click());
    await until(() => page.textContent!.includes('The client signed this proposal while you were editing it. Nothing was changed.'), 'the sentence');
    await until(() => Boolean(button(page, /^Save as PDF$/)) && !button(page, /^Republish$/), 'the signed card');
    const [stored] = await clients.proposalsFor(project.id);
    expect([stored.status, stored.contractText, stored.url]).toEqual(['accepted', 'Signed words', '']);
  });

  it('offers no new proposal once one is accepted, and lists its signatures', async () => {
    fx = await servicesFixture({ settings: { timezone: 'America/Denver' } });
    const clients = await import('./index');
    const client = await clients.createClient({ name: 'Ada Lovelace', email: 'ada@example.org' });
    const project = await clients.createProject({ clientId: client.id, title: 'Spring Gala' });
    await fx.handle.execute(
      "INSERT INTO proposals (id, project_id, slug, status, offer, accepted, contract_text, created_at, accepted_at) VALUES ('pr', $1, 's', 'accepted', $2, $3, 'x', '2026-05-01T00:00:00Z', '2026-05-12T15:00:00Z')",
      [project.id, JSON.stringify({ packages: [{ id: 'k', name: 'Half day', priceCents: 100 }], addons: [] }), JSON.stringify({ packageId: 'k', addonIds: [], subtotalCents: 100, taxCents: 0, totalCents: 100 })],
    );
    await fx.handle.execute(
      "INSERT INTO signatures (id, proposal_id, signer, name, signed_at, ip, doc_hash) VALUES ('s1', 'pr', 'client', 'Ada Lovelace', '2026-05-12T15:00:00Z', '203.0.113.9', $1)",
      ['0123456789abcdef'.repeat(4)],
    );
    const { ProposalSection } = await import('./projectSections');
    view = await mountWithToasts(<ProposalSection project={project} />);
    const el = view.el;
    await until(() => el.textContent!.includes('Save as PDF'), 'the accepted card');
    expect(button(el, /^New proposal$/)).toBeUndefined();
    expect(el.textContent).toContain('Signed Tue, May 12, 9:00 AM · Half day · $1');
    expect(el.querySelector('table.signatures')!.textContent).toContain('ClientAda LovelaceTue, May 12, 9:00 AM203.0.113.9 · 0123456789ab…');
  });
});
