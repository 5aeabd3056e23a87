// All timed work of the program: when each job runs, on which computer, and what the user is told.
import { plural } from '../kit/text';
import { checkForUpdate, type UpdateOffer } from '../shell/updates';
import { isMainComputer, runBackup, runSync } from '../sync/jobs';
import { pollStudioLog, prefetchTrackerLogs, checkBriefAnswers, checkSnapshotViews, hostingReady, takeBriefCeilingNotice } from '../publish/jobs';
import { CLIENT_ROUND_EVERY, STUDIO_POLL_EVERY, checkPayments, clientRound, paymentCheckProblem } from '../pages/clientJobs';
import { asJob, jobFailed, jobSucceeded, type JobName } from '../kit/jobOutcomes';
import {
  collectBatchAudits,
  runDueSearches,
  closePastEvents,
  closeEventsOfClosedVenues,
  type DueSearchResult,
} from '../leads/jobs';
import {
  checkInbox,
  draftReplyAnswers,
  digestFailure,
  draftDueFollowUps,
  inboxProblem,
  newsletterReady,
  replyNotice,
  sendDigestIfDue,
  setInboxWatchState,
  syncNewsletter,
  watchInbox,
  type InboxCheck,
} from '../mail/jobs';
import { listen, type Unlisten } from '../shell/ipc';
import type { Settings } from '../store/settings';
import type { NotifyKind } from './notify';
import { errorText } from '../kit/text';

export const SECOND = 1000;
export const MINUTE = 60 * SECOND;
export const TIMER_TABLE = {
  update: { first: 8 * SECOND, every: 4 * 60 * MINUTE },
  sync: { first: 3 * SECOND, every: 120 * SECOND },
  clientPoll: { first: 60 * SECOND, every: 60 * SECOND },
  fiveMinute: { first: 6 * SECOND, every: 300 * SECOND },
  inbox: { first: 4 * SECOND },
  watchFetch: { after: 3 * SECOND },
} as const;

export type Announce = (message: string, kind: NotifyKind, tone?: string) => void;
export type Toast = (message: string, kind?: string) => void;

export interface TimerHost {
  announce: Announce;
  toast: Toast;
  recountReplies: () => Promise<void> | void;
  offerUpdate?: (offer: UpdateOffer) => void;
}

const ignore = () => {};

/**
 * The gate of every main-only job. A throw is a broken sync state, not an answer: it is kept as the gate's
 * failure, shown until the gate answers again, and the jobs behind it don't run.
 */
async function mainGate(): Promise<boolean> {
  try {
    const main = await isMainComputer();
    jobSucceeded('mainGate', STUDIO_POLL_EVERY);
    return main;
  } catch (e) {
    console.warn('main computer check', e);
    jobFailed('mainGate', STUDIO_POLL_EVERY, e);
    return false;
  }
}

/** One round of a job whose outcome is kept; its failure is kept, not thrown. */
async function kept<T>(name: JobName, every: number, work: () => Promise<T>): Promise<T | undefined> {
  try {
    return await asJob(name, every, work);
  } catch {
    return undefined;
  }
}
const s = (n: number) => (n === 1 ? '' : 's');

/** The text of one scheduled-search result, and whether it is an error. */
export function dueSearchMessage(r: DueSearchResult): { text: string; tone?: 'error' } | null {
  const head = `Scheduled search "${r.name}"`;
  if (r.error) return { text: `${head} failed: ${r.error}`, tone: 'error' };
  if (r.note && !r.added) return { text: `${head}: ${r.note}`, tone: 'error' };
  if (r.added > 0)
    return {
      text: `${head} found ${r.added} new lead${r.added > 1 ? 's' : ''}${r.queued && r.queued > 0 ? ', sent for half-price audits' : ''}.`,
    };
  return null;
}

/** "A and B", or "A and B and 3 more". */
export function firstTwoAndMore(names: string[]): string {
  const head = names.slice(0, 2).join(' and ');
  return names.length > 2 ? `${head} and ${names.length - 2} more` : head;
}

export function readiness(st: Settings | null) {
  if (!st) return { inbox: false, tracker: false, newsletter: false };
  return {
    inbox: inboxProblem(st) === null,
    tracker: hostingReady(st) && Number(st.trackerVersion) > 0,
    newsletter: newsletterReady(st),
  };
}

export function watchKey(st: Settings | null): string {
  if (!st || inboxProblem(st) !== null) return '';
  const user = String(st.imapUsername || st.smtpUsername || '');
  return `${st.imapHost}|${st.imapPort}|${user}`;
}

/** The timers that run from mount whatever the settings: update check, sync, client poll, five-minute cycle. */
export function startFixedTimers(host: TimerHost): () => void {
  const handles: ReturnType<typeof setTimeout>[] = [];
  const every = (first: number, period: number, job: () => unknown) => {
    handles.push(
      setTimeout(() => {
        job();
        handles.push(setInterval(job, period));
      }, first),
    );
  };
  every(TIMER_TABLE.update.first, TIMER_TABLE.update.every, () => {
    kept('update', TIMER_TABLE.update.every, async () => {
      const offer = await checkForUpdate();
      if (offer) host.offerUpdate?.(offer);
    });
  });
  every(TIMER_TABLE.sync.first, TIMER_TABLE.sync.every, () => {
    kept('sync', TIMER_TABLE.sync.every, async () => {
      await runSync();
    });
  });
  every(TIMER_TABLE.clientPoll.first, TIMER_TABLE.clientPoll.every, () => clientPoll(host));
  every(TIMER_TABLE.fiveMinute.first, TIMER_TABLE.fiveMinute.every, () => fiveMinuteCycle(host));
  return () => handles.forEach((h) => (clearTimeout(h), clearInterval(h)));
}

export async function clientPoll(host: TimerHost): Promise<void> {
  if (!(await mainGate())) return;
  const every = TIMER_TABLE.clientPoll.every;
  await Promise.all([
    kept('clientPoll', every, async () => {
      for (const m of await pollStudioLog()) host.announce(m, 'clients');
    }),
    kept('payments', every, async () => {
      const n = await checkPayments();
      if (n > 0) host.announce(`${n} payment${s(n)} came in through Stripe.`, 'clients');
      // One installment's failure doesn't fail the check; it is still this round's failure.
      const problem = paymentCheckProblem();
      if (problem) throw new Error(problem);
    }),
  ]);
}

export async function fiveMinuteCycle(host: TimerHost): Promise<void> {
  const five = TIMER_TABLE.fiveMinute.every;
  try {
    await asJob('backup', five, runBackup);
  } catch (e) {
    host.announce(
      `Backup didn't work: ${errorText(e)}. It'll try again in an hour; see Settings → Backups.`,
      'other',
      'error',
    );
  }
  if (!(await mainGate())) return;
  // Each job keeps its own outcome; one failing doesn't keep the others from their turn.
  await kept('audits', five, async () => {
    const { finished } = await collectBatchAudits();
    if (finished > 0) host.announce(`${finished} half-price audit${s(finished)} finished.`, 'other');
  });
  await kept('searches', five, async () => {
    for (const r of await runDueSearches()) {
      const m = dueSearchMessage(r);
      if (m) host.announce(m.text, 'other', m.tone);
      if (r.auditNote) host.announce(`Scheduled search "${r.name}": ${r.auditNote}`, 'other', 'error');
    }
  });
  await kept('followUps', five, async () => {
    const n = await draftDueFollowUps();
    if (n > 0) host.announce(`${n} follow-up${s(n)} drafted and waiting in the approval queue.`, 'other');
  });
  // The round keeps its own outcomes, step by step.
  try {
    for (const m of (await clientRound()).messages) host.announce(m, 'clients');
  } catch (e) {
    jobFailed('clientChecks', CLIENT_ROUND_EVERY, e);
  }
  await kept('closing', five, async () => {
    const closed = await closePastEvents();
    if (closed > 0) host.toast(`Closed ${closed} lead${s(closed)} whose event has passed.`);
    const venues = await closeEventsOfClosedVenues();
    if (venues > 0) host.toast(`Closed ${venues} event lead${s(venues)} whose venue said no.`);
  });
  try {
    await asJob('digest', five, sendDigestIfDue);
  } catch (e) {
    // The day's try is spent, so this shows once.
    host.announce(digestFailure(e), 'other', 'error');
  }
}

function announceInbox(host: TimerHost, r: InboxCheck) {
  if (r.replies > 0 || (r.clients && r.clients.length > 0)) host.announce(replyNotice(r), 'replies');
}

/** One run of the inbox cycle: the inbox, the newsletter and the tracker logs, side by side. */
/** The inbox cycle's interval for these settings; a cycle of 0 minutes runs once, the watch fetching after. */
const inboxEvery = (st: Settings | null) => Math.max(Number(st?.inboxCheckMinutes) || 0, 5) * MINUTE;

export async function inboxCycle(host: TimerHost, st: Settings): Promise<void> {
  if (!(await mainGate())) return;
  const ready = readiness(st);
  const every = inboxEvery(st);
  const tasks: Promise<unknown>[] = [];
  if (ready.inbox)
    tasks.push(
      kept('inbox', every, async () => {
        const r = await checkInbox();
        await host.recountReplies();
        announceInbox(host, r);
        draftReplyAnswers().catch(ignore);
      }),
    );
  if (ready.newsletter)
    tasks.push(
      kept('newsletter', every, async () => {
        const names = await syncNewsletter();
        if (names.length) host.toast(`${firstTwoAndMore(names)} joined your newsletter.`);
      }),
    );
  if (ready.tracker)
    tasks.push(
      kept('tracker', every, async () => {
        await prefetchTrackerLogs().catch(ignore);
        const briefs = await checkBriefAnswers();
        if (briefs.length)
          host.announce(`${briefs.join(', ')} sent their shoot brief. Your shot list is on the lead page.`, 'views');
        const ceiling = takeBriefCeilingNotice();
        if (ceiling) host.announce(ceiling, 'views');
        const views = await checkSnapshotViews();
        if (views.length) host.announce(`${firstTwoAndMore(views)} just opened their Snapshot.`, 'views');
      }),
    );
  await Promise.all(tasks);
}

/** Arms the inbox cycle for these settings: none when nothing is ready, else first after 4 s. */
export function armInboxCycle(host: TimerHost, st: Settings | null): () => void {
  const ready = readiness(st);
  if (!st || !(ready.inbox || ready.newsletter || ready.tracker)) return () => {};
  const handles: ReturnType<typeof setTimeout>[] = [];
  const minutes = Number(st.inboxCheckMinutes);
  handles.push(
    setTimeout(() => {
      inboxCycle(host, st);
      if (minutes > 0) handles.push(setInterval(() => inboxCycle(host, st), minutes * MINUTE));
    }, TIMER_TABLE.inbox.first),
  );
  return () => handles.forEach((h) => (clearTimeout(h), clearInterval(h)));
}

/** The live inbox watch for these settings; answers the function that ends it. */
export function startInboxWatch(host: TimerHost, st: Settings | null): () => void {
  if (!watchKey(st)) return () => {};
  let fetchTimer: ReturnType<typeof setTimeout> | null = null;
  let ended = false;
  const offs: Unlisten[] = [];
  const fetch = async () => {
    if (!(await mainGate())) return;
    // A failed fetch is the inbox's failure until one works; the next change tries again.
    const r = await kept('inbox', inboxEvery(st), checkInbox);
    if (!r) return;
    try {
      await host.recountReplies();
      announceInbox(host, r);
      await draftReplyAnswers();
    } catch {
      /* the drafts are tried again with the next replies */
    }
  };
  const heard = [
    listen('inbox-changed', () => {
      if (fetchTimer) clearTimeout(fetchTimer);
      fetchTimer = setTimeout(fetch, TIMER_TABLE.watchFetch.after);
    }),
    listen<{ state: string }>('inbox-watch', (status) => setInboxWatchState(status?.state ?? 'offline')),
  ].map((p) => p.then((off) => (ended ? off() : offs.push(off)), ignore));
  // The watcher says "live" once per session, often within milliseconds: it starts only once both
  // events are heard, or the page would keep saying nothing about a watch that is running.
  Promise.all(heard).then(() => {
    if (!ended) watchInbox(st).catch(ignore);
  }, ignore);
  return () => {
    ended = true;
    if (fetchTimer) clearTimeout(fetchTimer);
    offs.splice(0).forEach((off) => off());
    watchInbox(null).catch(ignore);
    setInboxWatchState('off');
  };
}
