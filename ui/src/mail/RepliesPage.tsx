// The Replies page and the reply card it is made of (the lead page shows the same card).
import { useEffect, useRef, useState } from 'preact/hooks';
import { ConfirmButton, Notice, PageFrame, ReadFailed, useBusy, useDraft, useRead, useSettings, useToast } from '../kit';
import { StuckJobs } from '../kit/StuckJobs';
import { WORDING } from '../kit/platform';
import { errorText, shortTimeIn } from '../kit/text';
import { getLead } from '../leads';
import { eventChangeLabel, moveEvent } from '../leads/later';
import { hostingReady } from '../publish';
import { moveClashes, rescheduleBooking } from '../schedule';
import type { Go } from '../shell/nav';
import { openUrl } from '../shell/system';
import { COUNTS_EVENT, loadSettings } from '../store';
import { draftResponse, fillLinks, reviseWithEdits, sendResponse } from './answers';
import { checkInbox, inboxProblem, inboxWatchState, kindLabel, onInboxWatchState, REPLY_KINDS, type InboxCheck } from './inbox';
import { ANSWERABLE_KINDS, clearEventChange, draftReplyAnswers, listReplies, saveReplyDraft, setReplyHandled, setReplyKind, type Reply } from './replies';

const BADGES: Record<string, string> = {
  interested: 'good',
  question: 'signal',
  not_now: 'stage',
  unsubscribe: 'high',
  bounce: 'medium',
  client: 'good',
};

const pluralReplies = (n: number) => (n === 1 ? 'reply' : 'replies');

/** The toast after "Check now". */
export function checkToast(r: InboxCheck): string {
  if (r.skipped) return r.skipped;
  const parts: string[] = [];
  if (r.replies > 0) parts.push(`${r.replies} new ${pluralReplies(r.replies)}`);
  if (r.unsubscribes > 0) parts.push(`${r.unsubscribes} unsubscribed`);
  if (r.bounces > 0) parts.push(`${r.bounces} bounced`);
  return parts.length ? `${parts.join(', ')}.` : 'Nothing new.';
}

const hourMinute = (iso: string) => new Date(iso).toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' });

export function RepliesPage({ go, onCount }: { go?: Go; id?: string; leadId?: string; onCount?: () => void }) {
  const [settings] = useSettings();
  const read = useRead(listReplies, []);
  const replies: Reply[] = read.data ?? [];
  const [tab, setTab] = useState<'open' | 'done'>('open');
  const [watch, setWatch] = useState(inboxWatchState());
  const [checking, setChecking] = useState(false);
  const toast = useToast();
  const countRef = useRef(onCount);
  countRef.current = onCount;

  const reload = read.reload;
  // Each answer brings the side bar's count along.
  useEffect(() => {
    if (read.data) countRef.current?.();
  }, [read.data]);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const changed = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(reload, 300);
    };
    window.addEventListener(COUNTS_EVENT, changed);
    const off = onInboxWatchState(setWatch);
    // The watch may have moved on between the first render and now; its "live" comes once per session.
    setWatch(inboxWatchState());
    return () => {
      if (timer) clearTimeout(timer);
      window.removeEventListener(COUNTS_EVENT, changed);
      off();
    };
  }, [reload]);

  const problem = settings ? inboxProblem(settings) : null;
  const check = async () => {
    setChecking(true);
    try {
      const r = await checkInbox();
      await reload();
      draftReplyAnswers().catch(() => {});
      toast(checkToast(r));
    } catch (e) {
      toast(errorText(e), 'error');
    } finally {
      setChecking(false);
    }
  };

  const open = replies.filter((r) => !r.handled);
  const done = replies.filter((r) => r.handled);
  const shown = tab === 'open' ? open : done;
  const sub =
    'Answers to your pitches. Unsubscribes and bounces are taken care of automatically.' +
    (watch === 'live' ? ' Watching your inbox, so new replies show up within seconds.' : '') +
    (settings?.inboxLastCheck ? ` Last checked ${hourMinute(settings.inboxLastCheck)}.` : '');

  return (
    <PageFrame
      title="Replies"
      sub={sub}
      actions={
        <button type="button" class="btn" disabled={checking || !settings || !!problem} onClick={check}>
          {checking ? 'Checking…' : 'Check now'}
        </button>
      }
    >
      <div class="stack">
        {problem && <Notice>Set up your inbox in Settings → Inbox so TOLVANDREKSA can see replies.</Notice>}
        <StuckJobs jobs={['mainGate', 'inbox']} />
        <div class="seg" role="group" aria-label="Replies" style={{ alignSelf: 'flex-start' }}>
          <button type="button" class={tab === 'open' ? 'on' : ''} onClick={() => setTab('open')}>
            {read.data ? `Needs you (${open.length})` : 'Needs you'}
          </button>
          <button type="button" class={tab === 'done' ? 'on' : ''} onClick={() => setTab('done')}>
            {read.data ? `Handled (${done.length})` : 'Handled'}
          </button>
        </div>
        <section class="card stack replies">
          {read.failed && <ReadFailed what="the replies" failed={read.failed} onRetry={() => void reload()} />}
          {shown.length === 0 ? (
            read.data && !read.failed && <p class="muted">{tab === 'open' ? 'No replies waiting.' : 'Nothing handled yet.'}</p>
          ) : (
            shown.map((r) => <ReplyCard key={r.id} r={r} go={go} onChange={reload} />)
          )}
        </section>
      </div>
    </PageFrame>
  );
}

/** A mailto link that opens a reply to exactly this sender: the address is encoded, so it adds nothing. */
export function replyInMailLink(r: Pick<Reply, 'fromEmail' | 'subject'>): string {
  const subject = /^re:/i.test(r.subject) ? r.subject : `Re: ${r.subject}`;
  return `mailto:${encodeURIComponent(r.fromEmail).replace(/%40/g, '@')}?subject=${encodeURIComponent(subject)}`;
}

interface Composer {
  subject: string;
  body: string;
  first: string;
}

export function ReplyCard({ r, go, onChange, showLead = true }: { r: Reply; go?: Go; onChange?: () => void; showLead?: boolean }) {
  const { busy, run } = useBusy();
  const toast = useToast();
  const [settings] = useSettings();
  const [showText, setShowText] = useState(false);
  const [keptComposer, setComposer] = useDraft<Composer | null>(`reply:${r.id}`, null);
  const [clash, setClash] = useState<boolean | null>(null);
  const changed = () => onChange?.();

  const answerable = ANSWERABLE_KINDS.includes(r.kind) && !r.answeredAt;
  // An answer typed here and left stays open with its edits until it is sent; one answered since is gone.
  const composer = answerable ? keptComposer : null;
  const draftWaits = answerable && !!r.draftBody;
  const bookingMove = r.kind === 'client' && !r.handled && !!r.bookingId && !!r.moveTo;

  useEffect(() => {
    if (!bookingMove) return;
    let live = true;
    moveClashes(r.bookingId, r.moveTo).then(
      (c) => live && setClash(c),
      () => live && setClash(null),
    );
    return () => {
      live = false;
    };
  }, [bookingMove, r.bookingId, r.moveTo]);

  const openDraft = (force: boolean) =>
    run(force ? 'Writing…' : 'Opening…', async () => {
      const s = await loadSettings();
      const lead = r.leadId ? await getLead(r.leadId) : null;
      if (!lead || !s) throw new Error("This reply's lead was deleted.");
      let subject = r.draftSubject;
      let body = r.draftBody;
      if (force || !body) {
        ({ subject, body } = await draftResponse(r));
        await saveReplyDraft(r.id, subject, body);
      }
      const filled = await fillLinks(body, lead, s);
      setComposer({ subject, body: filled, first: filled });
      setShowText(true);
    });

  const send = () =>
    run('Sending…', async () => {
      if (!composer) return;
      const warning = await sendResponse(r, composer.subject, composer.body, composer.first);
      setComposer(null);
      toast(warning ?? "Sent. It's in the same thread as their reply.", warning ? 'error' : undefined);
      changed();
    });

  const rewrite = () =>
    run(
      'Rewriting…',
      async () => {
        if (!composer) return;
        const body = await reviseWithEdits(r, composer.first, composer.body);
        setComposer({ ...composer, body, first: body });
      },
      'Rewritten around your edits. Read it over before sending.',
    );

  const edited = !!composer && !!composer.body.trim() && composer.body.trim() !== composer.first.trim();
  const who = r.fromName || r.fromEmail;
  const briefMissing = r.kind === 'interested' && !!settings && !settings.ostrelUrl && !hostingReady(settings);

  return (
    <div class={r.handled ? 'finding reply done' : 'finding reply'}>
      <div class="meta">
        <span class={BADGES[r.kind] ? `badge ${BADGES[r.kind]}` : 'badge'}>{kindLabel(r.kind)}</span>
        {showLead && go && r.leadId ? (
          <a href="#" onClick={(e) => (e.preventDefault(), go({ page: 'lead', id: r.leadId }))}>
            {r.leadName || r.fromEmail}
          </a>
        ) : (
          <b>{who}</b>
        )}
        <span class="muted">{r.fromEmail}</span>
        <span class="muted">{r.receivedAt ? new Date(r.receivedAt).toLocaleString() : ''}</span>
      </div>
      {r.summary && <div>{r.summary}</div>}
      {r.nextStep && !r.handled && <div class="muted">Next: {r.nextStep}</div>}
      {r.eventChange && (
        <div class="row">
          <span>
            They gave a new date or place: <b>{eventChangeLabel(r.eventChange)}</b>.
          </span>
          <button
            type="button"
            class="btn sm"
            disabled={!!busy}
            onClick={() =>
              run('Changing…', async () => {
                const moved = await moveEvent(r.leadId, r.eventChange!);
                await clearEventChange(r.id);
                toast(
                  moved.note +
                    (moved.republished ? ' The coverage page is updated.' : '') +
                    (moved.clashes.length ? ` Heads up, that day you already have: ${moved.clashes.join(', ')}.` : ''),
                );
                changed();
              })
            }
          >
            {busy === 'Changing…' ? 'Changing…' : 'Change the event'}
          </button>
          <button type="button" class="btn sm ghost" disabled={!!busy} onClick={() => run('Clearing…', async () => (await clearEventChange(r.id), changed()))}>
            Not a change
          </button>
        </div>
      )}
      {bookingMove && settings && (
        <div class="row">
          <ConfirmButton
            className="btn sm"
            disabled={!!busy}
            label={busy === 'Moving and emailing them…' ? 'Moving and emailing them…' : `Move it to ${shortTimeIn(r.moveTo, settings.timezone)}`}
            confirmLabel="Click again to move it and email them"
            onConfirm={() =>
              run(
                'Moving and emailing them…',
                async () => {
                  await rescheduleBooking(r.bookingId, r.moveTo);
                  await setReplyHandled(r.id, true);
                  changed();
                },
                'Moved. Your calendar is updated and they have the new invite.',
              )
            }
          />
          {clash === true && <span class="muted">Something else is on your calendar then.</span>}
          {clash === false && <span class="muted">That time is free.</span>}
        </div>
      )}
      {draftWaits && !composer && <div class="muted">Your answer is written and waiting. Nothing sends until you do.</div>}
      {r.answeredAt && <div class="muted">You answered on {new Date(r.answeredAt).toLocaleDateString()}.</div>}
      {showText && <div class="reply-body" style={{ whiteSpace: 'pre-wrap' }}>{r.body || '(no text)'}</div>}
      {composer && (
        <div class="stack">
          <label class="field">
            <span>Subject</span>
            <input type="text" value={composer.subject} onInput={(e) => setComposer({ ...composer, subject: (e.target as HTMLInputElement).value })} />
          </label>
          <label class="field">
            <span>Your answer</span>
            <textarea style={{ minHeight: '170px' }} value={composer.body} onInput={(e) => setComposer({ ...composer, body: (e.target as HTMLTextAreaElement).value })} />
          </label>
          {briefMissing && <Notice>No shoot brief link yet, so this draft asks for a call instead. Add the link in Settings → Hosting.</Notice>}
          <div class="row">
            <ConfirmButton
              className="btn primary"
              disabled={!!busy || !composer.body.trim()}
              label={busy === 'Sending…' ? 'Sending…' : `Send to ${r.fromEmail}`}
              confirmLabel="Click again to send"
              onConfirm={send}
            />
            <button
              type="button"
              class="btn"
              disabled={!!busy || !edited}
              title={edited ? 'Claude rewrites it around your changes and keeps every link' : 'Make an edit first. This rewrites the email around your changes.'}
              onClick={rewrite}
            >
              {busy === 'Rewriting…' ? 'Rewriting…' : 'Rewrite with my edits'}
            </button>
            <button type="button" class="btn" disabled={!!busy} onClick={() => openDraft(true)}>
              {busy === 'Writing…' ? 'Writing…' : 'Rewrite'}
            </button>
            <button type="button" class="btn ghost" disabled={!!busy} onClick={() => setComposer(null)}>
              Cancel
            </button>
            <span class="muted">Your signature is added when it sends.</span>
          </div>
        </div>
      )}
      <div class="row">
        <button type="button" class="btn sm" onClick={() => setShowText(!showText)}>
          {showText ? 'Hide email' : 'Read email'}
        </button>
        {answerable && !composer && (
          <button type="button" class="btn sm primary" disabled={!!busy} onClick={() => openDraft(false)}>
            {busy === 'Opening…' ? 'Writing…' : draftWaits ? 'Open your reply' : r.kind === 'interested' ? 'Draft reply with shoot brief link' : 'Draft a reply'}
          </button>
        )}
        {r.projectId && go && (
          <button type="button" class="btn sm" onClick={() => go({ page: 'project', id: r.projectId })}>
            Open project
          </button>
        )}
        {r.kind !== 'bounce' && (
          <button type="button" class="btn sm" onClick={() => openUrl(replyInMailLink(r)).catch((e) => toast(errorText(e), 'error'))}>
            {WORDING.replyInMail}
          </button>
        )}
        <select
          style={{ width: 'auto', padding: '4px 8px' }}
          title="Sorted wrong? Change it here."
          aria-label="Kind"
          value={r.kind}
          disabled={!!busy}
          onChange={(e) => {
            const kind = (e.target as HTMLSelectElement).value;
            run('Saving…', async () => (await setReplyKind(r, kind), changed()));
          }}
        >
          {!REPLY_KINDS.some((k) => k.id === r.kind) && <option value={r.kind}>{r.kind}</option>}
          {REPLY_KINDS.map((k) => (
            <option key={k.id} value={k.id}>
              {k.label}
            </option>
          ))}
        </select>
        <button type="button" class="btn sm" disabled={!!busy} onClick={() => run('Saving…', async () => (await setReplyHandled(r.id, !r.handled), changed()))}>
          {r.handled ? 'Move back to inbox' : 'Done'}
        </button>
      </div>
    </div>
  );
}
