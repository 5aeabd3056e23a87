// The last outcome of each background job: the timers record every run, and a job that keeps failing, or
// hasn't succeeded for a few of its intervals, is shown where the user looks (Today, its page) until it
// succeeds again. A failure is not a notification each round: it is one standing line.

import { kindOf, type ErrorKind } from '../shell/errors';
import { errorText } from '../shell/redact';

export type JobName =
  | 'mainGate'
  | 'clientPoll'
  | 'payments'
  | 'clientChecks'
  | 'audits'
  | 'searches'
  | 'followUps'
  | 'closing'
  | 'digest'
  | 'inbox'
  | 'newsletter'
  | 'tracker'
  | 'backup'
  | 'sync'
  | 'update';

/** What the user is told when the job is stuck: the start of the sentence, before the failure's own words. */
export const JOB_LINES: Record<JobName, string> = {
  mainGate: "Scheduled emails, follow-ups, inbox checks and payment checks aren't running on this computer",
  clientPoll: "The client pages can't be checked",
  payments: "Stripe payments can't be checked",
  clientChecks: "Some client checks didn't work",
  audits: "Half-price audits can't be collected",
  searches: "Scheduled searches can't run",
  followUps: "Follow-ups can't be drafted",
  closing: "Past events can't be closed",
  digest: "The daily digest can't be sent",
  inbox: "The inbox can't be checked",
  newsletter: "The newsletter can't be synced",
  tracker: "Snapshot views and briefs can't be checked",
  backup: "Backup didn't work",
  sync: "Sync didn't work",
  update: "Updates can't be checked",
};

export interface JobOutcome {
  /** When the last run ended (ms). */
  at: number;
  ok: boolean;
  kind?: ErrorKind;
  message?: string;
  /** Failed runs since the last success. */
  failures: number;
  /** The last success, or null when none this session. */
  lastOk: number | null;
  /** When the job was first run this session. */
  since: number;
  /** The job's interval, for the "hasn't succeeded in a while" rule. */
  every: number;
  /** A run that began and hasn't ended. */
  running: number | null;
}

/** Rounds a job may fail, or intervals it may go without success, before it shows. */
export const STUCK_ROUNDS = 3;

const outcomes = new Map<JobName, JobOutcome>();
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());

function base(name: JobName, every: number, at: number): JobOutcome {
  return outcomes.get(name) ?? { at: 0, ok: true, failures: 0, lastOk: null, since: at, every, running: null };
}

/** A run of the job began. */
export function jobStarted(name: JobName, every: number, at = Date.now()): void {
  outcomes.set(name, { ...base(name, every, at), every, running: at });
}

export function jobSucceeded(name: JobName, every: number, at = Date.now()): void {
  const was = outcomes.get(name);
  outcomes.set(name, { ...base(name, every, at), at, ok: true, kind: undefined, message: undefined, failures: 0, lastOk: at, every, running: null });
  if (!was || !was.ok || was.running !== null) changed();
}

export function jobFailed(name: JobName, every: number, e: unknown, at = Date.now()): void {
  const was = base(name, every, at);
  outcomes.set(name, { ...was, at, ok: false, kind: kindOf(e), message: errorText(e), failures: was.failures + 1, every, running: null });
  changed();
}

/** Runs `work` as one round of the job, keeping its outcome; the failure is rethrown. */
export async function asJob<T>(name: JobName, every: number, work: () => Promise<T>): Promise<T> {
  jobStarted(name, every);
  try {
    const out = await work();
    jobSucceeded(name, every);
    return out;
  } catch (e) {
    jobFailed(name, every, e);
    throw e;
  }
}

export const jobOutcome = (name: JobName): JobOutcome | undefined => outcomes.get(name);

export interface StuckJob {
  name: JobName;
  line: string;
}

/** The sentence of a stuck job, with its failure's words when it has one. */
function stuckLine(name: JobName, o: JobOutcome): string {
  const why = !o.ok && o.message ? `: ${o.message.replace(/\.$/, '')}` : o.running !== null ? ': the last check never finished' : '';
  return `${JOB_LINES[name]}${why}.`;
}

/** The jobs that have failed a few rounds running, or gone a few intervals without success. */
export function stuckJobs(names: readonly JobName[] = Object.keys(JOB_LINES) as JobName[], now = Date.now()): StuckJob[] {
  const out: StuckJob[] = [];
  for (const name of names) {
    const o = outcomes.get(name);
    if (!o) continue;
    const overdue = now - (o.lastOk ?? o.since) > STUCK_ROUNDS * o.every;
    const failing = !o.ok && (o.failures >= STUCK_ROUNDS || overdue);
    const hung = o.running !== null && now - o.running > STUCK_ROUNDS * o.every;
    if (failing || hung) out.push({ name, line: stuckLine(name, o) });
  }
  return out;
}

/** Calls `fn` whenever an outcome changes; answers the unsubscribe. */
export function onJobOutcomes(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

/** Forgets every outcome (tests, a restart of the timers). */
export function clearJobOutcomes(): void {
  outcomes.clear();
  changed();
}
