// The pricing assistant card: the job's facts, one run of `priceJob`, and the price handed back in cents.

import { useState } from 'preact/hooks';
import { useBusy } from '../kit/busy';
import { Field, Notice } from '../kit/components';
import { useSettings } from '../kit/settingsHooks';
import { useDraft } from '../kit/drafts';
import { typedNumber } from '../schedule/panels';
import { ExternalLink } from '../shell/links';
import { Figure, GenreSelect } from './ui';
import { formatCents } from './business';
import { CLIENT_TYPES, USAGE_RIGHTS, photosIn, priceJob, pricingProfile, type Line, type PriceJob, type PriceResult } from './pricing';

const value = (e: Event) => (e.target as HTMLInputElement).value;
/** Whole dollars with thousands separators. */
const dollars = (x: number) => formatCents(Math.round(x) * 100);
const cents2 = (x: number) => '$' + x.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const hoursText = (h: number) => `${Math.round(h * 100) / 100} h`;

const COSTS: [keyof PriceJob, string][] = [
  ['secondShooter', 'Second shooter $'],
  ['assistant', 'Assistant $'],
  ['rentals', 'Gear or studio rental $'],
  ['permits', 'Permits, location fees $'],
  ['tollsParking', 'Tolls and parking $'],
  ['products', 'Prints, albums $'],
];

function MarketBar({ r }: { r: PriceResult }) {
  const m = r.market!;
  const top = 1.08 * Math.max(m.high, r.recommended, r.floor);
  const at = (x: number) => `${Math.max(0, Math.min(100, (x / top) * 100))}%`;
  return (
    <div class="price-bar" aria-hidden="true">
      <div class="price-range" style={{ left: at(m.low), width: `calc(${at(m.high)} - ${at(m.low)})` }} />
      <div class="price-mark floor" style={{ left: at(r.floor) }}>
        <span>floor</span>
      </div>
      <div class="price-mark pick" style={{ left: at(r.recommended) }}>
        <span>{dollars(r.recommended)}</span>
      </div>
    </div>
  );
}

function Rows({ rows, amount }: { rows: Line[]; amount: (l: Line) => string }) {
  return (
    <>
      {rows.map((l) => (
        <tr key={l.label}>
          <td>
            {l.label}
            {l.note && <span class="muted small"> · {l.note}</span>}
          </td>
          <td style={{ textAlign: 'right' }}>{amount(l)}</td>
        </tr>
      ))}
    </>
  );
}

function Workings({ r, freeMiles }: { r: PriceResult; freeMiles: number }) {
  const driving = r.milesOneWay > 0;
  return (
    <details class="howto">
      <summary>How this was worked out</summary>
      <p>
        <b>Your time</b> at {cents2(r.hourlyFloor)}/h (what an hour has to earn to cover tax, overhead and your goal pay)
      </p>
      <table class="list">
        <tbody>
          <Rows rows={r.hours} amount={(l) => hoursText(l.amount)} />
          <tr>
            <td>
              <b>Time cost</b>
            </td>
            <td style={{ textAlign: 'right' }}>
              {hoursText(r.laborHours)} · {cents2(r.laborCost)}
            </td>
          </tr>
          <Rows rows={r.multipliers} amount={(l) => `× ${l.amount}`} />
          <tr>
            <td>
              <b>Creative fee</b>
            </td>
            <td style={{ textAlign: 'right' }}>{cents2(r.creativeFee)}</td>
          </tr>
        </tbody>
      </table>
      <p>
        <b>Job costs</b>
        {driving && ` · ${r.destination}, ${Math.round(r.milesOneWay)} mi and about ${Math.round(r.driveMinutesOneWay)} min each way`}
      </p>
      {r.expenses.length ? (
        <table class="list">
          <tbody>
            <Rows rows={r.expenses} amount={(l) => cents2(l.amount)} />
          </tbody>
        </table>
      ) : (
        <p class="muted">None</p>
      )}
      <p>
        <b>Card processing</b> {cents2(r.cardFees)} <span class="muted">so the fee comes out of the client's side</span>
      </p>
      {r.travelFee > 0 && (
        <p>
          <b>Travel part of the price</b> {dollars(r.travelFee)}{' '}
          <span class="muted">beyond your free {freeMiles} miles, if you'd rather quote it separately</span>
        </p>
      )}
      {r.sources.length > 0 && (
        <p>
          Sources:{' '}
          {r.sources.map((s, i) => (
            <>
              {i > 0 && ' · '}
              <ExternalLink href={s.url}>{s.title}</ExternalLink>
            </>
          ))}
        </p>
      )}
      <p class="muted small">This check cost ${r.costUsd.toFixed(2)} in Claude usage.</p>
    </details>
  );
}

export function PricingAssistant({ job: initial, onApply, onClose }: { job: PriceJob; onApply: (cents: number, result: PriceResult) => void; onClose: () => void }) {
  const [s] = useSettings();
  // The facts typed about this job stay, per line, until a price is taken or the assistant closed.
  const [job, setJob, dropJob] = useDraft<PriceJob>(`pricing:${initial.projectId ?? ''}:${initial.serviceId ?? initial.name}`, () => ({
    ...initial,
    finalImages: initial.finalImages ?? photosIn(initial.name, initial.deliverables),
  }));
  const apply = (cents: number, result: PriceResult) => {
    dropJob();
    onApply(cents, result);
  };
  const close = () => {
    dropJob();
    onClose();
  };
  const [more, setMore] = useState(false);
  const [step, setStep] = useState('');
  const [result, setResult] = useState<PriceResult | null>(null);
  const [mine, setMine] = useState('');
  const { busy, run } = useBusy();
  const put = (p: Partial<PriceJob>) => setJob((cur) => ({ ...cur, ...p }));
  const money = (key: keyof PriceJob) => (e: Event) => put({ [key]: typedNumber(value(e), 0, 0) } as Partial<PriceJob>);
  const work = () =>
    run('price', async () => {
      setStep('');
      const r = await priceJob(job, setStep);
      setResult(r);
      setMine(String(r.recommended));
    });
  const freeMiles = pricingProfile(s?.pricing).freeMiles;
  const r = result;
  return (
    <section class="card pricing-assistant">
      <div class="card-head">
        <h2 class="card-title">Pricing assistant</h2>
        <span class="muted">{job.name}</span>
        <button type="button" class="btn" onClick={close}>
          Close
        </button>
      </div>
      <div class="grid3">
        <Field label="Kind of shoot">
          <GenreSelect value={job.genre} none="General" onPick={(genre) => put({ genre })} />
        </Field>
        <Field label="Hours of shooting">
          <input type="number" min="0.25" step="0.25" value={job.shootHours} onInput={(e) => put({ shootHours: typedNumber(value(e), 0, 0) })} />
        </Field>
        <Field label="Edited photos" hint="optional">
          <input type="number" min="0" value={job.finalImages ?? ''} onInput={(e) => put({ finalImages: value(e).trim() === '' ? null : typedNumber(value(e), 0, 0) })} />
        </Field>
        <Field label="Date" hint="optional; rush if under a week">
          <input type="date" value={job.date} onInput={(e) => put({ date: value(e) })} />
        </Field>
        <Field label="Where" hint={`blank means near ${s?.homeLabel || 'home'}`}>
          <input type="text" value={job.location} placeholder="Venue, city or ZIP" onInput={(e) => put({ location: value(e) })} />
        </Field>
        <Field label="Client">
          <select value={job.clientType} onChange={(e) => put({ clientType: value(e) })}>
            {CLIENT_TYPES.map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </select>
        </Field>
        <Field label="How the photos will be used">
          <select value={job.usage} onChange={(e) => put({ usage: value(e) })}>
            {USAGE_RIGHTS.map((u) => (
              <option key={u.id} value={u.id}>
                {u.label}
              </option>
            ))}
          </select>
        </Field>
      </div>
      <button type="button" class="btn ghost" onClick={() => setMore(!more)}>
        {more ? 'Fewer costs ▴' : 'Second shooter, rentals, tolls and other costs ▾'}
      </button>
      {more && (
        <div class="grid3">
          {COSTS.map(([key, label]) => (
            <Field key={key} label={label} hint="your cost">
              <input type="number" min="0" value={job[key] ? String(job[key]) : ''} onInput={money(key)} />
            </Field>
          ))}
          <Field label="Nights away" hint="blank works it out">
            <input type="number" min="0" step="1" value={job.nights ?? ''} onInput={(e) => put({ nights: value(e).trim() === '' ? null : typedNumber(value(e), 0, 0) })} />
          </Field>
        </div>
      )}
      <Field label="Anything else that matters" hint="optional">
        <textarea rows={2} value={job.notes} onInput={(e) => put({ notes: value(e) })} />
      </Field>
      <div class="row">
        <button type="button" class="btn primary" disabled={busy !== null} onClick={work}>
          {busy ? `${step || 'Working'}…` : r ? 'Work it out again' : 'Work out a price'}
        </button>
        <span class="muted small">Uses AI Assistance with web search, usually a few cents.</span>
      </div>

      {r && (
        <div class="pricing-result">
          <div class="grid4">
            <Figure label="Suggested">{dollars(r.recommended)}</Figure>
            <Figure label="Your numbers">{dollars(r.calculated)}</Figure>
            <Figure label="Floor (break-even at your goal pay)">{dollars(r.floor)}</Figure>
            <Figure label="Local market">{r.market ? `${dollars(r.market.low)}–${dollars(r.market.high)}` : 'not found'}</Figure>
          </div>
          {r.market && r.market.high > 0 && <MarketBar r={r} />}
          {r.rationale && <p>{r.rationale}</p>}
          {r.market?.notes && <p class="muted">{r.market.notes}</p>}
          {r.warnings.map((w) => (
            <Notice key={w}>{w}</Notice>
          ))}
          <div class="row">
            <button type="button" class="btn primary" onClick={() => apply(r.recommended * 100, r)}>
              Use {dollars(r.recommended)}
            </button>
            {r.calculated !== r.recommended && (
              <button type="button" class="btn" onClick={() => apply(r.calculated * 100, r)}>
                Use {dollars(r.calculated)}
              </button>
            )}
            <input type="number" min="0" style={{ width: '110px' }} aria-label="Your own price" value={mine} onInput={(e) => setMine(value(e))} />
            <button type="button" class="btn" onClick={() => apply(Math.round(typedNumber(mine, 0, 0) * 100), r)}>
              Use mine
            </button>
          </div>
          <Workings r={r} freeMiles={freeMiles} />
        </div>
      )}
    </section>
  );
}

/**
 * The assistant for one line at a time, as an editor holds it: `open` starts it afresh for a job and what its
 * price goes to, `close` puts it away, and `view` is what to render where it shows (nothing while closed).
 */
export function usePricingAssistant() {
  const [assist, setAssist] = useState<{ job: PriceJob; apply: (cents: number) => void; n: number } | null>(null);
  const open = (job: PriceJob, apply: (cents: number) => void) => setAssist((old) => ({ job, apply, n: (old?.n ?? 0) + 1 }));
  const close = () => setAssist(null);
  const view = assist && (
    <PricingAssistant
      key={assist.n}
      job={assist.job}
      onApply={(cents) => {
        assist.apply(cents);
        setAssist(null);
      }}
      onClose={close}
    />
  );
  return { open, close, view };
}
