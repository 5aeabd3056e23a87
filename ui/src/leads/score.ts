// The Photo Gap Score: how far a lead's photos fall short, how ready it is to buy (or how soon its event
// is), and how close it is; the same pass yields the chips shown with the lead.

import type { Settings } from '../store';
import type { Lead, Tag } from './types';

export interface AuditCheck {
  id: string;
  label: string;
  /** Used on gap chips. */
  short: string;
}

export const AUDIT_CHECKS: readonly AuditCheck[] = [
  { id: 'hero', label: 'First impression', short: 'Hero' },
  { id: 'stock', label: 'Stock or borrowed images', short: 'Stock' },
  { id: 'quality', label: 'Image quality', short: 'Quality' },
  { id: 'coverage', label: 'What the photos show', short: 'Coverage' },
  { id: 'consistency', label: 'Visual consistency', short: 'Consistency' },
  { id: 'people', label: 'People and team', short: 'People' },
  { id: 'freshness', label: 'How current the photos look', short: 'Freshness' },
  { id: 'listing', label: 'Map listing photos', short: 'Listing' },
  { id: 'social', label: 'Social feed imagery', short: 'Social' },
];

export const SEVERITY_POINTS: Readonly<Record<string, number>> = { none: 0, low: 3, medium: 7, high: 12 };
export const GAP_CAP = 60;
export const STAGE_POINTS: Readonly<Record<string, number>> = { 'pre-launch': 25, new: 20, rebrand: 12, established: 0 };
export const STAGE_CHIPS: Readonly<Record<string, string>> = {
  'pre-launch': 'Pre-launch',
  new: 'New',
  rebrand: 'Rebrand trigger',
  established: 'Established',
};
/** An audited event whose photos look fine still needs coverage. */
const EVENT_GAP_FLOOR = 24;

export type ScoreSettings = Partial<Pick<Settings, 'weightGap' | 'weightStage' | 'weightDistance' | 'radiusKm'>>;

export interface Timing {
  days: number | null;
  points: number;
  label: string;
}

const DAY_MS = 86400000;

function readDate(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  const d = m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12) : new Date(text);
  return text && !Number.isNaN(d.getTime()) ? d : null;
}

/** How soon a date is, in days, with the stage points and chip text it earns an event. */
export function timing(date: unknown): Timing {
  const d = readDate(String(date ?? ''));
  if (!d) return { days: null, points: 0, label: 'Date unknown' };
  const days = Math.round((d.getTime() - Date.now()) / DAY_MS);
  if (days < 0) return { days, points: 0, label: 'Already happened' };
  if (days <= 6) return { days, points: 6, label: 'This week' };
  if (days <= 13) return { days, points: 14, label: 'Next week' };
  if (days <= 70) return { days, points: 25, label: `In ${Math.round(days / 7)} weeks` };
  if (days <= 180) return { days, points: 15, label: `In ${Math.round(days / 30)} months` };
  return { days, points: 8, label: '6+ months out' };
}

/** The bonus for n buying-signal tags. */
export const triggerBonus = (n: number) => (n <= 0 ? 0 : Math.min(10 + 4 * (n - 1), 18));

const weight = (v: unknown, fallback: number) => {
  const n = Number(v);
  return v === undefined || v === null || v === '' || Number.isNaN(n) ? fallback : n;
};

type Scored = Pick<Lead, 'audit' | 'reviewCount' | 'stage' | 'event' | 'distanceKm' | 'tags' | 'website' | 'industry'>;

export function scoreLead(lead: Scored, settings: ScoreSettings = {}): { score: number; tags: Tag[] } {
  const chips: Tag[] = [];
  const findings = Array.isArray(lead.audit?.findings) ? lead.audit!.findings : [];

  let gap = 0;
  for (const f of findings) {
    const points = SEVERITY_POINTS[f.severity];
    if (!points) continue;
    gap += points;
    const check = AUDIT_CHECKS.find((c) => c.id === f.check);
    chips.push({ group: 'gap', value: check?.short ?? String(f.check), severity: f.severity });
  }
  gap = Math.min(gap, GAP_CAP);

  const fewReviews = lead.reviewCount !== null && lead.reviewCount !== undefined && lead.reviewCount < 10;
  const isEvent = !!lead.event;
  let stagePoints: number;
  if (isEvent) {
    const t = timing(lead.event!.start);
    stagePoints = t.points;
    chips.push({ group: 'stage', value: t.label });
    const allNone = !findings.some((f) => (SEVERITY_POINTS[f.severity] ?? 0) > 0);
    if (lead.audit && allNone) gap = Math.max(gap, EVENT_GAP_FLOOR);
  } else {
    const stage = lead.stage || (fewReviews ? 'new' : 'established');
    stagePoints = STAGE_POINTS[stage] ?? 0;
    chips.push({ group: 'stage', value: STAGE_CHIPS[stage] ?? stage });
  }

  const radius = weight(settings.radiusKm, 40);
  let distance = 0;
  if (lead.distanceKm !== null && lead.distanceKm !== undefined) {
    const km = lead.distanceKm;
    const label = km <= radius ? 'Local' : km <= 3 * radius ? 'Regional' : 'Remote';
    distance = km <= radius ? 15 : km <= 3 * radius ? 7 : 0;
    chips.push({ group: 'distance', value: label });
  }

  const triggers = (lead.tags ?? []).filter((t) => t.trigger);
  chips.push(...triggers);
  const bonus = triggerBonus(triggers.length);

  if (!isEvent && fewReviews) chips.push({ group: 'signal', value: 'Few reviews' });
  if (!isEvent && !lead.website) chips.push({ group: 'signal', value: 'No website' });
  if (lead.industry) chips.push({ group: 'industry', value: lead.industry });

  const wGap = weight(settings.weightGap, 1);
  const wStage = weight(settings.weightStage, 1);
  const wDistance = weight(settings.weightDistance, 1);
  const raw = gap * wGap + (stagePoints + bonus) * wStage + distance * wDistance;
  const max = GAP_CAP * wGap + STAGE_POINTS['pre-launch'] * wStage + 15 * wDistance;
  const score = max > 0 ? Math.min(100, Math.max(0, Math.round((raw / max) * 100))) : 0;
  return { score, tags: chips };
}

/** The best score the lead could reach if its audit found the largest gap. */
export function scoreCeiling(lead: Scored, settings: ScoreSettings = {}): number {
  const worst = Array.from({ length: 5 }, () => ({ check: 'hero', severity: 'high' }));
  return scoreLead(
    { ...lead, audit: { ...(lead.audit ?? {}), findings: worst }, stage: lead.event ? lead.stage : 'pre-launch' },
    settings,
  ).score;
}

/** What a caller stores after scoring: the computed chips, then the user's own. */
export function scorePatch(lead: Scored, settings: ScoreSettings = {}): { score: number; tags: Tag[] } {
  const { score, tags } = scoreLead(lead, settings);
  return { score, tags: [...tags, ...(lead.tags ?? []).filter((t) => t.group === 'custom' && !tags.includes(t))] };
}
