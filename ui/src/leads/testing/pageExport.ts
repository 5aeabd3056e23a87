// The export as the page once built it from its own reads of the lead list, the replies and the
// do-not-contact list, kept to hold the native export to the same bytes. Its formula guard also looks past
// leading spaces and line breaks (ASCII, no-break, ideographic) and knows the fullwidth marks, and control
// characters other than tab and line breaks are left out, as the native one does.

import { db } from '../../store/db';
import { listReplies } from '../../mail';
import { listLeadsForList } from '../list';
import { MILES_PER_KM } from '../places';
import { listSuppression } from '../suppression';
import { EXPORT_FILES } from '../csv';

type Cell = string | number | null | undefined;

const FORMULA_START = /^[ \t\r\n\u00a0\u3000]*[=+\-@|\uff1d\uff0b\uff0d\uff20\uff5c]/;
const CONTROLS = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]/g;

function cellText(v: Cell): string {
  if (v === null || v === undefined) return '';
  let s = typeof v === 'string' ? v.replace(CONTROLS, '') : String(v);
  if (typeof v === 'string' && FORMULA_START.test(s)) s = `'${s}`;
  return /[",\n\r]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

function toCsv(header: readonly string[], rows: readonly (readonly Cell[])[]): string {
  let out = '\uFEFF' + header.map(cellText).join(',') + '\r\n';
  for (const row of rows) out += row.map(cellText).join(',') + '\r\n';
  return out;
}

const day = (v: string | null | undefined) => (v ? v.slice(0, 10) : '');
const minute = (v: string | null | undefined) => (v ? v.slice(0, 16).replace('T', ' ') : '');

/** The four files' names and texts, in the export's order. */
export async function pageExportFiles(): Promise<{ name: string; content: string }[]> {
  const handle = await db();
  const [leads, views, sends, replies, blocked] = await Promise.all([
    listLeadsForList(),
    handle.select<{ slug: string; opens: number }>('SELECT slug, opens FROM snapshot_views'),
    handle.select<{ sent_at: string; name: string | null; to_email: string; subject: string }>(
      `SELECT s.sent_at, l.name, s.to_email, s.subject FROM sends s LEFT JOIN leads l ON l.id = s.lead_id
        ORDER BY s.sent_at DESC, s.rowid DESC`,
    ),
    listReplies(),
    listSuppression(),
  ]);
  const opens = new Map(views.map((v) => [String(v.slug), Number(v.opens)]));
  const leadRows = leads.map((l) => [
    l.name, l.status, l.audit ? l.score : null, l.stage ?? '', l.industry, l.address,
    typeof l.distanceKm === 'number' ? Math.round(l.distanceKm * MILES_PER_KM) : null,
    l.phone, l.email, l.contactName, l.contactSource, l.website,
    Object.values(l.socials ?? {}).filter(Boolean).join(' '),
    l.tags.map((t) => t.value).join('; '),
    l.snapshotUrl,
    l.snapshotSlug && opens.has(l.snapshotSlug) ? opens.get(l.snapshotSlug)! : null,
    l.notes, day(l.createdAt), day(l.sentAt),
  ]);
  const rows: Cell[][][] = [
    leadRows,
    sends.map((s) => [minute(s.sent_at), s.name ?? '(deleted)', s.to_email, s.subject]),
    replies.map((r) => [minute(r.receivedAt), r.leadName, r.fromEmail, r.kind, r.summary, day(r.answeredAt)]),
    blocked.map((b) => [b.value, b.kind, b.reason, day(b.createdAt)]),
  ];
  return EXPORT_FILES.map((f, i) => ({ name: f.name, content: toCsv(f.header, rows[i]) }));
}
