import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { leadsFixture, type LeadsFixture } from './testing/fixture';
import { daysAgo, seeder } from './testing/seed';
import type { SqlValue } from '../store';

let fx: LeadsFixture;
let seed: ReturnType<typeof seeder>;
let history: typeof import('./history');
beforeEach(async () => {
  fx = await leadsFixture();
  seed = seeder(fx.handle);
  history = await import('./history');
});
afterEach(() => fx.fake.dispose());

const trigger = (value: string) => ({ group: 'signal', value, trigger: true });
const gap = (value: string, severity: string) => ({ group: 'gap', value, severity });

async function factsOfOne(columns: Record<string, SqlValue>, more: (id: string) => Promise<unknown> = async () => {}) {
  const id = await fx.addLead(columns);
  await more(id);
  const all = await history.leadFacts();
  expect(all).toHaveLength(1);
  return all[0];
}

describe('lead facts', () => {
  it.each([
    ['12 Mill Ave, Tempe, AZ 85201', 'AZ'],
    ['12 Mill Ave, Tempe, AZ 85201-1234, USA', 'AZ'],
    ['12 Mill Ave, Tempe, AZ, USA', 'AZ'],
    ['12 Mill Ave, Tempe, AZ, US', 'AZ'],
    ['12 Mill Ave, Tempe, Arizona', ''],
    ['PO Box 85201, Tempe', ''],
    ['12 Mill Ave, Tempe, AZ', ''],
  ])('state of %j is %j', async (address, state) => {
    expect((await factsOfOne({ address })).state).toBe(state);
  });

  it('reads how far a lead got from its replies, views, brief answers and status', async () => {
    const cases: { name: string; columns: Record<string, SqlValue>; more?: (id: string) => Promise<unknown>; want: Record<string, unknown> }[] = [
      {
        name: 'a bounce only is no reply',
        columns: { status: 'sent', sent_at: daysAgo(3) },
        more: (id) => seed.reply(id, 'bounce', daysAgo(2)),
        want: { sent: true, replied: false, positive: false, bounced: true },
      },
      {
        name: 'an out-of-office only is no reply',
        columns: { status: 'sent', sent_at: daysAgo(3) },
        more: (id) => seed.reply(id, 'out_of_office', daysAgo(2)),
        want: { replied: false, bounced: false },
      },
      {
        name: 'status call without any reply row',
        columns: { status: 'call' },
        want: { replied: true, positive: true, call: true, client: false, answered: false },
      },
      {
        name: 'a question is positive, an unsubscribe is replied',
        columns: { status: 'sent' },
        more: async (id) => {
          await seed.reply(id, 'question', daysAgo(2));
          await seed.reply(id, 'unsubscribe', daysAgo(1));
        },
        want: { replied: true, positive: true, unsubscribed: true },
      },
      {
        name: 'a brief answer is positive',
        columns: { status: 'sent' },
        more: (id) => seed.answer(id),
        want: { answered: true, positive: true, replied: false },
      },
      {
        name: 'opened Snapshot only with more than 0 opens',
        columns: { snapshot_slug: 'seen' },
        more: async () => {
          await seed.view('seen', 2);
          await seed.view('unseen', 0);
        },
        want: { viewed: true, sent: false },
      },
      {
        name: 'a view row with 0 opens',
        columns: { snapshot_slug: 'unseen' },
        more: () => seed.view('unseen', 0),
        want: { viewed: false },
      },
    ];
    for (const c of cases) {
      await fx.handle.execute('DELETE FROM leads');
      for (const t of ['replies', 'ostrel_answers', 'snapshot_views']) await fx.handle.execute(`DELETE FROM ${t}`);
      expect(await factsOfOne(c.columns, c.more), c.name).toMatchObject(c.want);
    }
  });

  it('reads signals, gaps, score, stage, industry and distance from the lead row', async () => {
    const plain = await factsOfOne({ tags: JSON.stringify([trigger('Viewed Snapshot'), trigger('Joined newsletter')]), score: 40 });
    expect(plain).toMatchObject({
      signals: ['No signal (map search)'],
      gaps: [],
      highGap: false,
      score: null,
      audited: false,
      industry: 'Unknown',
      stage: 'unknown',
      distMi: null,
    });

    await fx.handle.execute('DELETE FROM leads');
    const rich = await factsOfOne({
      tags: JSON.stringify([trigger('Just opened'), trigger('Just opened'), trigger('Sent shoot brief'), gap('Hero', 'high'), gap('Hero', 'high'), gap('Stock', 'low'), { group: 'custom', value: 'vip' }]),
      audit: '{"findings":[]}',
      score: 72,
      stage: 'new',
      industry: 'Bakeries',
      distance_km: 10,
    });
    expect(rich).toMatchObject({ signals: ['Just opened'], gaps: ['Hero', 'Stock'], highGap: true, score: 72, audited: true, stage: 'new', industry: 'Bakeries' });
    expect(rich.distMi).toBeCloseTo(6.21371, 5);
  });

  it('tells audited leads apart without carrying the audit text through the bridge', async () => {
    const answers: string[] = [];
    const invoke = fx.fake.bridge.invoke.bind(fx.fake.bridge);
    fx.fake.bridge.invoke = async (cmd, args) => {
      const r = await invoke(cmd, args);
      answers.push(JSON.stringify(r) ?? '');
      return r;
    };
    const body = `{"findings":[{"observation":"${'audit-body '.repeat(500)}"}]}`;
    const cases: [string | null, boolean][] = [
      [body, true],
      ['{}', true],
      ['[]', false],
      ['not json', false],
      ['', false],
      [null, false],
    ];
    for (const [audit, audited] of cases) {
      await fx.handle.execute('DELETE FROM leads');
      answers.length = 0;
      const facts = await factsOfOne({ audit, score: 61 });
      expect(facts, String(audit)).toMatchObject({ audited, score: audited ? 61 : null });
      expect(answers.some((a) => a.includes('audit-body')), String(audit)).toBe(false);
    }
  });

  it('reads views, replies and brief answers once per table, however many leads there are', async () => {
    const queriesFor = async (count: number) => {
      await fx.handle.execute('DELETE FROM leads');
      for (let i = 0; i < count; i++) {
        const id = await fx.addLead({ snapshot_slug: `s${count}-${i}`, status: 'sent' });
        await seed.reply(id, 'interested', daysAgo(1));
        await seed.answer(id);
      }
      const before = fx.queries().length;
      const facts = await history.leadFacts();
      expect(facts.filter((f) => f.positive)).toHaveLength(count);
      return fx.queries().length - before;
    };
    expect(await queriesFor(3)).toBe(await queriesFor(40));
  });
});

describe('analytics rows', () => {
  it('adds archived records, keeps to the period and leaves out a record that cannot be read', async () => {
    await fx.addLead({ created_at: daysAgo(5), industry: 'Recent' });
    await fx.addLead({ created_at: daysAgo(40), industry: 'Older' });
    await seed.history(daysAgo(10), JSON.stringify({ createdAt: daysAgo(10), industry: 'Archived', sent: true, replied: true, signals: ['Hiring'] }));
    await seed.history(daysAgo(100), JSON.stringify({ createdAt: daysAgo(100), industry: 'Archived long ago' }));
    await seed.history(daysAgo(2), '{not json');
    await seed.history(daysAgo(2), '[1, 2]');

    const month = await history.analyticsRows(30);
    expect(month.map((r) => r.industry)).toEqual(['Recent', 'Archived']);
    expect(month[1]).toMatchObject({ sent: true, replied: true, positive: false, signals: ['Hiring'], gaps: [], distMi: null });

    const all = await history.analyticsRows(0);
    expect(all.map((r) => r.industry).sort()).toEqual(['Archived', 'Archived long ago', 'Older', 'Recent']);
    expect(all.find((r) => r.industry === 'Archived long ago')?.signals).toEqual(['No signal (map search)']);
  });
});

describe('clean-up of old leads', () => {
  async function oldLeads() {
    const client = await fx.addLead({ created_at: daysAgo(100), status: 'client' });
    const sent = await fx.addLead({ created_at: daysAgo(100), status: 'sent', sent_at: daysAgo(99), snapshot_slug: 'old-sent', industry: 'Bakeries', address: '1 Main St, Tempe, AZ 85201' });
    const closedWithProject = await fx.addLead({ created_at: daysAgo(100), status: 'closed', snapshot_slug: 'kept-page' });
    const young = await fx.addLead({ created_at: daysAgo(89), status: 'new' });
    for (const id of [sent, client]) {
      // The removed lead's last activity (its note, its reply, its sent draft) is over 90 days old too.
      await seed.draft(id, id === sent ? 'sent' : 'pending');
      await seed.reply(id, 'bounce', daysAgo(98));
      await seed.contact(id);
      await seed.note(id, id === sent ? daysAgo(97) : daysAgo(1));
      await seed.batchItem(id);
      await seed.answer(id);
    }
    await seed.send(sent, daysAgo(99));
    await seed.send(client, daysAgo(95));
    await seed.send(young, daysAgo(2));
    await seed.project(closedWithProject);
    return { client, sent, closedWithProject, young };
  }

  const hanging = ['drafts', 'replies', 'lead_contacts', 'lead_notes', 'batch_items', 'ostrel_answers'];

  it('removes an old unanswered lead with all that hangs on it, after archiving its facts', async () => {
    const ids = await oldLeads();
    const removed: string[][] = [];
    const result = await history.pruneOldLeads(async (slugs) => {
      removed.push([...slugs]);
      // The facts are already safe when the pages go.
      expect(await seed.count('lead_history')).toBe(1);
    });
    expect(result).toEqual({ leads: 1, pages: 1 });
    expect(removed).toEqual([['old-sent']]);

    const left = (await fx.handle.select<{ id: string }>('SELECT id FROM leads ORDER BY id')).map((r) => r.id);
    expect(left.sort()).toEqual([ids.client, ids.closedWithProject, ids.young].sort());
    for (const table of hanging) {
      expect(await seed.count(table, 'lead_id = $1', [ids.sent]), table).toBe(0);
      expect(await seed.count(table, 'lead_id = $1', [ids.client]), table).toBe(1);
    }
    // Sends older than 90 days go, whoever they belong to.
    expect(await seed.count('sends')).toBe(1);

    const [row] = await fx.handle.select<{ created_at: string; data: string }>('SELECT created_at, data FROM lead_history');
    expect(JSON.parse(row.data)).toMatchObject({ industry: 'Bakeries', state: 'AZ', sent: true, bounced: true, answered: true, positive: true, replied: false });
    const rows = await history.analyticsRows(0);
    expect(rows.filter((r) => r.industry === 'Bakeries')).toHaveLength(1);

    expect(await history.pruneOldLeads()).toEqual({ leads: 0, pages: 0 });
  });

  it('counts age from the last activity and keeps a lead with anything still waiting', async () => {
    const ahead = (days: number) => new Date(Date.now() + days * 86400000).toISOString().slice(0, 10);
    const event = (start: string) => JSON.stringify({ start, end: null, type: 'festival', venue: 'Hall', organizer: '', url: '', source: '', pastPhotosUrl: null, recurring: false });
    const cases: { name: string; columns?: Record<string, SqlValue>; more?: (id: string) => Promise<unknown>; kept: boolean }[] = [
      { name: 'untouched for 100 days', kept: false },
      { name: 'pitched yesterday', columns: { status: 'sent', sent_at: daysAgo(1) }, more: (id) => seed.send(id, daysAgo(1)), kept: true },
      {
        name: 'a follow-up queued',
        columns: { status: 'sent', sent_at: daysAgo(95) },
        more: async (id) => {
          await seed.send(id, daysAgo(95));
          await seed.draft(id, 'pending', 1);
        },
        kept: true,
      },
      { name: 'a first pitch waiting for approval', more: (id) => seed.draft(id), kept: true },
      { name: 'its event 20 days ahead', columns: { event: event(ahead(20)) }, kept: true },
      { name: 'its event over 10 days ago', columns: { event: event(ahead(-10)) }, kept: false },
      { name: 'an answer last month', columns: { status: 'sent', sent_at: daysAgo(99) }, more: (id) => seed.reply(id, 'out_of_office', daysAgo(30)), kept: true },
      { name: 'a call noted last week', more: (id) => seed.note(id, daysAgo(7)), kept: true },
      { name: 'a rejected draft only', more: (id) => seed.draft(id, 'rejected'), kept: false },
    ];
    const ids: string[] = [];
    for (const c of cases) {
      const id = await fx.addLead({ created_at: daysAgo(100), status: 'new', ...c.columns });
      await c.more?.(id);
      ids.push(id);
    }
    const gone = cases.filter((c) => !c.kept).length;
    expect(await history.pruneOldLeads(async () => {})).toEqual({ leads: gone, pages: 0 });
    const left = new Set((await fx.handle.select<{ id: string }>('SELECT id FROM leads')).map((r) => r.id));
    expect(cases.map((c, i) => [c.name, left.has(ids[i])])).toEqual(cases.map((c) => [c.name, c.kept]));
    // What hangs on a kept lead stays: the queued follow-up is still in the queue.
    expect(await seed.count('drafts', "status = 'pending' AND step = 1")).toBe(1);
  });

  it('deletes nothing when the archive or the page removal fails', async () => {
    const failures: { name: string; arrange: () => Promise<unknown>; removePages?: () => Promise<void> }[] = [
      {
        name: 'archive',
        arrange: () => fx.handle.execute("CREATE TRIGGER no_history BEFORE INSERT ON lead_history BEGIN SELECT RAISE(ABORT, 'disk is full'); END"),
      },
      {
        name: 'pages',
        arrange: async () => {},
        removePages: async () => {
          throw new Error("Couldn't reach the host.");
        },
      },
    ];
    for (const f of failures) {
      await fx.handle.execute('DROP TRIGGER IF EXISTS no_history');
      for (const t of ['leads', 'sends', 'projects', 'lead_history', ...hanging]) await fx.handle.execute(`DELETE FROM ${t}`);
      await oldLeads();
      await f.arrange();
      let pagesAsked = false;
      const result = await history.pruneOldLeads(
        f.removePages ??
          (async () => {
            pagesAsked = true;
          }),
      );
      expect(result, f.name).toEqual({ leads: 0, pages: 0 });
      expect(pagesAsked, f.name).toBe(false);
      expect(await seed.count('leads'), f.name).toBe(4);
      expect(await seed.count('sends'), f.name).toBe(3);
      expect(await seed.count('lead_history'), f.name).toBe(0);
      for (const table of hanging) expect(await seed.count(table), `${f.name} ${table}`).toBe(2);
    }
  });

  it('takes the archived facts back out when the leads cannot be deleted', async () => {
    await oldLeads();
    await fx.handle.execute("CREATE TRIGGER keep_leads BEFORE DELETE ON leads BEGIN SELECT RAISE(ABORT, 'database is read-only'); END");
    await expect(history.pruneOldLeads(async () => {})).rejects.toThrow(/read-only/);
    expect(await seed.count('leads')).toBe(4);
    expect(await seed.count('lead_history')).toBe(0);
  });

  it('archives in one record per existing lead', async () => {
    const a = await fx.addLead({ industry: 'One' });
    const b = await fx.addLead({ industry: 'Two' });
    await history.archiveLeadHistory([a, b, a, 'gone']);
    const rows = await fx.handle.select<{ data: string }>('SELECT data FROM lead_history ORDER BY id');
    expect(rows.map((r) => JSON.parse(r.data).industry).sort()).toEqual(['One', 'Two']);
  });
});
