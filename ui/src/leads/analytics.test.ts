import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { leadsFixture, type LeadsFixture } from './testing/fixture';
import { daysAgo, seeder } from './testing/seed';
import type { LeadFacts } from './history';

let fx: LeadsFixture;
let seed: ReturnType<typeof seeder>;
let an: typeof import('./analytics');
beforeEach(async () => {
  fx = await leadsFixture();
  seed = seeder(fx.handle);
  an = await import('./analytics');
});
afterEach(() => fx.fake.dispose());

const facts = (more: Partial<LeadFacts> = {}): LeadFacts => ({
  createdAt: daysAgo(1),
  sentAt: null,
  industry: 'Unknown',
  stage: 'unknown',
  state: '',
  distMi: null,
  signals: ['No signal (map search)'],
  gaps: [],
  highGap: false,
  score: null,
  audited: false,
  sent: false,
  viewed: false,
  replied: false,
  positive: false,
  answered: false,
  call: false,
  client: false,
  bounced: false,
  unsubscribed: false,
  ...more,
});
const pitched = (more: Partial<LeadFacts> = {}) => facts({ sent: true, sentAt: daysAgo(1), ...more });
const times = <T,>(n: number, make: (i: number) => T) => Array.from({ length: n }, (_, i) => make(i));

describe('funnel and breakdowns', () => {
  it('counts each step and each value, only pitched leads past "Found"', () => {
    const rows = [
      pitched({ signals: ['Hiring', 'New menu'], gaps: ['Hero'], viewed: true, replied: true, positive: true, call: true, audited: true, score: 80 }),
      pitched({ signals: ['Hiring'], replied: true, audited: true, score: 45 }),
      facts({ signals: ['Hiring'], viewed: true, audited: true, score: 44 }),
      facts({ distMi: 15, stage: 'pre-launch' }),
    ];
    expect(an.funnel(rows).map((s) => [s.label, s.n])).toEqual([
      ['Found', 4], ['Audited', 3], ['Pitched', 2], ['Opened Snapshot', 2], ['Replied', 2], ['Interested', 1], ['Sent shoot brief', 0], ['Call booked', 1], ['Became a client', 0],
    ]);
    expect(an.breakdown(rows, 'signal')).toEqual([
      { name: 'Hiring', found: 3, sent: 2, viewed: 1, replied: 2, positive: 1, call: 1 },
      { name: 'New menu', found: 1, sent: 1, viewed: 1, replied: 1, positive: 1, call: 1 },
      { name: 'No signal (map search)', found: 1, sent: 0, viewed: 0, replied: 0, positive: 0, call: 0 },
    ]);
    const names = (id: string) => an.breakdown(rows, id).map((r) => r.name);
    expect(names('gap')).toEqual(['No gaps found', 'Hero']);
    expect(names('score').sort()).toEqual(['45 to 69', '70 and up', 'Not audited', 'Under 45']);
    expect(names('stage')).toEqual(['Unknown', 'Pre-launch']);
    expect(names('state')).toEqual(['Unknown']);
    expect(an.breakdown([facts({ distMi: 4.99 }), facts({ distMi: 5 }), facts({ distMi: 15 }), facts({ distMi: 30 }), facts()], 'distance').map((r) => r.name).sort()).toEqual(
      ['15 to 30 mi', '30 mi or more', '5 to 15 mi', 'Under 5 mi', 'Unknown'],
    );
  });

  it('names the best segment only from values with enough pitches and replies', () => {
    // 20 pitched, 5 replied overall: Bakeries 3 of 4 (too few pitches), Florists 2 of 5 (1.6×).
    const rows = [
      ...times(4, (i) => pitched({ industry: 'Bakeries', replied: i < 3 })),
      ...times(5, (i) => pitched({ industry: 'Florists', replied: i < 2 })),
      ...times(11, () => pitched({ industry: 'Cafes' })),
    ];
    expect(an.bestSegment(rows)).toBe('Industry "Florists" replies at 1.6× your average (2 of 5 pitched).');
    expect(an.bestSegment(rows.filter((r) => r.industry !== 'Florists'))).toBeNull();
    expect(an.bestSegment(rows.slice(0, 9))).toBeNull();
  });
});

describe('spend and deliverability', () => {
  it('sums spend per label in the period, largest first', async () => {
    await seed.usage('audit', 1.5);
    await seed.usage('signal:news', 0.25);
    await seed.usage('signal', 0.5);
    await seed.usage('mystery', 2);
    await seed.usage('audit', 100, daysAgo(40));
    expect(await an.spendByKind(30)).toEqual({
      total: 4.25,
      byKind: [
        { kind: 'mystery', usd: 2 },
        { kind: 'Audits', usd: 1.5 },
        { kind: 'Web signals', usd: 0.75 },
      ],
    });
    expect((await an.spendByKind(0)).total).toBe(104.25);
  });

  it('counts sends, bounces and unsubscribes of the period', async () => {
    expect(await an.deliverability(30)).toEqual({ sends: 0, bounces: 0, unsubs: 0, bounceRate: 0, unsubRate: 0 });
    for (let i = 0; i < 50; i++) await seed.send('l1', daysAgo(2));
    await seed.send('l1', daysAgo(45));
    await seed.reply('l1', 'bounce', daysAgo(1));
    await seed.reply('l1', 'bounce', daysAgo(45));
    await seed.reply('l1', 'unsubscribe', daysAgo(1));
    await seed.reply('l1', 'interested', daysAgo(1));
    expect(await an.deliverability(30)).toEqual({ sends: 50, bounces: 1, unsubs: 1, bounceRate: 0.02, unsubRate: 0.02 });
    expect((await an.deliverability(0)).bounces).toBe(2);
  });

  it.each([
    [0.0199, 'Healthy', 'ok'],
    [0.02, 'Watch this', 'warn'],
    [0.05, 'Serious', 'bad'],
  ] as const)('a bounce rate of %d is %s', (rate, text, tone) => {
    expect(an.rateStatus(rate, an.BOUNCE_LIMITS)).toEqual({ text, tone });
  });

  it('shows money and rates the way the page writes them', () => {
    expect([an.moneyText(12.4), an.moneyText(0.456), an.moneyText(9.999), an.moneyText(0)]).toEqual(['$12', '$0.46', '$10.00', '$0.00']);
    expect([an.percentText(1, 3), an.percentText(0, 0)]).toEqual(['33%', '–']);
  });
});

describe('replies per e-mail of a thread', () => {
  it('credits the e-mail the first reply came after, within leads first pitched in the period', async () => {
    // Pitched 10 days ago, followed up twice, answered after the second follow-up.
    for (const d of [10, 7, 4]) await seed.send('late', daysAgo(d));
    await seed.reply('late', 'out_of_office', daysAgo(9));
    await seed.reply('late', 'interested', daysAgo(3));
    // Answered after the pitch, before the follow-up.
    for (const d of [10, 7]) await seed.send('quick', daysAgo(d));
    await seed.reply('quick', 'question', daysAgo(8));
    // Wrote before the pitch: counts nowhere.
    await seed.send('early', daysAgo(5));
    await seed.reply('early', 'interested', daysAgo(6));
    // Silent, and a fourth e-mail beyond the steps.
    for (const d of [12, 9, 6, 3]) await seed.send('silent', daysAgo(d));
    // First pitched before the period.
    for (const d of [40, 2]) await seed.send('before', daysAgo(d));
    await seed.reply('before', 'interested', daysAgo(1));

    expect(await an.replyByStep(30)).toEqual({
      leads: 4,
      repliedLeads: 2,
      steps: [
        { step: 0, sent: 4, replied: 1 },
        { step: 1, sent: 3, replied: 0 },
        { step: 2, sent: 2, replied: 1 },
      ],
    });
    const all = await an.replyByStep(0);
    expect([all.leads, all.repliedLeads, all.steps[1].replied]).toEqual([5, 3, 1]);
  });
});

describe('weight tuning', () => {
  it.each([
    [19, 6, '1 more pitches'],
    [25, 4, '1 more replies'],
    [0, 0, '20 more pitches and 5 more replies'],
  ])('%d pitches and %d replies need %j', (pitches, replies, need) => {
    const rows = [...times(pitches, (i) => pitched({ replied: i < replies })), facts()];
    expect(an.suggestWeights(rows, {})).toEqual({ ready: false, need, suggestions: [] });
  });

  it('moves a weight by the square root of the lift, in quarters between 0.25 and 3', () => {
    const l = an.lift({ replied: 10, size: 20 }, { replied: 5, size: 80 });
    expect(l).toBeCloseTo(6.83, 2);
    expect(an.suggestedWeight(1, l)).toBe(2.5);
    expect(an.suggestedWeight(1, 0.01)).toBe(0.25);
    expect(an.suggestedWeight(2, 9)).toBe(3);
  });

  it('compares each factor group with the rest of the pitched leads', () => {
    const rows = [
      ...times(20, (i) => pitched({ highGap: true, replied: i < 10, stage: 'established', distMi: 50 })),
      ...times(80, (i) => pitched({ replied: i < 5, stage: 'established', distMi: 50 })),
      ...times(30, () => facts({ highGap: true })),
    ];
    const { ready, suggestions } = an.suggestWeights(rows, { weightGap: 1, weightStage: 2, weightDistance: 1 });
    expect(ready).toBe(true);
    expect(suggestions[0]).toEqual({
      key: 'weightGap',
      label: 'Gap size',
      current: 1,
      suggested: 2.5,
      why: 'Leads with a priority-level gap: 10 of 20 (50%) replied vs 5 of 80 (6%) for the rest.',
    });
    // Nobody in the group: its rate is 1 of 2, against 16 of 102.
    expect(suggestions[1]).toMatchObject({ key: 'weightStage', current: 2, suggested: 3, why: 'New or pre-launch, or found by a signal: 0 of 0 (0%) replied vs 15 of 100 (15%) for the rest.' });
    expect(suggestions[2].label).toBe('Distance');
  });

  it('re-scores audited leads with the new weights, keeping custom and trigger tags', async () => {
    const audit = JSON.stringify({ findings: [{ check: 'hero', severity: 'high' }] });
    const custom = { group: 'custom', value: 'vip' };
    const signal = { group: 'signal', value: 'Hiring', trigger: true };
    const a = await fx.addLead({ audit, stage: 'established', review_count: 50, website: 'https://a.example', tags: JSON.stringify([custom, signal]) });
    const b = await fx.addLead({ audit, stage: 'established', review_count: 50, website: 'https://b.example' });
    const c = await fx.addLead({ score: 33, tags: JSON.stringify([custom]) });
    // Today's scores at the default weights.
    const { scorePatch } = await import('./score');
    for (const id of [a, b]) {
      const lead = (await fx.leads.getLead(id))!;
      await fx.leads.updateLead(id, scorePatch(lead));
    }
    const before = new Map((await fx.leads.listLeads()).map((l) => [l.id, l]));

    expect(await an.applyWeights({ weightGap: 1, weightStage: 1, weightDistance: 1 })).toBe(0);
    expect(await an.applyWeights({ weightGap: 3, weightStage: 0.5, weightDistance: 1 })).toBe(2);

    const after = new Map((await fx.leads.listLeads()).map((l) => [l.id, l]));
    expect([before.get(a)!.score, after.get(a)!.score, before.get(b)!.score, after.get(b)!.score]).toEqual([22, 20, 12, 17]);
    const tagsOfA = after.get(a)!.tags;
    expect(tagsOfA.filter((t) => t.value === 'vip')).toEqual([custom]);
    expect(tagsOfA.filter((t) => t.value === 'Hiring')).toEqual([signal]);
    expect(after.get(c)).toEqual(before.get(c));
    const settings = await import('../store/settings').then((m) => m.loadSettings());
    expect([settings.weightGap, settings.weightStage]).toEqual([3, 0.5]);
    expect(Date.now() - new Date(settings.weightsTunedAt).getTime()).toBeLessThan(60000);
  });
});
