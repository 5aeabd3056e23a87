// Saved searches: the searches table, the schedule arithmetic and the round of due searches that the
// shell's five-minute timer runs on the main computer.

import { errorText } from '../shell/redact';
import { db, now, uid } from '../store/db';
import { loadSettings } from '../store/settings';
import { queueBatchAudits } from './audit';
import { runLeadSearch, type SearchInput } from './search';
import { jsonColumn as json, textColumn as text } from '../store/columns';

export const SCHEDULE_CHOICES: readonly { id: string; label: string }[] = [
  { id: 'off', label: 'Only when I run it' },
  { id: 'daily', label: 'Every day' },
  { id: 'weekly-1', label: 'Every Monday' },
  { id: 'weekly-2', label: 'Every Tuesday' },
  { id: 'weekly-3', label: 'Every Wednesday' },
  { id: 'weekly-4', label: 'Every Thursday' },
  { id: 'weekly-5', label: 'Every Friday' },
  { id: 'weekly-6', label: 'Every Saturday' },
  { id: 'weekly-0', label: 'Every Sunday' },
];

export interface SavedSearch {
  id: string;
  name: string;
  input: SearchInput;
  schedule: string;
  autoAudit: boolean;
  lastRunAt: string | null;
  nextRunAt: string | null;
  lastAdded: number | null;
  lastNote: string;
}

export interface DueSearchResult {
  name: string;
  added: number;
  queued?: number;
  note?: string | null;
  error?: string | null;
  /** Why the new leads didn't go to the half-price audit. */
  auditNote?: string;
}

export const AUDIT_HANDOFF_FAILED = "The new leads couldn't be sent for half-price audits: ";

const NOTE_MAX = 500;
const RETRY_MS = 3_600_000;
const isObject = (x: unknown) => !!x && typeof x === 'object' && !Array.isArray(x);

export function rowToSavedSearch(r: Record<string, unknown>): SavedSearch {
  return {
    id: text(r.id),
    name: text(r.name),
    input: json<SearchInput>(r.query, {}, isObject),
    schedule: text(r.schedule) || 'off',
    autoAudit: Number(r.auto_audit) === 1,
    lastRunAt: r.last_run_at == null ? null : text(r.last_run_at),
    nextRunAt: r.next_run_at == null ? null : text(r.next_run_at),
    lastAdded: r.last_added == null ? null : Number(r.last_added),
    lastNote: text(r.last_note),
  };
}

/** The next moment a schedule falls due after now, at the local hour; null for "off". */
export function nextRunAt(schedule: string, hour: number, at: Date = new Date()): string | null {
  if (!schedule || schedule === 'off') return null;
  const next = new Date(at.getFullYear(), at.getMonth(), at.getDate(), hour, 0, 0, 0);
  if (next.getTime() <= at.getTime()) next.setDate(next.getDate() + 1);
  const weekly = /^weekly-([0-6])$/.exec(schedule);
  if (weekly) while (next.getDay() !== Number(weekly[1])) next.setDate(next.getDate() + 1);
  return next.toISOString();
}

export async function listSavedSearches(): Promise<SavedSearch[]> {
  const handle = await db();
  const rows = await handle.select<Record<string, unknown>>(
    `SELECT s.*, (SELECT r.added FROM search_runs r WHERE r.search_id = s.id ORDER BY r.at DESC LIMIT 1) AS last_added
       FROM searches s WHERE s.saved = 1 ORDER BY s.created_at, s.rowid`,
  );
  return rows.map(rowToSavedSearch);
}

export async function saveSearch(name: string, input: SearchInput): Promise<string> {
  const id = uid();
  const handle = await db();
  await handle.execute(
    `INSERT INTO searches (id, name, query, created_at, saved, schedule, auto_audit) VALUES ($1, $2, $3, $4, 1, 'off', 0)`,
    [id, String(name ?? '').trim() || 'Saved search', JSON.stringify(input), now()],
  );
  return id;
}

export async function updateSearch(
  id: string,
  patch: { name?: string; input?: SearchInput; autoAudit?: boolean; schedule?: string },
): Promise<void> {
  const handle = await db();
  if (patch.name !== undefined) await handle.execute('UPDATE searches SET name = $1 WHERE id = $2', [patch.name.trim() || 'Saved search', id]);
  if (patch.input !== undefined) await handle.execute('UPDATE searches SET query = $1 WHERE id = $2', [JSON.stringify(patch.input), id]);
  if (patch.autoAudit !== undefined) await handle.execute('UPDATE searches SET auto_audit = $1 WHERE id = $2', [patch.autoAudit ? 1 : 0, id]);
  if (patch.schedule !== undefined) {
    const { scheduleHour } = await loadSettings();
    const schedule = patch.schedule || 'off';
    await handle.execute('UPDATE searches SET schedule = $1, next_run_at = $2 WHERE id = $3', [
      schedule,
      nextRunAt(schedule, scheduleHour),
      id,
    ]);
  }
}

/** Its runs stay in search_runs; the digest leaves them out once no search matches. */
export async function deleteSearch(id: string): Promise<void> {
  const handle = await db();
  await handle.execute('DELETE FROM searches WHERE id = $1', [id]);
}

export async function rescheduleSearches(): Promise<void> {
  const { scheduleHour } = await loadSettings();
  const handle = await db();
  for (const s of await listSavedSearches()) {
    await handle.execute('UPDATE searches SET next_run_at = $1 WHERE id = $2', [nextRunAt(s.schedule, scheduleHour), s.id]);
  }
}

export async function runSavedSearch(search: SavedSearch): Promise<DueSearchResult> {
  const handle = await db();
  const startedAt = now();
  const { scheduleHour } = await loadSettings();
  // The next run moves on before the search starts, so a slow search is never started twice.
  await handle.execute('UPDATE searches SET last_run_at = $1, next_run_at = $2 WHERE id = $3', [
    startedAt,
    nextRunAt(search.schedule, scheduleHour),
    search.id,
  ]);
  try {
    const run = await runLeadSearch(search.input, () => {}, { savedId: search.id });
    await handle.execute('UPDATE searches SET last_note = $1 WHERE id = $2', [run.notes.join(' ').slice(0, NOTE_MAX), search.id]);
    if (run.mapTotal > 0 && run.mapFailed === run.mapTotal && search.schedule !== 'off') {
      await handle.execute('UPDATE searches SET next_run_at = $1 WHERE id = $2', [new Date(Date.now() + RETRY_MS).toISOString(), search.id]);
    }
    let queued = 0;
    let auditNote: string | undefined;
    if (search.autoAudit && run.added > 0) {
      // The leads are stored whatever happens here: a failed hand-off is its own note, never the search's failure.
      try {
        const fresh = await handle.select<{ id: string; name: string }>(
          `SELECT id, name FROM leads WHERE status = 'new' AND created_at >= $1 ORDER BY created_at`,
          [startedAt],
        );
        if (fresh.length) queued = (await queueBatchAudits(fresh)).queued;
      } catch (e) {
        auditNote = `${AUDIT_HANDOFF_FAILED}${errorText(e)}`;
        const note = [...run.notes, auditNote].join(' ').slice(0, NOTE_MAX);
        await handle.execute('UPDATE searches SET last_note = $1 WHERE id = $2', [note, search.id]).catch(() => undefined);
      }
    }
    const result: DueSearchResult = { name: search.name, added: run.added, queued, note: run.mapFailed > 0 ? run.notes[0] : undefined };
    if (auditNote) result.auditNote = auditNote;
    return result;
  } catch (e) {
    const message = errorText(e);
    await handle.execute('UPDATE searches SET last_note = $1 WHERE id = $2', [`Failed: ${message}`.slice(0, NOTE_MAX), search.id]);
    return { name: search.name, added: 0, queued: 0, error: message };
  }
}

let round: Promise<DueSearchResult[]> | null = null;

/** Every due saved search, one after another; a call while a round runs shares that round. */
export function runDueSearches(): Promise<DueSearchResult[]> {
  if (round) return round;
  round = (async () => {
    const at = now();
    const due = (await listSavedSearches()).filter((s) => s.schedule !== 'off' && s.nextRunAt && s.nextRunAt <= at);
    const results: DueSearchResult[] = [];
    for (const s of due) results.push(await runSavedSearch(s));
    return results;
  })().finally(() => {
    round = null;
  });
  return round;
}

export async function searchesAddedSince(time: string): Promise<{ name: string; added: number }[]> {
  const handle = await db();
  const rows = await handle.select<{ name: string; added: number }>(
    `SELECT s.name AS name, SUM(r.added) AS added FROM search_runs r JOIN searches s ON s.id = r.search_id
      WHERE r.at >= $1 GROUP BY s.name HAVING SUM(r.added) > 0`,
    [time],
  );
  return rows.map((r) => ({ name: text(r.name), added: Number(r.added) }));
}
