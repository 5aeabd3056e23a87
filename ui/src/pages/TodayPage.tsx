// The start page: the day's numbers, what setup still needs, who looked at their Snapshot this week and
// the best leads to pitch next.

import type { ComponentChildren } from 'preact';
import { PageFrame, ReadFailed, RowLink, Section, formatDollars, useRead, useSettings } from '../kit';
import { formatSeconds, recentSnapshotViews, type RecentView } from '../publish';
import { SETUP_STEPS, cameBySync } from './setup/steps';
import type { Go } from '../shell/nav';
import { monthSpend } from '../ai';
import { LeadRow } from '../leads/LeadRows';
import { NoMainNotice, RestoredNotice } from '../sync';
import { JobNotices } from './JobNotices';
import { listLeadsForList } from '../leads/list';
import { counts, statusLabel, type Counts } from '../leads/store';
import type { Lead } from '../leads/types';

const COMPANY: Record<string, string> = { claude: 'Claude', openai: 'OpenAI', gemini: 'Gemini' };

interface Loaded {
  counts: Counts;
  spend: number;
  views: RecentView[];
  best: Lead[];
}

function Figure({ label, value, children }: { label: string; value: ComponentChildren; children?: ComponentChildren }) {
  return (
    <div class="card stat">
      <span class="muted small">{label}</span>
      <b>{value}</b>
      {children}
    </div>
  );
}

const lastView = (iso: string) => {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleString('en-US', { weekday: 'short', hour: 'numeric', minute: '2-digit' });
};

export function TodayPage({ go }: { go?: Go; id?: string; leadId?: string; onCount?: () => void }) {
  const [settings] = useSettings();
  // A failed read says so where the figures would be, never "…" for good or an empty list of leads.
  const read = useRead<Loaded>(async () => {
    const [c, spend, views, best] = await Promise.all([counts(), monthSpend(), recentSnapshotViews(7),
      listLeadsForList({ statuses: ['audited', 'drafted'], limit: 6 })]);
    return { counts: c, spend, views, best };
  }, []);
  const data = read.data ?? null;

  const open = (id: string) => go?.({ page: 'lead', id });
  const openSteps = settings ? SETUP_STEPS.filter((s) => !settings.setupDone?.[s.id] && !cameBySync(s.id, settings)) : [];
  const c = data?.counts;

  return (
    <PageFrame
      title="Today"
      sub={settings?.homeLabel ? `Home: ${settings.homeLabel}` : 'Set a home location to rank local leads first.'}
      actions={
        <button type="button" class="btn primary" onClick={() => go?.({ page: 'discover' })}>
          Find leads
        </button>
      }
    >
      <RestoredNotice />
      <NoMainNotice />
      <JobNotices go={go} />
      {read.failed && <ReadFailed what="today's figures" failed={read.failed} onRetry={() => void read.reload()} />}
      {(data || !read.failed) && (
        <div class="grid4">
          <Figure label="Waiting for approval" value={c ? c.pending : '…'}>
            <button type="button" class="btn sm" disabled={!c || c.pending === 0} onClick={() => go?.({ page: 'queue' })}>
              Open queue
            </button>
          </Figure>
          <Figure label="New, not audited" value={c ? c.newLeads : '…'}>
            <button type="button" class="btn sm" onClick={() => go?.({ page: 'leads' })}>
              View leads
            </button>
          </Figure>
          <Figure label="Sent today" value={c ? `${c.sentToday} / ${settings?.dailySendCap ?? ''}` : '…'}>
            <span class="muted small">{c ? `${c.sentTotal} sent all time` : ''}</span>
          </Figure>
          <Figure label={`${COMPANY[settings?.aiProvider ?? 'claude'] ?? 'Claude'} this month`} value={data ? formatDollars(data.spend) : '…'}>
            <span class="muted small">cap ${settings?.claudeMonthlyCapUsd ?? ''}</span>
          </Figure>
        </div>
      )}

      {openSteps.length > 0 && (
        <Section
          title="Finish setting up"
          actions={
            <button type="button" class="btn sm" onClick={() => go?.({ page: 'setup' })}>
              Open setup
            </button>
          }
        >
          <div class="row">
            {openSteps.map((s) => (
              <span class="badge" key={s.id}>
                {s.label}
                {s.required ? ' · needed' : ''}
              </span>
            ))}
          </div>
        </Section>
      )}

      {data && data.views.length > 0 && (
        <Section title="Looked at their Snapshot this week">
          <p class="muted small">a good moment to follow up by phone</p>
          <table class="list">
            <tbody>
              {data.views.map((v) => (
                <tr class="click" key={v.leadId} onClick={() => open(v.leadId)}>
                  <td>
                    <RowLink onOpen={() => open(v.leadId)}>{v.name}</RowLink>
                  </td>
                  <td>
                    {v.opens} {v.opens === 1 ? 'view' : 'views'}
                    {v.seconds > 0 ? `, about ${formatSeconds(v.seconds)} on the page` : ''}
                  </td>
                  <td class="muted">{lastView(v.lastAt)}</td>
                  <td>
                    <span class="status">{statusLabel(v.status)}</span>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </Section>
      )}

      {(data || !read.failed) && (
        <Section title="Best leads to pitch next">
          {data && data.best.length > 0 ? (
            <table class="list">
              <tbody>
                {data.best.map((l) => (
                  <LeadRow key={l.id} lead={l} compact onOpen={open} />
                ))}
              </tbody>
            </table>
          ) : (
            <p class="muted">{data ? 'Audited leads show up here, highest Photo Gap Score first.' : 'Loading…'}</p>
          )}
        </Section>
      )}
    </PageFrame>
  );
}
