// Shoot briefs that leads sent back through their brief page.

import { isRecord, jsonColumn, textColumn } from '../leads';
import { db } from '../store';

export interface BriefAnswers {
  id: string;
  leadId: string;
  submittedAt: string;
  data: Record<string, unknown>;
  read: Record<string, unknown> | null;
}

/** The lead's stored briefs, newest first. */
export async function briefAnswersFor(leadId: string): Promise<BriefAnswers[]> {
  const handle = await db();
  const rows = await handle.select<Record<string, unknown>>(
    'SELECT * FROM ostrel_answers WHERE lead_id = $1 ORDER BY submitted_at DESC, rowid DESC',
    [leadId],
  );
  return rows.map((r) => ({
    id: textColumn(r.id),
    leadId: textColumn(r.lead_id),
    submittedAt: textColumn(r.submitted_at),
    data: jsonColumn<Record<string, unknown>>(r.data, {}, isRecord),
    read: jsonColumn<Record<string, unknown> | null>(r.read, null, isRecord),
  }));
}
