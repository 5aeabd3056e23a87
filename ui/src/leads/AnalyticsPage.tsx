// Which kinds of leads turn into conversations, what the AI costs per result, how healthy the sending is,
// which e-mail of a thread got the answer, and score weights learned from the replies.
import type { ComponentChildren } from 'preact';
import { useMemo, useState } from 'preact/hooks';
import { Notice, PageFrame, ReadFailed, Section, errorText, useRead, useSettings, useToast } from '../kit';
import type { Go } from '../shell/nav';
import {
  BOUNCE_LIMITS,
  BREAKDOWNS,
  FEW_PITCHES,
  UNSUB_LIMITS,
  applyWeights,
  bestSegmentOf,
  deliverability,
  funnelOf,
  leadFigures,
  leadTotals,
  moneyText,
  percentText,
  rateStatus,
  replyByStep,
  spendByKind,
  suggestWeightsOf,
  type BreakdownId,
  type Deliverability,
  type LeadFigures,
  type LeadTotals,
  type ReplyByStep,
  type Spend,
} from './analytics';
import { shortDate } from './store';

export const PERIODS: readonly { label: string; days: number }[] = [
  { label: '30 days', days: 30 },
  { label: '90 days', days: 90 },
  { label: 'All time', days: 0 },
];

interface Loaded {
  totals: LeadTotals;
  /** The breakdowns and tuning, counted after the totals show. */
  figures: LeadFigures | null;
  spend: Spend;
  delivery: Deliverability;
  steps: ReplyByStep;
}

function Seg<T extends string | number>({ options, value, onPick, label }: { options: readonly { label: string; value: T }[]; value: T; onPick: (v: T) => void; label: string }) {
  return (
    <div class="seg" role="group" aria-label={label}>
      {options.map((o) => (
        <button type="button" key={String(o.value)} class={o.value === value ? 'on' : ''} aria-pressed={o.value === value} onClick={() => onPick(o.value)}>
          {o.label}
        </button>
      ))}
    </div>
  );
}

function Figure({ label, value, under, plain }: { label: string; value: ComponentChildren; under?: ComponentChildren; plain?: boolean }) {
  return (
    <div class={plain ? 'stat' : 'card stat'}>
      <span class="muted small">{label}</span>
      <b>{value}</b>
      {under !== undefined && <span class="muted small">{under}</span>}
    </div>
  );
}

function Bar({ part, whole }: { part: number; whole: number }) {
  const pct = whole > 0 ? Math.max(0, Math.min(100, (part / whole) * 100)) : 0;
  return (
    <div class="abar">
      <div style={{ width: `${pct}%` }} />
    </div>
  );
}

const Note = ({ children }: { children?: ComponentChildren }) => <p class="muted small">{children}</p>;

const perCount = (total: number, n: number) => (n > 0 ? moneyText(total / n) : '–');

function weightText(n: number): string {
  return String(Math.round(n * 100) / 100);
}

export function AnalyticsPage({ go }: { go?: Go; id?: string; leadId?: string; onCount?: () => void }) {
  const toast = useToast();
  const [settings] = useSettings();
  const [days, setDays] = useState(90);
  const [view, setView] = useState<BreakdownId>('signal');
  const [rescoring, setRescoring] = useState(false);
  const quick = useRead(async () => {
    const [totals, spend, delivery, steps] = await Promise.all([leadTotals(days), spendByKind(days), deliverability(days), replyByStep(days)]);
    return { period: days, totals, spend, delivery, steps };
  }, [days]);
  // Asked only once the quick figures are in, so they never wait behind the breakdowns.
  const got = quick.data;
  const slow = useRead(async () => (got ? { period: got.period, figures: await leadFigures(got.period) } : null), [got]);
  const failed = quick.failed || slow.failed;
  const retry = () => void (quick.failed ? quick.reload() : slow.reload());
  const shownFigures = slow.data;
  const data = useMemo<Loaded | null>(
    () => (got && !quick.failed ? { ...got, figures: shownFigures && shownFigures.period === got.period ? shownFigures.figures : null } : null),
    [got, quick.failed, shownFigures],
  );
  // The period whose figures are all in; until it is the one asked for, what shows may be the last period's.
  const settled = !!failed || (got?.period === days && slow.data?.period === days);

  const derived = useMemo(() => {
    if (!data) return null;
    const { totals, figures } = data;
    return {
      pitched: totals.pitched,
      replied: totals.replied,
      positive: totals.positive,
      calls: totals.flags.call,
      best: figures ? bestSegmentOf(figures) : null,
      steps: funnelOf(totals),
    };
  }, [data]);
  const table = data?.figures?.breakdowns[view] ?? null;
  const tuning = useMemo(() => (data?.figures && settings ? suggestWeightsOf(data.figures, settings) : null), [data, settings]);

  const rescore = async () => {
    if (!tuning?.ready) return;
    setRescoring(true);
    try {
      const changed = await applyWeights(Object.fromEntries(tuning.suggestions.map((s) => [s.key, s.suggested])));
      toast(`New weights saved. ${changed} lead scores changed.`);
      await quick.reload();
    } catch (e) {
      toast(errorText(e), 'error');
    } finally {
      setRescoring(false);
    }
  };

  const period = <Seg label="Period" options={PERIODS.map((p) => ({ label: p.label, value: p.days }))} value={days} onPick={setDays} />;
  const label = BREAKDOWNS.find((b) => b.id === view)?.label ?? '';
  const maxFound = Math.max(1, ...(table ?? []).map((r) => r.found));

  return (
    <PageFrame
      title="Analytics"
      sub="Which kinds of leads actually turn into conversations, so you know where to point the next search."
      actions={period}
    >
      <div class="stack" aria-busy={!settled}>
        {failed && <ReadFailed what="the figures" failed={failed} onRetry={retry} />}
        {!data && !failed && <p class="muted">Loading…</p>}
        {data && derived && (
          <>
            {derived.pitched === 0 && (
              <Notice>
                Nothing pitched in this period yet. The funnel fills in as you send, and the breakdowns get useful after a few dozen pitches.
              </Notice>
            )}
            <div class="grid4">
              <Figure label="Pitched" value={derived.pitched} under={`${data.totals.found} found`} />
              <Figure label="Reply rate" value={percentText(derived.replied, derived.pitched)} under={`${derived.replied} replied`} />
              <Figure
                label="Interested"
                value={percentText(derived.positive, derived.pitched)}
                under={`${derived.positive} leads · ${derived.calls} calls booked`}
              />
              <Figure
                label="Claude per reply"
                value={perCount(data.spend.total, derived.replied)}
                under={`${moneyText(data.spend.total)} spent in total`}
              />
            </div>

            {derived.best && (
              <Notice kind="success">
                <b>Working best so far:</b> {derived.best}
              </Notice>
            )}

            <Section title={<>Funnel <span class="muted small">each step as a share of the step before</span></>}>
              <table class="afunnel" style={{ width: '100%' }}>
                <tbody>
                  {derived.steps.map((s, i) => (
                    <tr key={s.label}>
                      <td style={{ width: '170px' }}>{s.label}</td>
                      <td>
                        <Bar part={s.n} whole={derived.steps[0].n} />
                      </td>
                      <td class="num" style={{ width: '60px', textAlign: 'right' }}>
                        {s.n}
                      </td>
                      <td class="muted small" style={{ width: '60px', textAlign: 'right' }}>
                        {i > 0 ? percentText(s.n, derived.steps[i - 1].n) : ''}
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
              <Note>Calls and clients come from the status you set on each lead, so mark them as they happen.</Note>
            </Section>

            <Section
              title="What gets replies"
              actions={<Seg label="Breakdown" options={BREAKDOWNS.map((b) => ({ label: b.label, value: b.id }))} value={view} onPick={setView} />}
            >
              {table === null ? (
                <p class="muted">Counting…</p>
              ) : table.length === 0 ? (
                <p class="muted">No leads in this period.</p>
              ) : (
                <table class="list breakdown">
                  <thead>
                    <tr>
                      <th>{label}</th>
                      <th class="num">Found</th>
                      <th class="num">Pitched</th>
                      <th class="num">Opened</th>
                      <th>Replied</th>
                      <th class="num">Interested</th>
                      <th class="num">Calls</th>
                    </tr>
                  </thead>
                  <tbody>
                    {table.map((r) => (
                      <tr key={r.name} class={r.sent < FEW_PITCHES ? 'dim' : ''}>
                        <td>
                          {r.name}
                          {r.sent > 0 && r.sent < FEW_PITCHES ? <span class="small"> · few pitches</span> : null}
                        </td>
                        <td class="num">
                          <span class="row" style={{ justifyContent: 'flex-end', gap: '6px' }}>
                            <span class="mini" style={{ width: `${Math.max(2, Math.round((r.found / maxFound) * 36))}px` }} />
                            {r.found}
                          </span>
                        </td>
                        <td class="num">{r.sent}</td>
                        <td class="num">{percentText(r.viewed, r.sent)}</td>
                        <td>
                          <span class="row" style={{ gap: '8px', flexWrap: 'nowrap' }}>
                            <span style={{ flex: 1, minWidth: '60px' }}>
                              <Bar part={r.replied} whole={r.sent} />
                            </span>
                            <span class="num">{percentText(r.replied, r.sent)}</span>
                          </span>
                        </td>
                        <td class="num">{percentText(r.positive, r.sent)}</td>
                        <td class="num">{r.call}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              )}
              <Note>
                Rates are out of pitched leads. A lead with several signals or gaps counts in each of them. Greyed rows have fewer than {FEW_PITCHES}{' '}
                pitches, so read them as hints.
              </Note>
            </Section>

            <div class="grid2">
              <Section title="Spend">
                <div class="grid2" style={{ marginBottom: '12px' }}>
                  <Figure plain label="Per lead found" value={perCount(data.spend.total, data.totals.found)} />
                  <Figure plain label="Per pitch sent" value={perCount(data.spend.total, derived.pitched)} />
                  <Figure plain label="Per reply" value={perCount(data.spend.total, derived.replied)} />
                  <Figure plain label="Per call booked" value={perCount(data.spend.total, derived.calls)} />
                </div>
                <table class="afunnel spend" style={{ width: '100%' }}>
                  <tbody>
                    {data.spend.byKind.map((k) => (
                      <tr key={k.kind}>
                        <td style={{ width: '170px' }}>{k.kind}</td>
                        <td>
                          <Bar part={k.usd} whole={data.spend.byKind[0].usd} />
                        </td>
                        <td class="num" style={{ width: '70px', textAlign: 'right' }}>
                          {moneyText(k.usd)}
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
                <Note>AI Assistance only. Google Places and Hunter bill you directly and aren't counted here.</Note>
              </Section>

              <Section title="Deliverability">
                <DeliveryFigures d={data.delivery} />
                {data.delivery.sends > 0 && data.delivery.bounceRate >= BOUNCE_LIMITS[0] && (
                  <Notice kind="error">
                    Bounces above 2% can push your mail into spam folders. Check that contact emails come from the business's own site, and look at
                    Settings → Domain health.
                  </Notice>
                )}
                <Note>Spam complaints aren't visible from your mailbox. If your provider warns you about them, slow down with the daily cap.</Note>
              </Section>
            </div>

            {data.steps.leads > 0 && (
              <Section title={<>Which email got the reply <span class="muted small">leads first pitched in this period</span></>}>
                <table class="list by-step">
                  <thead>
                    <tr>
                      <th>Email</th>
                      <th class="num">Sent to</th>
                      <th class="num">Replied after it</th>
                    </tr>
                  </thead>
                  <tbody>
                    {data.steps.steps
                      .filter((s) => s.sent > 0)
                      .map((s) => (
                        <tr key={s.step}>
                          <td>{s.step === 0 ? 'Pitch' : `Follow-up ${s.step}`}</td>
                          <td class="num">{s.sent}</td>
                          <td class="num">
                            {s.replied} · {percentText(s.replied, s.sent)}
                          </td>
                        </tr>
                      ))}
                    <tr>
                      <td>
                        <b>Whole thread</b>
                      </td>
                      <td class="num">{data.steps.leads}</td>
                      <td class="num">
                        {data.steps.repliedLeads} · {percentText(data.steps.repliedLeads, data.steps.leads)}
                      </td>
                    </tr>
                  </tbody>
                </table>
                <Note>For comparison, Hunter's 2026 benchmark across 31 million emails: 3.3% for a single email, 6.8% for a three-email thread.</Note>
              </Section>
            )}

            {tuning && (
              <Section title="Score tuning">
                {tuning.ready ? (
                  <div class="stack">
                    <p>
                      Based on {derived.pitched} pitches and {derived.replied} replies. Each weight moves gently toward what's been getting replies; small
                      samples move it less.
                    </p>
                    <table class="list tuning">
                      <thead>
                        <tr>
                          <th>Factor</th>
                          <th>What the replies show</th>
                          <th class="num">Now</th>
                          <th class="num">Suggested</th>
                        </tr>
                      </thead>
                      <tbody>
                        {tuning.suggestions.map((s) => (
                          <tr key={s.key}>
                            <td class="nowrap">{s.label}</td>
                            <td class="small">{s.why}</td>
                            <td class="num">{weightText(s.current)}</td>
                            <td class={`num ${s.suggested > s.current ? 'ok' : s.suggested < s.current ? 'warn' : ''}`}>{weightText(s.suggested)}</td>
                          </tr>
                        ))}
                      </tbody>
                    </table>
                    <div class="row">
                      <button
                        type="button"
                        class="btn primary"
                        disabled={rescoring || tuning.suggestions.every((s) => s.suggested === s.current)}
                        onClick={rescore}
                      >
                        {rescoring ? 'Re-scoring…' : 'Use these weights and re-score'}
                      </button>
                      <button type="button" class="btn" onClick={() => go?.({ page: 'settings' })}>
                        Set weights by hand
                      </button>
                      {settings?.weightsTunedAt ? <span class="muted small">Last tuned {tunedDate(settings.weightsTunedAt)}.</span> : null}
                    </div>
                  </div>
                ) : (
                  <p class="muted">
                    Once there's enough to learn from, TOLVANDREKSA compares who actually replied against how they were scored and suggests new weights. It
                    needs {tuning.need} in this period.
                  </p>
                )}
              </Section>
            )}
          </>
        )}
      </div>
    </PageFrame>
  );
}

function tunedDate(at: string): string {
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? at : shortDate(d);
}

function DeliveryFigures({ d }: { d: Deliverability }) {
  const line = (count: number, rate: number, limits: readonly [number, number]) => {
    const status = rateStatus(rate, limits);
    return (
      <>
        {count} · {percentText(count, d.sends)}
        {d.sends > 0 && <span class={`small ${status.tone}`}> ● {status.text}</span>}
      </>
    );
  };
  return (
    <table class="list delivery">
      <tbody>
        <tr>
          <td>Emails sent</td>
          <td class="num">{d.sends}</td>
        </tr>
        <tr>
          <td>Bounced</td>
          <td class="num">{line(d.bounces, d.bounceRate, BOUNCE_LIMITS)}</td>
        </tr>
        <tr>
          <td>Unsubscribed</td>
          <td class="num">{line(d.unsubs, d.unsubRate, UNSUB_LIMITS)}</td>
        </tr>
      </tbody>
    </table>
  );
}
