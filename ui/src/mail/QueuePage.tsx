// The Approval queue: pending pitches and follow-ups one at a time, edited, rewritten, rejected or sent.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { Field, Notice, PageFrame, ReadFailed, ScoreBadge, Unread, useBusy, useRead, useSettings, useToast } from '../kit';
import { AUDIT_CHECKS, draftsFor, pendingDrafts, screenshotCache, type Draft, type Lead } from '../leads';
import { hostingReady } from '../publish';
import type { Go } from '../shell/nav';
import type { Settings } from '../store';
import { SNAPSHOT_TOKEN } from './drafting';
import { draftNextFollowUp } from './followUps';
import { EDIT_TIP, draftPitch, draftTips, rejectDraft, reviseDraftWithEdits, saveDraftEdits, usableFindings } from './pitches';
import { useKeepOnLeave } from '../kit/leaving';
import { sendPitch, sendingProblem } from './sending';
import { humanScore, recentSent } from './writing';

export const EMPTY_QUEUE = 'Nothing waiting. Draft pitches from the Leads page.';
export const HOSTING_PROBLEM = 'Set up hosting so Snapshot pages can publish.';
const FOLLOW_UP_NOTE =
  "Goes in the same thread as your first email, so it shows under it in their inbox. If they reply, unsubscribe or bounce before you send it, it's withdrawn.";

type Entry = { draft: Draft; lead: Lead };

export function queueProblem(s: Settings): string | null {
  return sendingProblem(s) ?? (hostingReady(s) ? null : HOSTING_PROBLEM);
}

const wordCount = (t: string) => t.split(/\s+/).filter(Boolean).length;
const gradeClass = (score: number) => (score >= 90 ? 'good' : score >= 80 ? 'ok' : 'low');
const localDate = (iso: string | null) => (iso ? new Date(iso).toLocaleDateString() : '');

export function ApprovalQueuePage({ go, leadId }: { go?: Go; id?: string; leadId?: string; onCount?: () => void }) {
  const [settings] = useSettings();
  const read = useRead<Entry[]>(pendingDrafts, [leadId]);
  const list = read.data ?? null;
  const [index, setIndex] = useState(0);
  const [subject, setSubject] = useState('');
  const [body, setBody] = useState('');
  const [shownLead, setShownLead] = useState<string | null>(null);
  const { busy, run } = useBusy();
  const toast = useToast();
  const indexRef = useRef(0);

  const show = useCallback((entries: Entry[], at: number) => {
    indexRef.current = at;
    setIndex(at);
    const e = entries[at];
    setSubject(e?.draft.subject ?? '');
    setBody(e?.draft.body ?? '');
    setShownLead(e?.lead.id ?? null);
  }, []);
  const place = useCallback(
    (entries: Entry[], keep: boolean) => {
      let at = 0;
      if (keep) at = Math.max(0, Math.min(indexRef.current, entries.length - 1));
      else if (leadId) at = Math.max(0, entries.findIndex((e) => e.lead.id === leadId));
      show(entries, at);
    },
    [leadId, show],
  );
  // The first answer for this lead opens on its draft; later ones keep the place (see load).
  const placedFor = useRef<Entry[] | null>(null);
  useEffect(() => {
    if (read.data && placedFor.current === null) {
      placedFor.current = read.data;
      place(read.data, false);
    }
  }, [read.data, place]);
  useEffect(() => {
    placedFor.current = null;
  }, [leadId]);
  // Reads the queue again and shows the same place in it, before the caller goes on.
  const load = async (keep: boolean) => {
    const entries = await read.reload();
    if (entries) {
      placedFor.current = entries;
      place(entries, keep);
    }
  };

  // The emails already sent to the shown lead, and its recent pitches the human score compares against.
  const history = useRead(async () => {
    if (!shownLead) return null;
    const [ds, recent] = await Promise.all([draftsFor(shownLead), recentSent(shownLead)]);
    const thread = ds.filter((d) => d.status === 'sent').sort((a, b) => String(a.sentAt).localeCompare(String(b.sentAt)));
    return { lead: shownLead, thread, recent };
  }, [shownLead]);
  const ofShown = history.data && history.data.lead === shownLead ? history.data : null;
  const thread: Draft[] = ofShown?.thread ?? [];
  const recent: string[] = ofShown?.recent ?? [];

  // Edits typed into the shown draft are kept as the draft when the page changes.
  const shown = list?.[Math.min(index, list.length - 1)]?.draft;
  const unsaved = !!shown && (subject !== shown.subject || body !== shown.body);
  useKeepOnLeave(unsaved, () => (shown ? saveDraftEdits(shown.id, subject, body) : Promise.resolve()));

  if (list === null)
    return (
      <PageFrame title="Approval queue">
        <Unread what="the drafts waiting for you" read={read} />
      </PageFrame>
    );
  if (!list.length) {
    return (
      <PageFrame title="Approval queue">
        <section class="card stack">
          <p>{EMPTY_QUEUE}</p>
          <div class="row">
            <button type="button" class="btn" onClick={() => go?.({ page: 'leads' })}>
              Go to leads
            </button>
          </div>
        </section>
      </PageFrame>
    );
  }

  const { draft, lead } = list[Math.min(index, list.length - 1)];
  const problem = settings ? queueProblem(settings) : null;
  const followUp = draft.step > 0;
  const tips = draftTips(draft.step, subject, body);
  const human = humanScore(body, recent);
  const untouched = body.trim() === draft.originalBody.trim();
  const edited = !untouched || subject.trim() !== draft.originalSubject.trim();
  const findings = usableFindings(lead);
  const shot = screenshotCache.get(lead.id)?.desktop ?? null;

  const subjectHint = tips.subject || (followUp ? 'kept as a reply to the first email' : `${wordCount(subject)} words`);
  const bodyHint =
    `${wordCount(body)} words` + (tips.length ? ` (${tips.length})` : '') + (tips.tone ? ` · ${tips.tone}` : '') + ` · ${SNAPSHOT_TOKEN} becomes the Snapshot link`;

  const send = () =>
    run('Publishing and sending…', async () => {
      const url = await sendPitch(draft.id, subject, body, { warn: (w) => toast(w, 'error') });
      toast(`Sent. Snapshot: ${url}`);
      await load(true);
    });
  const regenerate = () =>
    run('Rewriting…', async () => {
      try {
        if (followUp) await draftNextFollowUp(lead.id, { force: true });
        else await draftPitch(lead.id);
        toast('New draft written.');
      } finally {
        await load(true);
      }
    });
  const rewrite = () =>
    run('Rewriting…', async () => {
      const out = await reviseDraftWithEdits(draft.id, subject, body);
      await load(true);
      setSubject(out.subject);
      setBody(out.body);
      toast(`Rewritten around your edits. Sounds human: ${out.grade}.`);
    });
  const reject = () =>
    run('Rejecting…', async () => {
      try {
        await rejectDraft(draft.id);
      } finally {
        await load(true);
      }
    });

  // Skip and Previous keep the edits typed into this draft before another is shown.
  const move = (to: number) =>
    run('Moving…', async () => {
      if (!unsaved) return show(list, to);
      await saveDraftEdits(draft.id, subject, body);
      const entries = (await read.reload()) ?? list;
      placedFor.current = entries;
      show(entries, Math.max(0, Math.min(to, entries.length - 1)));
    });

  const sub = `${index + 1} of ${list.length}. Nothing sends until you press send. Your edits teach TOLVANDREKSA your voice.`;
  return (
    <PageFrame
      title="Approval queue"
      sub={sub}
      actions={
        <>
          <button type="button" class="btn" disabled={!!busy || index === 0} onClick={() => move(index - 1)}>
            ← Previous
          </button>
          <button type="button" class="btn" disabled={!!busy || index >= list.length - 1} onClick={() => move(index + 1)}>
            Skip →
          </button>
        </>
      }
    >
      <div class="stack">
        {read.failed && <ReadFailed what="the drafts waiting for you" failed={read.failed} onRetry={() => void load(true)} />}
        {problem && <Notice kind="error">{problem}</Notice>}
        <div class="queue-grid">
          <section class="card stack queue-draft">
            <div class="row" style={{ justifyContent: 'space-between' }}>
              <h2>
                {followUp ? `Follow-up ${draft.step} · ` : ''}To {lead.contactName ? `${lead.contactName} at ` : ''}
                {lead.name}
              </h2>
              <span class="muted">{lead.email || 'no email yet'}</span>
            </div>
            {followUp && <p class="muted">{FOLLOW_UP_NOTE}</p>}
            <Field label="Subject" hint={subjectHint}>
              <input type="text" value={subject} onInput={(e) => setSubject((e.target as HTMLInputElement).value)} />
            </Field>
            <Field label="Email" hint={bodyHint}>
              <textarea style={{ minHeight: '260px' }} value={body} onInput={(e) => setBody((e.target as HTMLTextAreaElement).value)} />
            </Field>
            <p class="muted">
              Your signature and the required footer ({settings?.fromName || 'name'} · {settings?.postalAddress || 'postal address'} · reply to unsubscribe) are
              added when it sends.
            </p>
            {draft.error && <Notice kind="error">Last attempt: {draft.error}</Notice>}
            {!followUp && !body.includes(SNAPSHOT_TOKEN) && <Notice>The Snapshot link token is missing, so the email won't link to the audit.</Notice>}
            {draft.reader && <p class="muted">Written for: {draft.reader}</p>}
            <p class="human-grade">
              Sounds human: <strong class={gradeClass(human.score)}>{`${human.grade} (${human.score})`}</strong>
              {human.notes.length ? ` · ${human.notes.join(' · ')}` : ' · nothing flagged'}
            </p>
            {untouched && <p class="muted">{EDIT_TIP}</p>}
            <div class="row">
              <button type="button" class="btn primary" disabled={!!busy || !!problem || !lead.email} onClick={send}>
                {busy === 'Publishing and sending…' ? busy : 'Approve and send'}
              </button>
              <button type="button" class="btn" disabled={!!busy} onClick={regenerate}>
                {busy === 'Rewriting…' ? busy : 'Regenerate'}
              </button>
              <button
                type="button"
                class="btn"
                disabled={!!busy || !edited}
                title={edited ? 'Keeps your lines word for word and reworks the rest to fit' : 'Edit the email first'}
                onClick={rewrite}
              >
                Rewrite with my edits
              </button>
              <button type="button" class="btn" disabled={!!busy} onClick={reject}>
                Reject
              </button>
              <button type="button" class="btn" disabled={!!busy} onClick={() => go?.({ page: 'lead', id: lead.id })}>
                Open lead
              </button>
            </div>
          </section>
          <div class="stack">
            {history.failed && <ReadFailed what="the emails already sent to them" failed={history.failed} onRetry={() => void history.reload()} />}
            {thread.length > 0 && (
              <section class="card stack">
                <h2>Earlier in this thread</h2>
                {thread.map((d, i) => (
                  <div class="finding" key={d.id}>
                    <div class="meta">
                      <strong>{i === 0 ? 'Pitch' : `Follow-up ${i}`}</strong>
                      <span class="muted">{localDate(d.sentAt)}</span>
                    </div>
                    <p style={{ whiteSpace: 'pre-wrap', margin: 0 }}>{d.body.split(SNAPSHOT_TOKEN).join(lead.snapshotUrl || '[Snapshot link]')}</p>
                  </div>
                ))}
              </section>
            )}
            <section class="card stack">
              <div class="row" style={{ justifyContent: 'space-between' }}>
                <h2>Evidence</h2>
                <ScoreBadge value={lead.score} />
              </div>
              {shot && <img src={shot} alt="Homepage" style={{ maxWidth: '100%', borderRadius: '8px' }} />}
              {findings.length ? (
                findings.map((f, i) => (
                  <div class="finding" key={i}>
                    <div class="meta">
                      <strong>{AUDIT_CHECKS.find((c) => c.id === f.check)?.label ?? f.check}</strong>
                      <span class={`badge ${f.severity}`}>{f.severity}</span>
                      <span class="muted">{Math.round(Number(f.confidence ?? 0) * 100)}% confident</span>
                    </div>
                    <p style={{ margin: 0 }}>{f.observation}</p>
                    <p class="muted" style={{ margin: 0 }}>
                      Evidence: {f.evidence}
                    </p>
                  </div>
                ))
              ) : (
                <p class="muted">No usable findings. Check the lead's audit.</p>
              )}
            </section>
          </div>
        </div>
      </div>
    </PageFrame>
  );
}
