// The lead data as four spreadsheets: the queries of the four files are here, the native side reads their
// rows and writes the CSV files into a new folder under Downloads, so the rows never travel through the page.

import { saveExport, type ExportFile as ExportRecord } from '../shell/commands';
import { revealInFolder } from '../shell/system';
import { MILES_PER_KM } from './places';

/** A file of the export: the column names, then the rows of `query` on the app's database. */
export type ExportFile = { [K in 'name' | 'header' | 'query']-?: NonNullable<ExportRecord[K]> };

const day = (column: string) => `substr(IFNULL(${column}, ''), 1, 10)`;
const minute = (column: string) => `replace(substr(IFNULL(${column}, ''), 1, 16), 'T', ' ')`;
// A JSON column of the given type as rowToLead reads it; anything else counts as empty.
const jsonOr = (column: string, type: 'array' | 'object', empty: string) =>
  `IFNULL(CASE WHEN json_valid(${column}) THEN CASE WHEN json_type(${column}) = '${type}' THEN ${column} END END, '${empty}')`;
// Math.round: halves go up.
const rounded = (v: string) => `CAST(${v} + 0.5 AS INTEGER) - (${v} + 0.5 < CAST(${v} + 0.5 AS INTEGER))`;

export const LEADS_HEADER = [
  'Business', 'Status', 'Score', 'Stage', 'Industry', 'Address', 'Miles from home', 'Phone', 'Email', 'Contact',
  'Email source', 'Website', 'Social links', 'Signals and gaps', 'Snapshot', 'Snapshot views', 'Notes', 'Added', 'Sent',
];

// Every lead in the list's order (score, then newest first); a score only for an audited lead.
const LEADS_SQL = `SELECT l.name, IFNULL(l.status, 'new'),
    CASE WHEN IFNULL(l.audit, '') != '' THEN IFNULL(l.score, 0) END,
    l.stage, l.industry, l.address,
    CASE WHEN typeof(l.distance_km) IN ('integer', 'real') THEN ${rounded(`l.distance_km * ${MILES_PER_KM}`)} END,
    l.phone, l.email, l.contact_name, l.contact_source, l.website,
    (SELECT IFNULL(group_concat(CASE type WHEN 'true' THEN 'true' ELSE value END, ' '), '')
       FROM json_each(${jsonOr('l.socials', 'object', '{}')})
      WHERE type = 'true' OR (type = 'text' AND value != '') OR (type IN ('integer', 'real') AND value != 0)),
    (SELECT IFNULL(group_concat(IFNULL(CASE WHEN type = 'object' THEN json_extract(value, '$.value') END, ''), '; '), '')
       FROM json_each(${jsonOr('l.tags', 'array', '[]')})),
    l.snapshot_url,
    CASE WHEN IFNULL(l.snapshot_slug, '') != '' THEN (SELECT IFNULL(v.opens, 0) FROM snapshot_views v WHERE v.slug = l.snapshot_slug) END,
    l.notes, ${day('l.created_at')}, ${day('l.sent_at')}
  FROM leads l ORDER BY l.score DESC, l.created_at DESC`;

const SENDS_SQL = `SELECT ${minute('s.sent_at')}, IFNULL(l.name, '(deleted)'), s.to_email, s.subject
  FROM sends s LEFT JOIN leads l ON l.id = s.lead_id ORDER BY s.sent_at DESC, s.rowid DESC`;

// The reply list's order and its name of the business: the lead's, else the client's, else the project's.
const REPLIES_SQL = `SELECT ${minute('r.received_at')}, COALESCE(NULLIF(l.name, ''), NULLIF(c.name, ''), NULLIF(p.title, ''), ''),
    IFNULL(r.from_email, ''), IFNULL(r.kind, ''), IFNULL(r.summary, ''), ${day('r.answered_at')}
  FROM replies r
  LEFT JOIN leads l ON l.id = r.lead_id
  LEFT JOIN projects p ON p.id = r.project_id
  LEFT JOIN clients c ON c.id = p.client_id
  ORDER BY r.received_at DESC, r.rowid DESC`;

const BLOCKED_SQL = `SELECT value, kind, IFNULL(reason, ''), ${day('created_at')} FROM suppression ORDER BY created_at DESC`;

/** The four export files, in their order. */
export const EXPORT_FILES: readonly ExportFile[] = [
  { name: 'leads.csv', header: LEADS_HEADER, query: LEADS_SQL },
  { name: 'sends.csv', header: ['Sent', 'Business', 'To', 'Subject'], query: SENDS_SQL },
  { name: 'replies.csv', header: ['Received', 'Business', 'From', 'Type', 'Summary', 'Answered'], query: REPLIES_SQL },
  { name: 'do-not-contact.csv', header: ['Value', 'Type', 'Reason', 'Added'], query: BLOCKED_SQL },
];

const pad2 = (n: number) => String(n).padStart(2, '0');

/** "TOLVANDREKSA export 2025-03-04 at 0905" in local time. */
export function exportFolderName(at = new Date()): string {
  const date = `${at.getFullYear()}-${pad2(at.getMonth() + 1)}-${pad2(at.getDate())}`;
  return `TOLVANDREKSA export ${date} at ${pad2(at.getHours())}${pad2(at.getMinutes())}`;
}

/** Writes the four files into a new folder under Downloads and shows it; the folder's path. */
export async function exportAll(): Promise<string> {
  const folder = await saveExport({ folder: exportFolderName(), files: EXPORT_FILES });
  revealInFolder(folder).catch(() => {});
  return folder;
}
