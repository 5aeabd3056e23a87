// One writer per table: the module that owns each table is the only production code under ui/src that
// inserts, updates or deletes its rows (by SQL or through the row helpers that take a table's name); the
// others call it. The map lives here, beside the check that reads it, so the two cannot drift apart;
// ARCHITECTURE.md says the rule and points here.

import { readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import ts from 'typescript';
import { calleeName, constantTexts, HOLE, importedNames, literalText, nodes, parse } from './testing/code';
import { isTestCode, sourceFiles } from './testing/tree';

const SRC = dirname(fileURLToPath(import.meta.url));

/** Each table the program writes and the one module (relative to ui/src) that writes it. */
export const OWNERS: Readonly<Record<string, string>> = {
  settings: 'store/settingRows.ts',
  clients: 'store/records.ts',
  projects: 'store/records.ts',
  services: 'store/records.ts',
  activity: 'store/activity.ts',
  usage: 'ai/usage.ts',
  leads: 'leads/store.ts',
  drafts: 'leads/drafts.ts',
  sends: 'leads/history.ts',
  lead_history: 'leads/history.ts',
  lead_contacts: 'leads/contacts.ts',
  batch_jobs: 'leads/audit/batch.ts',
  batch_items: 'leads/audit/batch.ts',
  search_runs: 'leads/search.ts',
  searches: 'leads/saved.ts',
  suppression: 'leads/suppression.ts',
  geocache: 'leads/geocode.ts',
  uspto_days: 'leads/trademarks.ts',
  snapshot_views: 'publish/tracker.ts',
  ostrel_answers: 'publish/brief.ts',
  session_types: 'schedule/sessionTypes.ts',
  bookings: 'schedule/bookingWrites.ts',
  replies: 'mail/replyRows.ts',
  voice_edits: 'mail/voice.ts',
  contract_templates: 'clients/contracts.ts',
  proposals: 'clients/proposals.ts',
  signatures: 'clients/proposals.ts',
  invoices: 'clients/invoices.ts',
  installments: 'clients/invoices.ts',
  price_quotes: 'clients/pricing.ts',
  email_templates: 'clients/emailRows.ts',
  automations: 'clients/emailRows.ts',
  outbox: 'clients/outbox.ts',
  project_briefs: 'clients/portal.ts',
  lead_notes: 'clients/notes.ts',
  galleries: 'galleries/records.ts',
  gallery_photos: 'galleries/records.ts',
};

/**
 * The removal of a lead or of a project takes what hangs on it along in one transaction (every deletion or none),
 * so its module may DELETE from these tables, and only delete.
 */
export const REMOVALS: Readonly<Record<string, readonly string[]>> = {
  'leads/suppression.ts': ['leads'],
  'clients/records.ts': ['installments', 'invoices', 'signatures', 'proposals', 'gallery_photos', 'galleries', 'bookings', 'outbox', 'activity', 'projects'],
};

/**
 * Code that writes a table whose name it is given: the row helpers (their callers are held by name), the removal
 * of a lead with the tables that hang on it, and sync's table-level machinery (applying remote rows, the triggers).
 */
export const BY_NAME: readonly string[] = ['store/rows.ts', 'store/patch.ts', 'leads/suppression.ts', 'sync/applying.ts', 'sync/triggers.ts'];

/**
 * Left out: the schema and the text repair, which run on the raw handle while the database opens, before any
 * owner can be called. Sync's own tables (_sync_*, temp.*) are written by sync/ alone, and no other code may.
 */
export const isExempt = (path: string) => path === 'store/schema.ts' || path === 'store/text.ts';

/** Sync's bookkeeping and the temporary tables its passes build. */
const isSyncOwn = (table: string) => table.startsWith('_sync_') || table.startsWith('temp.');

/** Writes outside the owner still to move, as "file → table"; the check fails on any other and on a stale entry. */
export const STILL_TO_MOVE: readonly string[] = [];


export interface Write {
  file: string;
  table: string;
  /** DELETE, UPDATE, INSERT or a row helper's name. */
  how: string;
}

// Any case, the table's name bare or quoted, and a schema before it ("temp.x"); an UPDATE counts with its SET, so
// an "Update gallery" label is no write.
const SQL_WRITE = /\b(insert(?:\s+or\s+[a-z]+)?\s+into|replace\s+into|update(?:\s+or\s+[a-z]+)?|delete\s+from)\s+(?:([a-z_]+)\s*\.\s*)?("[^"]*"|`[^`]*`|\[[^\]]*\]|[a-z_][a-z0-9_]*|\u0000)(\s+set\b)?/gi;
const HELPERS = ['insert', 'insertWrite', 'insertRow', 'patch', 'patchUnless', 'patchWrite'];
const HELPER_MODULES = ['store/rows', 'store/patch'];

function sqlWrites(file: string, text: string): Write[] {
  const out: Write[] = [];
  for (const m of text.matchAll(SQL_WRITE)) {
    const how = m[1].split(/\s+/)[0].toUpperCase();
    if (how === 'UPDATE' && !m[4]) continue;
    const name = m[3] === HOLE ? '*' : m[3].replace(/^["`[]|["`\]]$/g, '').toLowerCase();
    const schema = m[2]?.toLowerCase();
    out.push({ file, table: name !== '*' && schema === 'temp' ? `temp.${name}` : name, how });
  }
  return out;
}

/**
 * The writes in one file, read by the TypeScript parser: SQL statements in any string or template, and the row
 * helpers called with a table's name, under whatever name they were imported, the name given as text or as a
 * constant holding it. A name the file doesn't spell out counts as "*".
 */
export function writesIn(file: string, text: string): Write[] {
  const sf = parse(file, text);
  const constants = constantTexts(sf);
  const helpers = importedNames(sf, file, HELPER_MODULES, HELPERS);
  for (const h of HELPERS) if (!helpers.has(h)) helpers.set(h, h);
  const out: Write[] = [];
  for (const n of nodes(sf)) {
    const lit = literalText(n);
    if (lit !== null) out.push(...sqlWrites(file, lit));
    if (!ts.isCallExpression(n)) continue;
    const name = calleeName(n);
    const helper = name === null ? undefined : helpers.get(name);
    if (!helper || n.arguments.length === 0) continue;
    const arg = n.arguments[0];
    const given = ts.isIdentifier(arg) ? constants.get(arg.text) ?? null : literalText(arg);
    out.push({ file, table: given === null || given.includes(HOLE) ? '*' : given, how: helper });
  }
  return out;
}

/** Why a write breaks the rule, or null when it is allowed. */
export function writeProblem(w: Write, still: ReadonlySet<string> = new Set(STILL_TO_MOVE)): string | null {
  if (isTestCode(w.file) || isExempt(w.file)) return null;
  if (isSyncOwn(w.table)) return w.file.startsWith('sync/') ? null : `${w.file} writes ${w.table}, which is sync's own: only sync/ may`;
  if (w.table === '*') {
    return BY_NAME.includes(w.file) ? null : `${w.file} writes a table by a name it is given (${w.how}): only the row helpers and the listed removals may`;
  }
  const owner = OWNERS[w.table];
  if (!owner) return `${w.file} writes ${w.table}, which has no owner: add it to OWNERS in writers.test.ts`;
  if (owner === w.file) return null;
  if (w.how === 'DELETE' && REMOVALS[w.file]?.includes(w.table)) return null;
  if (still.has(`${w.file} → ${w.table}`)) return null;
  return `${w.file} writes ${w.table} (${w.how}), which ${owner} owns: call it there`;
}

// Line comments only where they start a line or follow a blank, so "https://" inside a string stays.
const withoutComments = (text: string) => text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|\s)\/\/.*$/gm, '$1');

/** The database work in one file of the top folder, which joins the others and keeps no table: none is allowed. */
export function sqlIn(text: string): string[] {
  const code = withoutComments(text);
  const calls = [...code.matchAll(/\b(?:db|transaction)\(|\.(?:execute|select)\s*[<(]/g)].map((m) => m[0]);
  const statements = [...code.matchAll(/\b(?:SELECT|INSERT|UPDATE|DELETE|REPLACE)\b[^'"`\n]*\b(?:FROM|INTO|SET|VALUES)\b/g)].map((m) => m[0]);
  return [...calls, ...statements];
}

describe('the rule', () => {
  // A small tree: the owner, a caller going through it, and writers outside it.
  const files: Record<string, string> = {
    'leads/drafts.ts': 'export const reject = () => db.execute("UPDATE drafts SET status = \'rejected\' WHERE id = $1", [id]);',
    'mail/pitches.ts': "import { reject } from '../leads/drafts';\n// An UPDATE drafts in a comment is no write.\nawait reject(id);",
    'mail/followUps.ts': "await handle.execute(\"UPDATE drafts SET status = 'rejected' WHERE lead_id = $1 AND id <> $2\", [a, b]);",
    'clients/records.ts': "['DELETE FROM gallery_photos WHERE gallery_id = $1', 'UPDATE galleries SET status = $1']",
    'mail/inbox.ts': "await insert('replies', { id });",
    'kit/stray.ts': 'await db.execute(`DELETE FROM ${table} WHERE id = $1`, [id]);',
    'leads/new.ts': "await db.execute('INSERT OR IGNORE INTO tallies (id) VALUES ($1)', [id]);",
    'mail/pitches.test.ts': "await handle.execute(\"UPDATE drafts SET status = 'sent'\");",
  };
  const problems = Object.entries(files).flatMap(([file, text]) => writesIn(file, text).map((w) => writeProblem(w)).filter((p) => p !== null));

  it('names the file and the table of each writer outside the owner, and lets the owner, its callers and tests be', () => {
    expect(problems).toEqual([
      'mail/followUps.ts writes drafts (UPDATE), which leads/drafts.ts owns: call it there',
      'clients/records.ts writes galleries (UPDATE), which galleries/records.ts owns: call it there',
      'mail/inbox.ts writes replies (insert), which mail/replyRows.ts owns: call it there',
      'kit/stray.ts writes a table by a name it is given (DELETE): only the row helpers and the listed removals may',
      'leads/new.ts writes tallies, which has no owner: add it to OWNERS in writers.test.ts',
    ]);
  });

  it('finds the database work of a top-folder file, and no form control or word in a comment', () => {
    expect(sqlIn("const rows = await (await db()).select<{ id: string }>('SELECT id FROM proposals', []);")).toEqual(['db(', '.select<', 'SELECT id FROM']);
    expect(sqlIn('<select value={kind} onChange={(e) => setKind(e)}>\n// SELECT what to UPDATE from the list\nconst select = (id) => pick(id);')).toEqual([]);
  });

  // Each way a write can be spelled that text matching missed; every row must be found as a write of drafts.
  it.each([
    ['lower case', "await db.execute('update drafts set status = $1', [s]);", 'UPDATE'],
    ['a quoted name', 'await db.execute(\'UPDATE "drafts" SET status = $1\', [s]);', 'UPDATE'],
    ['after an escaped line break', "await db.execute('SELECT 1;\\nDELETE FROM drafts WHERE id = $1', [id]);", 'DELETE'],
    ['after a string holding a comment opener', "const glob = 'photos/*'; await db.execute('INSERT OR REPLACE INTO drafts (id) VALUES ($1)', [id]);", 'INSERT'],
    ['in a template with a value', 'await db.execute(`REPLACE INTO drafts (id) VALUES (${id})`);', 'REPLACE'],
    ['a helper given a constant', "import { patch } from '../store/patch';\nconst T = 'drafts';\nawait patch(T, id, { status });", 'patch'],
    ['a helper under another name', "import { patch as change } from '../store/patch';\nawait change('drafts', id, { status });", 'patch'],
    ['a helper through its module', "import * as rows from '../store/rows';\nawait rows.insert('drafts', { id });", 'insert'],
  ])('finds a write spelled %s', (_, text, how) => {
    expect(writesIn('mail/followUps.ts', text)).toContainEqual({ file: 'mail/followUps.ts', table: 'drafts', how });
    expect(writesIn('mail/followUps.ts', text).map((w) => writeProblem(w))).toContain('mail/followUps.ts writes drafts (' + how + '), which leads/drafts.ts owns: call it there');
  });

  it('reads no write into a label, a comment or a column named like a statement', () => {
    const text = "// DELETE FROM drafts in a comment\n/* UPDATE drafts SET x */\nconst label = 'Update gallery';\nawait db.execute('INSERT INTO sends (id) VALUES ($1) ON CONFLICT (id) DO UPDATE SET at = excluded.at', [id]);";
    expect(writesIn('leads/history.ts', text)).toEqual([{ file: 'leads/history.ts', table: 'sends', how: 'INSERT' }]);
  });

  it('keeps sync\'s own tables to sync/, and holds sync/ to the owners for every other table', () => {
    const own = "await db.execute('DELETE FROM _sync_row WHERE tbl = $1', [t]); await db.execute('INSERT INTO temp.seen (k) VALUES ($1)', [k]);";
    expect(writesIn('sync/engine.ts', own).map((w) => writeProblem(w))).toEqual([null, null]);
    expect(writesIn('mail/inbox.ts', own).map((w) => writeProblem(w))).toEqual([
      "mail/inbox.ts writes _sync_row, which is sync's own: only sync/ may",
      "mail/inbox.ts writes temp.seen, which is sync's own: only sync/ may",
    ]);
    expect(writesIn('sync/engine.ts', "await db.execute('UPDATE drafts SET status = $1', [s]);").map((w) => writeProblem(w))).toEqual([
      'sync/engine.ts writes drafts (UPDATE), which leads/drafts.ts owns: call it there',
    ]);
  });

  it('lets an entry still to move stand for its file and table only', () => {
    const w = { file: 'mail/followUps.ts', table: 'drafts', how: 'UPDATE' };
    expect(writeProblem(w, new Set(['mail/followUps.ts → drafts']))).toBeNull();
    expect(writeProblem(w, new Set(['mail/followUps.ts → replies']))).toContain('which leads/drafts.ts owns');
  });
});

describe('the tree', () => {
  const writes = sourceFiles(SRC).flatMap((path) => {
    const file = relative(SRC, path);
    return isTestCode(file) ? [] : writesIn(file, readFileSync(path, 'utf8'));
  });

  it('writes each table only in its owner', () => {
    expect(writes.map((w) => writeProblem(w)).filter((p) => p !== null)).toEqual([]);
  });

  it('names owners that write their tables and lists nothing still to move that has moved', () => {
    const written = new Set(writes.map((w) => `${w.file} → ${w.table}`));
    expect(Object.entries(OWNERS).filter(([table, owner]) => !written.has(`${owner} → ${table}`))).toEqual([]);
    expect(STILL_TO_MOVE.filter((k) => !written.has(k))).toEqual([]);
    const removed = Object.entries(REMOVALS).flatMap(([file, tables]) => tables.map((t) => `${file} → ${t}`));
    expect(removed.filter((k) => !written.has(k))).toEqual([]);
  });

  it('keeps the shell and the joining pages free of SQL: they call the folders that own the tables', () => {
    const found = ['app', 'pages']
      .flatMap((room) => sourceFiles(join(SRC, room)))
      .map((path) => relative(SRC, path))
      .filter((file) => !isTestCode(file))
      .flatMap((file) => sqlIn(readFileSync(join(SRC, file), 'utf8')).map((what) => `${file}: ${what}`));
    expect(found).toEqual([]);
  });

  it('gives every table of the schema that the program writes an owner', () => {
    const schema = readFileSync(join(SRC, 'store/schema.ts'), 'utf8');
    const tables = [...schema.matchAll(/CREATE TABLE IF NOT EXISTS ([a-z_]+)/g)].map((m) => m[1]);
    const written = new Set(writes.filter((w) => !isExempt(w.file)).map((w) => w.table));
    expect(tables.filter((t) => written.has(t) && !OWNERS[t])).toEqual([]);
  });
});
