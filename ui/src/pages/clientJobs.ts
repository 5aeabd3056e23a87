// The client round and the clients' entry points the timers call: it joins clients, galleries, schedule
// and publishing; the five-minute timer and the Clients page's "Check now" run it.

import { closeExpiredGalleries, closeOldProjectPages, publishGallery, resumeUnlocks } from '../galleries/index';
import { pollStudioLog, studioReady } from '../publish';
import { ensureCallBookable, publishSlots, refreshSlotsIfStale } from '../schedule/index';
import { loadSettings, saveSettings } from '../store/settings';
import { republishProposal } from '../clients/index';
import { listContractTemplates } from '../clients/contracts';
import { runTimedAutomations, seedClientEmails } from '../clients/emails';
import { checkPayments, paymentCheckProblem, publishInvoice } from '../clients/invoices';
import { liveClientPages, type LivePageKind } from '../clients/livePages';
import { failStuckOutbox } from '../clients/outbox';
import { publishPortal } from '../clients/portal';
import { JOB_LINES, jobFailed, jobSucceeded } from '../kit/jobOutcomes';
import { errorText } from '../shell/redact';
// Every kind of client line gets its handler before the first poll.
import './studioKinds';

export { checkPayments, paymentCheckProblem } from '../clients/invoices';
export { stripeMode } from '../clients/stripe';
export { watchInquiryForm } from '../clients/inquiry';
export { watchBookingLinks } from '../clients/portal';

/** The client-page look the published pages are built in; raising it rebuilds them all once. */
export const LOOK_VERSION = 3;
export const STUCK_AFTER_MS = 10 * 60_000;
export const STUCK_ERROR = 'The app closed while this was sending. Check your Sent folder before sending it again.';

/** Automatic e-mails whose send never finished become failed, so the user can decide. */
export async function failStuckSends(at = Date.now()): Promise<number> {
  return failStuckOutbox(STUCK_ERROR, new Date(at - STUCK_AFTER_MS).toISOString());
}

/** Publishes every client page again, one by one; a page that fails is skipped. */
export async function republishClientPages(): Promise<void> {
  const each = async (label: string, list: string[], publish: (id: string) => Promise<unknown>) => {
    for (const id of list) {
      try {
        await publish(id);
      } catch (e) {
        console.error(`look ${label}`, id, e);
      }
    }
  };
  const publishers: Record<LivePageKind, (id: string) => Promise<unknown>> = {
    proposal: republishProposal,
    invoice: publishInvoice,
    gallery: (id) => publishGallery(id),
    portal: publishPortal,
  };
  for (const { kind, ids } of await liveClientPages()) await each(kind, ids, publishers[kind]);
  await each('slots', ['booking pages'], () => publishSlots());
  await saveSettings({ studioLookVersion: LOOK_VERSION });
}

interface Step {
  name: string;
  /** Runs only when the client pages root is ready. */
  hosted: boolean;
  run: () => Promise<unknown>;
}

export const CLIENT_STEPS: readonly Step[] = [
  { name: 'inbox', hosted: true, run: pollStudioLog },
  {
    name: 'payments',
    hosted: false,
    // One installment's failure doesn't stop the others; the round still hears of it.
    run: async () => {
      await checkPayments();
      const problem = paymentCheckProblem();
      if (problem) throw new Error(problem);
    },
  },
  { name: 'timed', hosted: false, run: runTimedAutomations },
  { name: 'unlocks', hosted: true, run: resumeUnlocks },
  { name: 'closing', hosted: true, run: closeExpiredGalleries },
  { name: 'old pages', hosted: true, run: closeOldProjectPages },
  { name: 'stuck', hosted: false, run: () => failStuckSends() },
  { name: 'call', hosted: false, run: ensureCallBookable },
  { name: 'slots', hosted: false, run: refreshSlotsIfStale },
  {
    name: 'look',
    hosted: true,
    run: async () => {
      if ((Number((await loadSettings()).studioLookVersion) || 0) < LOOK_VERSION) await republishClientPages();
    },
  },
];

let seeded = false;

async function recordProblem(name: string, e: unknown): Promise<void> {
  const message = errorText(e);
  console.error(`studio ${name}`, e);
  await saveSettings({ studioLastError: `${new Date().toISOString()} ${name}: ${message}` }).catch(() => {});
}

/** How often the timers run the round and read the studio log, for the outcomes kept of each. */
export const CLIENT_ROUND_EVERY = 5 * 60_000;
export const STUDIO_POLL_EVERY = 60_000;

export interface ClientRound {
  /** The messages of what the round found, for the user. */
  messages: string[];
  /** The steps that failed, each with its failure. */
  failures: { step: string; error: unknown }[];
}

/** What a failed round tells the user: the client pages can't be checked, or which other checks failed. */
export function clientRoundProblem(round: ClientRound): string | null {
  const inbox = round.failures.find((f) => f.step === 'inbox');
  if (inbox) return `${JOB_LINES.clientPoll}: ${errorText(inbox.error).replace(/\.$/, '')}.`;
  if (!round.failures.length) return null;
  return `${JOB_LINES.clientChecks}: ${round.failures.map((f) => `${f.step} (${errorText(f.error).replace(/\.$/, '')})`).join('; ')}.`;
}

/** The client round, with what each step found and which failed; the timers and "Check now" run it. */
export async function clientRound(): Promise<ClientRound> {
  const failures: ClientRound['failures'] = [];
  // A failed seeding is tried again next round; the steps still run.
  if (!seeded) {
    try {
      await listContractTemplates();
      await seedClientEmails();
      seeded = true;
    } catch (e) {
      await recordProblem('templates', e);
      failures.push({ step: 'templates', error: e });
    }
  }
  const settings = await loadSettings();
  const hosted = studioReady(settings);
  const messages: string[] = [];
  for (const step of CLIENT_STEPS) {
    if (step.hosted && !hosted) continue;
    try {
      const answer = await step.run();
      if (Array.isArray(answer)) messages.push(...answer.filter((m): m is string => typeof m === 'string' && m !== ''));
      if (step.name === 'inbox') jobSucceeded('clientPoll', STUDIO_POLL_EVERY);
    } catch (e) {
      await recordProblem(step.name, e);
      failures.push({ step: step.name, error: e });
      if (step.name === 'inbox') jobFailed('clientPoll', STUDIO_POLL_EVERY, e);
    }
  }
  const others = failures.filter((f) => f.step !== 'inbox');
  if (others.length) jobFailed('clientChecks', CLIENT_ROUND_EVERY, new Error(others.map((f) => `${f.step} (${errorText(f.error).replace(/\.$/, '')})`).join('; ')));
  else jobSucceeded('clientChecks', CLIENT_ROUND_EVERY);
  return { messages, failures };
}

/** The client round; the messages of what it found, for the user. */
export async function runClientChecks(): Promise<string[]> {
  return (await clientRound()).messages;
}
