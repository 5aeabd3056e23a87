// The pieces of a lead list: the badges of a lead, its row (full on the Leads page, compact on Today),
// and the row that stands for the events at one venue.

import { RowLink, ScoreBadge } from '../kit';
import type { VenueGroup } from './venues';
import { townOf } from './list';
import { readEventDate, statusLabel } from './store';
import type { Lead, Tag } from './types';

const SEVERITY_RANK: Record<string, number> = { high: 0, medium: 1, low: 2 };

// One formatter for every row: making one per date (as toLocaleDateString does) costs more than the row.
const EVENT_DAY = new Intl.DateTimeFormat('en-US', { weekday: 'short', month: 'short', day: 'numeric' });

export function eventDateText(lead: Pick<Lead, 'event'>): string {
  const d = readEventDate(lead.event?.start);
  return d ? EVENT_DAY.format(d) : '';
}

export const milesText = (km: number | null | undefined) =>
  typeof km === 'number' && Number.isFinite(km) ? `${Math.round(km * 0.621)} mi` : '';

/** Trigger tags, the stage tag, then at most `max` gaps, high severity first. */
export function LeadBadges({ lead, max = 4 }: { lead: Pick<Lead, 'tags'>; max?: number }) {
  const tags = lead.tags ?? [];
  const triggers = tags.filter((t) => t.trigger);
  const stage = tags.filter((t) => t.group === 'stage' && !t.trigger);
  const gaps = tags
    .filter((t) => t.group === 'gap' && !t.trigger)
    .sort((a, b) => (SEVERITY_RANK[String(a.severity)] ?? 3) - (SEVERITY_RANK[String(b.severity)] ?? 3))
    .slice(0, max);
  const badge = (t: Tag, cls: string, i: number) => (
    <span class={`badge ${cls}`} key={`${cls}${i}`}>
      {t.value}
    </span>
  );
  return (
    <span class="row" style={{ gap: '4px' }}>
      {triggers.map((t, i) => badge(t, 'signal', i))}
      {stage.map((t, i) => badge(t, 'stage', i))}
      {gaps.map((t, i) => badge(t, String(t.severity ?? ''), i))}
    </span>
  );
}

const Score = ({ lead }: { lead: Pick<Lead, 'audit' | 'score'> }) => (lead.audit ? <ScoreBadge value={lead.score} /> : <span class="muted">—</span>);

export function LeadRow({
  lead,
  selected,
  onSelect,
  onOpen,
  inBatch,
  sub,
  compact,
}: {
  lead: Lead;
  selected?: boolean;
  onSelect?: (on: boolean) => void;
  onOpen: (id: string) => void;
  inBatch?: boolean;
  sub?: boolean;
  compact?: boolean;
}) {
  const status = <span class="status">{inBatch ? 'auditing…' : statusLabel(lead.status)}</span>;
  if (compact) {
    const parts = lead.address.split(',').map((p) => p.trim()).filter(Boolean);
    const place = parts.slice(Math.max(0, parts.length - 3), parts.length - 1).join(', ');
    const line = [eventDateText(lead) && <b key="d">{eventDateText(lead)}</b>, lead.industry, place, milesText(lead.distanceKm)].filter(Boolean);
    return (
      <tr class="click" onClick={() => onOpen(lead.id)}>
        <td>
          <Score lead={lead} />
        </td>
        <td>
          <RowLink onOpen={() => onOpen(lead.id)}>{lead.name}</RowLink>
          <div class="muted small">
            {line.map((x, i) => (
              <span key={i}>
                {i > 0 && ' · '}
                {x}
              </span>
            ))}
          </div>
        </td>
        <td>
          <LeadBadges lead={lead} max={4} />
        </td>
        <td>{status}</td>
      </tr>
    );
  }
  return (
    <tr class={sub ? 'click sub' : 'click'} onClick={() => onOpen(lead.id)}>
      <td onClick={(e) => e.stopPropagation()}>
        <input type="checkbox" aria-label={`Select ${lead.name}`} checked={!!selected} onChange={(e) => onSelect?.((e.target as HTMLInputElement).checked)} />
      </td>
      <td>
        <Score lead={lead} />
      </td>
      <td>
        <RowLink onOpen={() => onOpen(lead.id)}>{lead.name}</RowLink>
        <div class="muted small">{[lead.industry, townOf(lead.address)].filter(Boolean).join(' · ')}</div>
      </td>
      <td class="nowrap">{eventDateText(lead) || '—'}</td>
      <td class="num">{milesText(lead.distanceKm) || '—'}</td>
      <td>
        <LeadBadges lead={lead} max={3} />
      </td>
      <td>{status}</td>
    </tr>
  );
}

export function venueDatesText(events: readonly Lead[]): string {
  // A venue can hold thousands of events: only the first three dates are written out, the rest counted.
  const first: string[] = [];
  let dated = 0;
  for (const e of events) {
    if (!readEventDate(e.event?.start)) continue;
    dated += 1;
    if (first.length < 3) first.push(eventDateText(e));
  }
  const more = dated - first.length;
  if (more > 0) return `${first.join(', ')} and ${more} more`;
  return first.length < 2 ? first.join('') : `${first.slice(0, -1).join(', ')} and ${first[first.length - 1]}`;
}

export function VenueRow({
  group,
  events,
  open,
  onToggle,
  onOpenVenue,
  onPitchVenue,
}: {
  group: VenueGroup;
  events: Lead[];
  open: boolean;
  onToggle: () => void;
  onOpenVenue: (id: string) => void;
  onPitchVenue: (group: VenueGroup) => void;
}) {
  const first = events[0];
  const venue = group.venueLead;
  const n = events.length;
  return (
    <tr class="click venue-row" onClick={onToggle}>
      <td>{open ? '▾' : '▸'}</td>
      <td>{venue?.audit ? <ScoreBadge value={venue.score} /> : <span class="muted">—</span>}</td>
      <td>
        <b>
          {group.venue} · {n} {n === 1 ? 'event' : 'events'}
        </b>
        <div class="muted small">{(first && townOf(first.address)) || 'Venue'}</div>
      </td>
      <td class="small">{venueDatesText(events)}</td>
      <td class="num">{milesText(first?.distanceKm) || '—'}</td>
      <td onClick={(e) => e.stopPropagation()}>
        {venue ? (
          <button type="button" class="btn sm" onClick={() => onOpenVenue(venue.id)}>
            Open venue lead
          </button>
        ) : (
          <button
            type="button"
            class="btn sm"
            title="Make the venue its own lead, pitched to the people who run the room with these dates in the email"
            onClick={() => onPitchVenue(group)}
          >
            Pitch the venue
          </button>
        )}
      </td>
      <td>
        <span class="status">{venue ? `venue ${statusLabel(venue.status)}` : 'venue'}</span>
      </td>
    </tr>
  );
}
