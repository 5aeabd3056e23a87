// Lead store speed: importing finds through the dedupe and the do-not-contact check, one whole lead
// search storing scripted map answers, and the start-up sweep of the do-not-contact list, each against the same rows written by a plain INSERT loop in one
// transaction on the same database handle. Prints ratios; asserts nothing about time.
//
//   cd ui && npx vite-node ../tests/bench/leads_store_run.ts            (full size)
//   cd ui && LEADS_BENCH_SCALE=0.01 npx vite-node ../tests/bench/leads_store_run.ts

import { createSqlFake } from '../../ui/src/store/testing/sqlFake';
import { createHttpFake, type HttpFake } from '../../ui/src/testing/httpFake';
import { createFakeClock } from '../../ui/src/testing/clock';
import { createSecretsFake } from '../../ui/src/testing/secretsFake';
import { setClock } from '../../ui/src/shell/clock';
import { saveSettings } from '../../ui/src/store/settings';
import { setIpcBridge } from '../../ui/src/shell/ipc';
import { db, type Db } from '../../ui/src/store';
import * as leads from '../../ui/src/leads/index';
import type { Place } from '../../ui/src/leads/types';

export interface BenchSizes {
  finds: number;
  leads: number;
  entries: number;
}

export interface BenchResult {
  importMs: number;
  importPeerMs: number;
  sweepMs: number;
  sweepPeerMs: number;
  removed: number;
  stored: number;
}

const PEER_INSERT =
  'INSERT INTO leads (id, place_id, name, address, phone, website, domain, email, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)';

function find(i: number): Place {
  // Every tenth find repeats an earlier business under another source's id (same phone), so merges happen too.
  const n = i % 10 === 9 ? i - 5 : i;
  return {
    id: `bench-${i}`,
    source: 'osm',
    displayName: { text: `Business ${n} Cafe` },
    formattedAddress: `${n} Main St, Denver, CO`,
    nationalPhoneNumber: `(303) ${String(1000000 + n).slice(-7, -4)}-${String(n).padStart(4, '0').slice(-4)}`,
    websiteUri: i % 3 === 0 ? `https://www.biz${n}.example` : '',
    email: i % 4 === 0 ? `owner@biz${n}.example` : '',
  };
}

const peerValues = (i: number, at: string) => {
  const f = find(i);
  return [`peer${i}`, f.id, f.displayName!.text!, f.formattedAddress!, f.nationalPhoneNumber!, f.websiteUri!, f.websiteUri ? `biz${i}.example` : '', f.email!, at, at];
};

async function peerInsert(h: Db, count: number, values: (i: number, at: string) => (string | number | null)[]): Promise<number> {
  const at = new Date().toISOString();
  const started = performance.now();
  await h.execute('BEGIN');
  for (let i = 0; i < count; i++) await h.execute(PEER_INSERT, values(i, at));
  await h.execute('COMMIT');
  return performance.now() - started;
}

async function clear(h: Db) {
  for (const table of ['leads', 'suppression', 'sends', 'drafts']) await h.execute(`DELETE FROM ${table}`);
}

/** Runs both measurements on the database the store opens (the caller installs the bridge). */
export async function runLeadsBench(sizes: BenchSizes): Promise<BenchResult> {
  const handle = await db();
  const a = { handle, leads };
  const b = a;
  await clear(handle);
  // Import: finds through upsertFromPlace inside one import bracket.
  const importPeerMs = await peerInsert(a.handle, sizes.finds, peerValues);
  await clear(a.handle);
  for (let i = 0; i < Math.min(50, sizes.finds); i++) await a.leads.suppress(`owner@biz${i * 97}.example`, 'email', 'Unsubscribed');
  let started = performance.now();
  await a.leads.beginImport();
  try {
    for (let i = 0; i < sizes.finds; i++) await a.leads.upsertFromPlace(find(i), { industry: 'Restaurants, cafes and bars' });
  } finally {
    a.leads.endImport();
  }
  const importMs = performance.now() - started;
  const [{ n: stored }] = await a.handle.select<{ n: number }>('SELECT COUNT(*) AS n FROM leads');
  await clear(handle);

  // Sweep: the whole list applied to the stored leads.
  const leadValues = (i: number, at: string) => [`lead${i}`, `p${i}`, `Venue ${i}`, `${i} Elm St`, '', `https://site${i}.example`, `site${i}.example`, `info@mail${i}.example`, at, at];
  const sweepPeerMs = await peerInsert(b.handle, sizes.leads, leadValues);
  await b.handle.execute('BEGIN');
  const stamp = new Date().toISOString();
  const reasons = ['Unsubscribed', 'Imported', 'Added by hand', 'Pitched 2026-01-01', 'Bounced 2026-01-01'];
  for (let k = 0; k < sizes.entries; k++) {
    // Half the entries hit a lead (by domain, e-mail or name), half miss.
    const i = Math.floor((k * sizes.leads) / sizes.entries);
    const value = k % 2 ? `nobody${k}.example` : [`site${i}.example`, `info@mail${i}.example`, `venue${i}`][k % 3];
    await b.handle.execute('INSERT OR IGNORE INTO suppression (value, kind, reason, created_at) VALUES ($1, $2, $3, $4)', [value, 'x', reasons[k % reasons.length], stamp]);
  }
  await b.handle.execute('COMMIT');
  started = performance.now();
  const removed = await b.leads.sweepOptedOut();
  const sweepMs = performance.now() - started;
  await clear(handle);

  return { importMs, importPeerMs, sweepMs, sweepPeerMs, removed, stored };
}

export interface SearchBenchResult {
  runMs: number;
  peerMs: number;
  added: number;
}

/** One whole search whose map step answers the given number of places, against the plain INSERT loop. */
export async function runSearchBench(http: HttpFake, finds: number): Promise<SearchBenchResult> {
  const handle = await db();
  await clear(handle);
  const peerMs = await peerInsert(handle, finds, peerValues);
  await clear(handle);
  const elements = Array.from({ length: finds }, (_, i) => ({
    type: 'node',
    id: i + 1,
    lat: 39.7 + (i % 100) / 1000,
    lon: -104.9 - Math.floor(i / 100) / 1000,
    tags: { name: `Cafe ${i}`, amenity: 'cafe', 'addr:street': 'Main St', 'addr:housenumber': String(i), 'addr:city': 'Denver', phone: `303555${String(i).padStart(4, '0')}` },
  }));
  http.on('POST', /overpass|mail\.ru/, { body: { version: 0.6, elements } });
  await saveSettings({ homeLat: 39.74, homeLng: -104.99, homeLabel: 'Denver, CO', homeState: 'CO' });
  setClock(createFakeClock());
  const started = performance.now();
  let added = 0;
  try {
    ({ added } = await leads.runLeadSearch({ industries: ['restaurants'], perQuery: finds }));
  } finally {
    setClock(null);
  }
  const runMs = performance.now() - started;
  await clear(handle);
  return { runMs, peerMs, added };
}

const FULL: BenchSizes = { finds: 50000, leads: 100000, entries: 10000 };

/** The full-size run (scaled by LEADS_BENCH_SCALE), printed. */
export async function main(): Promise<void> {
  const scale = Number(process.env.LEADS_BENCH_SCALE ?? '1') || 1;
  const sizes: BenchSizes = {
    finds: Math.max(10, Math.round(FULL.finds * scale)),
    leads: Math.max(10, Math.round(FULL.leads * scale)),
    entries: Math.max(2, Math.round(FULL.entries * scale)),
  };
  const http = createHttpFake();
  const fake = createSqlFake({ commands: { ...http.commands, ...createSecretsFake().commands } });
  setIpcBridge(fake.bridge);
  let r: BenchResult;
  let s: SearchBenchResult;
  const searchFinds = Math.max(10, Math.round(2000 * scale));
  try {
    r = await runLeadsBench(sizes);
    s = await runSearchBench(http, searchFinds);
  } finally {
    fake.dispose();
  }
  const ms = (v: number) => `${v.toFixed(0)} ms`;
  console.log(`lead import of ${sizes.finds} finds: ${ms(r.importMs)} (${r.stored} leads stored); plain INSERT loop in one transaction: ${ms(r.importPeerMs)}; ratio ${(r.importMs / r.importPeerMs).toFixed(2)}`);
  console.log(`lead search storing ${searchFinds} map finds: ${ms(s.runMs)} (${s.added} new); plain INSERT loop in one transaction: ${ms(s.peerMs)}; ratio ${(s.runMs / s.peerMs).toFixed(2)}`);
  console.log(`do-not-contact sweep of ${sizes.leads} leads against ${sizes.entries} entries: ${ms(r.sweepMs)} (${r.removed} removed); plain INSERT loop of the leads in one transaction: ${ms(r.sweepPeerMs)}; ratio ${(r.sweepMs / r.sweepPeerMs).toFixed(2)}`);
}
