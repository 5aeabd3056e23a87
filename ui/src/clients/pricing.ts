// The pricing assistant's arithmetic and its one AI call: the floor an hour and a job must earn, the
// drive, the job's costs, then Claude's look at local rates settled to one price never under the floor.

import { GENRES } from '../leads/catalogs';
import { MILES_PER_KM, geocodePlace, haversineKm } from '../leads/index';
import { callClaude, extractJson } from '../ai/index';
import { httpFetch } from '../shell/http';
import { now, uid, withTimeout } from '../store';
import { DEFAULTS, loadSettings, saveSettings, type PricingProfile } from '../store/settings';
import { insert } from '../store/rows';

export const SENIORITY = [
  { id: 'emerging', label: 'Emerging', multiplier: 0.85, note: 'building a portfolio, under 2 years paid work' },
  { id: 'established', label: 'Established', multiplier: 1, note: 'steady paid work and a solid portfolio' },
  { id: 'senior', label: 'Senior', multiplier: 1.25, note: 'known in your niche, repeat and referred clients' },
  { id: 'expert', label: 'Expert', multiplier: 1.5, note: 'sought out by name, published or awarded' },
] as const;

export const USAGE_RIGHTS = [
  { id: 'personal', label: 'Personal use', multiplier: 1 },
  { id: 'editorial', label: 'Editorial or event recap', multiplier: 1.15 },
  { id: 'local', label: 'Commercial, local', multiplier: 1.4 },
  { id: 'regional', label: 'Commercial, regional', multiplier: 1.75 },
  { id: 'national', label: 'Commercial, national or paid ads', multiplier: 2.25 },
] as const;

export const CLIENT_TYPES = ['Individual or family', 'Small business', 'Nonprofit', 'Corporate or agency'] as const;
export const DEFAULT_CLIENT_TYPE = 'Small business';

// At 100 % the card-fee formula divides by zero, above it the price turns negative.
export const CARD_FEE_PCT_MAX = 99.9;

export const OSRM_ROUTE_URL = 'https://router.project-osrm.org/route/v1/driving/';
export const NO_HOURS = 'Add how many hours of shooting this covers.';
export const NO_HOME = 'Set your home base in Settings → Home and area so distances can be worked out.';
export const UNUSABLE_REPLY = "Claude's market check didn't come back in a usable form, so this price is from your own numbers only.";
export const ESTIMATED_DRIVE = "Driving distance is an estimate (the route service didn't answer), so mileage may be a little off.";
const GAS_CACHE_MS = 7 * 86_400_000;

export interface PriceJob {
  name: string;
  kind: string;
  genre: string;
  description: string;
  deliverables: string;
  shootHours: number;
  finalImages: number | null;
  location: string;
  date: string;
  clientType: string;
  usage: string;
  secondShooter: number;
  assistant: number;
  rentals: number;
  permits: number;
  tollsParking: number;
  products: number;
  nights: number | null;
  notes: string;
  serviceId: string | null;
  projectId: string | null;
}

export interface Drive {
  miles: number;
  minutes: number;
  routed: boolean;
}

export interface Prices {
  gas: number | null;
  lodging: number;
  meals: number;
}

export interface Line {
  label: string;
  amount: number;
  note?: string;
}

export interface Market {
  low: number;
  typical: number;
  high: number;
  notes: string;
}

export interface CostPart {
  nights: number;
  hourlyFloor: number;
  hours: Line[];
  laborHours: number;
  laborCost: number;
  creativeFee: number;
  multipliers: Line[];
  expenses: Line[];
  expenseTotal: number;
  cardFees: number;
  floor: number;
  calculated: number;
  travelFee: number;
  perMile: number;
}

export interface PriceResult extends CostPart {
  at: string;
  destination: string;
  milesOneWay: number;
  driveMinutesOneWay: number;
  routed: boolean;
  market: Market | null;
  sources: { title: string; url: string }[];
  recommended: number;
  rationale: string;
  warnings: string[];
  gas: { price: number; source: string } | null;
  costUsd: number;
}

export const blankJob = (over: Partial<PriceJob> = {}): PriceJob => ({
  name: '',
  kind: 'package',
  genre: '',
  description: '',
  deliverables: '',
  shootHours: 2,
  finalImages: null,
  location: '',
  date: '',
  clientType: DEFAULT_CLIENT_TYPE,
  usage: 'personal',
  secondShooter: 0,
  assistant: 0,
  rentals: 0,
  permits: 0,
  tollsParking: 0,
  products: 0,
  nights: null,
  notes: '',
  serviceId: null,
  projectId: null,
  ...over,
});

/** The stored profile laid over the defaults; a stored edit ratio table keeps the genres it leaves out. */
export function pricingProfile(stored: Partial<PricingProfile> | null | undefined): PricingProfile {
  const base = DEFAULTS.pricing;
  const s = stored && typeof stored === 'object' ? stored : {};
  return { ...base, ...s, editRatio: { ...base.editRatio, ...(s.editRatio ?? {}) }, overhead: Array.isArray(s.overhead) ? s.overhead : base.overhead };
}

const n = (v: unknown, fallback = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
export const round2 = (x: number) => Math.round(x * 100) / 100;
export const roundUp = (x: number, step: number) => Math.ceil(x / Math.max(1, step)) * Math.max(1, step);
export const monthlyOverhead = (p: PricingProfile) => p.overhead.reduce((sum, o) => sum + n(o.monthly), 0);

export function hourlyFloor(p: PricingProfile): number {
  const net = n(p.takeHomeGoal) / Math.max(0.05, 1 - n(p.taxPct) / 100);
  return (net + 12 * monthlyOverhead(p)) / Math.max(100, n(p.billableHoursPerYear));
}

export const cardFeePct = (p: PricingProfile) => Math.min(CARD_FEE_PCT_MAX, Math.max(0, n(p.cardFeePct)));

/** What the client must pay so that x is left after the card processor's cut. */
export const withCardFee = (x: number, p: PricingProfile) => (x + n(p.cardFeeFlat)) / (1 - cardFeePct(p) / 100);

export const seniorityOf = (id: string) => SENIORITY.find((s) => s.id === id) ?? SENIORITY[1];
export const usageOf = (id: string) => USAGE_RIGHTS.find((u) => u.id === id) ?? USAGE_RIGHTS[0];
const genreLabel = (id: string) => GENRES.find((g) => g.id === id)?.label ?? '';

/**
 * Whole days from today to the job date, both taken at local noon; null without a readable date. Counted
 * by calendar day, so a shoot later today is 0 days away whatever the hour.
 */
function daysAway(date: string, at: number): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date ?? '');
  if (!m) return null;
  const noon = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12).getTime();
  const today = new Date(at);
  today.setHours(12, 0, 0, 0);
  return Math.round((noon - today.getTime()) / 86_400_000);
}

export function costQuote(job: PriceJob, p: PricingProfile, drive: Drive, prices: Prices, at = Date.now()): CostPart {
  const rate = hourlyFloor(p);
  const ratio = n(p.editRatio[job.genre], n(p.editRatio.default, 2));
  const shoot = n(job.shootHours);
  const roundTripHours = (drive.minutes * 2) / 60;
  const roundTripMiles = drive.miles * 2;

  const hours: Line[] = [
    { label: 'Shooting', amount: shoot },
    { label: 'Culling and editing', amount: shoot * ratio, note: `${ratio} h per hour shot` },
    { label: 'Planning, email and delivery', amount: n(p.adminHours) },
  ];
  if (roundTripHours > 0.25) {
    hours.push({
      label: 'Driving',
      amount: (roundTripHours * n(p.driveTimePct)) / 100,
      note: `${roundTripHours.toFixed(1)} h round trip at ${n(p.driveTimePct)}%`,
    });
  }
  const laborHours = hours.reduce((s, h) => s + h.amount, 0);
  const laborCost = laborHours * rate;

  const nights =
    job.nights !== null && job.nights !== undefined && Number.isFinite(job.nights)
      ? Math.max(0, job.nights)
      : drive.minutes / 60 > n(p.overnightAfterHours)
        ? Math.max(1, Math.ceil(shoot / 10))
        : 0;

  const actual = p.vehicleMode === 'actual' && prices.gas !== null;
  const perMile = actual ? prices.gas! / Math.max(5, n(p.mpg)) + n(p.wearPerMile) : n(p.irsRate);
  const expenses: Line[] = [];
  if (roundTripMiles >= 1) {
    const how = actual ? ` (gas $${prices.gas}, ${n(p.mpg)} mpg, wear $${n(p.wearPerMile)})` : ' (IRS rate)';
    expenses.push({ label: 'Mileage', amount: roundTripMiles * perMile, note: `${Math.round(roundTripMiles)} mi round trip at $${perMile.toFixed(3)}/mi${how}` });
  }
  if (nights > 0) {
    expenses.push({ label: 'Lodging', amount: nights * prices.lodging, note: `${nights} night${nights === 1 ? '' : 's'} at $${prices.lodging}` });
    expenses.push({ label: 'Meals on the road', amount: prices.meals * (1.5 + nights - 1), note: `${nights + 1} days at $${prices.meals}, travel days at 75%` });
  }
  const extras: [string, number][] = [
    ['Tolls and parking', job.tollsParking],
    ['Second shooter', job.secondShooter],
    ['Assistant', job.assistant],
    ['Gear or studio rental', job.rentals],
    ['Permits and location fees', job.permits],
    ['Prints, albums and products', job.products],
  ];
  for (const [label, amount] of extras) if (n(amount) > 0) expenses.push({ label, amount: n(amount) });
  const expenseTotal = expenses.reduce((s, e) => s + e.amount, 0);

  const seniority = seniorityOf(p.level);
  const usage = usageOf(job.usage);
  const away = daysAway(job.date, at);
  const rush = away !== null && away >= 0 && away < 7 ? 1.2 : 1;
  const multipliers: Line[] = [
    { label: `Seniority (${seniority.label})`, amount: seniority.multiplier },
    { label: `Usage (${usage.label})`, amount: usage.multiplier },
  ];
  if (rush !== 1) multipliers.push({ label: 'Rush (under a week away)', amount: rush });
  const creativeFee = laborCost * seniority.multiplier * usage.multiplier * rush;

  const charged = withCardFee(creativeFee + expenseTotal, p);
  const sumOf = (label: string) => expenses.filter((e) => e.label === label).reduce((s, e) => s + e.amount, 0);
  const travel =
    Math.max(0, roundTripMiles - 2 * n(p.freeMiles)) * perMile + sumOf('Lodging') + sumOf('Meals on the road') + sumOf('Tolls and parking');
  return {
    nights,
    hourlyFloor: rate,
    hours,
    laborHours,
    laborCost,
    creativeFee,
    multipliers,
    expenses,
    expenseTotal,
    cardFees: charged - creativeFee - expenseTotal,
    floor: roundUp(withCardFee(laborCost + expenseTotal, p), p.roundTo),
    calculated: roundUp(charged, p.roundTo),
    travelFee: travel > 0 ? roundUp(travel, 5) : 0,
    perMile,
  };
}

interface OsrmReply {
  code?: string;
  routes?: { distance?: number; duration?: number }[];
}

/** The driving route from OSRM; on any failure a padded straight-line estimate. */
export async function driveBetween(homeLat: number, homeLng: number, lat: number, lng: number): Promise<Drive> {
  try {
    const url = `${OSRM_ROUTE_URL}${homeLng},${homeLat};${lng},${lat}?overview=false`;
    const res = await withTimeout(httpFetch(url), 15_000, 'The route service');
    if (!res.ok) throw new Error(`route ${res.status}`);
    const route = (await res.json<OsrmReply>()).routes?.[0];
    const metres = route?.distance;
    const seconds = route?.duration;
    if (typeof metres !== 'number' || typeof seconds !== 'number' || !Number.isFinite(metres) || !Number.isFinite(seconds)) throw new Error('no route');
    return { miles: (metres / 1000) * MILES_PER_KM, minutes: seconds / 60, routed: true };
  } catch {
    const miles = haversineKm(homeLat, homeLng, lat, lng) * MILES_PER_KM * 1.25;
    return { miles, minutes: (miles / 50) * 60, routed: false };
  }
}

export const PRICING_PROMPT = `You help a working photographer put one price on a job. You are given the job, where it is, the photographer's level and the cost math worked out from their own numbers.

Use web search to find:
1. What photographers at a similar level charge for this kind of job in or near the job's location right now: published price pages, local rate surveys, industry guides. Prefer sources from the last two years and from the same metro area or state.
2. The current average price of regular gas in the state (AAA or EIA), only if also_find asks for it.
3. The federal per diem (GSA) lodging and meals rate for the destination, only if also_find asks for it because the job needs a night away.

Then suggest one price. Never go below the floor price you are given; if the local market pays less, say so in a warning. Account for the seniority, the usage rights, the client type, the travel and anything unusual in the notes. Round to a price a photographer would quote: ending in 0 or 5, usually a multiple of 25. Where a number is not backed by a source, call it an estimate and give a wide range.

Write the rationale in 2 to 4 plain sentences. "We" is fine. No em dashes and no hype words. Name the one or two things that moved the number most.

Reply with JSON only, in this shape, all money in whole US dollars:
{"market":{"low":0,"typical":0,"high":0,"notes":""},"gas_price":null,"gas_source":"","lodging":null,"meals":null,"travel_source":"","recommended":0,"rationale":"","warnings":[],"sources":[{"title":"","url":""}]}`;

interface PricingReply {
  market?: { low?: unknown; typical?: unknown; high?: unknown; notes?: unknown } | null;
  gas_price?: unknown;
  gas_source?: unknown;
  lodging?: unknown;
  meals?: unknown;
  recommended?: unknown;
  rationale?: unknown;
  warnings?: unknown;
  sources?: unknown;
}

const num = (v: unknown): number | null => {
  const x = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v.replace(/[$,]/g, '')) : NaN;
  return Number.isFinite(x) ? x : null;
};
const between = (v: unknown, lo: number, hi: number) => {
  const x = num(v);
  return x !== null && x >= lo && x <= hi ? x : null;
};
const thousands = (x: number) => Math.round(x).toLocaleString('en-US');

function requestFor(job: PriceJob, p: PricingProfile, c: CostPart, place: { destination: string; state: string; home: string; drive: Drive }, wants: { gas: boolean; travel: boolean }) {
  const level = seniorityOf(p.level);
  return {
    job: {
      name: job.name,
      kind: job.kind === 'addon' ? 'add-on to a larger booking' : 'package',
      type_of_photography: genreLabel(job.genre) || job.genre || 'general photography',
      description: job.description,
      deliverables: job.deliverables,
      shoot_hours: job.shootHours,
      final_images: job.finalImages,
      date: job.date || 'not set',
      client_type: job.clientType,
      usage_rights: usageOf(job.usage).label,
      notes: job.notes,
    },
    location: {
      shoot: place.destination,
      state: place.state,
      photographer_home: place.home,
      miles_one_way: Math.round(place.drive.miles),
      drive_minutes_one_way: Math.round(place.drive.minutes),
      nights_away: c.nights,
    },
    photographer: { level: `${level.label} (${level.note})`, years_paid_work: p.years },
    cost_math: {
      hourly_floor: Math.round(c.hourlyFloor),
      labor_hours: round2(c.laborHours),
      expenses: c.expenses.map((e) => `${e.label}: $${Math.round(e.amount)}`),
      floor_price: c.floor,
      calculated_price_with_seniority_and_usage: c.calculated,
      travel_fee_part: c.travelFee,
    },
    also_find: { gas_price_for_state: wants.gas ? place.state || null : null, per_diem_for_destination: wants.travel ? place.destination : null },
  };
}

function readReply(text: string): PricingReply | null {
  try {
    const r = extractJson<PricingReply>(text);
    return r && typeof r === 'object' && !Array.isArray(r) ? r : null;
  } catch {
    return null;
  }
}

export async function priceJob(job: PriceJob, progress?: (text: string) => void): Promise<PriceResult> {
  const settings = await loadSettings();
  const p = pricingProfile(settings.pricing);
  if (!(n(job.shootHours) > 0)) throw new Error(NO_HOURS);

  let destination = settings.homeLabel || 'near home';
  let state = settings.homeState || '';
  let drive: Drive = { miles: 0, minutes: 0, routed: true };
  if (job.location.trim()) {
    if (typeof settings.homeLat !== 'number' || typeof settings.homeLng !== 'number') throw new Error(NO_HOME);
    progress?.('Working out the drive');
    const place = await geocodePlace(job.location.trim());
    destination = place.label || job.location.trim();
    state = place.state || state;
    drive = await driveBetween(settings.homeLat, settings.homeLng, place.lat, place.lng);
  }

  const cache = p.gasCache;
  const cacheValid = !!cache && cache.state === state && Date.now() - Date.parse(cache.at) < GAS_CACHE_MS;
  const gasWanted = p.vehicleMode === 'actual' && !cacheValid && drive.miles > 0;
  const prices: Prices = { gas: cacheValid ? cache!.price : null, lodging: n(p.lodgingFallback, 113), meals: n(p.mealsFallback, 68) };
  const first = costQuote(job, p, drive, prices);
  const travelWanted = first.nights > 0;

  progress?.('Checking local rates');
  const content =
    'Price this job.\n\n' +
    JSON.stringify(requestFor(job, p, first, { destination, state, home: settings.homeLabel || 'not set', drive }, { gas: gasWanted, travel: travelWanted }), null, 2);
  const asked = await callClaude({
    kind: 'pricing',
    system: PRICING_PROMPT,
    content,
    maxTokens: 2500,
    webSearches: 5 + (gasWanted ? 1 : 0) + (travelWanted ? 1 : 0),
  });
  let costUsd = asked.costUsd;
  let reply = readReply(asked.text);
  if (!reply) {
    const again = await callClaude({
      kind: 'pricing',
      system: PRICING_PROMPT,
      content: `${content}\n\nYour research so far:\n${asked.text.slice(0, 8000)}\n\nReply with the JSON only, nothing before or after it.`,
      maxTokens: 2000,
    });
    costUsd += again.costUsd;
    reply = readReply(again.text);
    if (!reply) console.warn('pricing reply', again.text);
  }

  let gas: { price: number; source: string } | null = cacheValid ? { price: cache!.price, source: cache!.source } : null;
  const foundGas = gasWanted ? between(reply?.gas_price, 1, 10) : null;
  if (foundGas !== null) {
    const source = typeof reply?.gas_source === 'string' ? reply.gas_source : '';
    gas = { price: foundGas, source };
    prices.gas = foundGas;
    await saveSettings({ pricing: { ...p, gasCache: { state, price: foundGas, at: now(), source } } });
  }
  if (travelWanted) {
    prices.lodging = between(reply?.lodging, 40, 1000) ?? prices.lodging;
    prices.meals = between(reply?.meals, 20, 200) ?? prices.meals;
  }
  const c = costQuote(job, p, drive, prices);

  const warnings: string[] = [];
  const said = num(reply?.recommended);
  let recommended = said !== null ? Math.round(said) : c.calculated;
  if (recommended < c.floor) {
    if (said !== null) warnings.push(`The market suggestion ($${thousands(said)}) was under your floor, so this uses the floor instead.`);
    recommended = c.floor;
  }
  recommended = roundUp(recommended, Math.min(n(p.roundTo, 25), 25));
  if (Array.isArray(reply?.warnings)) for (const w of reply!.warnings) if (typeof w === 'string' && w.trim()) warnings.push(w.trim());
  if (!drive.routed && drive.miles > 0) warnings.push(ESTIMATED_DRIVE);

  const m = reply?.market;
  const market =
    m && typeof m === 'object' && (num(m.low) !== null || num(m.typical) !== null || num(m.high) !== null)
      ? { low: num(m.low) ?? 0, typical: num(m.typical) ?? 0, high: num(m.high) ?? 0, notes: typeof m.notes === 'string' ? m.notes : '' }
      : null;
  const sources = (Array.isArray(reply?.sources) ? reply!.sources : [])
    .filter((s): s is { title?: unknown; url: string } => !!s && typeof s === 'object' && typeof (s as { url?: unknown }).url === 'string' && /^https?:\/\//i.test((s as { url: string }).url))
    .map((s) => ({ title: typeof s.title === 'string' && s.title.trim() ? s.title.trim() : s.url, url: s.url }));

  const result: PriceResult = {
    ...c,
    at: now(),
    destination,
    milesOneWay: drive.miles,
    driveMinutesOneWay: drive.minutes,
    routed: drive.routed,
    market,
    sources,
    recommended,
    rationale: reply && typeof reply.rationale === 'string' && reply.rationale.trim() ? reply.rationale.trim() : reply ? '' : UNUSABLE_REPLY,
    warnings,
    gas,
    costUsd,
  };
  await insert('price_quotes', {
    id: uid(),
    created_at: result.at,
    label: job.name,
    service_id: job.serviceId,
    project_id: job.projectId,
    input: JSON.stringify(job),
    result: JSON.stringify(result),
    cost_usd: asked.costUsd,
  });
  return result;
}

/** An edited-photo count read from text like "150+ edited photos" or "40 images". */
export function photosIn(...texts: string[]): number | null {
  const m = /(\d+)\+?\s*(?:edited\s+)?(?:photos|images)\b/i.exec(texts.filter(Boolean).join(' '));
  return m ? Number(m[1]) : null;
}
