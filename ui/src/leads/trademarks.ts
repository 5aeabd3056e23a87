// New trademark applications near home: the native command reads one day's USPTO file, this side
// filters the filings by industry, places the owners on the map and stores the nearby ones.

import { usptoTrademarksDay, type TrademarkRecord } from '../shell/commands';
import { db, now } from '../store/db';
import { hasSecret } from '../store/secrets';
import { loadSettings } from '../store/settings';
import { DAY_MS, distanceFromHome, ymdDigits, type Progress, type SearchArea, type SourceResult } from './area';
import { industryLabel } from './catalogs';
import { geocodeCached } from './geocode';
import { haversineKm } from './places';
import { beginImport, endImport, upsertFromPlace } from './store';
import type { Tag } from './types';

export type { TrademarkRecord };

export const TRADEMARK_CLASSES: Record<string, readonly string[]> = {
  restaurants: ['043', '030', '032', '033', '029'],
  hospitality: ['043', '036', '039'],
  venues: ['041', '043', '033'],
  realestate: ['036', '037', '042', '020'],
  retail: ['014', '018', '025', '020', '035'],
  products: ['029', '030', '032', '033', '003', '005'],
  wellness: ['044', '041', '003'],
  professional: ['045', '036', '044', '035'],
  music: ['041', '009'],
  nightlife: ['041', '043', '033'],
  fashion: ['025', '018', '014', '035', '041'],
  portraits: ['041', '009'],
  tourism: ['039', '041', '043', '035'],
  views: ['043', '041', '033', '036'],
  publications: ['016', '009', '041', '028', '025'],
};

const MAX_OWNERS = 150;
export const TSDR_URL = 'https://tsdr.uspto.gov/';

/** Lower case with each word's first letter in capitals; company suffixes in capitals. */
export function titleCase(value: string): string {
  return String(value ?? '')
    .toLowerCase()
    .replace(/(^|[^\p{L}\p{N}_])(\p{L})/gu, (_, before: string, letter: string) => before + letter.toUpperCase())
    .replace(/\b(Llc|Inc|Co|Ltd)\b/g, (w) => w.toUpperCase());
}

const clampDays = (v: unknown) => {
  const n = Math.round(Number(v));
  return Number.isFinite(n) ? Math.min(30, Math.max(1, n)) : 7;
};

const SHORT_MONTH: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', timeZone: 'UTC' };

const hasLogo = (code: string) => /^[235]/.test(code);

function noteOf(r: TrademarkRecord, owner: string, link: string): string {
  const filed = `${r.filingDate.slice(0, 4)}-${r.filingDate.slice(4, 6)}-${r.filingDate.slice(6, 8)}`;
  const kind = hasLogo(r.drawingCode) ? ' with a design/logo' : ', words only (no logo filed)';
  const goods = r.goods ? ` Covers: ${r.goods}` : '';
  return `Trademark filed ${filed}: "${r.mark || '(design only)'}"${kind}, serial ${r.serial}, by ${owner}. Classes ${r.classes.join(', ')}.${goods} ${link}`;
}

export async function findTrademarkLeads(area: SearchArea, progress: Progress = () => {}): Promise<SourceResult> {
  if (!(await hasSecret('uspto_api_key'))) {
    return { found: 0, added: 0, note: 'Trademarks: add your USPTO API key in Settings → Integrations.' };
  }
  const state = String(area.state ?? '').trim().toUpperCase();
  if (!state) {
    return { found: 0, added: 0, note: "Trademarks: couldn't tell which state to search. Set your home location." };
  }
  const settings = await loadSettings();
  const days = clampDays(settings.usptoLookbackDays);
  const today = Date.now();
  const since = ymdDigits(new Date(today - days * DAY_MS));
  const handle = await db();

  // A day is recorded only once its filings are stored, so a failure never hides them for good.
  const fetched: { key: string; found: number }[] = [];
  const collected: TrademarkRecord[] = [];
  let failure: unknown = null;
  for (let b = 1; b <= days; b++) {
    const date = new Date(today - b * DAY_MS);
    const day = ymdDigits(date).slice(2);
    const key = `${state}:${day}`;
    const seen = await handle.select('SELECT key FROM uspto_days WHERE key = $1', [key]);
    if (seen.length) continue;
    progress(`USPTO filings for ${date.toLocaleDateString('en-US', SHORT_MONTH)}`);
    let answer: TrademarkRecord[] | null;
    try {
      answer = await usptoTrademarksDay({ day, state, since });
    } catch (e) {
      failure = e;
      break;
    }
    if (answer == null) {
      // The newest files may not be published yet; those days are asked again next time.
      if (b > 3) fetched.push({ key, found: 0 });
      continue;
    }
    const records = Array.isArray(answer) ? answer : [];
    collected.push(...records);
    fetched.push({ key, found: records.length });
  }

  const result = await storeFilings(collected, area, progress);
  for (const f of fetched) {
    await handle.execute('INSERT OR REPLACE INTO uspto_days (key, found, done_at) VALUES ($1, $2, $3)', [f.key, f.found, now()]);
  }
  if (failure != null) throw failure instanceof Error ? failure : new Error(String(failure));
  if (!collected.length) {
    result.note = 'Trademarks: no new filings in your state for the days checked (days already checked are skipped).';
  }
  return result;
}

async function storeFilings(collected: TrademarkRecord[], area: SearchArea, progress: Progress): Promise<SourceResult> {
  const chosen = area.industries ?? [];
  const wanted = new Set(chosen.flatMap((id) => TRADEMARK_CLASSES[id] ?? []));
  const filterByClass = !(area.customIndustries ?? []).length && wanted.size > 0;
  const kept = collected.filter(
    (r) => r && r.serial && (r.mark || r.owner) && (!filterByClass || (r.classes ?? []).some((c) => wanted.has(c))),
  );
  kept.sort((a, b) => (a.filingDate < b.filingDate ? 1 : a.filingDate > b.filingDate ? -1 : 0));
  const owners = new Set<string>();
  const list = kept
    .filter((r) => {
      const k = String(r.owner ?? '').toLowerCase();
      if (owners.has(k)) return false;
      owners.add(k);
      return true;
    })
    .slice(0, MAX_OWNERS);

  let found = 0;
  let added = 0;
  await beginImport();
  try {
    for (let i = 0; i < list.length; i++) {
      const r = { ...list[i], classes: list[i].classes ?? [] };
      if (i % 10 === 0) progress(`Placing trademark owners on the map (${i + 1} of ${list.length})`);
      if (!r.city) continue;
      const pos = await geocodeCached(`${r.city}, ${r.state}`);
      if (!pos || haversineKm(area.lat, area.lng, pos.lat, pos.lng) > area.radiusKm) continue;
      found += 1;
      const owner = titleCase(r.owner);
      const link = `${TSDR_URL}#caseNumber=${encodeURIComponent(r.serial)}&caseType=SERIAL_NO&searchType=statusSearch`;
      const address = [r.address ? titleCase(r.address) : '', titleCase(r.city), `${r.state} ${r.postcode}`.trim()].filter(Boolean);
      const industry = chosen.find((id) => (TRADEMARK_CLASSES[id] ?? []).some((c) => r.classes.includes(c)));
      const tags: Tag[] = [{ group: 'signal', value: 'Trademark', trigger: true }];
      if (!hasLogo(r.drawingCode)) tags.push({ group: 'signal', value: 'No logo filed', trigger: true });
      const { isNew } = await upsertFromPlace(
        {
          id: `uspto:${r.serial}`,
          displayName: { text: titleCase(r.mark || r.owner) },
          formattedAddress: `${address.join(', ')}, USA`,
          location: { latitude: pos.lat, longitude: pos.lng },
          types: r.classes.map((c) => `class ${c}`),
          googleMapsUri: link,
        },
        {
          industry: industry ? industryLabel(industry) : 'Trademark filing',
          distanceKm: await distanceFromHome(pos.lat, pos.lng),
          stage: 'new',
          tags,
          contactName: r.entityType === '01' ? owner : '',
          note: noteOf(r, owner, link),
        },
      );
      if (isNew) added += 1;
    }
  } finally {
    endImport();
  }
  return { found, added };
}
