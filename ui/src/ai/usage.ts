// The usage table: one row per AI call, and this month's spend summed from it.

import { db, now, uid } from '../store/db';

export interface UsageRow {
  kind: string;
  model: string;
  inputTokens: number;
  outputTokens: number;
  webSearches: number;
  costUsd: number;
}

export async function insertUsage(row: UsageRow): Promise<void> {
  const handle = await db();
  await handle.execute(
    'INSERT INTO usage (id, at, kind, model, input_tokens, output_tokens, web_searches, cost_usd) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)',
    [uid(), now(), row.kind, row.model, row.inputTokens, row.outputTokens, row.webSearches, row.costUsd],
  );
}

/** The first moment of the current local month, as ISO-8601 UTC text. */
export function monthStart(at = new Date()): string {
  const d = new Date(at.getTime());
  d.setDate(1);
  d.setHours(0, 0, 0, 0);
  return d.toISOString();
}

/** Dollars spent on AI since the start of the current month (0 when nothing was spent). */
export async function monthSpend(): Promise<number> {
  const handle = await db();
  const rows = await handle.select<{ total: number | null }>(
    'SELECT COALESCE(SUM(cost_usd), 0) AS total FROM usage WHERE at >= $1',
    [monthStart()],
  );
  return Number(rows[0]?.total ?? 0);
}

/** A count from a provider's usage record; anything that is not a number counts as 0. */
export function count(v: unknown): number {
  const n = Number(v);
  return Number.isFinite(n) && n > 0 ? n : 0;
}
