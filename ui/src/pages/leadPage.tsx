// One lead's page: who it is and how to reach it, its score, audit and findings, pitches and replies,
// people and calls, and the actions that move it forward. Everything is read again after each action.

import { useEffect, useState } from 'preact/hooks';
import { ConfirmButton, Notice, PageFrame, ReadFailed, ScoreBadge, Unread, errorText, useBusy, useRead, useSettings } from '../kit';
import { openExternal } from '../shell/links';
import type { Go } from '../shell/nav';
import { onRetry } from '../ai/retry';
import { auditLead } from '../leads/audit';
import { milesText } from '../leads/LeadRows';
import { NotesSection } from '../clients/NotesSection';
import { PeopleSection } from '../leads/PeopleSection';
import { LEAD_STATUSES, deleteLead, draftsFor, getLead, readEventDate, statusLabel, updateLead } from '../leads/store';
import type { Draft, Lead } from '../leads/types';
import { venueGroupFor, type VenueGroup } from '../leads';
import { removeSnapshots } from '../leads/later';
import { draftPitch, listReplies, type Reply } from '../mail';
import { briefAnswersFor, snapshotViewsFor, type BriefAnswers, type SnapshotViews } from '../publish';
import { listProjects, startProjectFromLead, type Project } from '../clients';
import { AuditColumn, NoAudit } from './lead/audit';
import { BriefSection } from './lead/brief';
import { ContactSection, TagsSection } from './lead/contact';
import { ChangeEvent, SnapshotPreview, Shows, VenueNotice, ViewsLine, WhyMe } from './lead/head';
import { PitchHistory, RepliesSection } from './lead/replies';

export { photoFactsLine, shortDate } from './lead/words';

const LONG_DAY: Intl.DateTimeFormatOptions = { weekday: 'long', month: 'long', day: 'numeric', year: 'numeric' };

function sourceLabel(lead: Lead): string {
  if (lead.placeId?.startsWith('uspto:')) return 'USPTO record';
  if (lead.placeId?.startsWith('web:')) return 'Source';
  return lead.event ? 'Event listing' : 'Listing';
}

const REPLY_STATUSES = ['sent', 'replied', 'ostrel', 'call', 'client'];

// ---- the page's data ----

interface PageData {
  lead: Lead;
  drafts: Draft[];
  replies: Reply[];
  views: SnapshotViews | undefined;
  group: VenueGroup | null;
  projects: Project[];
  briefs: BriefAnswers[];
}

async function loadPage(id: string): Promise<PageData | null> {
  const lead = await getLead(id);
  if (!lead) return null;
  const [drafts, replies, views, group, projects, briefs] = await Promise.all([
    draftsFor(id),
    listReplies(id),
    snapshotViewsFor(lead.snapshotSlug),
    venueGroupFor(lead),
    listProjects().then((all) => all.filter((p) => p.leadId === id)),
    briefAnswersFor(id),
  ]);
  return { lead, drafts, replies, views, group, projects, briefs };
}

/** While the AI company is busy and a request waits for its next try, what the wait is; else null. */
export function useRetryText(): string | null {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => onRetry(setText), []);
  return text;
}

export function LeadPage({ id, go }: { go?: Go; id?: string; leadId?: string; onCount?: () => void }) {
  const [settings, , settingsRead] = useSettings();
  const [changing, setChanging] = useState(false);
  const [preview, setPreview] = useState(false);
  const { busy, run } = useBusy();
  const retrying = useRetryText();
  // Why the last audit failed, kept on the audit card until the next run.
  const [auditFailed, setAuditFailed] = useState('');
  const leadId = id ?? '';

  const read = useRead(() => loadPage(leadId), [leadId]);
  const data: PageData | null | undefined = read.data;
  const reload = read.reload;

  const back = (
    <button type="button" class="btn ghost" onClick={() => go?.({ page: 'leads' })}>
      ← Leads
    </button>
  );
  const failed = read.failed && <ReadFailed what="this lead" failed={read.failed} onRetry={() => void reload()} />;
  if (data === undefined || !settings)
    return (
      <PageFrame title="Lead" actions={back}>
        {failed || <Unread what="your settings" read={settingsRead} />}
      </PageFrame>
    );
  if (data === null)
    return (
      <PageFrame title="Lead" actions={back}>
        <p class="muted">This lead isn't here any more.</p>
      </PageFrame>
    );

  const { lead, drafts } = data;
  const pending = drafts.find((d) => d.status === 'pending');
  const audited = !!lead.audit;
  const act = <T,>(label: string, action: () => Promise<T>, success?: string | ((r: T) => string)) =>
    run(label, async () => {
      const r = await action();
      await reload();
      return r;
    }, success);

  const openProject = () =>
    run('Opening…', async () => {
      const newest = [...data.projects].sort((a, b) => b.createdAt.localeCompare(a.createdAt))[0];
      const project = newest ?? (await startProjectFromLead(lead.id));
      go?.({ page: 'project', id: project.id });
    });

  const ev = lead.event;
  const eventDay = ev ? readEventDate(ev.start) : null;
  const head = (
    <>
      {ev && (
        <>
          {eventDay && <b>{eventDay.toLocaleDateString('en-US', LONG_DAY)}</b>}
          {ev.organizer ? ` · run by ${ev.organizer}` : ''}
          {ev.recurring ? ' · has run before' : ''}
          <br />
        </>
      )}
      {lead.address}
      {lead.distanceKm !== null ? ` · ${milesText(lead.distanceKm)} from home` : ''}
    </>
  );

  const actions = (
    <>
      {back}
      <button type="button" class="btn" title="Make this lead a client project with proposals, invoices and scheduling" disabled={!!busy} onClick={openProject}>
        {lead.status === 'client' ? 'Open project' : 'Start project'}
      </button>
      {audited && <ScoreBadge value={lead.score} />}
      <select
        aria-label="Status"
        style={{ width: 'auto' }}
        value={lead.status}
        onChange={(e) => {
          const status = (e.target as HTMLSelectElement).value;
          act('Saving…', () => updateLead(lead.id, { status }));
        }}
      >
        {LEAD_STATUSES.map((s) => (
          <option key={s} value={s}>
            {statusLabel(s)}
          </option>
        ))}
      </select>
    </>
  );

  return (
    <PageFrame title={lead.name} sub={head} actions={actions}>
      <div class="stack lead-page">
        {failed}
        <VenueNotice lead={lead} group={data.group} go={go} />
        <Shows lead={lead} group={data.group} zone={settings.timezone} go={go} />
        <WhyMe lead={lead} onSaved={reload} />

        <div class="row">
          <button type="button" class="btn primary" disabled={!!busy} onClick={() =>
              act(
                'Auditing… (about 30 seconds)',
                async () => {
                  setAuditFailed('');
                  try {
                    return await auditLead(lead.id, { respectMin: false });
                  } catch (e) {
                    setAuditFailed(errorText(e));
                    throw e;
                  }
                },
                'Audit finished.',
              )
            }
          >
            {busy === 'Auditing… (about 30 seconds)' ? busy : audited ? 'Re-audit' : 'Run audit'}
          </button>
          <button
            type="button"
            class="btn"
            disabled={!!busy || !audited}
            onClick={() => act('Writing…', async () => draftPitch(lead.id), 'Draft ready in the approval queue.')}
          >
            {busy === 'Writing…' ? 'Writing…' : pending ? 'Rewrite pitch' : 'Draft pitch'}
          </button>
          {busy && retrying && (
            <span class="muted small" role="status">
              {retrying}
            </span>
          )}
          {pending && (
            <button type="button" class="btn" onClick={() => go?.({ page: 'queue', leadId: lead.id })}>
              Open in queue
            </button>
          )}
          <button type="button" class="btn" disabled={!audited} onClick={() => setPreview(!preview)}>
            {preview ? 'Hide Snapshot preview' : 'Preview Snapshot'}
          </button>
          {lead.snapshotUrl && (
            <button type="button" class="btn" title="Opens without counting as a view" onClick={() => openExternal(`${lead.snapshotUrl}?me=1`)}>
              Open live Snapshot
            </button>
          )}
          {lead.website && (
            <button type="button" class="btn ghost" onClick={() => openExternal(lead.website)}>
              Website
            </button>
          )}
          {ev && (
            <button type="button" class="btn ghost" title="The date, time or venue changed" onClick={() => setChanging(!changing)}>
              Change the event
            </button>
          )}
          {(ev ? ev.url : lead.mapsUrl) && (
            <button type="button" class="btn ghost" onClick={() => openExternal(ev ? ev.url : lead.mapsUrl)}>
              {sourceLabel(lead)}
            </button>
          )}
          {ev?.pastPhotosUrl && (
            <button type="button" class="btn ghost" onClick={() => openExternal(ev.pastPhotosUrl!)}>
              Past photos
            </button>
          )}
        </div>

        {lead.snapshotUrl && <ViewsLine views={data.views} />}
        {changing && ev && <ChangeEvent lead={lead} onClose={() => setChanging(false)} onMoved={reload} />}
        {preview && audited && <SnapshotPreview lead={lead} settings={settings} />}

        <div class="grid2 lead-columns" style={{ alignItems: 'start' }}>
          <div class="stack">
            <ContactSection lead={lead} onSaved={reload} go={go} />
            <TagsSection lead={lead} settings={settings} onSaved={reload} />
            <PeopleSection leadId={lead.id} leadEmail={lead.email} />
            <NotesSection leadId={lead.id} go={go} onChange={reload} />
            <BriefSection lead={lead} briefs={data.briefs} settings={settings} onChange={reload} />
            {(data.replies.length > 0 || REPLY_STATUSES.includes(lead.status)) && <RepliesSection lead={lead} replies={data.replies} go={go} onChange={reload} />}
            <PitchHistory drafts={drafts} />
            <div class="row">
              <ConfirmButton
                className="btn ghost danger"
                label="Delete lead"
                confirmLabel="Click again to delete"
                onConfirm={() =>
                  run('Deleting…', async () => {
                    await deleteLead(lead.id);
                    if (lead.snapshotSlug) {
                      try {
                        await removeSnapshots([lead.snapshotSlug]);
                      } catch {
                        // The page on the host is cleaned up by the orphan sweep.
                      }
                    }
                    go?.({ page: 'leads' });
                  })
                }
              />
            </div>
          </div>
          <div class="stack">
            {audited && auditFailed && <Notice kind="error">{`The audit didn't finish: ${auditFailed}`}</Notice>}
            {audited ? <AuditColumn lead={lead} onChange={reload} /> : <NoAudit failed={auditFailed} />}
          </div>
        </div>
      </div>
    </PageFrame>
  );
}
