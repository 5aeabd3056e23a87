import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// Every job the timers call, recorded; the main-computer gate and the settings are the test's.
const { calls, gate, record, listeners } = vi.hoisted(() => {
  const calls: string[] = [];
  const gate = { main: true, listenDelay: 0, heardAtWatch: false, throws: '' };
  const record = (name: string, value: unknown = undefined) =>
    vi.fn(async () => {
      calls.push(name);
      return value;
    });
  return { calls, gate, record, listeners: new Map<string, (p: unknown) => void>() };
});

vi.mock('../sync/jobs', () => ({
  isMainComputer: vi.fn(async () => {
    if (gate.throws) throw new Error(gate.throws);
    return gate.main;
  }),
  runSync: record('runSync'),
  runBackup: record('runBackup'),
}));
vi.mock('../shell/updates', () => ({ checkForUpdate: record('checkForUpdate', null) }));
vi.mock('../publish/jobs', () => ({
  hostingReady: () => false,
  pollStudioLog: record('pollStudioLog', []),
  prefetchTrackerLogs: record('prefetchTrackerLogs'),
  checkBriefAnswers: record('checkBriefAnswers', []),
  takeBriefCeilingNotice: () => null,
  checkSnapshotViews: record('checkSnapshotViews', []),
}));
vi.mock('../pages/clientJobs', () => ({
  CLIENT_ROUND_EVERY: 300_000,
  STUDIO_POLL_EVERY: 60_000,
  checkPayments: record('checkPayments', 2),
  paymentCheckProblem: () => null,
  clientRound: record('runClientChecks', { messages: [], failures: [] }),
}));
vi.mock('../leads/jobs', () => ({
  collectBatchAudits: record('collectBatchAudits', { finished: 0 }),
  runDueSearches: record('runDueSearches', []),
  closePastEvents: record('closePastEvents', 0),
  closeEventsOfClosedVenues: record('closeEventsOfClosedVenues', 0),
}));
vi.mock('../shell/ipc', () => ({
  // Like the window layer, a listener is known only once its round trip to the native side is back.
  listen: vi.fn(async (event: string, handler: (p: unknown) => void) => {
    if (gate.listenDelay) await new Promise((r) => setTimeout(r, gate.listenDelay));
    listeners.set(event, handler);
    return () => listeners.delete(event);
  }),
}));
vi.mock('../mail/jobs', async () => {
  const actual = await vi.importActual<typeof import('../mail/jobs')>('../mail/jobs');
  return {
    inboxProblem: actual.inboxProblem,
    digestFailure: actual.digestFailure,
    newsletterReady: () => false,
    replyNotice: actual.replyNotice,
    checkInbox: record('checkInbox', { replies: 1, clients: [] }),
    draftReplyAnswers: record('draftReplyAnswers'),
    draftDueFollowUps: record('draftDueFollowUps', 0),
    syncNewsletter: record('syncNewsletter', []),
    sendDigestIfDue: record('sendDigestIfDue'),
    watchInbox: vi.fn(async () => {
      calls.push('watchInbox');
      gate.heardAtWatch = listeners.has('inbox-watch') && listeners.has('inbox-changed');
    }),
    setInboxWatchState: vi.fn((s: string) => calls.push(`watchState:${s}`)),
  };
});

import { armInboxCycle, dueSearchMessage, firstTwoAndMore, startFixedTimers, startInboxWatch, type TimerHost } from './timers';
import { DEFAULTS, type Settings } from '../store/settings';
import { clearJobOutcomes, stuckJobs } from '../kit/jobOutcomes';

const announced: [string, string, string | undefined][] = [];
const host: TimerHost = {
  announce: (m, k, t) => announced.push([m, k, t]),
  toast: () => {},
  recountReplies: () => {
    calls.push('recountReplies');
  },
};
const inboxSettings = (patch: Partial<Settings> = {}): Settings =>
  ({ ...structuredClone(DEFAULTS), imapHost: 'imap.example.test', imapUsername: 'me', ...patch }) as Settings;

const count = (name: string) => calls.filter((c) => c === name).length;
async function advance(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
}

beforeEach(() => {
  vi.useFakeTimers();
  calls.length = 0;
  announced.length = 0;
  listeners.clear();
  gate.main = true;
  gate.listenDelay = 0;
  gate.heardAtWatch = false;
  gate.throws = '';
  clearJobOutcomes();
});
afterEach(() => vi.useRealTimers());

describe('fixed timers', () => {
  it('first runs and intervals', async () => {
    const stop = startFixedTimers(host);
    await advance(2999);
    expect(calls).toEqual([]);
    await advance(1);
    expect(calls).toEqual(['runSync']);
    await advance(3000); // 6 s
    expect(count('runBackup')).toBe(1);
    await advance(2000); // 8 s
    expect(count('checkForUpdate')).toBe(1);
    await advance(52000); // 60 s
    expect(count('pollStudioLog')).toBe(1);
    expect(count('checkPayments')).toBe(1);
    expect(announced).toContainEqual(['2 payments came in through Stripe.', 'clients', undefined]);
    await advance(63000); // 123 s
    expect(count('runSync')).toBe(2);
    await advance(183000); // 306 s
    expect(count('runBackup')).toBe(2);
    stop();
    await advance(4 * 3600 * 1000);
    expect(count('checkForUpdate')).toBe(1);
  });

  it('off the main computer only the backup, sync and update check run', async () => {
    gate.main = false;
    const stop = startFixedTimers(host);
    await advance(61000);
    stop();
    expect(count('runBackup')).toBe(1);
    expect(count('runSync')).toBe(1);
    expect(count('checkForUpdate')).toBe(1);
    for (const job of ['collectBatchAudits', 'runDueSearches', 'pollStudioLog', 'checkPayments', 'sendDigestIfDue'])
      expect(count(job)).toBe(0);
  });

  it('a failing backup is announced and the rest of the cycle still runs', async () => {
    const { runBackup } = await import('../sync/jobs');
    vi.mocked(runBackup).mockRejectedValueOnce(new Error('disk full'));
    const stop = startFixedTimers(host);
    await advance(6000);
    stop();
    expect(announced[0]).toEqual([
      "Backup didn't work: disk full. It'll try again in an hour; see Settings → Backups.",
      'other',
      'error',
    ]);
    expect(count('sendDigestIfDue')).toBe(1);
  });

  it('a failed digest is announced with its cause', async () => {
    const { sendDigestIfDue } = await import('../mail/jobs');
    vi.mocked(sendDigestIfDue).mockRejectedValueOnce('Connection refused');
    const stop = startFixedTimers(host);
    await advance(6000);
    stop();
    expect(announced).toEqual([["The daily digest didn't send: Connection refused", 'other', 'error']]);
  });
});

// A job that stops says so: after a few failed rounds, or a few intervals without success, one standing
// line in the words of its page, gone once a round works again.
describe('job outcomes', () => {
  const lines = () => stuckJobs().map((j) => j.line);

  it('a throw from the main-computer gate is shown after a few rounds, the jobs behind it not run, and clears when it answers', async () => {
    gate.throws = 'no such table: _sync_row';
    const stop = startFixedTimers(host);
    // The gate is asked at 6 s by the five-minute round, then every minute by the client poll.
    await advance(60_000);
    expect(lines()).toEqual([]);
    await advance(60_000);
    expect(lines()).toEqual([
      "Scheduled emails, follow-ups, inbox checks and payment checks aren't running on this computer: no such table: _sync_row.",
    ]);
    expect(count('pollStudioLog')).toBe(0);
    expect(announced).toEqual([]);
    gate.throws = '';
    await advance(60_000);
    stop();
    expect(lines()).toEqual([]);
    expect(count('pollStudioLog')).toBe(1);
  });

  it.each([
    ['the studio log read', 'pollStudioLog', "The client pages can't be checked: Authentication failed."],
    ['the payment check', 'checkPayments', "Stripe payments can't be checked: Authentication failed."],
  ] as const)('%s failing: shown from its third failed round, not announced, cleared by a success', async (_, job, line) => {
    const mod = job === 'pollStudioLog' ? await import('../publish/jobs') : await import('../pages/clientJobs');
    const fn = vi.mocked((mod as Record<string, unknown>)[job] as () => Promise<unknown>);
    fn.mockRejectedValueOnce(new Error('Authentication failed.')).mockRejectedValueOnce(new Error('Authentication failed.')).mockRejectedValueOnce(new Error('Authentication failed.'));
    const stop = startFixedTimers(host);
    await advance(60_000 * 2);
    expect(lines()).toEqual([]);
    await advance(60_000);
    expect(lines()).toEqual([line]);
    expect(announced.filter(([m]) => m.includes('Authentication'))).toEqual([]);
    await advance(60_000);
    stop();
    expect(lines()).toEqual([]);
  });

  it('a job that fails once and then never ends a round shows after a few of its intervals', async () => {
    const { checkInbox } = await import('../mail/jobs');
    const hang = () => new Promise<never>(() => {});
    vi.mocked(checkInbox).mockRejectedValueOnce(new Error('Connection refused')).mockImplementationOnce(hang).mockImplementationOnce(hang).mockImplementationOnce(hang);
    const stop = armInboxCycle(host, inboxSettings({ inboxCheckMinutes: 5 }));
    await advance(4000);
    expect(lines()).toEqual([]);
    await advance(16 * 60_000);
    stop();
    expect(lines()).toEqual(["The inbox can't be checked: Connection refused."]);
  });
});

describe('inbox cycle', () => {
  it('runs 4 s after arming and then every inboxCheckMinutes', async () => {
    const stop = armInboxCycle(host, inboxSettings({ inboxCheckMinutes: 2 }));
    await advance(4000);
    expect(count('checkInbox')).toBe(1);
    expect(announced).toContainEqual(['1 new reply to your pitches.', 'replies', undefined]);
    await advance(120000);
    expect(count('checkInbox')).toBe(2);
    stop();
  });

  it('runs once at 0 minutes, and not at all when nothing is configured', async () => {
    const stop = armInboxCycle(host, inboxSettings({ inboxCheckMinutes: 0 }));
    await advance(3600 * 1000);
    expect(count('checkInbox')).toBe(1);
    stop();
    calls.length = 0;
    armInboxCycle(host, inboxSettings({ imapHost: '' }))();
    armInboxCycle(host, inboxSettings({ imapHost: '' }));
    await advance(3600 * 1000);
    expect(count('checkInbox')).toBe(0);
  });

  it('is main only', async () => {
    gate.main = false;
    const stop = armInboxCycle(host, inboxSettings());
    await advance(4000);
    stop();
    expect(count('checkInbox')).toBe(0);
  });
});

describe('inbox watch', () => {
  it('three changes within 3 s cause one fetch, 3 s after the last', async () => {
    const stop = startInboxWatch(host, inboxSettings());
    await advance(0);
    expect(count('watchInbox')).toBe(1);
    const changed = listeners.get('inbox-changed')!;
    changed(null);
    await advance(1000);
    changed(null);
    await advance(1000);
    changed(null);
    await advance(2999);
    expect(count('checkInbox')).toBe(0);
    await advance(1);
    expect(count('checkInbox')).toBe(1);
    expect(count('draftReplyAnswers')).toBe(1);
    stop();
    expect(calls).toContain('watchState:off');
    expect(listeners.size).toBe(0);
  });

  it('off the main computer a change fetches nothing', async () => {
    gate.main = false;
    const stop = startInboxWatch(host, inboxSettings());
    await advance(0);
    listeners.get('inbox-changed')!(null);
    await advance(5000);
    stop();
    expect(count('checkInbox')).toBe(0);
  });

  it('the watcher starts only once its events are heard, so its first "live" is not lost', async () => {
    gate.listenDelay = 20;
    const stop = startInboxWatch(host, inboxSettings());
    await advance(19);
    expect(count('watchInbox')).toBe(0);
    await advance(1);
    expect(count('watchInbox')).toBe(1);
    expect(gate.heardAtWatch).toBe(true);
    stop();
  });

  it('a watch stopped before its events are heard never starts', async () => {
    gate.listenDelay = 20;
    const stop = startInboxWatch(host, inboxSettings());
    stop();
    await advance(50);
    expect(count('watchInbox')).toBe(1); // the stop's own watchInbox(null)
    expect(listeners.size).toBe(0);
  });

  it('no inbox, no watch', async () => {
    startInboxWatch(host, inboxSettings({ imapHost: '' }));
    await advance(0);
    expect(count('watchInbox')).toBe(0);
  });
});

describe('messages', () => {
  it.each([
    [{ name: 'Venues', added: 0, error: 'quota' }, 'Scheduled search "Venues" failed: quota', 'error'],
    [{ name: 'Venues', added: 0, note: 'No results.' }, 'Scheduled search "Venues": No results.', 'error'],
    [{ name: 'Venues', added: 5, queued: 2 }, 'Scheduled search "Venues" found 5 new leads, sent for half-price audits.', undefined],
    [{ name: 'Venues', added: 1 }, 'Scheduled search "Venues" found 1 new lead.', undefined],
  ])('%o', (r, text, tone) => {
    expect(dueSearchMessage(r)).toEqual(tone ? { text, tone } : { text });
  });
  it('names', () => {
    expect(firstTwoAndMore(['A'])).toBe('A');
    expect(firstTwoAndMore(['A', 'B'])).toBe('A and B');
    expect(firstTwoAndMore(['A', 'B', 'C', 'D'])).toBe('A and B and 2 more');
  });
});
