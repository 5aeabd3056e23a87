// What the Scoring weights panel reads: every audited lead's score and whether it was pitched, and the
// sentence that previews a minimum score on them.

import { db } from '../store/db';

export interface AuditedScore {
  score: number;
  pitched: boolean;
}

const PITCHED_STATUSES = new Set(['sent', 'replied', 'ostrel', 'call', 'client']);

export async function auditedScores(): Promise<AuditedScore[]> {
  const handle = await db();
  const rows = await handle.select<{ score: number | null; sent_at: string | null; status: string | null }>(
    'SELECT score, sent_at, status FROM leads WHERE audit IS NOT NULL',
  );
  return rows.map((r) => ({
    score: Number(r.score) || 0,
    pitched: !!r.sent_at || PITCHED_STATUSES.has(String(r.status ?? '')),
  }));
}

/** The stored minimum of what was typed: 0 to 95; anything unreadable keeps everything. */
export function minimumOf(typed: string): number {
  const n = Number(typed);
  if (typed.trim() === '' || !Number.isFinite(n)) return 0;
  return Math.min(95, Math.max(0, n));
}

/** How many reviewed leads a minimum would have closed; null when there is nothing to say. */
export function minimumPreview(minimum: number, audited: readonly AuditedScore[]): string | null {
  if (!(minimum > 0) || !audited.length) return null;
  const under = audited.filter((a) => a.score < minimum);
  const pitched = under.filter((a) => a.pitched).length;
  return `At ${minimum}, ${under.length} of your ${audited.length} reviewed leads would have been closed${
    pitched ? `, including ${pitched} you pitched` : ''
  }. It only applies to new reviews from here on.`;
}
