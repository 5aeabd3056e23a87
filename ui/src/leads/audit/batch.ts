// Half-price audits: the leads' audit requests go to Claude's Message Batches API, and their answers
// are collected later and stored exactly as an immediate audit would store them.

import { httpFetch } from '../../shell/http';
import { db, loadSettings, now, runPool, singleFlight, uid } from '../../store';
import {
  CLAUDE_MESSAGES_URL,
  buildBody,
  checkBudget,
  claudeHeaders,
  extractJson,
  logUsage,
  textOf,
} from '../../ai';
import { gearForPrompt } from '../../ai/gear';
import { getLead } from '../store';
import { auditCall, auditFrom, auditLead, finishAudit, gatherForAudit, noSiteAudit, skipBelowMinimum, stripFacts } from './audit';
import type { StoredFacts } from './facts';
import { errorText } from '../../shell/redact';

export const CLAUDE_BATCHES_URL = `${CLAUDE_MESSAGES_URL}/batches`;

// One batch body stays under this many bytes and requests, well inside the provider's own limits. Posting
// a body costs the web process about ten times its size and the program about six times at the peak
// (tests/bench/leads/batch_post_page.mjs): 16 MB keeps both a few hundred MB above their resting size.
export const BATCH_MAX_BYTES = 16_000_000;
export const BATCH_MAX_REQUESTS = 500;

export interface BatchProgress {
  done: number;
  total: number;
  current: string;
}

export interface OpenBatch {
  id: string;
  createdAt: string;
  total: number;
  status: string;
}

export interface QueueResult {
  queued: number;
  finished: number;
  errors: string[];
}

export interface CollectResult {
  finished: number;
  failed: number;
  /** The lead's name, ": " and why, for each failed result. */
  errors: string[];
}

interface Prepared {
  leadId: string;
  /** The request as it goes into the body. */
  json: string;
  bytes: number;
  facts: StoredFacts;
  emails: string[];
}

const encoder = new TextEncoder();

/** Splits the requests, in order, into groups under the byte bound and the request count. */
export function splitBatches<T extends { bytes: number }>(items: readonly T[], maxBytes = BATCH_MAX_BYTES, maxRequests = BATCH_MAX_REQUESTS): T[][] {
  const groups: T[][] = [];
  let group: T[] = [];
  let size = 0;
  for (const item of items) {
    if (group.length && (group.length >= maxRequests || size + item.bytes + 1 > maxBytes)) {
      groups.push(group);
      group = [];
      size = 0;
    }
    group.push(item);
    size += item.bytes + 1;
  }
  if (group.length) groups.push(group);
  return groups;
}

async function postBatch(group: Prepared[], headers: Record<string, string>): Promise<string> {
  // Each request was serialised on its own; the body is only joined, never built as one object.
  const body = `{"requests":[${group.map((p) => p.json).join(',')}]}`;
  const res = await httpFetch(CLAUDE_BATCHES_URL, { method: 'POST', headers, body });
  let data: Record<string, any> | null = null;
  try {
    data = await res.json<Record<string, any>>();
  } catch {
    data = null;
  }
  const id = typeof data?.id === 'string' ? data.id : '';
  if (!res.ok || !id) {
    const message = data?.error?.message;
    throw new Error(typeof message === 'string' && message.trim() ? message : `Claude batch error ${res.status}`);
  }
  return id;
}

export interface BatchLimits {
  maxBytes: number;
  maxRequests: number;
}

export async function queueBatchAudits(
  leads: readonly { id: string; name: string }[],
  progress: (p: BatchProgress) => void = () => {},
  limits: BatchLimits = { maxBytes: BATCH_MAX_BYTES, maxRequests: BATCH_MAX_REQUESTS },
): Promise<QueueResult> {
  await checkBudget();
  const settings = await loadSettings();
  const errors: string[] = [];
  let finished = 0;
  const total = leads.length;

  if (settings.aiProvider !== 'claude') {
    for (const [i, lead] of leads.entries()) {
      progress({ done: i, total, current: lead.name });
      try {
        await auditLead(lead.id);
        finished += 1;
      } catch (e) {
        errors.push(`${lead.name}: ${errorText(e)}`);
      }
    }
    progress({ done: total, total, current: '' });
    return { queued: 0, finished, errors };
  }

  const headers = await claudeHeaders();
  const kit = gearForPrompt(settings);
  const prepared: (Prepared | null)[] = leads.map(() => null);
  let done = 0;
  await runPool(leads, 3, async (lead, index) => {
    progress({ done, total, current: lead.name });
    try {
      if (await skipBelowMinimum(lead.id)) {
        finished += 1;
      } else {
        const gathered = await gatherForAudit(lead.id);
        if (gathered.facts) {
          const params = buildBody(auditCall(gathered.lead, gathered.facts, settings.voiceStyle, kit), settings.claudeModel);
          const json = JSON.stringify({ custom_id: lead.id, params });
          prepared[index] = {
            leadId: lead.id,
            json,
            bytes: encoder.encode(json).length,
            facts: stripFacts(gathered.facts),
            emails: gathered.facts.emails,
          };
        } else {
          await finishAudit(lead.id, noSiteAudit(gathered.lead), []);
          finished += 1;
        }
      }
    } catch (e) {
      errors.push(`${lead.name}: ${errorText(e)}`);
    }
    done += 1;
  });

  const requests = prepared.filter((p): p is Prepared => !!p);
  progress({ done: total, total, current: requests.length ? 'Sending to Claude' : '' });
  if (!requests.length) return { queued: 0, finished, errors };

  const names = new Map(leads.map((l) => [l.id, l.name]));
  const handle = await db();
  let queued = 0;
  let firstFailure: unknown = null;
  for (const group of splitBatches(requests, limits.maxBytes, limits.maxRequests)) {
    let id: string;
    try {
      id = await postBatch(group, headers);
    } catch (e) {
      firstFailure ??= e;
      for (const p of group) errors.push(`${names.get(p.leadId) ?? p.leadId}: ${errorText(e)}`);
      continue;
    }
    await handle.execute('INSERT INTO batch_jobs (id, kind, created_at, total, status) VALUES ($1, $2, $3, $4, $5)', [
      id,
      'audit',
      now(),
      group.length,
      'in_progress',
    ]);
    for (const p of group) {
      await handle.execute('INSERT INTO batch_items (id, batch_id, lead_id, facts, emails) VALUES ($1, $2, $3, $4, $5)', [
        uid(),
        id,
        p.leadId,
        JSON.stringify(p.facts),
        JSON.stringify(p.emails),
      ]);
    }
    queued += group.length;
  }
  // Nothing went out at all: the provider's answer is the error, as for a single batch.
  if (!queued && firstFailure) throw firstFailure;
  progress({ done: total, total, current: '' });
  return { queued, finished, errors };
}

export async function listOpenBatches(): Promise<OpenBatch[]> {
  const handle = await db();
  const rows = await handle.select<Record<string, unknown>>(
    "SELECT * FROM batch_jobs WHERE status != 'done' ORDER BY created_at ASC, rowid ASC",
  );
  return rows.map((r) => ({ id: String(r.id), createdAt: String(r.created_at ?? ''), total: Number(r.total ?? 0), status: String(r.status ?? '') }));
}

export async function leadsInOpenBatches(): Promise<Set<string>> {
  const handle = await db();
  const rows = await handle.select<{ lead_id: string }>(
    "SELECT i.lead_id FROM batch_items i JOIN batch_jobs j ON j.id = i.batch_id WHERE j.status != 'done'",
  );
  return new Set(rows.map((r) => String(r.lead_id)));
}

interface Item {
  leadId: string;
  facts: StoredFacts;
  emails: string[];
}

function readJson<T>(text: unknown, fallback: T): T {
  try {
    return typeof text === 'string' ? (JSON.parse(text) as T) : fallback;
  } catch {
    return fallback;
  }
}

async function leadName(leadId: string): Promise<string> {
  return (await getLead(leadId).catch(() => null))?.name || leadId;
}

const NO_RESULT = 'No readable result came back for this lead; audit it again.';

async function collectJob(job: OpenBatch, headers: Record<string, string>, totals: CollectResult): Promise<void> {
  const handle = await db();
  const status = await httpFetch(`${CLAUDE_BATCHES_URL}/${encodeURIComponent(job.id)}`, { headers });
  if (!status.ok) {
    if (status.status === 404) await handle.execute("UPDATE batch_jobs SET status = 'done' WHERE id = $1", [job.id]);
    return;
  }
  const info = await status.json<Record<string, unknown>>().catch(() => null);
  const resultsUrl = typeof info?.results_url === 'string' ? info.results_url : '';
  if (info?.processing_status !== 'ended' || !resultsUrl) return;

  let body: string;
  try {
    const res = await httpFetch(resultsUrl, { headers });
    if (!res.ok) return;
    body = await res.text();
  } catch {
    return;
  }

  const rows = await handle.select<Record<string, unknown>>('SELECT * FROM batch_items WHERE batch_id = $1', [job.id]);
  const items = new Map<string, Item>();
  for (const r of rows) {
    items.set(String(r.lead_id), {
      leadId: String(r.lead_id),
      facts: readJson(r.facts, {} as StoredFacts),
      emails: readJson<string[]>(r.emails, []),
    });
  }

  const lines: Record<string, any>[] = [];
  for (const line of body.split('\n')) {
    if (!line.trim()) continue;
    try {
      const parsed = JSON.parse(line);
      if (parsed && typeof parsed === 'object') lines.push(parsed);
    } catch {
      // Counted below: its lead has no result.
    }
  }
  // Nothing readable came back (a cut or garbled download): keep the job and try again next time.
  if (!lines.length) return;

  const settings = await loadSettings();
  const answered = new Set<string>();
  const fail = async (leadId: string, why: string) => {
    totals.failed += 1;
    totals.errors.push(`${await leadName(leadId)}: ${why}`);
  };
  for (const line of lines) {
    const leadId = String(line.custom_id ?? '');
    const item = items.get(leadId);
    if (!item || answered.has(leadId)) continue;
    answered.add(leadId);
    const message = line.result?.message;
    if (line.result?.type !== 'succeeded' || !message) {
      const why = line.result?.error?.error?.message ?? line.result?.error?.message;
      await fail(leadId, typeof why === 'string' && why ? why : `Claude answered "${String(line.result?.type ?? 'nothing')}".`);
      continue;
    }
    try {
      await logUsage('audit', String(message.model || settings.claudeModel), message.usage, { batch: true });
      if (!(await getLead(leadId))) continue;
      if (message.stop_reason === 'max_tokens') {
        await fail(leadId, "Claude's answer was cut off before it finished.");
        continue;
      }
      const answer = extractJson(textOf(message.content));
      await finishAudit(leadId, auditFrom(answer, item.facts), item.emails);
      totals.finished += 1;
    } catch (e) {
      await fail(leadId, errorText(e));
    }
  }
  for (const leadId of items.keys()) {
    if (!answered.has(leadId) && (await getLead(leadId))) await fail(leadId, NO_RESULT);
  }
  await handle.execute("UPDATE batch_jobs SET status = 'done' WHERE id = $1", [job.id]);
  await handle.execute('DELETE FROM batch_items WHERE batch_id = $1', [job.id]);
}

/** Collects every finished batch; a call while one runs shares its answer. */
export const collectBatchAudits: () => Promise<CollectResult> = singleFlight(async () => {
  const totals: CollectResult = { finished: 0, failed: 0, errors: [] };
  const jobs = await listOpenBatches();
  if (!jobs.length) return totals;
  const headers = await claudeHeaders();
  for (const job of jobs) {
    try {
      await collectJob(job, headers, totals);
    } catch {
      // A job that could not be read this time is tried again on the next call.
    }
  }
  return totals;
});
