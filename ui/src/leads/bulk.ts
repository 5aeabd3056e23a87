// The bulk runner of the Leads page: audits three leads at a time or drafts one at a time, lists each
// failure by lead and stops handing out leads once the AI spending cap is reached. Drafting belongs to
// pitching, above this folder, so a drafting run is handed its worker.

import { runPool } from '../store/async';
import { errorText } from '../kit/text';
import { BudgetError } from '../ai';
import { auditLead } from './audit';

export type BulkKind = 'audit' | 'draft';

export interface BulkProgress {
  done: number;
  total: number;
  failed: number;
  /** The names of the leads being worked on. */
  current: string;
}

export interface BulkResult {
  ok: number;
  failed: number;
  /** "<name>: <message>" per failure. */
  errors: string[];
}

type Worker = (lead: { id: string; name: string }) => Promise<unknown>;

const audit: Worker = (lead) => auditLead(lead.id);
const LANES: Record<BulkKind, number> = { audit: 3, draft: 1 };

/** "a", "a and b", "a, b and c". */
export function namesText(names: readonly string[]): string {
  return names.length < 2 ? names.join('') : `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

export async function runBulk(
  leads: readonly { id: string; name: string }[],
  kind: BulkKind,
  progress: (p: BulkProgress) => void = () => {},
  work: Worker = audit,
): Promise<BulkResult> {
  const total = leads.length;
  const inFlight: string[] = [];
  const errors: string[] = [];
  let done = 0;
  let failed = 0;
  let started = 0;
  let capped = false;
  const report = () => progress({ done, total, failed, current: namesText(inFlight) });
  await runPool(
    leads,
    LANES[kind],
    async (lead) => {
      started += 1;
      inFlight.push(lead.name);
      report();
      try {
        await work(lead);
      } catch (e) {
        failed += 1;
        errors.push(`${lead.name}: ${errorText(e)}`);
        if (e instanceof BudgetError) capped = true;
      }
      inFlight.splice(inFlight.indexOf(lead.name), 1);
      done += 1;
      report();
    },
    () => capped,
  );
  progress({ done: total, total, failed, current: '' });
  return { ok: done - failed, failed: failed + (total - started), errors };
}
