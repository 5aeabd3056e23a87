// The program's tables, run at every start by the db module. Everything here is additive: tables and
// indexes are created "IF NOT EXISTS" and newer columns come from the ALTER lists, so a database written
// by an older build gains what it lacks and an up-to-date one is left alone. Columns added by an ALTER
// come after the created ones, in ALTER order; a new database runs the ALTERs right after its CREATEs,
// so every database ends with the same columns in the same order.

/** One step of an ALTER list: a column to add to a table, or (column null) a plain data statement. */
export interface AlterStep {
  table: string;
  column: string | null;
  sql: string;
}

function addColumn(table: string, column: string, decl: string): AlterStep {
  return { table, column, sql: `ALTER TABLE ${table} ADD COLUMN ${column} ${decl}` };
}

/** Lead side, in running order (tables and their two early indexes). */
export const LEAD_STATEMENTS: readonly string[] = [
  `CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS leads (
    id TEXT PRIMARY KEY,
    place_id TEXT UNIQUE,
    name TEXT NOT NULL,
    address TEXT DEFAULT '',
    lat REAL,
    lng REAL,
    phone TEXT DEFAULT '',
    website TEXT DEFAULT '',
    domain TEXT DEFAULT '',
    rating REAL,
    review_count INTEGER DEFAULT 0,
    price_level TEXT DEFAULT '',
    types TEXT DEFAULT '[]',
    maps_url TEXT DEFAULT '',
    industry TEXT DEFAULT '',
    distance_km REAL,
    stage TEXT,
    status TEXT DEFAULT 'new',
    score INTEGER DEFAULT 0,
    tags TEXT DEFAULT '[]',
    email TEXT DEFAULT '',
    contact_name TEXT DEFAULT '',
    contact_source TEXT DEFAULT '',
    audit TEXT,
    snapshot_slug TEXT DEFAULT '',
    snapshot_url TEXT DEFAULT '',
    notes TEXT DEFAULT '',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sent_at TEXT
  )`,
  `CREATE INDEX IF NOT EXISTS leads_domain ON leads (domain)`,
  `CREATE INDEX IF NOT EXISTS leads_status ON leads (status)`,
  `CREATE TABLE IF NOT EXISTS drafts (
    id TEXT PRIMARY KEY,
    lead_id TEXT NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    original_subject TEXT NOT NULL,
    original_body TEXT NOT NULL,
    status TEXT DEFAULT 'pending',
    error TEXT DEFAULT '',
    created_at TEXT NOT NULL,
    sent_at TEXT
  )`,
  `CREATE TABLE IF NOT EXISTS sends (
    id TEXT PRIMARY KEY,
    lead_id TEXT NOT NULL,
    to_email TEXT NOT NULL,
    subject TEXT NOT NULL,
    sent_at TEXT NOT NULL,
    result TEXT DEFAULT ''
  )`,
  `CREATE TABLE IF NOT EXISTS replies (
    id TEXT PRIMARY KEY,
    lead_id TEXT,
    message_id TEXT UNIQUE,
    from_email TEXT DEFAULT '',
    from_name TEXT DEFAULT '',
    subject TEXT DEFAULT '',
    received_at TEXT,
    body TEXT DEFAULT '',
    kind TEXT NOT NULL,
    summary TEXT DEFAULT '',
    next_step TEXT DEFAULT '',
    handled INTEGER DEFAULT 0,
    created_at TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS snapshot_views (
    slug TEXT PRIMARY KEY,
    opens INTEGER DEFAULT 0,
    seconds INTEGER DEFAULT 0,
    first_at TEXT,
    last_at TEXT
  )`,
  `CREATE TABLE IF NOT EXISTS ostrel_answers (
    id TEXT PRIMARY KEY,
    lead_id TEXT NOT NULL,
    submitted_at TEXT NOT NULL,
    data TEXT NOT NULL,
    read TEXT
  )`,
  `CREATE TABLE IF NOT EXISTS lead_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at TEXT NOT NULL,
    data TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS batch_jobs (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    created_at TEXT NOT NULL,
    total INTEGER DEFAULT 0,
    status TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS batch_items (
    id TEXT PRIMARY KEY,
    batch_id TEXT NOT NULL,
    lead_id TEXT NOT NULL,
    facts TEXT NOT NULL,
    emails TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS search_runs (
    id TEXT PRIMARY KEY,
    search_id TEXT,
    at TEXT NOT NULL,
    found INTEGER DEFAULT 0,
    added INTEGER DEFAULT 0
  )`,
  `CREATE TABLE IF NOT EXISTS suppression (
    value TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    reason TEXT DEFAULT '',
    created_at TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS usage (
    id TEXT PRIMARY KEY,
    at TEXT NOT NULL,
    kind TEXT NOT NULL,
    model TEXT DEFAULT '',
    input_tokens INTEGER DEFAULT 0,
    output_tokens INTEGER DEFAULT 0,
    web_searches INTEGER DEFAULT 0,
    cost_usd REAL DEFAULT 0
  )`,
  `CREATE TABLE IF NOT EXISTS voice_edits (
    id TEXT PRIMARY KEY,
    before_text TEXT NOT NULL,
    after_text TEXT NOT NULL,
    created_at TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS geocache (
    q TEXT PRIMARY KEY,
    lat REAL,
    lng REAL,
    created_at TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS uspto_days (
    key TEXT PRIMARY KEY,
    found INTEGER DEFAULT 0,
    done_at TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS searches (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    query TEXT NOT NULL,
    created_at TEXT NOT NULL,
    last_run_at TEXT
  )`,
  `CREATE TABLE IF NOT EXISTS lead_contacts (
    id TEXT PRIMARY KEY,
    lead_id TEXT NOT NULL,
    name TEXT DEFAULT '',
    role TEXT DEFAULT '',
    email TEXT DEFAULT '',
    phone TEXT DEFAULT '',
    source TEXT DEFAULT '',
    created_at TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS lead_notes (
    id TEXT PRIMARY KEY,
    lead_id TEXT,
    project_id TEXT,
    kind TEXT DEFAULT 'call',
    at TEXT NOT NULL,
    body TEXT NOT NULL,
    summary TEXT DEFAULT '',
    parsed TEXT DEFAULT '{}',
    applied TEXT DEFAULT '',
    created_at TEXT NOT NULL
  )`,
];

/** Lead-side columns added after the first builds; run after the client-side ALTER list. */
export const LEAD_ALTERS: readonly AlterStep[] = [
  addColumn('leads', 'socials', "TEXT DEFAULT '{}'"),
  addColumn('sends', 'message_id', "TEXT DEFAULT ''"),
  addColumn('replies', 'answered_at', 'TEXT'),
  addColumn('replies', 'draft_subject', "TEXT DEFAULT ''"),
  addColumn('replies', 'draft_body', "TEXT DEFAULT ''"),
  addColumn('replies', 'project_id', 'TEXT'),
  addColumn('replies', 'booking_id', 'TEXT'),
  addColumn('replies', 'move_to', "TEXT DEFAULT ''"),
  addColumn('searches', 'saved', 'INTEGER DEFAULT 0'),
  addColumn('searches', 'schedule', "TEXT DEFAULT 'off'"),
  addColumn('searches', 'auto_audit', 'INTEGER DEFAULT 0'),
  addColumn('searches', 'next_run_at', 'TEXT'),
  addColumn('searches', 'last_note', "TEXT DEFAULT ''"),
  addColumn('leads', 'event', 'TEXT'),
  addColumn('drafts', 'step', 'INTEGER DEFAULT 0'),
  addColumn('leads', 'shows', "TEXT DEFAULT '[]'"),
  addColumn('leads', 'why_me', "TEXT DEFAULT ''"),
  addColumn('drafts', 'grade', "TEXT DEFAULT ''"),
  addColumn('drafts', 'grade_notes', "TEXT DEFAULT ''"),
  addColumn('leads', 'pitch_gallery', "TEXT DEFAULT ''"),
  addColumn('drafts', 'reader', "TEXT DEFAULT ''"),
  addColumn('leads', 'audience_read', "TEXT DEFAULT ''"),
  addColumn('replies', 'people', "TEXT DEFAULT '[]'"),
  addColumn('replies', 'event_change', "TEXT DEFAULT ''"),
  // Kept by the triggers of LEAD_INDEXES, never written by the program nor synced (see searchTextOf, tagFactsOf).
  addColumn('leads', 'search_text', 'TEXT'),
  addColumn('leads', 'name_sort', 'TEXT'),
  addColumn('leads', 'tag_facts', 'TEXT'),
];

/**
 * What the Leads search looks in, folded once when a lead is written: its name, industry, address and
 * the values of its object tags, each after a unit separator. A needle without that separator is in this
 * text exactly when it is in one of them, so a search reads one column instead of folding four per lead.
 */
export const SEARCH_SEP = '\x1f';
export function searchTextOf(row: string): string {
  const tags = `CASE WHEN json_valid(${row}.tags) THEN CASE json_type(${row}.tags) WHEN 'array' THEN ${row}.tags END END`;
  const value = `CASE json_type(t.value, '$.value') WHEN 'true' THEN 'true' WHEN 'false' THEN 'false' ELSE json_extract(t.value, '$.value') END`;
  return `text_fold(${row}.name) || char(31) || text_fold(IFNULL(${row}.industry, '')) || char(31) || text_fold(IFNULL(${row}.address, ''))
    || CASE WHEN ${noTags(row)} THEN '' ELSE IFNULL((SELECT group_concat(char(31) || text_fold(${value}), '') FROM json_each(${tags}) t WHERE t.type = 'object'), '') END`;
}

// Tags that can't hold a tag (none, or no list), tested before any of them is read: what is made of them
// is then known without reading them, which spares a lead without tags the tag queries on every write.
const noTags = (row: string) => `${row}.tags IS NULL OR ${row}.tags = '[]' OR ${row}.tags = ''`;

/** Trigger tags the program adds itself after a pitch; they say nothing about how a lead was found. */
export const AFTER_PITCH_SIGNALS: ReadonlySet<string> = new Set(['Viewed Snapshot', 'Sent shoot brief', 'Joined newsletter']);

const sqlText = (v: string) => `'${v.replace(/'/g, "''")}'`;
// String(x) of the JSON value at `path` of an object's text.
const jsString = (json: string, path: string) => `CASE json_type(${json}, '${path}')
    WHEN 'text' THEN json_extract(${json}, '${path}')
    WHEN 'integer' THEN CAST(json_extract(${json}, '${path}') AS TEXT)
    WHEN 'real' THEN CAST(json_extract(${json}, '${path}') AS TEXT)
    WHEN 'object' THEN '[object Object]'
    WHEN 'array' THEN json_extract(${json}, '${path}')
    ELSE IFNULL(json_type(${json}, '${path}'), 'undefined') END`;
// Whether the JSON value at `path` is truthy to script.
const jsTruthy = (json: string, path: string) => `CASE json_type(${json}, '${path}')
    WHEN 'true' THEN 1 WHEN 'integer' THEN json_extract(${json}, '${path}') <> 0 WHEN 'real' THEN json_extract(${json}, '${path}') <> 0
    WHEN 'text' THEN json_extract(${json}, '${path}') <> '' WHEN 'object' THEN 1 WHEN 'array' THEN 1 ELSE 0 END`;

/**
 * What the Analytics breakdowns take from a lead's tags, made once when the lead is written, as factsOf
 * reads them: {"signals": [...], "gaps": [...], "highGap": 0 or 1}, each name as String(value), once, in the
 * order of its first tag (no signal is an empty list here). Leads alike in it are counted together, so the
 * figures read each distinct list once instead of every lead's tags.
 */
export function tagFactsOf(row: string): string {
  const tags = `CASE WHEN json_valid(${row}.tags) THEN CASE json_type(${row}.tags) WHEN 'array' THEN ${row}.tags END END`;
  const names = (where: string) => `json(IFNULL((SELECT json_group_array(tag_name) FROM (
      SELECT ${jsString('t.value', '$.value')} AS tag_name, MIN(t.key) AS k FROM json_each(${tags}) t
      WHERE t.type = 'object' AND ${where} GROUP BY tag_name ORDER BY k)), '[]'))`;
  const gap = `t.value ->> '$.group' = 'gap'`;
  return `CASE WHEN ${noTags(row)} THEN json_object('signals', json('[]'), 'gaps', json('[]'), 'highGap', 0)
    ELSE json_object('signals', ${names(`${jsTruthy('t.value', '$.trigger')} AND tag_name NOT IN (${[...AFTER_PITCH_SIGNALS].map(sqlText).join(', ')})`)},
    'gaps', ${names(gap)},
    'highGap', EXISTS (SELECT 1 FROM json_each(${tags}) t WHERE t.type = 'object' AND ${gap} AND t.value ->> '$.severity' = 'high')) END`;
}

/** A lead's local columns kept from its own, as SQL over the row `row`: the keep triggers and an incoming insert. */
export const LEAD_KEPT: Readonly<Record<'search_text' | 'name_sort' | 'tag_facts', (row: string) => string>> = {
  search_text: searchTextOf,
  name_sort: (row) => `name_key(${row}.name)`,
  tag_facts: tagFactsOf,
};
const KEPT_SET = Object.entries(LEAD_KEPT).map(([c, of]) => `${c} = ${of('NEW')}`).join(', ');

// The bands and bits the Analytics figures count a lead by.
export const SCORE_BAND = (score: string) =>
  `CASE WHEN ${score} IS NULL THEN 'Not audited' WHEN ${score} >= 70 THEN '70 and up' WHEN ${score} >= 45 THEN '45 to 69' ELSE 'Under 45' END`;
export const DISTANCE_BAND = (mi: string) =>
  `CASE WHEN ${mi} IS NULL THEN 'Unknown' WHEN ${mi} < 5 THEN 'Under 5 mi' WHEN ${mi} < 15 THEN '5 to 15 mi' WHEN ${mi} < 30 THEN '15 to 30 mi' ELSE '30 mi or more' END`;
// sent, viewed, replied, positive and call as bits of one number.
export const MASK = (sent: string, viewed: string, replied: string, positive: string, call: string) =>
  `((${sent}) | ((${viewed}) << 1) | ((${replied}) << 2) | ((${positive}) << 3) | ((${call}) << 4))`;
const KM_IN_MILES = 0.621371;

/**
 * Each lead of `where` (over leads l) with what the Analytics figures count it by when no other table tells
 * more of it (no reply, brief answer or opened Snapshot): its group columns, the day it was made (periods
 * start within a day) and its place in the store's order (score, created_at, rid).
 */
export function tallyRowsOf(where: string): string {
  return `(SELECT id, rid, score, created_at, day, ${SCORE_BAND("CASE WHEN NOT audited THEN NULL WHEN typeof(score) IN ('integer', 'real') THEN score WHEN score IS NULL OR score = '' THEN 0 ELSE CAST(score AS REAL) END")} AS score_band,
      stage, industry, state, ${DISTANCE_BAND('mi')} AS distance, mi < 15 AS near,
      ${MASK('sent', '0', "status IN ('replied', 'ostrel', 'call', 'client')", "status IN ('ostrel', 'call', 'client')", "status IN ('call', 'client')")} AS m,
      audited, status = 'client' AS client, tag_facts
    FROM (SELECT l.id, l.rowid AS rid, l.score, l.created_at, substr(l.created_at, 1, 10) AS day, IFNULL(l.status, 'new') AS status,
      l.sent_at IS NOT NULL AND l.sent_at <> '' AS sent,
      CASE WHEN l.industry IS NULL OR l.industry = '' THEN 'Unknown' ELSE l.industry END AS industry,
      CASE WHEN l.stage IS NULL OR l.stage = '' THEN 'unknown' ELSE l.stage END AS stage,
      IFNULL(state_of(IFNULL(l.address, '')), '') AS state,
      CASE WHEN typeof(l.distance_km) IN ('integer', 'real') AND abs(l.distance_km) < 9e999 THEN l.distance_km * ${KM_IN_MILES} END AS mi,
      CASE WHEN json_valid(l.audit) THEN json_type(l.audit) = 'object' ELSE 0 END AS audited, l.tag_facts
    FROM leads l WHERE ${where}))`;
}

/** The group columns of the lead tally, after its key. */
export const TALLY_COLUMNS = ['day', 'score_band', 'stage', 'industry', 'state', 'distance', 'near', 'm', 'audited', 'client', 'tag_facts'] as const;
// One text per group: quote() tells every value and type apart, so alike columns give one key.
const TALLY_KEY = TALLY_COLUMNS.map((c) => `quote(${c})`).join(" || ',' || ");

// The tally members of the leads of `where` brought up to their rows as they are now: their groups made if
// new, then the members pointed at them. Members name groups by number, which keeps their index small.
const tallyMemberOf = (where: string) => `INSERT INTO lead_tally (key, ${TALLY_COLUMNS.join(', ')}, n)
    SELECT ${TALLY_KEY}, ${TALLY_COLUMNS.join(', ')}, 0 FROM ${tallyRowsOf(where)} WHERE 1 ON CONFLICT (key) DO NOTHING;
  INSERT INTO lead_tally_members (id, rid, grp, score, created_at)
    SELECT id, rid, (SELECT t.id FROM lead_tally t WHERE t.key = r.k), score, created_at
    FROM (SELECT *, ${TALLY_KEY} AS k FROM ${tallyRowsOf(where)}) r WHERE 1
    ON CONFLICT (id) DO UPDATE SET rid = excluded.rid, grp = excluded.grp, score = excluded.score, created_at = excluded.created_at
    WHERE rid IS NOT excluded.rid OR grp IS NOT excluded.grp OR score IS NOT excluded.score OR created_at IS NOT excluded.created_at`;
const tallyIn = (grp: string) => `UPDATE lead_tally SET n = n + 1 WHERE id = ${grp};`;
const tallyOut = (grp: string) => `UPDATE lead_tally SET n = n - 1 WHERE id = ${grp}; DELETE FROM lead_tally WHERE id = ${grp} AND n <= 0;`;
// What the tally counts a lead by; a change to any other column leaves it be. The tags stand for the tag
// facts made from them: an update trigger that fires on the keep triggers' own rewrite of the row makes a
// large insert some twenty times slower.
// Marks the leads of these ids, each once (not by OR IGNORE, which an outer OR REPLACE would override).
const markTally = (...ids: string[]) =>
  `INSERT INTO lead_tally_dirty (id) SELECT v FROM (${ids.map((id) => `SELECT ${id} AS v`).join(' UNION ')}) WHERE NOT EXISTS (SELECT 1 FROM lead_tally_dirty d WHERE d.id = v);`;
const TALLIED = ['id', 'score', 'created_at', 'status', 'sent_at', 'industry', 'stage', 'address', 'distance_km', 'audit', 'tags'];

/**
 * The lead tally: how many leads share each group the Analytics figures count by, so the page reads a few
 * rows per group instead of every lead; triggers mark the leads written and TALLY_FOLD counts them in. Each lead's member row says its group and its place
 * in the store's order; the index over them finds a group's first lead, which breaks ties between names.
 * Local to this computer, made from the lead rows; a database from before is filled here once.
 */
export const TALLY_STATEMENTS: readonly string[] = [
  `CREATE TABLE IF NOT EXISTS lead_tally (
    id INTEGER PRIMARY KEY,
    key TEXT NOT NULL UNIQUE,
    ${TALLY_COLUMNS.join(', ')},
    n INTEGER NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS lead_tally_members (
    id TEXT PRIMARY KEY,
    rid INTEGER NOT NULL,
    grp INTEGER NOT NULL,
    score,
    created_at
  )`,
  `CREATE INDEX IF NOT EXISTS tally_firsts ON lead_tally_members (grp, score DESC, created_at DESC, rid)`,
  `CREATE TRIGGER IF NOT EXISTS tally_member_i AFTER INSERT ON lead_tally_members BEGIN
    ${tallyIn('NEW.grp')} END`,
  `CREATE TRIGGER IF NOT EXISTS tally_member_u AFTER UPDATE OF grp ON lead_tally_members WHEN OLD.grp IS NOT NEW.grp BEGIN
    ${tallyIn('NEW.grp')} ${tallyOut('OLD.grp')} END`,
  `CREATE TRIGGER IF NOT EXISTS tally_member_d AFTER DELETE ON lead_tally_members BEGIN ${tallyOut('OLD.grp')} END`,
  // Filled once, when nothing was tallied yet: from then on the marks below and TALLY_FOLD keep every lead's member.
  // The leads are walked only then: the gate before them holds a row only while no lead is tallied.
  ...tallyMemberOf('1')
    .replace(/FROM leads l WHERE/g, 'FROM (SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM lead_tally_members)) CROSS JOIN leads l WHERE')
    .split(';\n')
    .map((sql) => sql.trim()),
  // A lead write only marks the lead, old id and new: working out its group in a trigger costs a millisecond
  // a lead, where folding the marked leads in at the next read (foldTally) costs some 30 µs each.
  `CREATE TABLE IF NOT EXISTS lead_tally_dirty (id TEXT PRIMARY KEY)`,
  `CREATE TRIGGER IF NOT EXISTS leads_tally_mark_i AFTER INSERT ON leads BEGIN ${markTally('NEW.id')} END`,
  `CREATE TRIGGER IF NOT EXISTS leads_tally_mark_u AFTER UPDATE OF ${TALLIED.join(', ')} ON leads
    WHEN ${TALLIED.map((c) => `OLD.${c} IS NOT NEW.${c}`).join(' OR ')} BEGIN ${markTally('OLD.id', 'NEW.id')} END`,
  `CREATE TRIGGER IF NOT EXISTS leads_tally_mark_d AFTER DELETE ON leads BEGIN ${markTally('OLD.id')} END`,
];

/**
 * Brings the tally up to the marked leads, the first `limit` of them in the order they were marked (all of
 * them when none is given): members of leads gone leave, the others are counted as their rows are now, and
 * their marks go. Run as one transaction, so no mark lands between the counting and the clearing.
 */
export function tallyFoldOf(limit?: number): string {
  const marks = limit === undefined ? 'lead_tally_dirty' : `(SELECT rowid, id FROM lead_tally_dirty ORDER BY rowid LIMIT ${Math.max(1, Math.floor(limit))})`;
  return [
    `DELETE FROM lead_tally_members WHERE id IN (SELECT d.id FROM ${marks} d WHERE NOT EXISTS (SELECT 1 FROM leads l WHERE l.id = d.id))`,
    tallyMemberOf(`l.id IN (SELECT id FROM ${marks})`),
    limit === undefined ? 'DELETE FROM lead_tally_dirty' : `DELETE FROM lead_tally_dirty WHERE rowid IN (SELECT rowid FROM ${marks})`,
  ].join(';\n');
}

/** The whole fold: every marked lead. */
export const TALLY_FOLD: string = tallyFoldOf();

/** Lead-side indexes, run after both ALTER lists (some cover ALTER-added columns). */
export const LEAD_INDEXES: readonly string[] = [
  `CREATE INDEX IF NOT EXISTS drafts_lead ON drafts (lead_id)`,
  `CREATE INDEX IF NOT EXISTS drafts_status ON drafts (status)`,
  `CREATE INDEX IF NOT EXISTS sends_lead ON sends (lead_id)`,
  `CREATE INDEX IF NOT EXISTS sends_at ON sends (sent_at)`,
  `CREATE INDEX IF NOT EXISTS replies_lead ON replies (lead_id)`,
  `CREATE INDEX IF NOT EXISTS replies_handled ON replies (handled)`,
  `CREATE INDEX IF NOT EXISTS answers_lead ON ostrel_answers (lead_id)`,
  `CREATE INDEX IF NOT EXISTS usage_at ON usage (at)`,
  `CREATE INDEX IF NOT EXISTS runs_search ON search_runs (search_id, at)`,
  `CREATE INDEX IF NOT EXISTS batch_items_batch ON batch_items (batch_id)`,
  `CREATE INDEX IF NOT EXISTS leads_slug ON leads (snapshot_slug)`,
  // The Leads page filters, searches, orders and counts every lead by these narrow columns; its reads scan
  // this instead of the rows, which carry the audits. Its search reads the folded text, not the tags.
  // In the list's first order, by score, so its first rows are the index's first entries.
  `DROP INDEX IF EXISTS leads_list`,
  `CREATE INDEX IF NOT EXISTS leads_rows ON leads (IFNULL(score, 0) DESC, created_at DESC, id, score, status, name, industry, address, distance_km, event, search_text, name_sort)`,
  // The same in the list's order by name, so a sort by name reads its first rows first. Its key is a stored
  // column, not an index on name_key(): a key a later build folds otherwise is then only out of date.
  `CREATE INDEX IF NOT EXISTS leads_names ON leads (name_sort, IFNULL(score, 0) DESC, created_at DESC, id, score, status, name, industry, address, distance_km, event, search_text)`,
  // The search text, name key and tag facts of every lead, kept whoever writes the row (a sync, an import,
  // the program); a lead stored before they existed gets them here once, found through the index of those
  // still without them. One trigger keeps all three, so a write rewrites its row once.
  `DROP TRIGGER IF EXISTS leads_fold_i`,
  `DROP TRIGGER IF EXISTS leads_fold_u`,
  // An insert that wrote them already (an incoming sync entry) is left as it is.
  `DROP TRIGGER IF EXISTS leads_keep_i`,
  `CREATE TRIGGER IF NOT EXISTS leads_keep_insert AFTER INSERT ON leads
    WHEN ${Object.entries(LEAD_KEPT).map(([c, of]) => `NEW.${c} IS NOT (${of('NEW')})`).join(' OR ')} BEGIN
    UPDATE leads SET ${KEPT_SET} WHERE rowid = NEW.rowid; END`,
  `CREATE TRIGGER IF NOT EXISTS leads_keep_u AFTER UPDATE OF name, industry, address, tags ON leads
    WHEN OLD.name IS NOT NEW.name OR OLD.industry IS NOT NEW.industry OR OLD.address IS NOT NEW.address OR OLD.tags IS NOT NEW.tags BEGIN
    UPDATE leads SET ${KEPT_SET} WHERE rowid = NEW.rowid; END`,
  `DROP INDEX IF EXISTS leads_unfolded`,
  `CREATE INDEX IF NOT EXISTS leads_unkept ON leads (id) WHERE search_text IS NULL OR name_sort IS NULL OR tag_facts IS NULL`,
  `UPDATE leads SET search_text = ${searchTextOf('leads')}, name_sort = name_key(name), tag_facts = ${tagFactsOf('leads')}
    WHERE search_text IS NULL OR name_sort IS NULL OR tag_facts IS NULL`,
  // After the tag facts are there, which the tally counts by.
  ...TALLY_STATEMENTS,
  // The Analytics figures count every lead by these; the tags only as their kept facts, the audit only as
  // whether there is one.
  `DROP INDEX IF EXISTS leads_facts`,
  `CREATE INDEX IF NOT EXISTS leads_figures ON leads (created_at, score, id, status, sent_at, industry, stage, address, distance_km, snapshot_slug, tag_facts,
    (CASE WHEN json_valid(audit) THEN json_type(audit) = 'object' ELSE 0 END))`,
  // The few leads its venue rows are made of.
  `CREATE INDEX IF NOT EXISTS leads_venue_rows ON leads (id) WHERE event IS NOT NULL OR shows NOT IN ('', '[]')`,
  `CREATE INDEX IF NOT EXISTS contacts_lead ON lead_contacts (lead_id)`,
  `CREATE INDEX IF NOT EXISTS contacts_email ON lead_contacts (email)`,
  `CREATE INDEX IF NOT EXISTS notes_lead ON lead_notes (lead_id)`,
];

/** Client side, in running order, right after the lead-side statements. */
export const CLIENT_STATEMENTS: readonly string[] = [
  `CREATE TABLE IF NOT EXISTS clients (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    email TEXT DEFAULT '',
    phone TEXT DEFAULT '',
    company TEXT DEFAULT '',
    address TEXT DEFAULT '',
    notes TEXT DEFAULT '',
    lead_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY,
    client_id TEXT NOT NULL,
    lead_id TEXT,
    title TEXT NOT NULL,
    genre TEXT DEFAULT '',
    status TEXT DEFAULT 'inquiry',
    shoot_start TEXT,
    shoot_end TEXT,
    location TEXT DEFAULT '',
    notes TEXT DEFAULT '',
    slug TEXT NOT NULL,
    portal_url TEXT DEFAULT '',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS services (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL DEFAULT 'package',
    name TEXT NOT NULL,
    description TEXT DEFAULT '',
    price_cents INTEGER NOT NULL DEFAULT 0,
    hours REAL,
    deliverables TEXT DEFAULT '',
    genre TEXT DEFAULT '',
    contract_id TEXT,
    active INTEGER DEFAULT 1,
    sort INTEGER DEFAULT 0,
    created_at TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS contract_templates (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    genre TEXT DEFAULT '',
    body TEXT NOT NULL,
    builtin INTEGER DEFAULT 0,
    updated_at TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS proposals (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    slug TEXT NOT NULL,
    status TEXT DEFAULT 'draft',
    intro TEXT DEFAULT '',
    offer TEXT NOT NULL DEFAULT '{}',
    contract_template_id TEXT,
    deposit_pct REAL DEFAULT 30,
    balance_days_before INTEGER DEFAULT 7,
    tax_rate REAL DEFAULT 0,
    expires_at TEXT,
    accepted TEXT,
    contract_text TEXT DEFAULT '',
    contract_hash TEXT DEFAULT '',
    url TEXT DEFAULT '',
    created_at TEXT NOT NULL,
    sent_at TEXT,
    viewed_at TEXT,
    accepted_at TEXT
  )`,
  `CREATE TABLE IF NOT EXISTS signatures (
    id TEXT PRIMARY KEY,
    proposal_id TEXT NOT NULL,
    signer TEXT NOT NULL,
    name TEXT NOT NULL,
    email TEXT DEFAULT '',
    signed_at TEXT NOT NULL,
    ip TEXT DEFAULT '',
    user_agent TEXT DEFAULT '',
    doc_hash TEXT NOT NULL,
    consent TEXT DEFAULT ''
  )`,
  `CREATE TABLE IF NOT EXISTS invoices (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    number TEXT NOT NULL,
    status TEXT DEFAULT 'draft',
    items TEXT NOT NULL DEFAULT '[]',
    tax_rate REAL DEFAULT 0,
    subtotal_cents INTEGER DEFAULT 0,
    tax_cents INTEGER DEFAULT 0,
    total_cents INTEGER DEFAULT 0,
    notes TEXT DEFAULT '',
    slug TEXT NOT NULL,
    url TEXT DEFAULT '',
    created_at TEXT NOT NULL,
    sent_at TEXT
  )`,
  `CREATE TABLE IF NOT EXISTS installments (
    id TEXT PRIMARY KEY,
    invoice_id TEXT NOT NULL,
    label TEXT NOT NULL,
    amount_cents INTEGER NOT NULL,
    due_date TEXT,
    status TEXT DEFAULT 'due',
    method TEXT DEFAULT '',
    paid_at TEXT,
    paid_cents INTEGER DEFAULT 0,
    stripe_price_id TEXT DEFAULT '',
    stripe_link_id TEXT DEFAULT '',
    stripe_link_url TEXT DEFAULT '',
    stripe_session_id TEXT DEFAULT '',
    sort INTEGER DEFAULT 0
  )`,
  `CREATE TABLE IF NOT EXISTS session_types (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    slug TEXT NOT NULL,
    duration_min INTEGER NOT NULL DEFAULT 60,
    buffer_min INTEGER DEFAULT 30,
    location TEXT DEFAULT '',
    description TEXT DEFAULT '',
    public INTEGER DEFAULT 0,
    active INTEGER DEFAULT 1,
    created_at TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS bookings (
    id TEXT PRIMARY KEY,
    project_id TEXT,
    client_id TEXT,
    session_type_id TEXT,
    title TEXT DEFAULT '',
    start TEXT NOT NULL,
    "end" TEXT NOT NULL,
    status TEXT DEFAULT 'confirmed',
    name TEXT DEFAULT '',
    email TEXT DEFAULT '',
    notes TEXT DEFAULT '',
    location TEXT DEFAULT '',
    calendar TEXT DEFAULT '',
    calendar_event_id TEXT DEFAULT '',
    source TEXT DEFAULT 'manual',
    created_at TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS galleries (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    slug TEXT NOT NULL,
    title TEXT NOT NULL,
    status TEXT DEFAULT 'draft',
    downloads TEXT DEFAULT 'web',
    message TEXT DEFAULT '',
    expires_at TEXT,
    url TEXT DEFAULT '',
    source_folder TEXT DEFAULT '',
    created_at TEXT NOT NULL,
    published_at TEXT
  )`,
  `CREATE TABLE IF NOT EXISTS gallery_photos (
    id TEXT PRIMARY KEY,
    gallery_id TEXT NOT NULL,
    file_name TEXT NOT NULL,
    local_path TEXT NOT NULL,
    width INTEGER,
    height INTEGER,
    uploaded INTEGER DEFAULT 0,
    favorites INTEGER DEFAULT 0,
    sort INTEGER DEFAULT 0
  )`,
  `CREATE TABLE IF NOT EXISTS email_templates (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    updated_at TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS automations (
    id TEXT PRIMARY KEY,
    "trigger" TEXT NOT NULL,
    offset_days INTEGER DEFAULT 0,
    template_id TEXT NOT NULL,
    mode TEXT DEFAULT 'auto',
    enabled INTEGER DEFAULT 1,
    sort INTEGER DEFAULT 0
  )`,
  `CREATE TABLE IF NOT EXISTS outbox (
    id TEXT PRIMARY KEY,
    project_id TEXT,
    client_id TEXT,
    automation_id TEXT,
    dedupe TEXT UNIQUE,
    to_email TEXT NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    attach_ics TEXT DEFAULT '',
    status TEXT DEFAULT 'pending',
    error TEXT DEFAULT '',
    created_at TEXT NOT NULL,
    sent_at TEXT
  )`,
  `CREATE TABLE IF NOT EXISTS price_quotes (
    id TEXT PRIMARY KEY,
    created_at TEXT NOT NULL,
    label TEXT DEFAULT '',
    service_id TEXT,
    project_id TEXT,
    input TEXT NOT NULL,
    result TEXT NOT NULL,
    cost_usd REAL DEFAULT 0
  )`,
  `CREATE TABLE IF NOT EXISTS activity (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    at TEXT NOT NULL,
    kind TEXT NOT NULL,
    text TEXT NOT NULL
  )`,
  `CREATE INDEX IF NOT EXISTS projects_client ON projects (client_id)`,
  `CREATE INDEX IF NOT EXISTS proposals_project ON proposals (project_id)`,
  `CREATE INDEX IF NOT EXISTS invoices_project ON invoices (project_id)`,
  `CREATE INDEX IF NOT EXISTS installments_invoice ON installments (invoice_id)`,
  `CREATE INDEX IF NOT EXISTS bookings_start ON bookings (start)`,
  `CREATE INDEX IF NOT EXISTS photos_gallery ON gallery_photos (gallery_id)`,
  `CREATE INDEX IF NOT EXISTS activity_project ON activity (project_id, at)`,
  `CREATE INDEX IF NOT EXISTS outbox_status ON outbox (status)`,
  `CREATE TABLE IF NOT EXISTS project_briefs (
    project_id TEXT PRIMARY KEY,
    data TEXT NOT NULL,
    plan TEXT DEFAULT '',
    submitted_at TEXT NOT NULL
  )`,
];

/** Client-side columns added after the first builds; run before the lead-side ALTER list. */
export const CLIENT_ALTERS: readonly AlterStep[] = [
  addColumn('bookings', 'sequence', 'INTEGER DEFAULT 0'),
  addColumn('galleries', 'unlock_pending', 'INTEGER DEFAULT 0'),
  addColumn('bookings', 'token', "TEXT DEFAULT ''"),
  // Bookings from before the token column (or stored without one) get 16 random hex digits; harmless
  // at every start once all have one.
  {
    table: 'bookings',
    column: null,
    sql: "UPDATE bookings SET token = lower(hex(randomblob(8))) WHERE token IS NULL OR token = ''",
  },
  addColumn('session_types', 'kind', "TEXT DEFAULT 'meeting'"),
  addColumn('galleries', 'lock', "TEXT DEFAULT 'auto'"),
  addColumn('galleries', 'variant', "TEXT DEFAULT ''"),
  addColumn('galleries', 'zip', "TEXT DEFAULT ''"),
  addColumn('gallery_photos', 'src_sig', "TEXT DEFAULT ''"),
  addColumn('services', 'session_type_id', 'TEXT'),
  // When the user last saved it; a default as the program adds it has the oldest time (never chosen).
  addColumn('automations', 'updated_at', 'TEXT'),
];

/** The 40 tables the program itself creates (the sync engine's own tables are not among them). */
export const PROGRAM_TABLES: readonly string[] = [...LEAD_STATEMENTS, ...TALLY_STATEMENTS, ...CLIENT_STATEMENTS]
  .map((sql) => /^CREATE TABLE IF NOT EXISTS (\w+)/.exec(sql)?.[1])
  .filter((name): name is string => !!name);
