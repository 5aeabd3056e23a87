import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Window } from 'happy-dom';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import type { SettingsPatch } from '../store/settings';
import { createHostFake, type HostFake } from '../publish/testing/hostFake';
import type { StudioEvent } from '../publish';
import { fill, sha256Hex, tokens } from './contractScript.js';
import { STUDIO_READY as READY } from './testing/studio';

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const NOW = '2026-05-10T18:00:00.000Z';

let fx: ServicesFixture | null = null;
let host: HostFake;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(NOW));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  fx?.dispose();
  fx = null;
});

async function setup(settings: SettingsPatch = {}) {
  host = createHostFake();
  fx = await servicesFixture({ commands: host.commands, settings: { ...READY, ...settings } });
  const clients = await import('./index');
  const pr = await import('./proposals');
  const client = await clients.createClient({ name: 'Ada Lovelace', email: 'ada@example.org', company: 'Analytical Engines' });
  const pkg = await clients.saveService({ kind: 'package', name: 'Half day', description: 'Four hours', deliverables: '200 photos', priceCents: 120000, hours: 4, genre: 'events' });
  const other = await clients.saveService({ kind: 'package', name: 'Headshots', priceCents: 50000, genre: 'portraits' });
  const addon = await clients.saveService({ kind: 'addon', name: 'Second shooter', priceCents: 30000 });
  const project = async (fields: Partial<import('./records').NewProject> = {}) =>
    clients.createProject({ clientId: client.id, title: 'Spring Gala', status: 'inquiry', genre: 'events', location: 'Union Hall', shootStart: '2026-06-13', ...fields });
  const lines = async (projectId: string) => (await clients.activityFor(projectId)).map((a) => a.text);
  const outbox = async () => (await fx!.handle.select<{ dedupe: string }>('SELECT dedupe FROM outbox ORDER BY rowid')).map((r) => r.dedupe);
  return { clients, pr, client, pkg, other, addon, project, lines, outbox, fx: fx! };
}

type Setup = Awaited<ReturnType<typeof setup>>;

async function sentProposal(s: Setup, fields: Partial<import('./records').NewProject> = {}) {
  const p = await s.project(fields);
  const id = await s.pr.createProposal(p.id);
  await s.pr.sendProposal(id);
  return { project: p, proposal: (await s.clients.getProposal(id))! };
}

function signEvent(proposal: import('./business').Proposal, d: Record<string, unknown>, at = '2026-05-12T15:00:00+00:00'): StudioEvent {
  return { at, s: proposal.slug, k: 'sign', d, ip: '203.0.113.9', ua: 'Mozilla/5.0' };
}

/** The data a page posts for the choice, with the fingerprint of the text it filled. */
function signData(proposal: import('./business').Proposal, pkg: string, add: string[] = [], more: Record<string, unknown> = {}) {
  const text = fill(proposal.contractText, tokens(proposal.offer, { packageId: pkg, addonIds: add }, proposal.taxRate, proposal.depositPct));
  return { t: 'proposal', pkg, add, name: 'Ada L. Lovelace', email: 'ada@example.org', hash: sha256Hex(text), consent: true, ...more };
}

describe('createProposal', () => {
  it('offers the active services that fit the genre, each list in service order', async () => {
    const s = await setup();
    const inactive = await s.clients.saveService({ kind: 'addon', name: 'Old thing', priceCents: 1 });
    await s.clients.saveService({ id: inactive, active: false });
    const p = await s.project();
    const proposal = (await s.clients.getProposal(await s.pr.createProposal(p.id)))!;
    expect(proposal.offer.packages.map((x) => [x.id, x.name, x.priceCents, x.hours])).toEqual([[s.pkg, 'Half day', 120000, 4]]);
    expect(proposal.offer.addons.map((x) => x.name)).toEqual(['Second shooter']);
    expect([proposal.status, proposal.slug.length, proposal.depositPct, proposal.balanceDaysBefore]).toEqual(['draft', 20, 30, 7]);
    await expect(s.pr.createProposal('nope')).rejects.toThrow('Project not found.');
  });

  it.each([
    ['a fitting package that names one', { genre: 'events' }, true, 'builtin-release'],
    ['the genre', { genre: 'portraits' }, false, 'builtin-portrait'],
    ['a commercial genre', { genre: 'food' }, false, 'builtin-commercial'],
    ['no genre, from a lead', { genre: '', leadId: 'lead1' }, false, 'builtin-event'],
    ['no genre, no lead: the first template', { genre: '' }, false, 'first'],
  ])('picks the contract by %s', async (_, fields, named, expected) => {
    const s = await setup();
    if (named) await s.clients.saveService({ id: s.pkg, contractId: 'builtin-release' });
    const p = await s.project(fields as never);
    const proposal = (await s.clients.getProposal(await s.pr.createProposal(p.id)))!;
    const first = (await s.clients.listContractTemplates())[0].id;
    expect(proposal.contractTemplateId).toBe(expected === 'first' ? first : expected);
  });
});

describe('sendProposal', () => {
  it('refuses an offer without packages, a client without e-mail and a proposal without contract', async () => {
    const s = await setup();
    const p = await s.project();
    const id = await s.pr.createProposal(p.id);
    await s.pr.updateProposal(id, { offer: { packages: [], addons: [] } });
    await expect(s.pr.sendProposal(id)).rejects.toThrow('Add at least one package to offer.');
    await s.pr.deleteProposal(id);
    const id2 = await s.pr.createProposal(p.id);
    await s.clients.updateClient(s.client.id, { email: ' ' });
    await expect(s.pr.sendProposal(id2)).rejects.toThrow("Add the client's email first.");
    await s.clients.updateClient(s.client.id, { email: 'ada@example.org' });
    await s.pr.updateProposal(id2, { contractTemplateId: null });
    await expect(s.pr.sendProposal(id2)).rejects.toThrow('Pick a contract for this proposal.');
    expect(host.calls.filter((c) => c.cmd === 'sftp_publish')).toHaveLength(0);
    expect((await s.clients.getProposal(id2))!.status).toBe('draft');
  });

  it('publishes the page, fills all but the money words, moves the project on and mails once', async () => {
    const s = await setup();
    const p = await s.project();
    const id = await s.pr.createProposal(p.id);
    const url = await s.pr.sendProposal(id);
    const proposal = (await s.clients.getProposal(id))!;
    expect(url).toBe(`https://example.com/clients/${p.slug}/p-${proposal.slug}/`);
    expect([proposal.status, proposal.url, proposal.sentAt, proposal.expiresAt]).toEqual(['sent', url, NOW, '2026-05-24T18:00:00.000Z']);
    expect(proposal.contractText).toContain('**Field Photo** ("I", "me") and **Ada Lovelace** of Analytical Engines ("you")');
    expect(proposal.contractText).toContain('on **Saturday, June 13, 2026** at **Union Hall**');
    expect(proposal.contractText).toContain('State of Colorado');
    expect(proposal.contractText).toContain('{{total}}');
    expect((await s.clients.getProject(p.id))!.status).toBe('proposal');
    expect(host.files.has(`www/clients/${p.slug}/p-${proposal.slug}/index.html`)).toBe(true);
    expect(host.files.has(`www/clients/${p.slug}/index.html`)).toBe(true);
    expect(await s.lines(p.id)).toContain('Proposal sent.');
    expect(await s.outbox()).toEqual([`auto-proposal_sent-0:${id}`]);

    vi.setSystemTime(new Date('2026-05-11T09:00:00Z'));
    await s.fx.store.settings.saveSettings({ businessName: 'Field Photo Co' });
    await s.pr.sendProposal(id);
    const again = (await s.clients.getProposal(id))!;
    expect([again.sentAt, again.expiresAt]).toEqual([NOW, '2026-05-24T18:00:00.000Z']);
    expect(again.contractText).toContain('**Field Photo Co**');
    expect((await s.lines(p.id)).filter((l) => l === 'Proposal sent.')).toHaveLength(1);
    expect(await s.outbox()).toHaveLength(1);
  });

  it.each([
    ['Send', (s: Setup, id: string, edits: object) => s.pr.sendProposal(id, edits)],
    ['Save', (s: Setup, id: string, edits: object) => s.pr.reviseProposal(id, edits)],
    ['Decline', (s: Setup, id: string) => s.pr.reviseProposal(id, { status: 'declined' })],
  ] as [string, (s: Setup, id: string, edits: object) => Promise<unknown>][])(
    '%s on an editor opened before the client signed changes nothing and republishes nothing',
    async (_, act) => {
      const s = await setup();
      const { project, proposal } = await sentProposal(s);
      // "Edit and resend" is open with a lower price when the signature comes in.
      const edits = { intro: 'A new note.', offer: { ...proposal.offer, packages: proposal.offer.packages.map((p) => ({ ...p, priceCents: 1 })) } };
      vi.setSystemTime(new Date('2026-05-12T15:01:00Z'));
      expect(await s.pr.handleSignature(signEvent(proposal, signData(proposal, s.pkg)))).toBe('Ada L. Lovelace signed the contract for Spring Gala.');
      const signed = (await s.clients.getProposal(proposal.id))!;
      const page = host.files.get(`www/clients/${project.slug}/p-${proposal.slug}/index.html`);
      host.calls.length = 0;

      await expect(act(s, proposal.id, edits)).rejects.toThrow(s.pr.SIGNED_WHILE_EDITING);
      expect(await s.clients.getProposal(proposal.id)).toEqual(signed);
      expect(sha256Hex(signed.contractText)).toBe(signed.contractHash);
      expect(host.calls.filter((c) => c.cmd === 'sftp_publish')).toEqual([]);
      expect(host.files.get(`www/clients/${project.slug}/p-${proposal.slug}/index.html`)).toEqual(page);
    },
  );

  it('fills the balance date from the shoot day and its phrase without one', async () => {
    const { balanceDueText } = await import('./proposals');
    expect(balanceDueText('2026-06-13', 7, 'America/Denver')).toBe('June 6, 2026');
    expect(balanceDueText('2026-06-14T04:30:00.000Z', 7, 'America/Denver')).toBe('June 6, 2026');
    expect(balanceDueText(null, 7, 'America/Denver')).toBe('14 days after you sign');
  });
});

describe('the proposal page', () => {
  async function openPage(html: string, url: string) {
    const w = new Window({ url });
    // The page reads the visitor's clock: the test's.
    (w as unknown as { Date: DateConstructor }).Date.now = () => Date.now();
    const posts: { url: string; body: Record<string, unknown> }[] = [];
    let answer = true;
    (w as unknown as { fetch: unknown }).fetch = async (u: string, o: { body: string }) => {
      posts.push({ url: u, body: JSON.parse(o.body) });
      if (!answer) throw new Error('offline');
      return { ok: true, status: 200 };
    };
    w.document.write(html);
    await w.happyDOM.waitUntilComplete();
    const $ = (sel: string) => w.document.querySelector(sel) as unknown as HTMLInputElement;
    const submit = async () => {
      $('#sign').dispatchEvent(new w.Event('submit', { cancelable: true }) as unknown as Event);
      await w.happyDOM.waitUntilComplete();
      await new Promise((r) => setTimeout(r, 0));
    };
    return { w, $, posts, submit, offline: () => (answer = false) };
  }

  it('signs the text it shows: the program takes the posted signature as a match', async () => {
    const s = await setup();
    const { project, proposal } = await sentProposal(s);
    const html = host.files.get(`www/clients/${project.slug}/p-${proposal.slug}/index.html`)!.toString('utf8');
    const page = await openPage(html, proposal.url);
    expect(page.posts.map((p) => [p.url, p.body.k, p.body.d])).toEqual([['../../_studio/c.php', 'view', { t: 'proposal' }]]);
    expect(page.$('#summary').textContent).toBe('Subtotal$1,200Total$1,200Retainer due when you sign$360Balance due later$840');
    // The page as published already holds what its script draws at load, for readers without scripts.
    for (const [id, end] of [['summary', 'tbody'], ['agreement', 'div']]) {
      const published = page.w.document.createElement('div');
      published.innerHTML = new RegExp(`id="${id}"[^>]*>([\\s\\S]*?)</${end}>`).exec(html)![1];
      expect(published.innerHTML.length, id).toBeGreaterThan(100);
      expect(page.$(`#${id}`).innerHTML, id).toBe(published.innerHTML);
    }
    expect(page.$('#signbtn').type).toBe('submit');
    page.$(`input[name="add"][value="${s.addon}"]`).checked = true;
    page.$(`input[name="add"][value="${s.addon}"]`).dispatchEvent(new page.w.Event('change') as unknown as Event);
    expect(page.$('#summary').textContent).toContain('Total$1,500');
    expect(page.$('#agreement').innerHTML).toContain('<h3>Fees and payment</h3>');
    expect(page.$('#agreement').textContent).toContain('Half day, plus Second shooter');

    page.$('#fullname').value = '  ';
    await page.submit();
    expect(page.$('#msg').textContent).toBe('Type your full name and email, tick the box, and pick a package.');
    page.$('#fullname').value = 'Ada L. Lovelace';
    page.$('#consent').checked = true;
    page.offline();
    await page.submit();
    expect(page.$('#msg').textContent).toBe("That didn't go through. Check your connection and try again, or reply to my email.");
    expect(page.$('#signbtn').textContent).toBe('Sign and book');
    const posted = page.posts.at(-1)!.body;
    expect(posted).toMatchObject({ s: proposal.slug, k: 'sign', website: '' });

    const message = await s.pr.handleSignature(signEvent(proposal, posted.d as Record<string, unknown>));
    expect(message).toBe('Ada L. Lovelace signed the contract for Spring Gala.');
    const done = (await s.clients.getProposal(proposal.id))!;
    expect(done.accepted).toEqual({ packageId: s.pkg, addonIds: [s.addon], subtotalCents: 150000, taxCents: 0, totalCents: 150000 });
    expect(done.contractText).toContain('$1,500');
  });

  it('says thanks on success, and shows the expiry note once the date has passed', async () => {
    const s = await setup();
    const { project, proposal } = await sentProposal(s);
    const html = host.files.get(`www/clients/${project.slug}/p-${proposal.slug}/index.html`)!.toString('utf8');
    const page = await openPage(html, proposal.url);
    page.$('#consent').checked = true;
    await page.submit();
    expect(page.$('#signbox').textContent).toContain('Signed. Thank you.');
    expect(page.$('#signbox').innerHTML).toContain(`href="https://example.com/clients/${project.slug}/"`);
    vi.setSystemTime(new Date('2026-06-01T00:00:00Z'));
    const late = await openPage(html, proposal.url);
    expect(late.$('#signbox').textContent).toBe("This proposal has expired. Reply to my email and I'll send a fresh one.");
  });

  it('keeps a "<" in the offer from closing the script', async () => {
    const s = await setup();
    const { proposal } = await sentProposal(s);
    const { DEFAULTS } = await import('../store/settings');
    const evil = { ...proposal, offer: { packages: [{ id: 'x', name: '</script><script>alert(1)</script>', priceCents: 100 }], addons: [] } };
    const html = s.pr.proposalHtml({ settings: { ...DEFAULTS, ...READY } as never, proposal: evil, project: { title: 'T', slug: 's' }, client: null, base: 'x' });
    expect(html.match(/<\/script>/g)).toHaveLength(1);
    expect(html).toContain('\\u003c/script>');
  });
});

describe('handleSignature', () => {
  const hour = 3_600_000;
  const after = (iso: string, ms: number) => new Date(Date.parse(iso) + ms).toISOString().replace('.000Z', '+00:00');

  it.each([
    ['23 h after the expiry', (p: Proposal) => [signData(p, p.offer.packages[0].id), after(p.expiresAt!, 23 * hour)], 'signed'],
    ['25 h after the expiry', (p: Proposal) => [signData(p, p.offer.packages[0].id), after(p.expiresAt!, 25 * hour)], 'late'],
    ['a tampered fingerprint', (p: Proposal) => [{ ...signData(p, p.offer.packages[0].id), hash: 'f'.repeat(64) }], 'mismatch'],
    ['an add-on not offered, which the page did not show', (p: Proposal) => [{ ...signData(p, p.offer.packages[0].id), add: ['ghost'] }], 'signed'],
    ['an add-on not offered, counted into the text', (p: Proposal) => [signData(p, p.offer.packages[0].id, ['ghost'], { hash: sha256Hex(fill(p.contractText, { ...tokens(p.offer, { packageId: p.offer.packages[0].id, addonIds: [] }, 0, 30), addons_line: ', plus Ghost' })) })], 'mismatch'],
    ['a package not offered', (p: Proposal) => [signData(p, 'other')], 'dropped'],
    ['no name', (p: Proposal) => [signData(p, p.offer.packages[0].id, [], { name: '  ' })], 'dropped'],
    ['no consent', (p: Proposal) => [signData(p, p.offer.packages[0].id, [], { consent: false })], 'dropped'],
    ['data that is a list', () => [[1, 2]], 'dropped'],
  ] as [string, (p: Proposal) => [unknown, string?], string][])('%s', async (_, make, outcome) => {
    const s = await setup();
    const { project, proposal } = await sentProposal(s);
    const [d, at] = make(proposal);
    vi.setSystemTime(Date.parse(at ?? '2026-05-12T15:00:00Z') + 60_000);
    const message = await s.pr.handleSignature(signEvent(proposal, d as Record<string, unknown>, at));
    const stored = (await s.clients.getProposal(proposal.id))!;
    const sigs = await s.clients.signaturesFor(proposal.id);
    const lines = await s.lines(project.id);
    if (outcome === 'signed') {
      expect(message).toBe('Ada L. Lovelace signed the contract for Spring Gala.');
      expect(stored.status).toBe('accepted');
      expect(sigs.map((x) => x.signer)).toEqual(['client', 'studio']);
      return;
    }
    expect(stored.status).toBe('sent');
    expect(sigs).toHaveLength(0);
    const expected = {
      late: ['Spring Gala: a signature arrived after the proposal expired.', s.pr.LATE_LINE],
      mismatch: ["Spring Gala: a signature didn't match the proposal text and wasn't recorded.", s.pr.MISMATCH_LINE],
      dropped: [null, null],
    }[outcome]!;
    expect(message).toBe(expected[0]);
    if (expected[1]) expect(lines).toContain(expected[1]);
    else expect(lines.filter((l) => /signature/.test(l))).toEqual([]);
  });

  it('records the signature, then the invoice, the booking, the project page and the e-mail, in order; the same line again changes nothing', async () => {
    const s = await setup();
    const { project, proposal } = await sentProposal(s, { shootStart: '2026-06-13T23:00:00.000Z' });
    await s.clients.updateClient(s.client.id, { email: '' });
    host.calls.length = 0;
    vi.setSystemTime(new Date('2026-05-12T15:01:00Z'));
    const event = signEvent(proposal, signData(proposal, s.pkg, [s.addon], { email: 'ada.new@example.org' }));
    expect(await s.pr.handleSignature(event)).toBe('Ada L. Lovelace signed the contract for Spring Gala.');
    const stored = (await s.clients.getProposal(proposal.id))!;
    expect([stored.status, stored.acceptedAt, stored.contractHash]).toEqual(['accepted', '2026-05-12T15:00:00.000Z', (event.d as { hash: string }).hash]);
    expect(stored.contractText).not.toMatch(/\{\{/);
    const [client, studio] = await s.clients.signaturesFor(proposal.id);
    expect(client).toMatchObject({ signer: 'client', name: 'Ada L. Lovelace', email: 'ada.new@example.org', signedAt: '2026-05-12T15:00:00.000Z', ip: '203.0.113.9', userAgent: 'Mozilla/5.0', consent: s.pr.CONSENT });
    expect(studio).toMatchObject({ signer: 'studio', name: 'Sam Field', email: 'sam@field.example', userAgent: 'TOLVANDREKSA', docHash: client.docHash, signedAt: '2026-05-12T15:01:00.000Z' });
    expect((await s.clients.getClient(s.client.id))!.email).toBe('ada.new@example.org');
    expect(await s.lines(project.id)).toContain('Ada L. Lovelace signed the contract ($1,500).');

    const [invoice] = await s.clients.invoicesFor(project.id);
    expect(invoice.totalCents).toBe(150000);
    const published = host.calls.filter((c) => c.cmd === 'sftp_publish').map((c) => (c.args.files as { path: string }[]).map((f) => f.path.split('/').slice(1).join('/')).join(','));
    expect(published[0]).toMatch(/^invoice-/);
    expect(published[1]).toContain('contract/index.html');
    const [booking] = await (await import('../schedule/index')).bookingsForProject(project.id);
    expect([booking.start, booking.end]).toEqual(['2026-06-13T23:00:00.000Z', '2026-06-14T03:00:00.000Z']);
    const story = (await s.lines(project.id)).reverse();
    const signedAt = story.indexOf('Ada L. Lovelace signed the contract ($1,500).');
    expect(story.slice(signedAt + 1).map((l) => l.split(' ')[0])).toEqual(['Invoice', 'Booked']);
    expect((await s.outbox()).at(-1)).toBe(`auto-contract_signed-0:${proposal.id}`);
    expect((await s.clients.getProject(project.id))!.status).toBe('proposal');

    expect(await s.pr.handleSignature({ ...event })).toBeNull();
    expect(await s.clients.signaturesFor(proposal.id)).toHaveLength(2);
    expect(await s.clients.invoicesFor(project.id)).toHaveLength(1);
  });

  it('without the countersign only the client signs; a 0 % retainer books the project', async () => {
    const s = await setup({ autoCountersign: false, depositPct: 0 });
    const { project, proposal } = await sentProposal(s);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.setSystemTime(new Date('2026-05-12T15:01:00Z'));
    await s.pr.handleSignature(signEvent(proposal, signData(proposal, s.pkg)));
    expect((await s.clients.signaturesFor(proposal.id)).map((x) => x.signer)).toEqual(['client']);
    expect((await s.clients.getProject(project.id))!.status).toBe('booked');
  });

  it('takes no signature on a draft or declined proposal', async () => {
    const s = await setup();
    const p = await s.project();
    const draft = (await s.clients.getProposal(await s.pr.createProposal(p.id)))!;
    expect(await s.pr.handleSignature(signEvent(draft, signData(draft, s.pkg)))).toBeNull();
    const { proposal } = await sentProposal(s);
    await s.pr.updateProposal(proposal.id, { status: 'declined' });
    expect(await s.pr.handleSignature(signEvent(proposal, signData(proposal, s.pkg)))).toBeNull();
    await expect(s.pr.handleSignature({ ...signEvent(proposal, {}), s: 'unknown' })).rejects.toMatchObject({ unknownPage: true, what: 'proposal' });
  });
});

describe('handleProposalView', () => {
  it('notes the first view only', async () => {
    const s = await setup();
    const { project, proposal } = await sentProposal(s);
    const view = { at: '2026-05-11T10:00:00+00:00', s: proposal.slug, k: 'view', d: { t: 'proposal' } };
    expect(await s.pr.handleProposalView(view)).toBeNull();
    await s.pr.handleProposalView({ ...view, at: '2026-05-12T10:00:00+00:00' });
    const seen = (await s.clients.getProposal(proposal.id))!;
    expect([seen.status, seen.viewedAt]).toEqual(['viewed', '2026-05-11T10:00:00+00:00']);
    expect((await s.lines(project.id)).filter((l) => l === 'The client opened the proposal.')).toHaveLength(1);
  });
});

type Proposal = import('./business').Proposal;
