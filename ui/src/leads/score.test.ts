import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scoreCeiling, scoreLead, scorePatch, timing, triggerBonus } from './score';
import type { AuditFinding, Lead, Tag } from './types';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2026, 2, 4, 12, 0));
});
afterEach(() => vi.useRealTimers());

type Scored = Parameters<typeof scoreLead>[0];
const base: Scored = { audit: null, reviewCount: null, stage: null, event: null, distanceKm: null, tags: [], website: 'https://x.com', industry: '' };
const lead = (more: Partial<Lead> = {}): Scored => ({ ...base, ...more });
const findings = (...severities: string[]): { findings: AuditFinding[] } => ({
  findings: severities.map((severity, i) => ({ check: ['hero', 'stock', 'quality', 'coverage', 'consistency', 'people', 'mystery'][i], severity })),
});
const ev = (start: string) => ({ start, end: null, type: 'festivals', venue: '', organizer: '', url: '', source: 'web', pastPhotosUrl: null, recurring: false });
const day = (offset: number) => {
  const d = new Date(2026, 2, 4 + offset);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

describe('timing', () => {
  it.each([
    ['not a date', null, 0, 'Date unknown'],
    ['', null, 0, 'Date unknown'],
    [day(-1), -1, 0, 'Already happened'],
    [day(0), 0, 6, 'This week'],
    [day(6), 6, 6, 'This week'],
    [day(7), 7, 14, 'Next week'],
    [day(10), 10, 14, 'Next week'],
    [day(13), 13, 14, 'Next week'],
    [day(14), 14, 25, 'In 2 weeks'],
    [day(70), 70, 25, 'In 10 weeks'],
    [day(71), 71, 15, 'In 2 months'],
    [day(100), 100, 15, 'In 3 months'],
    [day(180), 180, 15, 'In 6 months'],
    [day(181), 181, 8, '6+ months out'],
    ['2026-03-05T09:00', 1, 6, 'This week'],
  ])('%s: %s days, %s points, %s', (date, days, points, label) => {
    expect(timing(date)).toEqual({ days, points, label });
  });
});

describe('scoreLead', () => {
  it.each([
    { what: 'gap 60, pre-launch, local: 100', lead: lead({ audit: findings('high', 'high', 'high', 'high', 'high'), stage: 'pre-launch', distanceKm: 5 }), score: 100 },
    { what: 'the same lead remote: 85', lead: lead({ audit: findings('high', 'high', 'high', 'high', 'high'), stage: 'pre-launch', distanceKm: 500 }), score: 85 },
    { what: 'six high findings cap at 60', lead: lead({ audit: findings('high', 'high', 'high', 'high', 'high', 'high'), stage: 'pre-launch', distanceKm: 5 }), score: 100 },
    { what: 'low 3 + medium 7, established, regional', lead: lead({ audit: findings('low', 'medium', 'none'), stage: 'established', distanceKm: 100 }), score: 17 },
    { what: 'three reviews and no stage count as new', lead: lead({ reviewCount: 3 }), score: 20 },
    { what: 'no review count is established', lead: lead({}), score: 0 },
    { what: 'two triggers add 14 with the stage weight', lead: lead({ stage: 'rebrand', tags: [{ group: 'signal', value: 'a', trigger: true }, { group: 'signal', value: 'b', trigger: true }] }), score: 26 },
    { what: 'the bonus lifts past the maximum and is clamped', lead: lead({ audit: findings('high', 'high', 'high', 'high', 'high'), stage: 'pre-launch', distanceKm: 5, tags: [{ group: 'signal', value: 'a', trigger: true }] }), score: 100 },
    { what: 'an event 10 days out: 14 points', lead: lead({ event: ev(day(10)) }), score: 14 },
    { what: 'an audited event with only "none" findings gets a gap of 24', lead: lead({ event: ev(day(100)), audit: findings('none', 'none') }), score: 39 },
    { what: 'an unaudited event keeps gap 0', lead: lead({ event: ev(day(100)) }), score: 15 },
  ])('$what', ({ lead: l, score }) => {
    expect(scoreLead(l).score).toBe(score);
  });

  it('weighs the parts with the settings and scores 0 with all weights 0', () => {
    const l = lead({ audit: findings('high'), stage: 'new', distanceKm: 50 });
    // gap 12 × 2 + stage 20 × 1 + distance 7 × 0 over 120 + 25 + 0
    expect(scoreLead(l, { weightGap: 2, weightStage: 1, weightDistance: 0, radiusKm: 40 }).score).toBe(30);
    expect(scoreLead(l, { radiusKm: 60 }).tags.find((t) => t.group === 'distance')?.value).toBe('Local');
    expect(scoreLead(l, { weightGap: 0, weightStage: 0, weightDistance: 0 }).score).toBe(0);
  });

  it('builds the chips in order: gap, stage, distance, triggers, signals, industry', () => {
    const trigger: Tag = { group: 'signal', value: 'Grand opening', trigger: true };
    const { tags } = scoreLead(lead({ audit: findings('high', 'none', 'low', 'medium', 'low', 'low', 'high'), reviewCount: 2, website: '', distanceKm: 90, tags: [trigger, { group: 'custom', value: 'mine' }], industry: 'Venue' }));
    expect(tags).toEqual([
      { group: 'gap', value: 'Hero', severity: 'high' },
      { group: 'gap', value: 'Quality', severity: 'low' },
      { group: 'gap', value: 'Coverage', severity: 'medium' },
      { group: 'gap', value: 'Consistency', severity: 'low' },
      { group: 'gap', value: 'People', severity: 'low' },
      { group: 'gap', value: 'mystery', severity: 'high' },
      { group: 'stage', value: 'New' },
      { group: 'distance', value: 'Regional' },
      trigger,
      { group: 'signal', value: 'Few reviews' },
      { group: 'signal', value: 'No website' },
      { group: 'industry', value: 'Venue' },
    ]);
  });

  it.each([
    ['pre-launch', 'Pre-launch'],
    ['new', 'New'],
    ['rebrand', 'Rebrand trigger'],
    ['established', 'Established'],
  ])('stage %s is shown as %s', (stage, chip) => {
    expect(scoreLead(lead({ stage })).tags[0]).toEqual({ group: 'stage', value: chip });
  });

  it('gives an event its timing chip and no review or website signals', () => {
    const { tags } = scoreLead(lead({ event: ev(day(-1)), reviewCount: 1, website: '' }));
    expect(tags).toEqual([{ group: 'stage', value: 'Already happened' }]);
  });

  it.each([
    [0, 0],
    [1, 10],
    [2, 14],
    [3, 18],
    [5, 18],
  ])('%s triggers give a bonus of %s', (n, bonus) => {
    expect(triggerBonus(n)).toBe(bonus);
  });
});

describe('scoreCeiling and stored tags', () => {
  it('scores the largest gap with pre-launch, keeping an event its timing', () => {
    expect(scoreCeiling(lead({ stage: 'established', distanceKm: 500 }))).toBe(85);
    expect(scoreCeiling(lead({ event: ev(day(10)), distanceKm: 5 }))).toBe(89);
  });

  it('keeps the custom chips after the computed ones, each once', () => {
    const custom: Tag = { group: 'custom', value: 'friend of Ann' };
    const customTrigger: Tag = { group: 'custom', value: 'asked for quotes', trigger: true };
    const { tags } = scorePatch(lead({ tags: [{ group: 'gap', value: 'old' }, custom, customTrigger], industry: 'Venue' }));
    expect(tags).toEqual([{ group: 'stage', value: 'Established' }, customTrigger, { group: 'industry', value: 'Venue' }, custom]);
  });
});
