import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clientsFixture, type ClientsFixture } from './testing/fixture';

let fx: ClientsFixture;
let em: typeof import('./emails');
beforeEach(async () => {
  fx = await clientsFixture();
  em = await import('./emails');
  const { saveSettings } = await import('../store/settings');
  await saveSettings({ timezone: 'America/Denver', fromName: 'Sam Field', businessName: 'Field Photo' });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  fx.fake.dispose();
});

const rows = (sql: string, values: (string | number | null)[] = []) => fx.handle.select<Record<string, unknown>>(sql, values);

async function project(more: Record<string, unknown> = {}, email = 'ada@example.com') {
  const client = await fx.clients.createClient({ name: '  Ada Lovelace ', email });
  return fx.clients.createProject({ clientId: client.id, title: 'Spring Gala', ...more });
}

describe('seeding', () => {
  it('adds the fifteen templates and fourteen automations with fixed ids, once, in order', async () => {
    const list = await em.listAutomations();
    expect(list).toHaveLength(14);
    expect(list.map((a) => a.id)).toEqual(
      [...em.DEFAULT_AUTOMATIONS].sort((a, b) => a.sort - b.sort).map((d) => `auto-${d.trigger}-${d.offsetDays}`),
    );
    expect(list.find((a) => a.id === 'auto-booking_moved-0')).toMatchObject({ sort: 3.5, mode: 'auto', enabled: true });
    expect(list.find((a) => a.id === 'auto-before_shoot-1')).toMatchObject({ templateId: 'tpl-tomorrow', mode: 'ask' });
    expect((await em.listTemplates()).map((t) => t.id).sort()).toEqual(em.BUILTIN_TEMPLATES.map((t) => t.id).sort());
    await em.listAutomations();
    expect(await rows('SELECT COUNT(*) AS n FROM automations')).toEqual([{ n: 14 }]);
    expect(await rows("SELECT value FROM settings WHERE key = 'automationsAdded'")).toHaveLength(1);
  });

  it('keeps user edits and brings only untouched older wording up to date', async () => {
    await em.listTemplates();
    const olderReview = em.BUILTIN_TEMPLATES.find((t) => t.id === 'tpl-review')!.body.replace('\n\n{{review_line}}', '');
    const cases: [string, string, string, boolean][] = [
      ['tpl-prep', 'subject', '{{project}} is next week', true],
      ['tpl-review', 'body', olderReview, true],
      ['tpl-gallery', 'body', "Hi {{first_name}},\n\nThey're up:\n\n{{gallery_link}}\n\nHeart the ones you love so I know which frames made the cut for you, and grab downloads right from the gallery page whenever you're ready.", true],
      ['tpl-paid', 'body', 'My own words', false],
      ['tpl-prep', 'body', 'Edited by me {{project}}', false],
    ];
    for (const [id, field, value] of cases) await fx.handle.execute(`UPDATE email_templates SET ${field} = $1 WHERE id = $2`, [value, id]);
    const after = await em.listTemplates();
    for (const [id, field, value, updated] of cases) {
      const t = after.find((x) => x.id === id)! as unknown as Record<string, string>;
      const current = em.BUILTIN_TEMPLATES.find((x) => x.id === id)! as unknown as Record<string, string>;
      expect(t[field], `${id} ${field}`).toBe(updated ? current[field] : value);
    }
  });

  it('offers each later-added default once to an older database, and never brings a deleted one back', async () => {
    // An older database: the ten first defaults under random ids, no list of offered ones.
    const older = em.DEFAULT_AUTOMATIONS.filter((d) => !em.LATER_TRIGGERS.includes(d.trigger));
    for (const [i, d] of older.entries())
      await fx.put('automations', { id: `old${i}`, trigger: d.trigger, offset_days: d.offsetDays, template_id: d.templateId, mode: d.mode, enabled: 1, sort: d.sort });
    await fx.put('automations', { id: 'mine', trigger: 'gallery_closing', offset_days: 3, template_id: 'tpl-closing', mode: 'ask', enabled: 1, sort: 99 });
    const list = await em.listAutomations();
    expect(list).toHaveLength(14); // ten old, the user's own closing reminder, three added
    expect(list.filter((a) => a.trigger === 'gallery_closing').map((a) => a.id)).toEqual(['mine']);
    expect(list.map((a) => a.id)).toEqual(expect.arrayContaining(['auto-gallery_unlocked-0', 'auto-inquiry_received-0', 'auto-booking_moved-0']));
    await em.deleteAutomation('auto-booking_moved-0');
    expect((await em.listAutomations()).some((a) => a.trigger === 'booking_moved')).toBe(false);
  });

  it('restores all fourteen defaults when the user empties the table', async () => {
    await em.listAutomations();
    await fx.handle.execute('DELETE FROM automations');
    expect(await em.listAutomations()).toHaveLength(14);
  });

  it('two computers that seed before their first sync end with fourteen automations each', async () => {
    const { Cloud, enable, makeComputer } = await import('../sync/testing/computers');
    const cloud = new Cloud(() => 0, 1);
    const computers = [];
    for (const name of ['Laptop', 'Studio']) {
      const c = await makeComputer(cloud, name, `machine-${name}`);
      const mod = await import('./emails');
      await mod.listAutomations();
      computers.push(c);
    }
    try {
      for (const c of computers) await enable(c);
      for (let i = 0; i < 3; i++)
        for (const c of computers) {
          await c.sync.runSync();
          cloud.settle();
        }
      for (const c of computers) {
        const h = await c.store.db.db();
        expect(await h.select('SELECT COUNT(*) AS n FROM automations')).toEqual([{ n: 14 }]);
        expect(await h.select('SELECT COUNT(*) AS n FROM email_templates')).toEqual([{ n: 15 }]);
      }
    } finally {
      for (const c of computers) c.fake.dispose();
      cloud.dispose();
    }
  });
});

describe('fill-ins', () => {
  it('fills what the project has and leaves what it lacks empty', async () => {
    const p = await project({ shootStart: '2026-06-13T22:00:00.000Z', location: 'Union Hall' });
    await fx.clients.updateProject(p.id, { portalUrl: 'https://photos.example.com/clients/abc' });
    const ctx = (await em.emailContext({ projectId: p.id, amountCents: 125050 }))!;
    expect(ctx.recipient).toBe('ada@example.com');
    expect(ctx.values).toMatchObject({
      first_name: 'Ada',
      project: 'Spring Gala',
      shoot_date: 'Saturday, June 13',
      shoot_time_line: ' at 4:00 PM',
      location: 'Union Hall',
      brief_link: 'https://photos.example.com/clients/abc/brief/',
      proposal_link: 'https://photos.example.com/clients/abc',
      business: 'Field Photo',
      your_name: 'Sam Field',
      amount: '$1,250.50',
    });
    expect(ctx.values.review_line).toMatch(/^Just reply/);
    expect(em.fillPlaceholders('Hi {{first_name}}: {{gallery_link}}|{{nothing}}|', ctx.values)).toBe('Hi Ada: ||');
  });

  it('reads a gallery with no close date as closing soon, with a date as on that date', async () => {
    const { builtin } = await import('../kit/emailCopy');
    const closing = builtin('tpl-closing');
    const fill = (close_date: string) => em.fillPlaceholders(`${closing.subject}\n${closing.body}`, { project: 'Spring Gala', close_date });
    const none = fill('');
    expect(none).toContain('Your gallery comes down soon\n');
    expect(none).toContain('the online gallery from Spring Gala comes down soon. If there are photos');
    expect(none).not.toMatch(/down on|on \.|down \n/);
    const dated = fill('Friday, July 3');
    expect(dated).toContain('Your gallery comes down Friday, July 3\n');
    expect(dated).toContain('comes down on Friday, July 3. If there are photos');
  });

  it('reads a whole-day shoot as that date, with no time line, and says so without an address', async () => {
    const p = await project({ shootStart: '2026-11-01' });
    const { values } = (await em.emailContext({ projectId: p.id }))!;
    expect(values).toMatchObject({ shoot_date: 'Sunday, November 1', shoot_time_line: '', portal_link: '(your project page link)', brief_link: '(your shoot brief link)', location: 'the location we agreed' });
  });

  it.each([
    ['Zoom: https://zoom.us/j/1', ' on Zoom (https://zoom.us/j/1)'],
    ['Google Meet: https://meet.google.com/x', ' on Google Meet (https://meet.google.com/x)'],
    ['Zoom: ask me', ' at Zoom: ask me'],
    ['Phone', ' by phone'],
    ["Phone: I'll call you at 555", " by phone. I'll call you at 555"],
    ['The studio', ' at The studio'],
    ['', ''],
  ])('booking location %j reads %j', (location, line) => {
    expect(em.bookingLocationLine(location)).toBe(line);
  });

  it('fills the installment fill-ins from the installment and its invoice', async () => {
    const p = await project();
    await fx.put('invoices', { id: 'inv1', project_id: p.id, number: '1001', status: 'sent', slug: 's', url: 'https://x/inv', created_at: '2026-01-01T00:00:00Z' });
    await fx.put('installments', { id: 'i1', invoice_id: 'inv1', label: 'Retainer', amount_cents: 30000, due_date: '2026-02-03', status: 'due' });
    const { values } = (await em.emailContext({ projectId: p.id, installmentId: 'i1' }))!;
    expect(values).toMatchObject({ installment: 'retainer', amount: '$300', due_date: 'Tuesday, February 3', invoice_link: 'https://x/inv' });
  });
});

describe('queueing', () => {
  it('the same move fired twice queues one e-mail; a move to another start queues another', async () => {
    const p = await project();
    await em.listAutomations();
    await fx.handle.execute("UPDATE automations SET mode = 'ask' WHERE id = 'auto-booking_moved-0'");
    for (const key of ['b1:2026-05-01T16:00:00Z', 'b1:2026-05-01T16:00:00Z', 'b1:2026-05-02T16:00:00Z'])
      await em.fireTrigger('booking_moved', { projectId: p.id, bookingId: 'b1' }, { key, ics: 'BEGIN:VCALENDAR' });
    const out = await em.listOutbox('pending', p.id);
    expect(out.map((o) => o.dedupe).sort()).toEqual(['auto-booking_moved-0:b1:2026-05-01T16:00:00Z', 'auto-booking_moved-0:b1:2026-05-02T16:00:00Z']);
    expect(out[0]).toMatchObject({ subject: 'Moved: ', toEmail: 'ada@example.com', attachIcs: 'BEGIN:VCALENDAR', automationId: 'auto-booking_moved-0' });
  });

  it('queues nothing without a client e-mail, a template or a project', async () => {
    const p = await project({}, '');
    await em.fireTrigger('proposal_sent', { projectId: p.id });
    await em.fireTrigger('proposal_sent', { projectId: 'gone' });
    expect(await em.queueTemplateEmail({ context: { projectId: p.id }, templateId: 'nope', mode: 'ask', dedupe: 'x' })).toBe(false);
    expect(await rows('SELECT COUNT(*) AS n FROM outbox')).toEqual([{ n: 0 }]);
  });

  it('an "ask first" e-mail waits; skipping it keeps its key so it never comes back', async () => {
    const p = await project();
    expect(await em.queueTemplateEmail({ context: { projectId: p.id }, templateId: 'tpl-review', mode: 'ask', dedupe: 'k1' })).toBe(true);
    const [item] = await em.listOutbox('pending');
    expect(item.body).toContain('Hi Ada,');
    await em.skipOutboxItem(item.id);
    expect(await em.queueTemplateEmail({ context: { projectId: p.id }, templateId: 'tpl-review', mode: 'ask', dedupe: 'k1' })).toBe(false);
    expect((await em.getOutboxItem(item.id))!.status).toBe('skipped');
    await expect(em.sendOutboxItem('missing')).rejects.toThrow('That email is gone.');
  });

  it('a send without the sending set-up leaves the row failed with its sentence and its edited text', async () => {
    const p = await project();
    await em.queueTemplateEmail({ context: { projectId: p.id }, templateId: 'tpl-review', mode: 'ask', dedupe: 'k2' });
    const [item] = await em.listOutbox('pending');
    await expect(em.sendOutboxItem(item.id, { subject: 'Edited', body: 'New body' })).rejects.toThrow('Finish Settings → Sending.');
    expect(await em.getOutboxItem(item.id)).toMatchObject({ status: 'failed', error: 'Finish Settings → Sending.', subject: 'Edited', body: 'New body' });
  });
});

describe('timed automations', () => {
  const DAY = 86_400_000;
  async function at(iso: string) {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(iso));
  }
  async function timedOnly(keep: string[]) {
    await em.listAutomations();
    await fx.handle.execute(`UPDATE automations SET mode = 'ask', enabled = CASE WHEN id IN (${keep.map((_, i) => `$${i + 1}`).join(', ')}) THEN 1 ELSE 0 END`, keep);
  }
  const queued = async () => (await rows('SELECT dedupe FROM outbox ORDER BY dedupe')).map((r) => String(r.dedupe));

  it.each([
    // shoot on Saturday 13 June 2026 at 16:00 Denver (22:00 UTC)
    ['eight days before: nothing yet', '2026-06-05T21:00:00Z', []],
    ['five days before: only the week-ahead reminder', '2026-06-08T22:00:00Z', ['auto-before_shoot-7']],
    ['twelve hours before: the next-day one replaces it', '2026-06-13T10:00:00Z', ['auto-before_shoot-1']],
    ['after the shoot started: nothing', '2026-06-13T23:00:00Z', []],
  ])('before the shoot, %s', async (_, when, expected) => {
    const p = await project({ status: 'booked', shootStart: '2026-06-13T22:00:00.000Z' });
    await timedOnly(['auto-before_shoot-7', 'auto-before_shoot-1']);
    await at(String(when));
    expect(await em.runTimedAutomations()).toBe((expected as string[]).length);
    expect(await queued()).toEqual((expected as string[]).map((id) => `${id}:${p.id}:2026-06-13`));
  });

  it('a whole-day shoot is measured from 09:00 in the studio zone, across the daylight-saving change', async () => {
    // 1 November 2026: clocks go back at 02:00 in Denver, so 09:00 that day is 16:00 UTC (15:00 the day before).
    const p = await project({ status: 'scheduled', shootStart: '2026-11-01' });
    await timedOnly(['auto-before_shoot-1']);
    await at('2026-10-31T15:30:00Z'); // a day before by the summer-time clock, not yet by the shoot day's
    expect(await em.runTimedAutomations()).toBe(0);
    await at('2026-10-31T16:01:00Z');
    expect(await em.runTimedAutomations()).toBe(1);
    await at('2026-11-01T15:59:00Z');
    expect(await em.runTimedAutomations()).toBe(0); // queued once
    expect(await queued()).toEqual([`auto-before_shoot-1:${p.id}:2026-11-01`]);
  });

  it('a deposit due on its invoice day gets no coming-due reminder, but its overdue one still comes', async () => {
    const p = await project({ status: 'booked' });
    await fx.put('invoices', { id: 'inv1', project_id: p.id, number: '1', status: 'sent', slug: 's1', created_at: '2026-03-10T15:00:00Z' });
    await fx.put('installments', { id: 'dep', invoice_id: 'inv1', label: 'Retainer', amount_cents: 30000, due_date: '2026-03-10', status: 'due' });
    await fx.put('invoices', { id: 'inv2', project_id: p.id, number: '2', status: 'sent', slug: 's2', created_at: '2026-02-01T15:00:00Z' });
    await fx.put('installments', { id: 'bal', invoice_id: 'inv2', label: 'Balance', amount_cents: 70000, due_date: '2026-03-10', status: 'due' });
    await timedOnly(['auto-installment_due-3', 'auto-installment_overdue-2']);
    await at('2026-03-10T17:00:00Z');
    await em.runTimedAutomations();
    expect(await queued()).toEqual(['auto-installment_due-3:bal:2026-03-10']);
    await at(new Date(Date.parse('2026-03-12T16:00:00Z') + DAY / 24).toISOString());
    await em.runTimedAutomations();
    expect(await queued()).toEqual(['auto-installment_due-3:bal:2026-03-10', 'auto-installment_overdue-2:bal:2026-03-10', 'auto-installment_overdue-2:dep:2026-03-10']);
  });

  it('leaves out lost and complete projects and paid installments', async () => {
    const p = await project({ status: 'lost', shootStart: '2026-06-13T22:00:00.000Z' });
    await fx.put('invoices', { id: 'inv1', project_id: p.id, number: '1', status: 'sent', slug: 's1', created_at: '2026-01-01T00:00:00Z' });
    await fx.put('installments', { id: 'x', invoice_id: 'inv1', label: 'Retainer', amount_cents: 100, due_date: '2026-06-10', status: 'paid' });
    await timedOnly(['auto-before_shoot-7', 'auto-installment_due-3', 'auto-installment_overdue-2']);
    await at('2026-06-12T00:00:00Z');
    expect(await em.runTimedAutomations()).toBe(0);
  });
});
