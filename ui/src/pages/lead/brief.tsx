// The shoot brief a lead filled in, and what the page reads from it.

import { useEffect, useState } from 'preact/hooks';
import { Section, useBusy, useDraft, useToast } from '../../kit';
import type { Settings } from '../../store';
import { openExternal } from '../../shell/links';
import type { Lead } from '../../leads/types';
import { draftFollowUp, followUpRecipient, sendFollowUp } from '../../mail';
import { briefLink, publishLeadBrief, rereadBriefAnswers, type BriefAnswers } from '../../publish';
import { list, str, when } from './words';

const READ_LISTS: readonly [string, string][] = [
  ['strengths', 'Must-have shots'],
  ['weaknesses', 'Constraints'],
  ['opportunities', 'Where they’ll be used'],
  ['threats', 'Risks to the shoot'],
  ['contradictions', 'Mismatches'],
  ['callQuestions', 'Ask on the call'],
];

export function BriefSection({ lead, briefs, settings, onChange }: { lead: Lead; briefs: BriefAnswers[]; settings: Settings; onChange: () => void }) {
  const toast = useToast();
  const { busy, run } = useBusy();
  const [link, setLink] = useState('');
  const [raw, setRaw] = useState(false);
  // A follow-up being written stays open with its edits until it is sent.
  const [composer, setComposer] = useDraft<{ to: string; subject: string; body: string; first: string } | null>(`brief-follow-up:${lead.id}`, null);
  const [armed, setArmed] = useState(false);
  useEffect(() => {
    if (briefs.length) return;
    setLink(briefLink(lead, settings));
  }, [lead, settings, briefs.length]);

  if (!briefs.length) {
    if (!link) return null;
    const copy = async () => {
      try {
        await navigator.clipboard.writeText(link);
        toast('Link copied.');
      } catch {
        toast(link);
      }
    };
    return (
      <Section title="Shoot brief">
        <p class="muted">Not answered yet. This is the shoot brief link your replies use for {lead.name}.</p>
        <div class="row">
          <button type="button" class="btn sm" onClick={() => openExternal(link)}>
            Open it
          </button>
          <button type="button" class="btn sm" onClick={copy}>
            Copy link
          </button>
          {!String(settings.ostrelUrl ?? '').trim() && (
            <button
              type="button"
              class="btn sm ghost"
              title="Republish with the latest audit and wording"
              disabled={!!busy}
              onClick={() => run('Publishing…', async () => (await publishLeadBrief(lead), onChange()), 'Shoot brief republished.')}
            >
              Refresh page
            </button>
          )}
        </div>
      </Section>
    );
  }

  const send = () =>
    run('Sending…', async () => {
      if (!composer) return;
      await sendFollowUp(lead, composer.to, composer.subject, composer.body, composer.first);
      setComposer(null);
      onChange();
    }, 'Sent.');

  return (
    <Section title="Shoot brief answers">
      {briefs.map((b) => {
        const d = b.data;
        const r = b.read;
        return (
          <div class="stack brief" key={b.id} style={{ gap: '6px', marginBottom: '10px' }}>
            <div class="muted">
              Answered {when(b.submittedAt)}
              {str(d.name) ? ` by ${str(d.name)}` : ''}
              {str(d.email) ? ` · ${str(d.email)}` : ''}
              {str(d.phone) ? ` · ${str(d.phone)}` : ''}
            </div>
            {r ? (
              <>
                {str(r.summary) && <div>{str(r.summary)}</div>}
                {str(r.wants) && (
                  <div>
                    <b>What they want:</b> {str(r.wants)}
                  </div>
                )}
                {READ_LISTS.map(([key, title]) =>
                  list(r[key]).length ? (
                    <div key={key}>
                      <b>{title}</b>
                      <ul class="tight">
                        {list(r[key]).map((x) => (
                          <li key={x}>{x}</li>
                        ))}
                      </ul>
                    </div>
                  ) : null,
                )}
              </>
            ) : (
              <div class="row">
                <span class="muted">Not read yet.</span>
                <button type="button" class="btn sm" disabled={!!busy} onClick={() => run('Reading…', async () => (await rereadBriefAnswers(b), onChange()), 'Read.')}>
                  {busy === 'Reading…' ? 'Reading…' : 'Read them now'}
                </button>
              </div>
            )}
            <div class="row">
              <button type="button" class="btn sm ghost" onClick={() => setRaw(!raw)}>
                {raw ? 'Hide their answers' : 'See their answers'}
              </button>
              <button
                type="button"
                class="btn sm"
                disabled={!!busy}
                onClick={() =>
                  run('Writing…', async () => {
                    const draft = await draftFollowUp(lead, b);
                    setComposer({ to: followUpRecipient(lead, b), subject: draft.subject, body: draft.body, first: draft.body });
                  })
                }
              >
                {busy === 'Writing…' ? 'Writing…' : 'Draft a call invite'}
              </button>
            </div>
            {raw && <RawAnswers data={d} />}
          </div>
        );
      })}
      {composer && (
        <div class="stack composer" style={{ gap: '6px' }}>
          <div class="muted">To {composer.to}</div>
          <input type="text" value={composer.subject} onInput={(e) => setComposer({ ...composer, subject: (e.target as HTMLInputElement).value })} />
          <textarea rows={8} value={composer.body} onInput={(e) => setComposer({ ...composer, body: (e.target as HTMLTextAreaElement).value })} />
          <div class="row">
            <button
              type="button"
              class="btn primary"
              disabled={!!busy || !composer.body.trim() || !composer.to}
              onClick={() => {
                if (!armed) return setArmed(true);
                setArmed(false);
                send();
              }}
            >
              {armed ? 'Click again to send' : 'Send'}
            </button>
            <button type="button" class="btn ghost" onClick={() => setComposer(null)}>
              Cancel
            </button>
          </div>
        </div>
      )}
    </Section>
  );
}

function RawAnswers({ data }: { data: Record<string, unknown> }) {
  const skipped = (v: unknown) => (Array.isArray(v) ? list(v).join(', ') : str(v).trim()) || 'skipped';
  const findings = Array.isArray(data.findings) ? (data.findings as Record<string, unknown>[]) : [];
  const answers = Array.isArray(data.answers) ? (data.answers as Record<string, unknown>[]) : [];
  return (
    <div class="stack small" style={{ gap: '4px' }}>
      <div>Open: {skipped(data.age)}</div>
      <div>In the photos: {skipped(data.team)}</div>
      <div>Photos they admire: {skipped(data.competitors)}</div>
      {findings.map((f, i) => (
        <div key={i}>
          {str(f.observation)} → {str(f.reaction) || 'no answer'}
          {str(f.note) ? `: ${str(f.note)}` : ''}
        </div>
      ))}
      {answers.map((a, i) => (
        <div key={`q${i}`}>
          {str(a.q)} {str(a.a) || '(skipped)'}
        </div>
      ))}
      <div>Photos of: {skipped(data.help)}</div>
      <div>Timing: {skipped(data.timing)}</div>
      <div>Budget: {skipped(data.budget)}</div>
    </div>
  );
}
