// Settings → Pricing profile: the numbers the pricing assistant's floor is built from.

import { Field, Notice, SaveRow, Unread } from '../kit/components';
import { useSettingsForm } from '../kit/settingsHooks';
import { GENRES } from '../leads/catalogs';
import { typedNumber } from '../schedule/panels';
import type { PricingProfile } from '../store/settings';
import { CARD_FEE_PCT_MAX, CLIENT_TYPES, SENIORITY, USAGE_RIGHTS, hourlyFloor, monthlyOverhead, pricingProfile } from './pricing';

const value = (e: Event) => (e.target as HTMLInputElement).value;
const whole = (x: number) => Math.round(x).toLocaleString('en-US');

export function PricingProfilePanel() {
  const { s, set, save, dirty, read } = useSettingsForm();
  if (!s) return <Unread what="your settings" read={read} />;
  const p = pricingProfile(s.pricing);
  const put = (patch: Partial<PricingProfile>) => set({ pricing: { ...p, ...patch } });
  // Anything that is not a number stores 0. A floor like "at least 100" is applied in the maths, not
  // while typing, so a number can be typed digit by digit.
  const num = (key: keyof PricingProfile, min = 0, max = Infinity, step?: string) => (
    <input
      type="number"
      min={String(min)}
      max={Number.isFinite(max) ? String(max) : undefined}
      step={step}
      value={String(p[key] ?? '')}
      onInput={(e) => put({ [key]: typedNumber(value(e), 0, 0, max) } as Partial<PricingProfile>)}
    />
  );
  const monthly = monthlyOverhead(p);
  const rows = p.overhead;
  const setRow = (i: number, patch: Partial<{ name: string; monthly: number }>) => put({ overhead: rows.map((r, j) => (j === i ? { ...r, ...patch } : r)) });
  const gas = p.gasCache;
  const ratio = (key: string, placeholder: string, read: (typed: string) => number) => {
    const own = p.editRatio[key];
    return (
      <input
        type="number"
        min="0"
        step="0.25"
        value={typeof own === 'number' ? String(own) : ''}
        placeholder={placeholder}
        onInput={(e) => put({ editRatio: { ...p.editRatio, [key]: read(value(e)) } })}
      />
    );
  };
  return (
    <div>
      <p class="muted">
        The pricing assistant starts from these numbers. They decide your floor: the least a job can cost the client before you're working for less than you mean
        to. Claude then checks local rates for the kind of shoot and suggests a price at or above it.
      </p>
      <Notice>
        Right now an hour of your time has to bring in <b>${hourlyFloor(p).toFixed(2)}</b>. That covers ${whole(monthly)} a month in overhead, {p.taxPct}% for tax and $
        {whole(p.takeHomeGoal)} a year take-home over {whole(p.billableHoursPerYear)} billable hours.
      </Notice>

      <h3 class="subhead">You</h3>
      <div class="grid3">
        <Field label="Seniority">
          <select value={p.level} onChange={(e) => put({ level: value(e) })}>
            {SENIORITY.map((l) => (
              <option key={l.id} value={l.id}>
                {l.label}: {l.note}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Years of paid work">{num('years')}</Field>
        <Field label="Take-home pay goal" hint="per year, after tax">
          {num('takeHomeGoal', 0, Infinity, '1000')}
        </Field>
        <Field label="Billable hours a year" hint="shooting, editing and client time; 1,000 is typical for full-time">
          {num('billableHoursPerYear', 100, Infinity, '50')}
        </Field>
        <Field label="Set aside for tax" hint="%">
          {num('taxPct', 0, 60)}
        </Field>
        <Field label="Admin hours per job" hint="emails, planning, delivery">
          {num('adminHours', 0, Infinity, '0.25')}
        </Field>
      </div>

      <h3 class="subhead">Monthly overhead</h3>
      {rows.map((r, i) => (
        <div class="row" key={i}>
          <input type="text" aria-label="Cost" value={r.name} style={{ flex: 1 }} onInput={(e) => setRow(i, { name: value(e) })} />
          <input type="number" aria-label="Per month" min="0" value={String(r.monthly)} style={{ width: '120px' }} onInput={(e) => setRow(i, { monthly: typedNumber(value(e), 0, 0) })} />
          <button type="button" class="btn ghost" title="Remove" onClick={() => put({ overhead: rows.filter((_, j) => j !== i) })}>
            ×
          </button>
        </div>
      ))}
      <div class="row">
        <button type="button" class="btn" onClick={() => put({ overhead: [...rows, { name: '', monthly: 0 }] })}>
          Add a cost
        </button>
        <span class="muted">
          ${whole(monthly)} a month, ${whole(monthly * 12)} a year
        </span>
      </div>

      <h3 class="subhead">Driving and travel</h3>
      <Field label="Car costs">
        <div class="row">
          <label class="check">
            <input type="radio" name="vehicleMode" checked={p.vehicleMode !== 'actual'} onChange={() => put({ vehicleMode: 'irs' })} /> IRS mileage rate
          </label>
          <label class="check">
            <input type="radio" name="vehicleMode" checked={p.vehicleMode === 'actual'} onChange={() => put({ vehicleMode: 'actual' })} /> Gas price plus wear
          </label>
        </div>
      </Field>
      <div class="grid3">
        {p.vehicleMode === 'actual' ? (
          <>
            <Field label="Your car's mpg" hint="combined">
              {num('mpg', 5)}
            </Field>
            <Field label="Wear per mile" hint="tires, oil, maintenance, depreciation">
              {num('wearPerMile', 0, Infinity, '0.01')}
            </Field>
          </>
        ) : (
          <Field label="Rate per mile" hint="76¢ for business driving since July 1, 2026; it covers gas, wear, insurance and depreciation">
            {num('irsRate', 0, Infinity, '0.01')}
          </Field>
        )}
      </div>
      {p.vehicleMode === 'actual' && gas && (
        <p class="muted small">
          Last gas price found: ${gas.price}/gal in {gas.state} ({String(gas.at).slice(0, 10)}). It's looked up again after a week.
        </p>
      )}
      <div class="grid3">
        <Field label="Free miles" hint="each way, before travel counts">
          {num('freeMiles')}
        </Field>
        <Field label="Drive time charged" hint="% of your hourly">
          {num('driveTimePct', 0, 100)}
        </Field>
        <Field label="Stay overnight after" hint="hours of driving each way">
          {num('overnightAfterHours', 0, Infinity, '0.5')}
        </Field>
        <Field label="Round prices to" hint="$">
          {num('roundTo')}
        </Field>
        <Field label="Hotel per night if Claude can't find the local rate" hint="federal standard is $113">
          {num('lodgingFallback')}
        </Field>
        <Field label="Meals per day, same fallback" hint="federal standard is $68">
          {num('mealsFallback')}
        </Field>
      </div>

      <h3 class="subhead">Editing time</h3>
      <p class="muted">Hours of culling and editing for every hour you shoot.</p>
      <div class="grid4">
        {GENRES.map((g) => (
          <Field key={g.id} label={g.label}>
            {/* Blank falls back to "Anything else". */}
            {ratio(g.id, String(p.editRatio.default ?? 2), (typed) => (typed.trim() === '' ? (null as never) : typedNumber(typed, 0, 0)))}
          </Field>
        ))}
        <Field label="Anything else">{ratio('default', '2', (typed) => typedNumber(typed, 0, 0))}</Field>
      </div>

      <h3 class="subhead">Card fees</h3>
      <div class="grid3">
        <Field label="Percent" hint="Stripe's standard US card rate is 2.9%">
          {num('cardFeePct', 0, CARD_FEE_PCT_MAX, '0.1')}
        </Field>
        <Field label="Plus per payment" hint="$">
          {num('cardFeeFlat', 0, Infinity, '0.01')}
        </Field>
      </div>

      <SaveRow dirty={dirty} onSave={() => save()} />
      <p class="muted small">
        Usage rights ({USAGE_RIGHTS.map((u) => u.label.toLowerCase()).join(', ')}) and client type ({CLIENT_TYPES.map((c) => c.toLowerCase()).join(', ')}) are
        chosen per job in the assistant.
      </p>
    </div>
  );
}
