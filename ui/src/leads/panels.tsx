// Settings panels of lead discovery: home and area, the defaults of a search, the outside services'
// keys and switches, and the scoring weights.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { useBusy } from '../kit/busy';
import { FailureLine, Field, ReadFailed, SaveRow, SecretField, TagInput, Unread } from '../kit/components';
import { useSettingsForm } from '../kit/settingsHooks';
import { useRead } from '../kit/useRead';
import { useToast } from '../kit/toast';
import { ExternalLink } from '../shell/links';
import { markStep, saveSettings } from '../store/settings';
import { INDUSTRIES, SIGNALS, SIGNAL_LATER_NOTE } from './catalogs';
import { geocodePlace } from './geocode';
import { MILES_PER_KM, testGooglePlaces } from './places';
import { auditedScores, minimumOf, minimumPreview } from './weights';

export { AiAssistancePanel } from '../ai/AiAssistancePanel';

export function Check({
  label,
  title,
  checked,
  disabled,
  onChange,
}: {
  label: ComponentChildren;
  title?: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <label class="check" title={title}>
      <input
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange((e.target as HTMLInputElement).checked)}
      />
      <span>{label}</span>
    </label>
  );
}

/**
 * A number box that keeps what is being typed (an empty box, a lone minus) while the stored value
 * follows the typing through `store`; on leaving the box it shows the stored value again.
 */
export function TypedNumber({ shown, store, min, max, step }: { shown: number; store: (typed: string) => void; min: number; max: number; step?: number }) {
  const [text, setText] = useState<string | null>(null);
  return (
    <input
      type="number"
      min={min}
      max={max}
      step={step}
      value={text ?? String(shown)}
      onInput={(e) => {
        const typed = (e.target as HTMLInputElement).value;
        setText(typed);
        store(typed);
      }}
      onBlur={() => setText(null)}
    />
  );
}

export const toggled = (list: readonly string[], id: string, on: boolean) =>
  on ? (list.includes(id) ? [...list] : [...list, id]) : list.filter((x) => x !== id);

// ---- Home and area ----

const DEFAULT_RADIUS_MILES = 25;

/** Kilometres to store for a typed radius in miles: 1 to 120 miles, 25 when unreadable or not above 0. */
export function radiusKmOf(typed: string): number {
  const miles = Number(typed);
  const use = typed.trim() !== '' && Number.isFinite(miles) && miles > 0 ? Math.min(120, Math.max(1, miles)) : DEFAULT_RADIUS_MILES;
  return use / MILES_PER_KM;
}

export function HomeAndAreaPanel() {
  const { s, set, save, dirty, read } = useSettingsForm();
  const { busy, run, failed } = useBusy();
  const toast = useToast();
  const [place, setPlace] = useState('');
  if (!s) return <Unread what="your settings" read={read} />;

  const find = () =>
    run('find', async () => {
      const found = await geocodePlace(place.trim());
      await saveSettings({ homeLabel: found.label, homeLat: found.lat, homeLng: found.lng, homeState: found.state });
      await markStep('home');
      setPlace('');
      toast(`Home set to ${found.label}`);
    });

  return (
    <div class="stack">
      <p class="muted">
        Leads near home score higher. Addresses are looked up free through OpenStreetMap. TOLVANDREKSA covers the US only for now.
      </p>
      <Field label="Home address or city" hint={s.homeLabel ? `Current: ${s.homeLabel}` : 'e.g. Brick, NJ'}>
        <div class="row" style={{ flexWrap: 'nowrap' }}>
          <input
            type="text"
            value={place}
            placeholder="Street, city or ZIP"
            onInput={(e) => setPlace((e.target as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && place.trim() && !busy) {
                e.preventDefault();
                find();
              }
            }}
          />
          <button type="button" class="btn" disabled={!place.trim() || busy !== null} onClick={find}>
            {busy === 'find' ? 'Finding…' : 'Find'}
          </button>
        </div>
      </Field>
      <FailureLine failed={failed} label={['find', 'save']} />
      <Field label="Local radius (miles)" hint="leads inside this distance count as local">
        <TypedNumber
          min={1}
          max={120}
          shown={Math.round(s.radiusKm * MILES_PER_KM)}
          store={(typed) => set({ radiusKm: radiusKmOf(typed) })}
        />
      </Field>
      <SaveRow dirty={dirty} onSave={() => run('save', () => save())} />
    </div>
  );
}

// ---- Industries and signals ----

const SIGNAL_SEARCH_SIZES = [5, 8, 12, 20];
const LOOKBACK_DAYS = [3, 7, 14, 30];

export function IndustriesAndSignalsPanel() {
  const { s, set, save, dirty, read } = useSettingsForm();
  const { run } = useBusy();
  if (!s) return <Unread what="your settings" read={read} />;

  return (
    <div class="stack">
      <Field label="Industries">
        <div class="stack" style={{ gap: '6px' }}>
          {INDUSTRIES.map((i) => (
            <Check
              key={i.id}
              label={i.label}
              checked={s.industries.includes(i.id)}
              onChange={(on) => set({ industries: toggled(s.industries, i.id, on) })}
            />
          ))}
        </div>
      </Field>
      <Field label="Custom industries" hint="Claude turns these into Google searches">
        <TagInput values={s.customIndustries} onChange={(v) => set({ customIndustries: v })} placeholder="craft breweries" />
      </Field>
      <Field label="Signals" hint="the defaults for each search">
        <div class="stack" style={{ gap: '6px' }}>
          {SIGNALS.map((g) => {
            const later = g.kind === 'later';
            return (
              <Check
                key={g.id}
                label={
                  <>
                    {g.label} <span class="muted">· {later ? SIGNAL_LATER_NOTE : g.cost}</span>
                  </>
                }
                title={g.cost}
                disabled={later}
                checked={!later && s.signals.includes(g.id)}
                onChange={(on) => set({ signals: toggled(s.signals, g.id, on) })}
              />
            );
          })}
        </div>
      </Field>
      <div class="row">
        <Field label="Results per signal search" hint="each web search finds up to this many">
          <select
            value={String(s.signalMaxPerSearch)}
            onChange={(e) => set({ signalMaxPerSearch: Number((e.target as HTMLSelectElement).value) })}
          >
            {SIGNAL_SEARCH_SIZES.map((n) => (
              <option key={n} value={String(n)}>{`up to ${n}`}</option>
            ))}
          </select>
        </Field>
        <Field label="Trademark lookback" hint="days of USPTO filings to check">
          <select
            value={String(s.usptoLookbackDays)}
            onChange={(e) => set({ usptoLookbackDays: Number((e.target as HTMLSelectElement).value) })}
          >
            {LOOKBACK_DAYS.map((n) => (
              <option key={n} value={String(n)}>{`last ${n} days`}</option>
            ))}
          </select>
        </Field>
      </div>
      <Field label="Custom signals" hint="describe it in plain words; Claude searches the web for it, about 5¢ each">
        <TagInput values={s.customSignals} onChange={(v) => set({ customSignals: v })} placeholder="announcing a second location" />
      </Field>
      <SaveRow dirty={dirty} onSave={() => run('save', () => save(() => markStep('targets')))} />
    </div>
  );
}

// ---- Integrations ----

const AI_NAMES = { claude: 'Claude', openai: 'OpenAI', gemini: 'Gemini' } as const;

export function IntegrationsPanel() {
  const { s, set, save, dirty, read } = useSettingsForm();
  const { busy, run } = useBusy();
  if (!s) return <Unread what="your settings" read={read} />;
  const ai = AI_NAMES[s.aiProvider] ?? 'Claude';

  const rows: [string, string, string][] = [
    [`${ai} API`, 'Required (AI Assistance step)', 'Audits, contact lookup, writing'],
    ['OpenStreetMap', 'On (free, no key)', 'Business search and address lookup'],
    ['Google PageSpeed Insights', 'On (free)', 'Speed, mobile scores, homepage screenshots'],
    ['Google Places API', s.useGooglePlaces ? 'On' : 'Off', 'Extra business search with review counts'],
    [
      `${ai} web search`,
      'On (your AI key, about 5¢ a signal)',
      'Openings, renovations, ownership changes, launches, new listings, content job posts, custom signals',
    ],
    ['USPTO trademark feed', 'Free (needs a USPTO key)', 'New trademark filings near you'],
    [
      'State and city business feeds',
      'Free',
      'New filings in CO, CT, NY, OR, PA; new licenses in Mesa, Chicago, LA, Seattle, New Orleans, Norfolk',
    ],
  ];

  return (
    <div class="stack">
      <p class="muted">Free sources are on by default. Paid tools stay off until you add a key.</p>
      <table class="list">
        <thead>
          <tr>
            <th>Source</th>
            <th>Status</th>
            <th>Used for</th>
          </tr>
        </thead>
        <tbody>
          {rows.map(([source, status, use]) => (
            <tr key={source}>
              <td>{source}</td>
              <td class="nowrap">{status}</td>
              <td>{use}</td>
            </tr>
          ))}
        </tbody>
      </table>

      <SecretField
        label="PageSpeed API key (free)"
        hint="gives audits their screenshots and speed scores; without it they share a public quota that often runs out"
        secretKey="pagespeed_api_key"
      />
      <p class="muted">
        Get one with the "Get a Key" button on{' '}
        <ExternalLink href="https://developers.google.com/speed/docs/insights/v5/get-started">
          Google's PageSpeed Insights get-started page
        </ExternalLink>
        . No billing account needed; it allows 25,000 checks a day.
      </p>

      <Check
        label="Also search Google Places (better coverage of new businesses, plus review counts)"
        checked={s.useGooglePlaces}
        onChange={(on) => set({ useGooglePlaces: on })}
      />
      {s.useGooglePlaces && (
        <>
          <SecretField
            label="Google API key"
            hint="Places API (New) enabled; Google needs a billing account but includes a free monthly allowance"
            secretKey="google_api_key"
          />
          <div class="row">
            <button
              type="button"
              class="btn"
              disabled={busy !== null}
              onClick={() => run('test', testGooglePlaces, (answer) => answer)}
            >
              {busy === 'test' ? 'Testing…' : 'Test Google key'}
            </button>
          </div>
        </>
      )}

      <h3 class="subhead">Ticketmaster (event listings)</h3>
      <p class="muted">
        The key is free: sign up on{' '}
        <ExternalLink href="https://developer.ticketmaster.com/">Ticketmaster's developer site</ExternalLink>, open My Apps
        and copy the Consumer Key. It covers ticketed concerts, sports and shows; small local events come from the web search
        instead.
      </p>
      <SecretField label="Ticketmaster Consumer Key" hint="developer.ticketmaster.com → My Apps" secretKey="ticketmaster_api_key" />
      <Check
        label="Skip arena tours and pro sports (Live Nation, AEG, the big leagues); they bring their own photographers"
        checked={s.skipBigPromoters}
        onChange={(on) => set({ skipBigPromoters: on })}
      />

      <h3 class="subhead">More event listings</h3>
      <p class="muted">
        All optional. RunSignup races need nothing. National Park Service events work with a shared demo key until it runs
        out; a free key from{' '}
        <ExternalLink href="https://www.nps.gov/subjects/developer/get-started.htm">the Park Service's sign-up page</ExternalLink>{' '}
        removes the limit.
      </p>
      <SecretField label="SeatGeek client ID" hint="free from SeatGeek's developer portal" secretKey="seatgeek_client_id" />
      <SecretField
        label="SerpApi key (Google Events)"
        hint="serpapi.com; a small free monthly allowance, then paid"
        secretKey="serpapi_api_key"
      />
      <SecretField label="National Park Service key" hint="free at the Park Service's sign-up page" secretKey="nps_api_key" />

      <h3 class="subhead">USPTO trademark filings</h3>
      <p class="muted">
        The key is free. It needs a USPTO account with two-factor login, a one-time identity check, and the Open Data Portal
        fields of your USPTO profile filled in; then open{' '}
        <ExternalLink href="https://data.uspto.gov/myodp">the Open Data Portal</ExternalLink> and choose "Manage API Key". Keys
        unused for 90 days are deleted, so run a trademark search now and then.
      </p>
      <SecretField label="USPTO API key" hint="Open Data Portal → Manage API Key" secretKey="uspto_api_key" />

      <Check
        label="Hunter.io for email finding (free tier: 50 lookups a month)"
        checked={s.useHunter}
        onChange={(on) => set({ useHunter: on })}
      />
      {s.useHunter && <SecretField label="Hunter API key" secretKey="hunter_api_key" />}

      <SaveRow dirty={dirty} onSave={() => run('save', () => save(() => markStep('integrations')))} />
    </div>
  );
}

// ---- Scoring weights ----

const WEIGHTS = [
  ['Gap size', 'weightGap'],
  ['Stage', 'weightStage'],
  ['Distance', 'weightDistance'],
] as const;

export function ScoringWeightsPanel() {
  const { s, set, save, dirty, read } = useSettingsForm();
  const { run } = useBusy();
  // The reviewed leads' scores the minimum is weighed against; a failed read says so under the minimum.
  const scores = useRead(auditedScores, []);
  if (!s) return <Unread what="your settings" read={read} />;
  const preview = minimumPreview(s.minLeadScore, scores.data ?? []);

  return (
    <div class="stack">
      <p class="muted">Gap size counts most by default, then stage (new and pre-launch first), then distance from home.</p>
      {WEIGHTS.map(([label, key]) => (
        <Field key={key} label={label} hint={`× ${Number(s[key]).toFixed(1)}`}>
          <input
            type="range"
            min={0}
            max={2}
            step={0.1}
            value={String(s[key])}
            onInput={(e) => set({ [key]: Math.round(Number((e.target as HTMLInputElement).value) * 10) / 10 })}
          />
        </Field>
      ))}
      <h3 class="subhead">Minimum score</h3>
      <Field
        label="Keep leads that score at least"
        hint={s.minLeadScore > 0 ? 'out of 100 · 0 keeps everything' : '0 keeps everything (the default)'}
      >
        <TypedNumber min={0} max={95} step={5} shown={s.minLeadScore} store={(typed) => set({ minLeadScore: minimumOf(typed) })} />
      </Field>
      <p class="muted">
        New leads that can't reach this even with a perfect review are closed before they're reviewed, so no AI is spent on
        them. Leads reviewed and scored under it are closed too, with no paid contact lookup. They stay in Leads marked Closed,
        with a note saying why. Reviewing a single lead by hand always runs.
      </p>
      {scores.failed ? (
        <ReadFailed what="your reviewed leads' scores" failed={scores.failed} onRetry={() => void scores.reload()} />
      ) : (
        preview && <p>{preview}</p>
      )}
      <SaveRow dirty={dirty} onSave={() => run('save', () => save())}>
        <span class="muted">New weights apply the next time a lead is audited.</span>
      </SaveRow>
    </div>
  );
}
