// The numbers behind the Analytics page: the funnel and breakdowns over lead facts, AI spend, how the sending
// fares, which e-mail of a thread got the answer, and score weights learned from who replied.

import { db, now, saveSettings, type Settings } from '../store';
import { formatDollars } from '../kit/text';
import { NO_SIGNAL, periodStart, type LeadFacts } from './history';
import { scorePatch } from './score';
import { listLeads, updateLead } from './store';
import type { Tag } from './types';

// ---- Funnel and breakdowns ----

type Flag = 'audited' | 'sent' | 'viewed' | 'replied' | 'positive' | 'answered' | 'call' | 'client';

export const FUNNEL_STEPS: readonly { label: string; flag: Flag }[] = [
  { label: 'Audited', flag: 'audited' },
  { label: 'Pitched', flag: 'sent' },
  { label: 'Opened Snapshot', flag: 'viewed' },
  { label: 'Replied', flag: 'replied' },
  { label: 'Interested', flag: 'positive' },
  { label: 'Sent shoot brief', flag: 'answered' },
  { label: 'Call booked', flag: 'call' },
  { label: 'Became a client', flag: 'client' },
];

export interface FunnelStep {
  label: string;
  n: number;
}

export function funnel(rows: readonly LeadFacts[]): FunnelStep[] {
  return [
    { label: 'Found', n: rows.length },
    ...FUNNEL_STEPS.map((s) => ({ label: s.label, n: rows.filter((r) => r[s.flag]).length })),
  ];
}

const STAGE_NAMES: Readonly<Record<string, string>> = {
  'pre-launch': 'Pre-launch',
  new: 'New',
  rebrand: 'Rebrand',
  established: 'Established',
  unknown: 'Unknown',
};

function scoreBand(score: number | null): string {
  if (score === null) return 'Not audited';
  if (score >= 70) return '70 and up';
  if (score >= 45) return '45 to 69';
  return 'Under 45';
}

function distanceBand(mi: number | null): string {
  if (mi === null) return 'Unknown';
  if (mi < 5) return 'Under 5 mi';
  if (mi < 15) return '5 to 15 mi';
  if (mi < 30) return '15 to 30 mi';
  return '30 mi or more';
}

export type BreakdownId = 'signal' | 'gap' | 'score' | 'stage' | 'industry' | 'state' | 'distance';

export interface Breakdown {
  id: BreakdownId;
  label: string;
  values: (row: LeadFacts) => readonly string[];
}

export const BREAKDOWNS: readonly Breakdown[] = [
  { id: 'signal', label: 'Signal', values: (r) => r.signals },
  { id: 'gap', label: 'Gap', values: (r) => (r.gaps.length ? r.gaps : ['No gaps found']) },
  { id: 'score', label: 'Score', values: (r) => [scoreBand(r.score)] },
  { id: 'stage', label: 'Stage', values: (r) => [STAGE_NAMES[r.stage] ?? r.stage] },
  { id: 'industry', label: 'Industry', values: (r) => [r.industry] },
  { id: 'state', label: 'State', values: (r) => [r.state || 'Unknown'] },
  { id: 'distance', label: 'Distance', values: (r) => [distanceBand(r.distMi)] },
];

export interface BreakdownRow {
  name: string;
  found: number;
  sent: number;
  viewed: number;
  replied: number;
  positive: number;
  call: number;
}

export function breakdown(rows: readonly LeadFacts[], breakdownId: BreakdownId | string): BreakdownRow[] {
  const b = BREAKDOWNS.find((x) => x.id === breakdownId);
  if (!b) return [];
  const by = new Map<string, BreakdownRow>();
  for (const r of rows) {
    for (const name of new Set(b.values(r))) {
      let row = by.get(name);
      if (!row) by.set(name, (row = { name, found: 0, sent: 0, viewed: 0, replied: 0, positive: 0, call: 0 }));
      row.found += 1;
      if (!r.sent) continue;
      row.sent += 1;
      if (r.viewed) row.viewed += 1;
      if (r.replied) row.replied += 1;
      if (r.positive) row.positive += 1;
      if (r.call) row.call += 1;
    }
  }
  return [...by.values()].sort((a, b) => b.sent - a.sent || b.found - a.found);
}

// ---- Spend ----

export const USAGE_LABELS: Readonly<Record<string, string>> = {
  audit: 'Audits',
  draft: 'Pitch drafts',
  website: 'Finding websites',
  contact: 'Finding contacts',
  signal: 'Web signals',
  reply: 'Sorting replies',
  'reply-draft': 'Reply drafts',
  'ostrel-read': 'Reading shoot briefs',
  'ostrel-followup': 'Call invites',
  voice: 'Voice profile',
  test: 'Tests',
};

export function usageLabel(kind: string): string {
  if (Object.prototype.hasOwnProperty.call(USAGE_LABELS, kind)) return USAGE_LABELS[kind];
  return kind.startsWith('signal:') ? USAGE_LABELS.signal : kind;
}

export interface Spend {
  total: number;
  byKind: { kind: string; usd: number }[];
}

export async function spendByKind(days: number): Promise<Spend> {
  const since = periodStart(days);
  const handle = await db();
  const rows = await handle.select<{ kind: string; usd: number | null }>(
    since
      ? 'SELECT kind, SUM(cost_usd) AS usd FROM usage WHERE at >= $1 GROUP BY kind'
      : 'SELECT kind, SUM(cost_usd) AS usd FROM usage GROUP BY kind',
    since ? [since] : [],
  );
  const by = new Map<string, number>();
  for (const r of rows) {
    const label = usageLabel(String(r.kind ?? ''));
    by.set(label, (by.get(label) ?? 0) + Number(r.usd ?? 0));
  }
  const byKind = [...by].map(([kind, usd]) => ({ kind, usd })).sort((a, b) => b.usd - a.usd);
  return { total: byKind.reduce((sum, k) => sum + k.usd, 0), byKind };
}

// ---- Deliverability ----

export interface Deliverability {
  sends: number;
  bounces: number;
  unsubs: number;
  bounceRate: number;
  unsubRate: number;
}

// A reply without a received time (written by hand) counts at the time it was stored.
const REPLY_AT = 'COALESCE(received_at, created_at)';

export async function deliverability(days: number): Promise<Deliverability> {
  const since = periodStart(days) ?? '';
  const handle = await db();
  const [row] = await handle.select<{ sends: number; bounces: number; unsubs: number }>(
    `SELECT
       (SELECT COUNT(*) FROM sends WHERE sent_at >= $1) AS sends,
       (SELECT COUNT(*) FROM replies WHERE kind = 'bounce' AND ${REPLY_AT} >= $1) AS bounces,
       (SELECT COUNT(*) FROM replies WHERE kind = 'unsubscribe' AND ${REPLY_AT} >= $1) AS unsubs`,
    [since],
  );
  const sends = Number(row?.sends ?? 0);
  const bounces = Number(row?.bounces ?? 0);
  const unsubs = Number(row?.unsubs ?? 0);
  return {
    sends,
    bounces,
    unsubs,
    bounceRate: sends ? bounces / sends : 0,
    unsubRate: sends ? unsubs / sends : 0,
  };
}

// ---- Replies per e-mail of a thread ----

export interface ReplyByStep {
  leads: number;
  repliedLeads: number;
  steps: { step: number; sent: number; replied: number }[];
}

export async function replyByStep(days: number): Promise<ReplyByStep> {
  const since = periodStart(days) ?? '';
  const handle = await db();
  const inPeriod = 'SELECT lead_id FROM sends GROUP BY lead_id HAVING MIN(sent_at) >= $1';
  const [sends, replies] = await Promise.all([
    handle.select<{ lead_id: string; sent_at: string }>(
      `SELECT lead_id, sent_at FROM sends WHERE lead_id IN (${inPeriod}) ORDER BY lead_id, sent_at`,
      [since],
    ),
    handle.select<{ lead_id: string; at: string }>(
      `SELECT lead_id, MIN(${REPLY_AT}) AS at FROM replies
       WHERE kind NOT IN ('out_of_office', 'bounce', 'unsubscribe') AND lead_id IN (${inPeriod})
       GROUP BY lead_id`,
      [since],
    ),
  ]);
  const firstReply = new Map(replies.filter((r) => r.at).map((r) => [String(r.lead_id), String(r.at)]));
  const byLead = new Map<string, string[]>();
  for (const s of sends) {
    const id = String(s.lead_id);
    let list = byLead.get(id);
    if (!list) byLead.set(id, (list = []));
    list.push(String(s.sent_at));
  }
  const steps = [0, 1, 2].map((step) => ({ step, sent: 0, replied: 0 }));
  let repliedLeads = 0;
  for (const [id, times] of byLead) {
    const reply = firstReply.get(id);
    if (reply !== undefined && reply >= times[0]) repliedLeads += 1;
    for (let i = 0; i < Math.min(3, times.length); i++) {
      steps[i].sent += 1;
      const next = times[i + 1];
      if (reply !== undefined && reply >= times[i] && (next === undefined || reply < next)) steps[i].replied += 1;
    }
  }
  return { leads: byLead.size, repliedLeads, steps };
}

// ---- Score weights ----

export const TUNE_MIN_PITCHES = 20;
export const TUNE_MIN_REPLIES = 5;

export type WeightKey = 'weightGap' | 'weightStage' | 'weightDistance';

const FACTORS: readonly { key: WeightKey; label: string; sentence: string; has: (r: LeadFacts) => boolean }[] = [
  { key: 'weightGap', label: 'Gap size', sentence: 'Leads with a priority-level gap', has: (r) => r.highGap },
  {
    key: 'weightStage',
    label: 'Stage and signals',
    sentence: 'New or pre-launch, or found by a signal',
    has: (r) => r.stage === 'new' || r.stage === 'pre-launch' || r.signals.some((s) => s !== NO_SIGNAL),
  },
  {
    key: 'weightDistance',
    label: 'Distance',
    sentence: 'Within 15 miles of home',
    has: (r) => r.distMi !== null && r.distMi < 15,
  },
];

export interface WeightSuggestion {
  key: WeightKey;
  label: string;
  current: number;
  suggested: number;
  why: string;
}

export interface Suggestions {
  ready: boolean;
  need: string;
  suggestions: WeightSuggestion[];
}

/** Reply rate with one imagined reply and one imagined silence, so tiny groups stay near the middle. */
const replyRate = (replied: number, size: number) => (replied + 1) / (size + 2);
const roundedPct = (part: number, whole: number) => (whole ? Math.round((part / whole) * 100) : 0);

/** How much more often the group replied than the rest. */
export function lift(group: { replied: number; size: number }, rest: { replied: number; size: number }): number {
  return replyRate(group.replied, group.size) / replyRate(rest.replied, rest.size);
}

export function suggestedWeight(current: number, liftValue: number): number {
  const moved = Math.round(current * Math.sqrt(liftValue) * 4) / 4;
  return Math.min(3, Math.max(0.25, moved));
}

const weightOf = (v: unknown) => {
  const n = Number(v);
  return v === undefined || v === null || v === '' || !Number.isFinite(n) ? 1 : n;
};

export function suggestWeights(rows: readonly LeadFacts[], settings: Partial<Pick<Settings, WeightKey>>): Suggestions {
  const pitched = rows.filter((r) => r.sent);
  const replied = pitched.filter((r) => r.replied).length;
  if (pitched.length < TUNE_MIN_PITCHES || replied < TUNE_MIN_REPLIES) {
    const missing: string[] = [];
    if (pitched.length < TUNE_MIN_PITCHES) missing.push(`${TUNE_MIN_PITCHES - pitched.length} more pitches`);
    if (replied < TUNE_MIN_REPLIES) missing.push(`${TUNE_MIN_REPLIES - replied} more replies`);
    return { ready: false, need: missing.join(' and '), suggestions: [] };
  }
  const suggestions = FACTORS.map((f) => {
    const inGroup = pitched.filter(f.has);
    const group = { size: inGroup.length, replied: inGroup.filter((r) => r.replied).length };
    const rest = { size: pitched.length - group.size, replied: replied - group.replied };
    const current = weightOf(settings[f.key]);
    const part = (s: { replied: number; size: number }) => `${s.replied} of ${s.size} (${roundedPct(s.replied, s.size)}%)`;
    return {
      key: f.key,
      label: f.label,
      current,
      suggested: suggestedWeight(current, lift(group, rest)),
      why: `${f.sentence}: ${part(group)} replied vs ${part(rest)} for the rest.`,
    };
  });
  return { ready: true, need: '', suggestions };
}

const sameScoring = (a: readonly Tag[], b: readonly Tag[]) => JSON.stringify(a) === JSON.stringify(b);

/** Saves the weights and re-scores every audited lead with them; answers how many scores changed. */
export async function applyWeights(weights: Partial<Record<WeightKey, number>>): Promise<number> {
  const settings = await saveSettings(weights);
  let changed = 0;
  for (const lead of await listLeads()) {
    if (!lead.audit) continue;
    const patch = scorePatch(lead, settings);
    const values = new Set(patch.tags.map((t) => t.value));
    const tags = [...patch.tags, ...lead.tags.filter((t) => t.trigger && !values.has(t.value))];
    if (patch.score !== lead.score) changed += 1;
    // Only rows that change are written, so a re-score does not touch (or sync) every lead.
    if (patch.score !== lead.score || !sameScoring(tags, lead.tags)) await updateLead(lead.id, { score: patch.score, tags });
  }
  await saveSettings({ weightsTunedAt: now() });
  return changed;
}

// ---- What the page shows ----

export const FEW_PITCHES = 5;

/** round(a / b × 100) and "%", or "–" when b is 0. */
export function percentText(a: number, b: number): string {
  return b ? `${Math.round((a / b) * 100)}%` : '–';
}

/** Whole dollars from $10 up, cents below. */
export function moneyText(usd: number): string {
  return usd >= 10 ? `$${Math.round(usd)}` : formatDollars(usd);
}

export interface RateStatus {
  text: 'Healthy' | 'Watch this' | 'Serious';
  tone: 'ok' | 'warn' | 'bad';
}

export const BOUNCE_LIMITS = [0.02, 0.05] as const;
export const UNSUB_LIMITS = [0.01, 0.03] as const;

export function rateStatus(rate: number, [watch, serious]: readonly [number, number]): RateStatus {
  if (rate >= serious) return { text: 'Serious', tone: 'bad' };
  if (rate >= watch) return { text: 'Watch this', tone: 'warn' };
  return { text: 'Healthy', tone: 'ok' };
}

/** The segment replying best against the average, as a sentence; null until there is enough to say. */
export function bestSegment(rows: readonly LeadFacts[]): string | null {
  const pitched = rows.filter((r) => r.sent);
  if (pitched.length < 10) return null;
  const overall = pitched.filter((r) => r.replied).length / pitched.length;
  if (!overall) return null;
  let best: { text: string; lift: number } | null = null;
  for (const b of BREAKDOWNS) {
    for (const v of breakdown(rows, b.id)) {
      if (v.sent < FEW_PITCHES || v.replied < 2 || v.sent >= pitched.length) continue;
      const l = v.replied / v.sent / overall;
      if (l > 1.3 && (!best || l > best.lift)) {
        best = { lift: l, text: `${b.label} "${v.name}" replies at ${l.toFixed(1)}× your average (${v.replied} of ${v.sent} pitched).` };
      }
    }
  }
  return best?.text ?? null;
}
