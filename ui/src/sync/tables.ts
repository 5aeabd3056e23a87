// The tables that travel between the user's computers, with what the sync engine needs to know of each.
import { LEAD_KEPT } from '../store/schema';
import { DEFAULTS, isLocalSettingKey, unchosenSettingValues } from '../store/settings';
import { DEFAULT_AUTOMATIONS, defaultAutomationId } from '../kit/emailCopy';

export interface SyncedTable {
  name: string;
  /** The key column. */
  key: string;
  /** Columns that name the same real thing on two computers (merged into one row). */
  natural?: readonly string[];
  /** Reference columns and the table each points to. */
  refs?: Readonly<Record<string, string>>;
  /**
   * The column whose value seeds a row's first version. A row whose value there is UNCHOSEN_AT is one the
   * program put in (a built-in as it comes): its versions lose to any other.
   */
  seed?: string;
  /** Columns that never leave this computer, with their value on an incoming insert. */
  local?: Readonly<Record<string, string>>;
  /**
   * Local columns the database keeps from the row's own columns, as SQL over the inserted row `row`: an
   * incoming insert writes them itself, so the table's keeping trigger finds nothing to rewrite.
   */
  kept?: Readonly<Record<string, (row: string) => string>>;
}

export const SYNCED_TABLES: readonly SyncedTable[] = [
  { name: 'settings', key: 'key' },
  // Its search text, name key and tag facts are made here from the columns that travel.
  {
    name: 'leads',
    key: 'id',
    natural: ['place_id'],
    seed: 'updated_at',
    local: { search_text: '', name_sort: '', tag_facts: '' },
    kept: LEAD_KEPT,
  },
  { name: 'drafts', key: 'id', refs: { lead_id: 'leads' } },
  { name: 'sends', key: 'id', refs: { lead_id: 'leads' } },
  {
    name: 'replies',
    key: 'id',
    natural: ['message_id'],
    refs: { lead_id: 'leads', project_id: 'projects', booking_id: 'bookings' },
  },
  { name: 'lead_contacts', key: 'id', refs: { lead_id: 'leads' } },
  { name: 'lead_notes', key: 'id', refs: { lead_id: 'leads', project_id: 'projects' } },
  { name: 'searches', key: 'id' },
  { name: 'suppression', key: 'value' },
  { name: 'voice_edits', key: 'id' },
  { name: 'clients', key: 'id', refs: { lead_id: 'leads' }, seed: 'updated_at' },
  { name: 'projects', key: 'id', refs: { client_id: 'clients', lead_id: 'leads' }, seed: 'updated_at' },
  { name: 'services', key: 'id' },
  { name: 'contract_templates', key: 'id', seed: 'updated_at' },
  { name: 'proposals', key: 'id', refs: { project_id: 'projects', contract_template_id: 'contract_templates' } },
  {
    name: 'signatures',
    key: 'id',
    natural: ['proposal_id', 'signer', 'signed_at', 'doc_hash'],
    refs: { proposal_id: 'proposals' },
  },
  { name: 'invoices', key: 'id', refs: { project_id: 'projects' } },
  { name: 'installments', key: 'id', refs: { invoice_id: 'invoices' } },
  { name: 'session_types', key: 'id' },
  {
    name: 'bookings',
    key: 'id',
    refs: { project_id: 'projects', client_id: 'clients', session_type_id: 'session_types' },
  },
  { name: 'galleries', key: 'id', refs: { project_id: 'projects' }, local: { source_folder: '' } },
  { name: 'gallery_photos', key: 'id', refs: { gallery_id: 'galleries' }, local: { local_path: '', src_sig: '' } },
  { name: 'email_templates', key: 'id', seed: 'updated_at' },
  { name: 'automations', key: 'id', refs: { template_id: 'email_templates' }, seed: 'updated_at' },
  { name: 'outbox', key: 'id', natural: ['dedupe'], refs: { project_id: 'projects', client_id: 'clients' } },
  { name: 'price_quotes', key: 'id', refs: { project_id: 'projects' } },
  { name: 'activity', key: 'id', natural: ['project_id', 'at', 'kind', 'text'], refs: { project_id: 'projects' } },
  { name: 'project_briefs', key: 'project_id' },
];

/** The settings keys that travel: every key of DEFAULTS except those that describe one computer. */
export const SYNCED_SETTING_KEYS: readonly string[] = Object.keys(DEFAULTS).filter((k) => !isLocalSettingKey(k));

/** The time a built-in row is written with until someone edits it: older than any choice. */
export const UNCHOSEN_AT = '1970-01-01T00:00:00.000Z';

/** Each synced setting's values that no one chose (the default, and what a first start stores), as JSON text. */
export const UNCHOSEN_SETTINGS: readonly (readonly [string, string])[] = SYNCED_SETTING_KEYS.flatMap((k) =>
  unchosenSettingValues(k).map((v) => [k, v] as const),
);

/** Rows the program puts in by fixed ids, once: absent later, the user deleted them. */
export const BUILT_IN_ROWS: readonly { table: string; ids: readonly string[] }[] = [
  { table: 'automations', ids: DEFAULT_AUTOMATIONS.map(defaultAutomationId) },
];
