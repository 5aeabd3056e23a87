// A lead's audit column: the findings, the photos and the audience.

import { useMemo } from 'preact/hooks';
import { Notice, Section, useBusy } from '../../kit';
import { screenshotCache, type StoredFacts } from '../../leads/audit';
import { AUDIT_CHECKS } from '../../leads/score';
import { updateLead } from '../../leads/store';
import type { AuditFinding, Lead } from '../../leads/types';
import { readAudience, type AudienceRead } from '../../mail';
import { list, num, photoFactsLine, str } from './words';

/** The audit card before any audit; `failed` is why the last run didn't finish. */
export function NoAudit({ failed = '' }: { failed?: string }) {
  return (
    <Section title="Audit">
      {failed ? (
        <Notice kind="error">{`The audit didn't finish: ${failed}`}</Notice>
      ) : (
        <p class="muted">Not audited yet. Run the audit to check all nine areas.</p>
      )}
    </Section>
  );
}

export function AuditColumn({ lead, onChange }: { lead: Lead; onChange: () => void }) {
  const { busy, run } = useBusy();
  const audit = lead.audit as Record<string, unknown>;
  const findings = (Array.isArray(audit.findings) ? audit.findings : []) as AuditFinding[];
  const facts = (audit.facts ?? null) as Partial<StoredFacts> | null;
  const shots = screenshotCache.get(lead.id);
  const speed = num(facts?.mobileScore);
  const desktopSpeed = num(facts?.desktopScore);
  const audience = (audit.audience ?? null) as Record<string, unknown> | null;
  const shotIdeas = list(audit.shotIdeas);
  const factsLine = photoFactsLine(facts?.photos);
  const platform = str(facts?.platform);
  const footerYear = num(facts?.copyrightYear);
  const auditedAt = str(audit.auditedAt);

  const flip = (i: number) =>
    run('Saving…', async () => {
      const next = findings.map((f, j) => (j === i ? { ...f, pitchable: !f.pitchable } : f));
      await updateLead(lead.id, { audit: { ...lead.audit, findings: next } });
      onChange();
    });

  return (
    <>
      <Section title="Audit">
        <div class="stack" style={{ gap: '8px' }}>
          {str(audit.summary) && <p>{str(audit.summary)}</p>}
          {shots?.desktop && <img class="shot" src={shots.desktop} alt="Homepage on desktop" />}
          {!shots?.desktop && lead.website && speed !== null && <p class="muted">Screenshots reload when you re-audit or publish.</p>}
          {lead.website && speed === null && desktopSpeed === null && (
            <Notice kind="error">
              This audit ran without screenshots or speed scores (Google PageSpeed didn't answer). Add a free PageSpeed key in Settings → Integrations, then
              re-audit.
            </Notice>
          )}
          {str(audit.quickWin) && (
            <p>
              <b>Quick win:</b> {str(audit.quickWin)}
            </p>
          )}
          {str(audit.shootIdea) && (
            <p>
              <b>Shoot to propose:</b> {str(audit.shootIdea)}
            </p>
          )}
          {shotIdeas.length > 0 && (
            <div>
              <b>Shot ideas for the pitch:</b>
              <ul class="tight">
                {shotIdeas.map((s) => (
                  <li key={s}>{s}</li>
                ))}
              </ul>
            </div>
          )}
          {audience && (
            <div>
              <b>Who the pitch is written for{(num(audience.confidence) ?? 1) < 0.6 ? ' (a rough read)' : ''}</b>
              <ul class="tight">
                {str(audience.reader) && <li>Reading it: {str(audience.reader)}</li>}
                {str(audience.readerCares) && <li>They care about: {str(audience.readerCares)}</li>}
                {str(audience.crowd) && <li>Who comes: {str(audience.crowd)}</li>}
                {str(audience.crowdValues) && <li>What the crowd values: {str(audience.crowdValues)}</li>}
                {str(audience.tone) && <li>Tone: {str(audience.tone)}</li>}
              </ul>
            </div>
          )}
          {factsLine && <p class="muted">{factsLine}</p>}
          <p class="muted small">
            {platform ? `Built on ${platform}. ` : ''}
            {speed !== null ? `Mobile speed ${speed}/100. ` : ''}
            {footerYear ? `Footer year ${footerYear}. ` : ''}
            Audited {auditedAt ? new Date(auditedAt).toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' }) : ''}.
          </p>
        </div>
      </Section>
      <AudienceSection lead={lead} onChange={onChange} />
      <Section title="Findings" actions={<span class="muted small">Only checked findings can appear in a pitch</span>}>
        <div class="stack" style={{ gap: '10px' }}>
          {findings.map((f, i) => {
            const none = f.severity === 'none';
            const confidence = Number(f.confidence ?? 0);
            return (
              <div class="finding" key={`${f.check}-${i}`}>
                <div class="row">
                  <strong>{AUDIT_CHECKS.find((c) => c.id === f.check)?.label ?? f.check}</strong>
                  <span class={`badge ${none ? 'good' : f.severity}`}>{none ? 'fine' : f.severity}</span>
                  <span class="muted small">confidence {Math.round(confidence * 100)}%</span>
                  <span class="spacer" />
                  <label class="check">
                    <input type="checkbox" checked={!none && !!f.pitchable} disabled={none || !!busy} onChange={() => flip(i)} />
                    usable in pitch
                  </label>
                </div>
                {f.observation && <div>{f.observation}</div>}
                {f.evidence && <div class="muted small">Evidence: {f.evidence}</div>}
                {!none && f.pitchable && confidence < 0.8 && <div class="warn small">Below 80% confidence, so drafts will skip it.</div>}
              </div>
            );
          })}
        </div>
      </Section>
    </>
  );
}

function AudienceSection({ lead, onChange }: { lead: Lead; onChange: () => void }) {
  const { busy, run } = useBusy();
  const read = useMemo(() => (lead.audienceRead && typeof lead.audienceRead === 'object' ? (lead.audienceRead as AudienceRead) : null), [lead.audienceRead]);
  const work = () =>
    run('Working…', async () => (await readAudience(lead), onChange()), 'Audience read updated.');
  if (!read) {
    return (
      <Section
        title="Demographics and psychographics"
        actions={
          <button type="button" class="btn ghost" disabled={!!busy} title="Works it out again from the audit, the listing and the site" onClick={work}>
            {busy ? 'Working…' : 'Work it out'}
          </button>
        }
      >
        <p class="muted">
          Worked out from this audit the first time you draft a pitch, or now with the button. It shapes who the pitch is written for and stays here in
          the app, never on the Snapshot page.
        </p>
      </Section>
    );
  }
  const at = read.at ? new Date(read.at) : null;
  return (
    <>
      <Section
        title="Demographics"
        actions={
          <button type="button" class="btn ghost" disabled={!!busy} title="Works it out again from the audit, the listing and the site" onClick={work}>
            {busy ? 'Working…' : 'Refresh'}
          </button>
        }
      >
        <p>
          Reading the pitch: {read.reader}
          {read.readerCares ? ` · cares about ${read.readerCares}` : ''}
          {read.confidence < 0.6 ? ' · a rough read, the material was thin' : ''}
        </p>
        <ul class="tight">
          {list(read.demographics).map((x) => (
            <li key={x}>{x}</li>
          ))}
        </ul>
      </Section>
      <Section title="Psychographics">
        <ul class="tight">
          {list(read.psychographics).map((x) => (
            <li key={x}>{x}</li>
          ))}
        </ul>
        <p class="muted small">
          Pitches to them should sound: {read.tone}. Worked out {at && !Number.isNaN(at.getTime()) ? at.toLocaleDateString('en-US', { month: 'short', day: 'numeric' }) : ''} from the
          audit; not shown on the Snapshot.
        </p>
      </Section>
    </>
  );
}
