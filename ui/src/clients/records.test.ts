import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clientsFixture, type ClientsFixture } from './testing/fixture';

let fx: ClientsFixture;
beforeEach(async () => {
  fx = await clientsFixture();
});
afterEach(() => {
  vi.restoreAllMocks();
  fx.fake.dispose();
});

const executes = () => fx.fake.calls.filter((c) => c.cmd === 'plugin:sql|execute');
const lastExecute = () => executes().at(-1)!.args as { query: string; values: unknown[] };

async function project(more: Record<string, unknown> = {}) {
  const client = await fx.clients.createClient({ name: 'Ada', email: 'ada@example.com', company: 'Ada Co' });
  return fx.clients.createProject({ clientId: client.id, title: 'Spring gala', ...more });
}

describe('patch', () => {
  const cases: {
    name: string;
    fields: Record<string, unknown>;
    touch: boolean;
    query: string | null;
    values?: unknown[];
  }[] = [
    { name: 'only absent values, no touch: nothing runs', fields: { title: undefined }, touch: false, query: null },
    { name: 'nothing at all, no touch: nothing runs', fields: {}, touch: false, query: null },
    { name: 'only absent values with touch: just updated_at', fields: { title: undefined }, touch: true, query: 'UPDATE projects SET updated_at = $1 WHERE id = $2' },
    {
      name: 'camelCase keys become snake_case columns',
      fields: { shootStart: '2026-05-01', portalUrl: 'https://x/p', sessionTypeId: 'st1' },
      touch: false,
      query: 'UPDATE projects SET shoot_start = $1, portal_url = $2, session_type_id = $3 WHERE id = $4',
      values: ['2026-05-01', 'https://x/p', 'st1', 'P'],
    },
    {
      name: 'booleans as 1 and 0, objects and lists as JSON, null as null, touch last',
      fields: { active: true, hidden: false, offer: { packages: [] }, tags: ['a'], shootEnd: null },
      touch: true,
      query: 'UPDATE projects SET active = $1, hidden = $2, offer = $3, tags = $4, shoot_end = $5, updated_at = $6 WHERE id = $7',
      values: [1, 0, '{"packages":[]}', '["a"]', null],
    },
  ];
  it.each(cases)('$name', async ({ fields, touch, query, values }) => {
    await fx.handle.select('SELECT 1');
    const before = executes().length;
    // Columns need not exist for the statement's text; the table decides only when it runs.
    await fx.clients.patch('projects', 'P', fields, touch).catch(() => undefined);
    if (query === null) {
      expect(executes().length).toBe(before);
      return;
    }
    expect(lastExecute().query).toBe(query);
    if (values) expect(lastExecute().values.slice(0, values.length)).toEqual(values);
    expect(lastExecute().values.at(-1)).toBe('P');
  });

  it('writes a real row and refuses a field name that is not a plain identifier', async () => {
    const p = await project();
    await fx.clients.patch('projects', p.id, { shootStart: '2026-06-01', location: 'Denver' });
    const got = await fx.clients.getProject(p.id);
    expect(got).toMatchObject({ shootStart: '2026-06-01', location: 'Denver' });
    expect(got!.updatedAt >= p.updatedAt).toBe(true);
    const before = executes().length;
    await expect(fx.clients.patch('projects', p.id, { 'title = 1; --': 'x' })).rejects.toThrow(/field name/);
    await expect(fx.clients.patch('projects; DROP TABLE x', p.id, { title: 'x' })).rejects.toThrow(/table name/);
    expect(executes().length).toBe(before);
  });
});

describe('clients', () => {
  it('finds a client by an address typed in capitals with blanks around it; empty finds none', async () => {
    const c = await fx.clients.createClient({ name: 'Bo', email: 'bo@studio.test' });
    expect(c).toMatchObject({ phone: '', company: '', address: '', notes: '', leadId: null });
    expect((await fx.clients.findClientByEmail('  BO@Studio.TEST '))?.id).toBe(c.id);
    const before = fx.fake.calls.length;
    expect(await fx.clients.findClientByEmail('   ')).toBeNull();
    expect(fx.fake.calls.length).toBe(before);
  });
});

describe('updateProject', () => {
  // Experience and photo folder belong to other parts that are not there yet: they throw, the move stands.
  const cases = [
    { from: 'booked', to: 'delivered', lines: ['Moved to delivered.'], folder: false },
    { from: 'lost', to: 'booked', lines: ['Moved to booked.'], folder: true },
    { from: 'inquiry', to: 'complete', lines: ['Moved to complete.'], folder: true },
    { from: 'delivered', to: 'complete', lines: ['Moved to complete.'], folder: false },
    { from: 'inquiry', to: 'proposal', lines: ['Moved to proposal.'], folder: false },
    { from: 'booked', to: 'booked', lines: [], folder: false },
  ];
  it.each(cases)('$from to $to', async ({ from, to, lines, folder }) => {
    // The galleries listen for a booking; making their folder fails here.
    await import('../galleries');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const p = await project({ status: from });
    await fx.clients.updateProject(p.id, { status: to, notes: 'moved' });
    expect((await fx.clients.getProject(p.id))).toMatchObject({ status: to, notes: 'moved' });
    const timeline = (await fx.clients.activityFor(p.id)).filter((a) => a.kind === 'status').map((a) => a.text);
    expect(timeline).toEqual(lines);
    const folderWarnings = warn.mock.calls.filter((c) => String(c[0]).includes('project folder'));
    expect(folderWarnings.length).toBe(folder ? 1 : 0);
  });

  it('logs nothing for fields without a status, and nothing for a project that is not there', async () => {
    const p = await project();
    await fx.clients.updateProject(p.id, { title: 'New title' });
    await fx.clients.updateProject('missing', { status: 'booked' });
    expect((await fx.clients.activityFor(p.id)).map((a) => a.kind)).toEqual(['created']);
    expect(await fx.clients.activityFor('missing')).toEqual([]);
  });
});

describe('listProjects', () => {
  it('orders by shoot date, else creation time, newest first, with client and newest clash', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-03-10T12:00:00.000Z'));
    const early = await project({ title: 'Early shoot', shootStart: '2026-01-05' });
    vi.setSystemTime(new Date('2026-02-01T09:00:00.000Z'));
    const undated = await project({ title: 'No date yet' });
    vi.setSystemTime(new Date('2026-03-11T12:00:00.000Z'));
    const late = await project({ title: 'Late shoot', shootStart: '2026-04-01T16:00:00.000Z' });
    await fx.put('projects', { id: 'orphan', client_id: 'gone', title: 'Orphan', slug: 's', shoot_start: '', created_at: '2025-12-01T00:00:00.000Z', updated_at: 'x' });
    await fx.put('activity', { id: 'c1', project_id: late.id, at: '2026-03-11T13:00:00.000Z', kind: 'clash', text: 'Old clash.' });
    await fx.put('activity', { id: 'c2', project_id: late.id, at: '2026-03-12T13:00:00.000Z', kind: 'clash', text: 'New clash.' });
    await fx.put('activity', { id: 'c3', project_id: late.id, at: '2026-03-13T13:00:00.000Z', kind: 'note', text: 'Not a clash.' });
    vi.useRealTimers();

    const list = await fx.clients.listProjects();
    expect(list.map((p) => p.title)).toEqual(['Late shoot', 'No date yet', 'Early shoot', 'Orphan']);
    expect(list[0]).toMatchObject({ id: late.id, clientName: 'Ada', clientEmail: 'ada@example.com', clash: 'New clash.' });
    expect(list[1]).toMatchObject({ id: undated.id, clash: '' });
    expect(list[2].id).toBe(early.id);
    expect(list[3]).toMatchObject({ clientName: '', clientEmail: '' });
  });

  it('reads the newest clash through the project and time index in one statement', async () => {
    await project();
    const before = fx.fake.calls.length;
    await fx.clients.listProjects();
    const sent = fx.fake.calls.slice(before);
    expect(sent.length).toBe(1);
    const plan = await fx.handle.select<{ detail: string }>('EXPLAIN QUERY PLAN ' + String(sent[0].args.query));
    expect(plan.map((r) => r.detail).join('\n')).toMatch(/activity_project/);
  });
});

describe('deleteProject', () => {
  async function seed(projectId: string, tag: string) {
    await fx.put('proposals', { id: `pr-${tag}`, project_id: projectId, slug: 's', created_at: 'x' });
    await fx.put('signatures', { id: `sg-${tag}`, proposal_id: `pr-${tag}`, signer: 'client', name: 'n', signed_at: 'x', doc_hash: 'h' });
    await fx.put('invoices', { id: `iv-${tag}`, project_id: projectId, number: '1', slug: 's', created_at: 'x' });
    await fx.put('installments', { id: `in-${tag}`, invoice_id: `iv-${tag}`, label: 'Retainer', amount_cents: 100 });
    await fx.put('galleries', { id: `ga-${tag}`, project_id: projectId, slug: 's', title: 't', created_at: 'x' });
    await fx.put('gallery_photos', { id: `ph-${tag}`, gallery_id: `ga-${tag}`, file_name: 'a.jpg', local_path: '/a.jpg' });
    await fx.put('bookings', { id: `bk-${tag}`, project_id: projectId, start: 'x', end: 'y', created_at: 'x' });
    for (const status of ['pending', 'sent', 'failed']) {
      await fx.put('outbox', { id: `ob-${tag}-${status}`, project_id: projectId, to_email: 'a@b.c', subject: 's', body: 'b', status, created_at: 'x' });
    }
    await fx.put('project_briefs', { project_id: projectId, data: '{}', submitted_at: 'x' });
    await fx.put('price_quotes', { id: `pq-${tag}`, project_id: projectId, created_at: 'x', input: '{}', result: '{}' });
  }
  const TABLES = ['proposals', 'signatures', 'invoices', 'installments', 'galleries', 'gallery_photos', 'bookings', 'outbox', 'price_quotes'];

  it("removes the project's own rows and keeps the client, brief, price quotes, sent mail and other projects", async () => {
    const gone = await project();
    const kept = await project({ title: 'Other' });
    await seed(gone.id, 'a');
    await seed(kept.id, 'b');
    let counted = 0;
    const w = globalThis as { window?: EventTarget };
    w.window = new EventTarget();
    w.window.addEventListener('app:counts-changed', () => counted++);
    try {
      await fx.clients.deleteProject(gone.id);
    } finally {
      delete w.window;
    }
    expect(counted).toBe(1);
    expect(await fx.clients.getProject(gone.id)).toBeNull();
    expect(await fx.clients.activityFor(gone.id)).toEqual([]);
    expect(await fx.clients.getClient(gone.clientId)).not.toBeNull();
    const left = Object.fromEntries(await Promise.all(TABLES.map(async (t) => [t, await fx.ids(t)])));
    expect(left).toEqual({
      proposals: ['pr-b'],
      signatures: ['sg-b'],
      invoices: ['iv-b'],
      installments: ['in-b'],
      galleries: ['ga-b'],
      gallery_photos: ['ph-b'],
      bookings: ['bk-b'],
      outbox: ['ob-a-failed', 'ob-a-sent', 'ob-b-failed', 'ob-b-pending', 'ob-b-sent'],
      price_quotes: ['pq-a', 'pq-b'],
    });
    expect(await fx.ids('project_briefs', 'project_id')).toEqual([gone.id, kept.id].sort());
    expect((await fx.clients.getProject(kept.id))?.title).toBe('Other');
  });

  it('deletes nothing when one of its deletions fails, and leaves no transaction open', async () => {
    const p = await project();
    await seed(p.id, 'a');
    await fx.handle.execute("CREATE TRIGGER keep_projects BEFORE DELETE ON projects BEGIN SELECT RAISE(ABORT, 'projects are kept'); END");
    await expect(fx.clients.deleteProject(p.id)).rejects.toThrow(/projects are kept/);
    expect(await fx.ids('installments')).toEqual(['in-a']);
    expect(await fx.ids('outbox')).toEqual(['ob-a-failed', 'ob-a-pending', 'ob-a-sent']);
    expect((await fx.clients.activityFor(p.id)).length).toBe(1);
    await fx.handle.execute('DROP TRIGGER keep_projects');
    await fx.clients.deleteProject(p.id);
    expect(await fx.ids('installments')).toEqual([]);
  });
});

describe('services', () => {
  it('lists packages before add-ons by their order and age, inactive ones only when asked', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-01-01T00:00:00.000Z'));
    const addon = await fx.clients.saveService({ kind: 'addon', name: 'Extra hour', priceCents: 20000 });
    vi.setSystemTime(new Date('2026-01-02T00:00:00.000Z'));
    const later = await fx.clients.saveService({ name: 'Half day', priceCents: 90000, sort: 1 });
    vi.setSystemTime(new Date('2026-01-03T00:00:00.000Z'));
    const first = await fx.clients.saveService({ name: 'Full day', sort: 1 });
    const top = await fx.clients.saveService({ name: 'Mini', sort: 0 });
    vi.useRealTimers();
    await fx.clients.saveService({ id: first, active: false, hours: 8, contractId: 'builtin-event' });

    expect((await fx.clients.listServices()).map((s) => s.id)).toEqual([top, later, addon]);
    const all = await fx.clients.listServices(true);
    expect(all.map((s) => s.id)).toEqual([top, later, first, addon]);
    expect(all[2]).toMatchObject({ name: 'Full day', kind: 'package', priceCents: 0, hours: 8, active: false, contractId: 'builtin-event', sessionTypeId: null });
    expect(all[0]).toMatchObject({ hours: null, contractId: null, active: true, description: '', deliverables: '' });

    await fx.clients.deleteService(top);
    expect((await fx.clients.listServices(true)).map((s) => s.id)).toEqual([later, first, addon]);
  });
});

describe('genreForLead', () => {
  const cases: [string, string | null, string][] = [
    ['wedding and portrait studio', null, 'portraits'],
    ['bar and grill', null, 'food'],
    ['brewery', 'music festival', 'concerts'],
    ['restaurant', 'nightclub night', 'nightlife'],
    ['Real Estate Brokerage', '', 'realestate'],
    // Plain substrings on purpose: "review" holds "view", "garage" holds nothing.
    ['review site', null, 'realestate'],
    ['garage', null, ''],
    ['', '', ''],
    ['Pop-Up Market', null, 'events'],
    ['land trust', null, 'landscape'],
    ['craft maker', null, 'brands'],
  ];
  it.each(cases)('%s / %s gives "%s"', (industry, eventType, genre) => {
    expect(fx.clients.genreForLead(industry, eventType)).toBe(genre);
  });
});
