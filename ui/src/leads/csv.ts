// The lead data as four spreadsheets: the CSV texts are built here, the native side writes them into a new
// folder under Downloads.

import { db } from '../store/db';
import { invoke } from '../shell/ipc';
import { revealInFolder } from '../shell/system';
import { listReplies } from '../mail';
import { listLeadsForList } from './list';
import { MILES_PER_KM } from './places';
import { listSuppression } from './suppression';

export type Cell = string | number | null | undefined;

export interface ExportFile {
  name: string;
  content: string;
}

// Text that a spreadsheet would run as a formula; numbers are written as numbers and never start so.
const FORMULA_START = /^[=+\-@]/;

function cellText(v: Cell): string {
  if (v === null || v === undefined) return '';
  let s = String(v);
  if (typeof v === 'string' && FORMULA_START.test(s)) s = `'${s}`;
  return /[",\n\r]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

export function toCsv(header: readonly string[], rows: readonly (readonly Cell[])[]): string {
  let out = '\uFEFF' + header.map(cellText).join(',') + '\r\n';
  for (const row of rows) out += row.map(cellText).join(',') + '\r\n';
  return out;
}

const day = (v: string | null | undefined) => (v ? v.slice(0, 10) : '');
const minute = (v: string | null | undefined) => (v ? v.slice(0, 16).replace('T', ' ') : '');

export const LEADS_HEADER = [
  'Business', 'Status', 'Score', 'Stage', 'Industry', 'Address', 'Miles from home', 'Phone', 'Email', 'Contact',
  'Email source', 'Website', 'Social links', 'Signals and gaps', 'Snapshot', 'Snapshot views', 'Notes', 'Added', 'Sent',
];

/** The four export files, in their order. */
export async function exportFiles(): Promise<ExportFile[]> {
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
    l.name,
    l.status,
    l.audit ? l.score : null,
    l.stage ?? '',
    l.industry,
    l.address,
    typeof l.distanceKm === 'number' ? Math.round(l.distanceKm * MILES_PER_KM) : null,
    l.phone,
    l.email,
    l.contactName,
    l.contactSource,
    l.website,
    Object.values(l.socials ?? {}).filter(Boolean).join(' '),
    l.tags.map((t) => t.value).join('; '),
    l.snapshotUrl,
    l.snapshotSlug && opens.has(l.snapshotSlug) ? opens.get(l.snapshotSlug)! : null,
    l.notes,
    day(l.createdAt),
    day(l.sentAt),
  ]);
  return [
    { name: 'leads.csv', content: toCsv(LEADS_HEADER, leadRows) },
    {
      name: 'sends.csv',
      content: toCsv(
        ['Sent', 'Business', 'To', 'Subject'],
        sends.map((s) => [minute(s.sent_at), s.name ?? '(deleted)', s.to_email, s.subject]),
      ),
    },
    {
      name: 'replies.csv',
      content: toCsv(
        ['Received', 'Business', 'From', 'Type', 'Summary', 'Answered'],
        replies.map((r) => [minute(r.receivedAt), r.leadName, r.fromEmail, r.kind, r.summary, day(r.answeredAt)]),
      ),
    },
    {
      name: 'do-not-contact.csv',
      content: toCsv(['Value', 'Type', 'Reason', 'Added'], blocked.map((b) => [b.value, b.kind, b.reason, day(b.createdAt)])),
    },
  ];
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** "TOLVANDREKSA export 2025-03-04 at 0905" in local time. */
export function exportFolderName(at = new Date()): string {
  const date = `${at.getFullYear()}-${pad2(at.getMonth() + 1)}-${pad2(at.getDate())}`;
  return `TOLVANDREKSA export ${date} at ${pad2(at.getHours())}${pad2(at.getMinutes())}`;
}

/** Writes the four files into a new folder under Downloads and shows it; the folder's path. */
export async function exportAll(): Promise<string> {
  const files = await exportFiles();
  const folder = await invoke<string>('save_export', { folder: exportFolderName(), files });
  revealInFolder(folder).catch(() => {});
  return folder;
}
