// Event leads grouped by venue, and the venue's own lead that carries their shows.

import { localDay } from './area';
import { haversineKm } from './places';
import { normName } from './keys';
import { rowToLead, updateLead, upsertFromPlace } from './store';
import type { Lead, Show } from './types';
import { db } from '../store';

export interface VenueGroup {
  key: string;
  venue: string;
  events: Lead[];
  venueLead: Lead | null;
}

const venueKey = (venue: string) => normName(venue.trim().replace(/^the\s+/i, ''));
const near = (a: { lat: number | null; lng: number | null }, b: { lat: number | null; lng: number | null }) =>
  a.lat === null || a.lng === null || b.lat === null || b.lng === null || haversineKm(a.lat, a.lng, b.lat, b.lng) <= 8;

// localeCompare's order, with the collator made once instead of once a comparison.
const byStart = new Intl.Collator();

/** Event leads at one venue, with the venue's own lead when there is one. */
export function venueGroups(leads: readonly Lead[]): VenueGroup[] {
  const today = localDay(new Date());
  const events = leads
    .filter((l) => l.event && l.event.venue.trim() && String(l.event.end || l.event.start).slice(0, 10) >= today)
    .sort((a, b) => byStart.compare(a.event!.start, b.event!.start));
  const raw: { key: string; events: Lead[]; at: { lat: number | null; lng: number | null } }[] = [];
  for (const e of events) {
    const key = venueKey(e.event!.venue);
    const g = raw.find((x) => x.key === key && near(x.at, e));
    if (g) {
      g.events.push(e);
      if (g.at.lat === null) g.at = { lat: e.lat, lng: e.lng };
    } else raw.push({ key, events: [e], at: { lat: e.lat, lng: e.lng } });
  }
  const venues = leads.filter((l) => !l.event && l.shows.length);
  const out: VenueGroup[] = [];
  for (const g of raw) {
    const ids = new Set(g.events.map((e) => e.id));
    const venueLead =
      venues.find((v) => v.shows.some((s) => ids.has(s.leadId))) ??
      venues.find((v) => venueKey(v.name) === g.key && near(v, g.at)) ??
      null;
    if (g.events.length < 2 && !venueLead) continue;
    out.push({
      key: venueLead ? venueLead.id : `${g.key}|${g.events[0].id}`,
      venue: venueLead ? venueLead.name : g.events[0].event!.venue,
      events: g.events,
      venueLead,
    });
  }
  return out;
}

// Only event leads and leads with shows make groups: the partial index holds just those, so a lead page
// never reads every lead. In the store's order (score, then newest), sorted here so the index is used.
async function venueRowLeads(): Promise<Lead[]> {
  const handle = await db();
  const rows = await handle.select<Record<string, unknown>>(`SELECT * FROM leads WHERE event IS NOT NULL OR shows NOT IN ('', '[]')`);
  const score = (v: unknown) => (v === null || v === undefined ? -Infinity : Number(v));
  const text = (v: unknown) => String(v ?? '');
  return rows
    .sort((a, b) => score(b.score) - score(a.score) || (text(b.created_at) > text(a.created_at) ? 1 : text(b.created_at) < text(a.created_at) ? -1 : 0))
    .map(rowToLead);
}

export async function venueGroupFor(lead: Lead): Promise<VenueGroup | null> {
  return venueGroups(await venueRowLeads()).find((g) => g.venueLead?.id === lead.id || g.events.some((e) => e.id === lead.id)) ?? null;
}

/** Puts the group's events on the venue's lead, creating that lead when needed; its id. */
export async function upsertVenueLead(group: VenueGroup): Promise<string> {
  const shows: Show[] = group.events.map((e) => ({ leadId: e.id, name: e.name, start: e.event!.start, url: e.event!.url }));
  const merge = (old: readonly Show[]) => [...old.filter((o) => !shows.some((s) => s.leadId === o.leadId)), ...shows];
  if (group.venueLead) {
    await updateLead(group.venueLead.id, { shows: merge(group.venueLead.shows) });
    return group.venueLead.id;
  }
  const first = group.events.find((e) => e.lat !== null && e.lng !== null);
  const key = venueKey(group.venue);
  const coords = first ? `${first.lat!.toFixed(3)},${first.lng!.toFixed(3)}` : '';
  const lead0 = group.events[0];
  const address = lead0.address.replace(new RegExp(`^\\s*${group.venue.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}[,\\s]*`, 'i'), '');
  const { lead, blocked } = await upsertFromPlace(
    {
      id: `venue:${key}:${coords}`,
      displayName: { text: group.venue },
      formattedAddress: address,
      location: first ? { latitude: first.lat, longitude: first.lng } : null,
    },
    { industry: 'Venue', distanceKm: lead0.distanceKm, note: `Venue with ${group.events.length} upcoming events in your leads.` },
  );
  if (blocked || !lead) throw new Error(`${group.venue} is on your do-not-contact list, so it can't be pitched.`);
  await updateLead(lead.id, { shows: merge(lead.shows) });
  return lead.id;
}
