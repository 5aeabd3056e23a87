import Database from 'better-sqlite3';
import { afterEach, describe, expect, it } from 'vitest';
import { CommandError } from '../shell/errors';
import { createSqlFake, type SqlFake } from './testing/sqlFake';
import { freshStore } from './testing/fresh';
import { LEAD_STATEMENTS, TALLY_FOLD } from './schema';

// Every table with its columns in order, as a database of this build must end up.
const TABLES: Record<string, string> = {
  settings: 'key value',
  leads:
    'id place_id name address lat lng phone website domain rating review_count price_level types maps_url industry ' +
    'distance_km stage status score tags email contact_name contact_source audit snapshot_slug snapshot_url notes ' +
    'created_at updated_at sent_at socials event shows why_me pitch_gallery audience_read search_text name_sort tag_facts',
  drafts:
    'id lead_id subject body original_subject original_body status error created_at sent_at step grade grade_notes reader',
  sends: 'id lead_id to_email subject sent_at result message_id',
  replies:
    'id lead_id message_id from_email from_name subject received_at body kind summary next_step handled created_at ' +
    'answered_at draft_subject draft_body project_id booking_id move_to people event_change',
  snapshot_views: 'slug opens seconds first_at last_at',
  ostrel_answers: 'id lead_id submitted_at data read',
  lead_history: 'id created_at data',
  batch_jobs: 'id kind created_at total status',
  batch_items: 'id batch_id lead_id facts emails',
  search_runs: 'id search_id at found added',
  suppression: 'value kind reason created_at',
  usage: 'id at kind model input_tokens output_tokens web_searches cost_usd',
  voice_edits: 'id before_text after_text created_at',
  geocache: 'q lat lng created_at',
  uspto_days: 'key found done_at',
  searches: 'id name query created_at last_run_at saved schedule auto_audit next_run_at last_note',
  lead_contacts: 'id lead_id name role email phone source created_at',
  lead_notes: 'id lead_id project_id kind at body summary parsed applied created_at',
  clients: 'id name email phone company address notes lead_id created_at updated_at',
  projects:
    'id client_id lead_id title genre status shoot_start shoot_end location notes slug portal_url created_at updated_at',
  services:
    'id kind name description price_cents hours deliverables genre contract_id active sort created_at session_type_id',
  contract_templates: 'id name genre body builtin updated_at',
  proposals:
    'id project_id slug status intro offer contract_template_id deposit_pct balance_days_before tax_rate expires_at ' +
    'accepted contract_text contract_hash url created_at sent_at viewed_at accepted_at',
  signatures: 'id proposal_id signer name email signed_at ip user_agent doc_hash consent',
  invoices:
    'id project_id number status items tax_rate subtotal_cents tax_cents total_cents notes slug url created_at sent_at',
  installments:
    'id invoice_id label amount_cents due_date status method paid_at paid_cents stripe_price_id stripe_link_id ' +
    'stripe_link_url stripe_session_id sort',
  session_types: 'id name slug duration_min buffer_min location description public active created_at kind',
  bookings:
    'id project_id client_id session_type_id title start end status name email notes location calendar ' +
    'calendar_event_id source created_at sequence token',
  galleries:
    'id project_id slug title status downloads message expires_at url source_folder created_at published_at ' +
    'unlock_pending lock variant zip',
  gallery_photos: 'id gallery_id file_name local_path width height uploaded favorites sort src_sig',
  email_templates: 'id name subject body updated_at',
  automations: 'id trigger offset_days template_id mode enabled sort updated_at',
  outbox:
    'id project_id client_id automation_id dedupe to_email subject body attach_ics status error created_at sent_at',
  price_quotes: 'id created_at label service_id project_id input result cost_usd',
  activity: 'id project_id at kind text',
  project_briefs: 'project_id data plan submitted_at',
  lead_tally: 'id key day score_band stage industry state distance near m audited client tag_facts n',
  lead_tally_members: 'id rid grp score created_at',
  lead_tally_dirty: 'id',
};

const INDEXES: Record<string, string> = {
  leads_domain: 'leads(domain)',
  leads_status: 'leads(status)',
  drafts_lead: 'drafts(lead_id)',
  drafts_status: 'drafts(status)',
  sends_lead: 'sends(lead_id)',
  sends_at: 'sends(sent_at)',
  replies_lead: 'replies(lead_id)',
  replies_handled: 'replies(handled)',
  answers_lead: 'ostrel_answers(lead_id)',
  usage_at: 'usage(at)',
  runs_search: 'search_runs(search_id,at)',
  batch_items_batch: 'batch_items(batch_id)',
  leads_slug: 'leads(snapshot_slug)',
  leads_rows: 'leads(,created_at,id,score,status,name,industry,address,distance_km,event,search_text,name_sort)',
  leads_figures: 'leads(created_at,score,id,status,sent_at,industry,stage,address,distance_km,snapshot_slug,tag_facts,)',
  leads_venue_rows: 'leads(id)',
  leads_names: 'leads(name_sort,,created_at,id,score,status,name,industry,address,distance_km,event,search_text)',
  leads_unkept: 'leads(id)',
  tally_firsts: 'lead_tally_members(grp,score,created_at,rid)',
  contacts_lead: 'lead_contacts(lead_id)',
  contacts_email: 'lead_contacts(email)',
  notes_lead: 'lead_notes(lead_id)',
  projects_client: 'projects(client_id)',
  proposals_project: 'proposals(project_id)',
  invoices_project: 'invoices(project_id)',
  installments_invoice: 'installments(invoice_id)',
  bookings_start: 'bookings(start)',
  photos_gallery: 'gallery_photos(gallery_id)',
  activity_project: 'activity(project_id,at)',
  outbox_status: 'outbox(status)',
};

function describeSchema(path: string) {
  const raw = new Database(path, { readonly: true });
  try {
    const tables: Record<string, string> = {};
    for (const { name } of raw
      .prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")
      .all() as { name: string }[]) {
      tables[name] = (raw.prepare('SELECT name FROM pragma_table_info(?)').all(name) as { name: string }[])
        .map((c) => c.name)
        .join(' ');
    }
    const indexes: Record<string, string> = {};
    for (const { name, tbl } of raw
      .prepare("SELECT name, tbl_name AS tbl FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")
      .all() as { name: string; tbl: string }[]) {
      const cols = (raw.prepare('SELECT name FROM pragma_index_info(?)').all(name) as { name: string }[]).map(
        (c) => c.name,
      );
      indexes[name] = `${tbl}(${cols.join(',')})`;
    }
    const dump = raw.prepare('SELECT type, name, sql FROM sqlite_master ORDER BY name').all();
    return { tables, indexes, dump };
  } finally {
    raw.close();
  }
}

let fakes: SqlFake[] = [];
function fake(dir?: string) {
  const f = createSqlFake({ dir });
  fakes.push(f);
  return f;
}
afterEach(() => {
  for (const f of fakes.reverse()) f.dispose();
  fakes = [];
});

const executed = (f: SqlFake) =>
  f.calls.filter((c) => c.cmd === 'plugin:sql|execute').map((c) => String(c.args.query));

describe('schema at opening', () => {
  it('gives a new database every table and index, with the columns in order', async () => {
    const f = fake();
    const { db } = await freshStore(f.bridge);
    await db.db();
    const schema = describeSchema(f.pathOf('sqlite:tolvandreksa.db'));
    expect(schema.tables).toEqual(TABLES);
    expect(schema.indexes).toEqual(INDEXES);
    const { PROGRAM_TABLES } = await import('./schema');
    expect([...PROGRAM_TABLES].sort()).toEqual(Object.keys(TABLES).sort());
  });

  it('loads "sqlite:tolvandreksa.db" once for callers that ask at the same moment', async () => {
    const f = fake();
    const { db } = await freshStore(f.bridge);
    const [a, b] = await Promise.all([db.db(), db.db()]);
    expect(a).toBe(b);
    expect(await db.db()).toBe(a);
    const loads = f.calls.filter((c) => c.cmd === 'plugin:sql|load');
    expect(loads).toEqual([{ cmd: 'plugin:sql|load', args: { db: 'sqlite:tolvandreksa.db' } }]);
    expect(executed(f).filter((q) => q.includes('CREATE TABLE IF NOT EXISTS leads'))).toHaveLength(1);
    expect(f.busyTimeoutRequests).toEqual([15000]);
  });

  it('changes nothing on a second start, and keeps the data', async () => {
    const dir = fake().dir;
    const first = fake(dir);
    const one = await freshStore(first.bridge);
    const h1 = await one.db.db();
    await h1.execute(
      "INSERT INTO bookings (id, start, \"end\", created_at) VALUES ('b1', '2025-01-01T10:00', '2025-01-01T11:00', 'x')",
    );
    first.dispose();
    const before = describeSchema(first.pathOf('sqlite:tolvandreksa.db'));
    const second = fake(dir);
    const two = await freshStore(second.bridge);
    const h2 = await two.db.db();
    expect(describeSchema(second.pathOf('sqlite:tolvandreksa.db')).dump).toEqual(before.dump);
    // Nothing left to add, so no ALTER is even tried.
    expect(executed(second).filter((q) => q.startsWith('ALTER'))).toEqual([]);
    const [row] = await h2.select<{ token: string }>("SELECT token FROM bookings WHERE id = 'b1'");
    expect(row.token).toMatch(/^[0-9a-f]{16}$/);
  });

  it('adds missing columns to an older database, whose old rows read their defaults', async () => {
    const f = fake();
    const old = new Database(f.pathOf('sqlite:tolvandreksa.db'));
    old.exec(`
      CREATE TABLE replies (id TEXT PRIMARY KEY, lead_id TEXT, message_id TEXT UNIQUE, from_email TEXT DEFAULT '',
        from_name TEXT DEFAULT '', subject TEXT DEFAULT '', received_at TEXT, body TEXT DEFAULT '', kind TEXT NOT NULL,
        summary TEXT DEFAULT '', next_step TEXT DEFAULT '', handled INTEGER DEFAULT 0, created_at TEXT NOT NULL,
        answered_at TEXT, draft_subject TEXT DEFAULT '', draft_body TEXT DEFAULT '', project_id TEXT, booking_id TEXT,
        move_to TEXT DEFAULT '');
      INSERT INTO replies (id, kind, created_at) VALUES ('r1', 'interested', 'x');
      CREATE TABLE bookings (id TEXT PRIMARY KEY, project_id TEXT, client_id TEXT, session_type_id TEXT,
        title TEXT DEFAULT '', start TEXT NOT NULL, "end" TEXT NOT NULL, status TEXT DEFAULT 'confirmed',
        name TEXT DEFAULT '', email TEXT DEFAULT '', notes TEXT DEFAULT '', location TEXT DEFAULT '',
        calendar TEXT DEFAULT '', calendar_event_id TEXT DEFAULT '', source TEXT DEFAULT 'manual', created_at TEXT NOT NULL);
      INSERT INTO bookings (id, start, "end", created_at) VALUES ('b1', 's', 'e', 'x'), ('b2', 's', 'e', 'x');
      ${LEAD_STATEMENTS.find((sql) => sql.includes(' leads ('))};
      INSERT INTO leads (id, name, address, industry, tags, created_at, updated_at)
        VALUES ('l1', 'Émile Café', 'Denver, CO', NULL, '[{"group":"gap","value":"Hero"},"loose",{"value":true}]', 'x', 'x');
    `);
    old.close();
    const { db } = await freshStore(f.bridge);
    const h = await db.db();
    expect(describeSchema(f.pathOf('sqlite:tolvandreksa.db')).tables).toEqual(TABLES);
    expect(await h.select("SELECT people, event_change FROM replies WHERE id = 'r1'")).toEqual([
      { people: '[]', event_change: '' },
    ]);
    const bookings = await h.select<{ sequence: number; token: string }>('SELECT sequence, token FROM bookings');
    expect(bookings).toHaveLength(2);
    for (const b of bookings) {
      expect(b.sequence).toBe(0);
      expect(b.token).toMatch(/^[0-9a-f]{16}$/);
    }
    expect(bookings[0].token).not.toBe(bookings[1].token);
    // A lead stored before the search text existed has it from this opening on.
    expect(await h.select("SELECT search_text, name_sort, tag_facts FROM leads WHERE id = 'l1'")).toEqual([
      { search_text: 'emile cafe\x1f\x1fdenver, co\x1fhero\x1ftrue', name_sort: 'emile\x01 cafe', tag_facts: '{"signals":[],"gaps":["Hero"],"highGap":0}' },
    ]);
  });

  // Tags that can't hold a tag are known without reading them; a list that holds none is read, to the same end.
  const none = '{"signals":[],"gaps":[],"highGap":0}';
  it.each([
    { tags: null, text: '', facts: none },
    { tags: '', text: '', facts: none },
    { tags: '[]', text: '', facts: none },
    { tags: 'not json', text: '', facts: none },
    { tags: '[1, "x"]', text: '', facts: none },
    { tags: '{"value": "Hero"}', text: '', facts: none },
    { tags: '[{"group": "gap", "value": "Hero"}]', text: '\x1fhero', facts: '{"signals":[],"gaps":["Hero"],"highGap":0}' },
  ])('keeps the search text and tag facts of a lead whose tags are $tags', async ({ tags, text, facts }) => {
    const { db } = await freshStore(fake().bridge);
    const h = await db.db();
    await h.execute("INSERT INTO leads (id, name, tags, created_at, updated_at) VALUES ('l1', 'Nord', $1, 'x', 'x')", [tags]);
    expect(await h.select("SELECT search_text, tag_facts FROM leads WHERE id = 'l1'")).toEqual([{ search_text: `nord\x1f\x1f${text}`, tag_facts: facts }]);
    // The same lead retagged to nothing loses what it had.
    await h.execute(`UPDATE leads SET tags = '[{"group":"gap","value":"Menu"}]' WHERE id = 'l1'`);
    await h.execute('UPDATE leads SET tags = $1 WHERE id = $2', [tags, 'l1']);
    expect(await h.select("SELECT search_text, tag_facts FROM leads WHERE id = 'l1'")).toEqual([{ search_text: `nord\x1f\x1f${text}`, tag_facts: facts }]);
  });

  it('gives the leads of the build before the tag facts theirs, and keeps all three with one trigger per write', async () => {
    const f = fake(fake().dir);
    const { db } = await freshStore(f.bridge);
    const h = await db.db();
    const tags = '[{"group":"signal","value":"Hiring","trigger":true},{"group":"gap","value":"Hero","severity":"high"}]';
    await h.execute("INSERT INTO leads (id, name, tags, created_at, updated_at) VALUES ('l1', 'Nord Café', $1, 'x', 'x')", [tags]);
    await db.closeDb();
    f.dispose();
    // As that build left it: its two triggers and indexes, search text and name key kept, no tag facts.
    const old = new Database(f.pathOf('sqlite:tolvandreksa.db'));
    old.exec(`
      DROP TRIGGER leads_keep_insert; DROP TRIGGER leads_keep_u; DROP INDEX leads_unkept; DROP INDEX leads_figures;
      DROP TRIGGER leads_tally_mark_i; DROP TRIGGER leads_tally_mark_u; DROP TRIGGER leads_tally_mark_d; DROP TABLE lead_tally_dirty; DROP TABLE lead_tally_members; DROP TABLE lead_tally;
      UPDATE leads SET tag_facts = NULL;
      CREATE TRIGGER leads_fold_i AFTER INSERT ON leads BEGIN UPDATE leads SET name_sort = 'old' WHERE rowid = NEW.rowid; END;
      CREATE TRIGGER leads_fold_u AFTER UPDATE OF tags ON leads BEGIN UPDATE leads SET name_sort = 'old' WHERE rowid = NEW.rowid; END;
      CREATE INDEX leads_unfolded ON leads (id) WHERE search_text IS NULL OR name_sort IS NULL;
      CREATE INDEX leads_facts ON leads (created_at, tags);
    `);
    old.close();
    const again = fake(f.dir);
    const two = await freshStore(again.bridge);
    const h2 = await two.db.db();
    const schema = describeSchema(again.pathOf('sqlite:tolvandreksa.db'));
    expect(schema.indexes).toEqual(INDEXES);
    const triggers = (schema.dump as { type: string; name: string }[]).filter((r) => r.type === 'trigger' && r.name.startsWith('leads_'));
    expect(triggers.map((r) => r.name).sort()).toEqual(['leads_keep_insert', 'leads_keep_u', 'leads_tally_mark_d', 'leads_tally_mark_i', 'leads_tally_mark_u']);
    const kept = "SELECT search_text, name_sort, tag_facts FROM leads WHERE id = 'l1'";
    expect(await h2.select(kept)).toEqual([
      { search_text: 'nord cafe\x1f\x1f\x1fhiring\x1fhero', name_sort: 'nord\x01 cafe', tag_facts: '{"signals":["Hiring"],"gaps":["Hero"],"highGap":1}' },
    ]);
    // Its lead tallied too, once, by the tag facts made at this opening, and kept from then on (a write
    // marks its lead, and the next read of the figures counts it).
    const tally = 'SELECT industry, tag_facts, n FROM lead_tally';
    expect(await h2.select(tally)).toEqual([{ industry: 'Unknown', tag_facts: '{"signals":["Hiring"],"gaps":["Hero"],"highGap":1}', n: 1 }]);
    await h2.execute(`UPDATE leads SET tags = '[{"group":"gap","value":"Menu"}]' WHERE id = 'l1'`);
    expect(await h2.select(kept)).toEqual([
      { search_text: 'nord cafe\x1f\x1f\x1fmenu', name_sort: 'nord\x01 cafe', tag_facts: '{"signals":[],"gaps":["Menu"],"highGap":0}' },
    ]);
    await h2.execute(TALLY_FOLD);
    expect(await h2.select(tally)).toEqual([{ industry: 'Unknown', tag_facts: '{"signals":[],"gaps":["Menu"],"highGap":0}', n: 1 }]);
    // An insert that brings its own values (stale, or partly right) still ends with the kept ones.
    for (const [i, given] of [
      ['stale', 'stale', '{}'],
      ['nord cafe\x1f\x1f\x1fmenu', 'nord\x01 cafe', '{}'],
      // What a lead from another computer brings: every kept value already right, so nothing rewrites the row.
      ['nord cafe\x1f\x1f\x1fmenu', 'nord\x01 cafe', '{"signals":[],"gaps":["Menu"],"highGap":0}'],
    ].entries()) {
      await h2.execute(
        `INSERT INTO leads (id, name, tags, created_at, updated_at, search_text, name_sort, tag_facts) VALUES ($1, 'Nord Café', '[{"group":"gap","value":"Menu"}]', 'x', 'x', $2, $3, $4)`,
        [`l${i + 2}`, ...given],
      );
      expect(await h2.select(`SELECT search_text, name_sort, tag_facts FROM leads WHERE id = 'l${i + 2}'`)).toEqual(await h2.select(kept));
    }
    // Each of them counted, the one that needed no rewrite too.
    await h2.execute(TALLY_FOLD);
    expect(await h2.select('SELECT SUM(n) AS n FROM lead_tally')).toEqual(await h2.select('SELECT COUNT(*) AS n FROM leads'));
  });

  it('ignores only an ALTER that failed for a column added meanwhile; any other failure fails the opening for every caller', async () => {
    // "Meanwhile" runs the ALTER for real, as another connection would, and answers as SQLite answers the second.
    const cases: { failure: string; meanwhile: boolean; opens: boolean }[] = [
      { failure: 'duplicate column name: socials', meanwhile: true, opens: true },
      { failure: 'database disk image is malformed', meanwhile: false, opens: false },
      { failure: 'duplicate column name: socials', meanwhile: false, opens: false },
    ];
    for (const { failure, meanwhile, opens } of cases) {
      const f = fake();
      const failing = {
        ...f.bridge,
        invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
          if (cmd !== 'plugin:sql|execute' || !String(args.query).includes('ALTER TABLE leads ADD COLUMN socials')) {
            return f.bridge.invoke(cmd, args);
          }
          if (meanwhile) await f.bridge.invoke(cmd, args);
          throw new CommandError(failure);
        },
      };
      const { db } = await freshStore(failing);
      if (opens) {
        await expect(db.db()).resolves.toBeDefined();
      } else {
        await expect(db.db()).rejects.toMatchObject({ message: failure });
        await expect(db.db()).rejects.toMatchObject({ message: failure });
        expect(f.calls.filter((c) => c.cmd === 'plugin:sql|load')).toHaveLength(1);
      }
    }
  });

  it('checks the schema in one batch, with only the columns a database lacks', async () => {
    const f = fake();
    const opened = async () => {
      f.calls.length = 0;
      const { db } = await freshStore(f.bridge);
      await db.db();
      await db.closeDb();
      return f.calls.filter((c) => c.cmd === 'plugin:sql|execute').map((c) => String(c.args.query));
    };
    const fresh = await opened();
    const batch = fresh.filter((q) => q.startsWith('BEGIN IMMEDIATE'));
    expect(batch).toHaveLength(1);
    expect(fresh.filter((q) => /CREATE|ALTER/.test(q))).toEqual(batch);
    expect(batch[0]).toContain('ALTER TABLE leads ADD COLUMN socials');
    expect(describeSchema(f.pathOf('sqlite:tolvandreksa.db')).tables).toEqual(TABLES);
    const again = await opened();
    expect(again.filter((q) => q.startsWith('BEGIN IMMEDIATE'))).toHaveLength(1);
    expect(again.join('\n')).not.toContain('ALTER TABLE');
  });

  it('keeps the constraints the records rely on', async () => {
    const f = fake();
    const { db } = await freshStore(f.bridge);
    const h = await db.db();
    const lead = (id: string, place: string | null) =>
      h.execute('INSERT INTO leads (id, place_id, name, created_at, updated_at) VALUES ($1, $2, $3, $4, $4)', [
        id,
        place,
        'Cafe',
        'x',
      ]);
    await lead('l1', 'p1');
    await lead('l2', null);
    await lead('l3', null);
    await expect(lead('l4', 'p1')).rejects.toThrow(/UNIQUE constraint failed: leads.place_id/);
    const outbox = (id: string, dedupe: string | null) =>
      h.execute("INSERT INTO outbox (id, dedupe, to_email, subject, body, created_at) VALUES ($1, $2, 'a@b.c', 's', 'b', 'x')", [
        id,
        dedupe,
      ]);
    await outbox('o1', 'k');
    await outbox('o2', null);
    await outbox('o3', null);
    await expect(outbox('o4', 'k')).rejects.toThrow(/UNIQUE constraint failed: outbox.dedupe/);
    await h.execute("INSERT INTO session_types (id, name, slug, created_at) VALUES ('s1', 'Call', 'call', 'x')");
    expect(await h.select("SELECT buffer_min, kind, duration_min FROM session_types")).toEqual([
      { buffer_min: 30, kind: 'meeting', duration_min: 60 },
    ]);
  });
});
