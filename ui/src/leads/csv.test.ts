import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { freshStore } from '../store/testing/fresh';
import { createSqlFake, type SqlFake } from '../store/testing/sqlFake';
import { createRunnerBridge, type RunnerBridge } from '../testing';
import type { Db } from '../store';
import { exportFolderName } from './csv';
import { commandsOn } from '../shell/commands';

it('names the folder by local date and time', () => {
  expect(exportFolderName(new Date(2025, 2, 4, 9, 5))).toBe('TOLVANDREKSA export 2025-03-04 at 0905');
});

// Reads a CSV file the way a spreadsheet's importer would: Python's csv module on the bytes.
function pythonRows(file: string): string[][] {
  const script = 'import csv, json, sys\nwith open(sys.argv[1], newline="", encoding="utf-8-sig") as f:\n    print(json.dumps(list(csv.reader(f))))';
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, file], { encoding: 'utf8' })) as string[][];
}

describe('exportAll', () => {
  let sql: SqlFake | null = null;
  let runner: RunnerBridge | null = null;
  let home = '';
  afterEach(() => {
    runner?.dispose();
    sql?.dispose();
    runner = sql = null;
    if (home) rmSync(home, { recursive: true, force: true });
  });

  // The database lives where the native side finds the app's own: the configuration folder.
  async function store(): Promise<Db> {
    home = mkdtempSync(join(tmpdir(), 'tolv-export-'));
    const dir = join(home, 'config', 'com.brenvoldt.tolvandreksa');
    mkdirSync(dir, { recursive: true });
    sql = createSqlFake({ dir });
    const s = await freshStore(sql.bridge);
    runner = createRunnerBridge({ commands: ['save_export'], fallback: sql.bridge, env: { HOME: home, XDG_CONFIG_HOME: join(home, 'config') } });
    s.ipc.setIpcBridge(runner);
    return s.db.db();
  }

  const addLead = (h: Db, cols: Record<string, string | number | null>) => {
    const keys = Object.keys(cols);
    return h.execute(`INSERT INTO leads (${keys.join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`, keys.map((k) => cols[k]));
  };

  async function setup() {
    const h = await store();
    const lead = (cols: Record<string, string | number | null>) => addLead(h, cols);
    await lead({
      id: 'a', name: '=cmd|calc', status: 'audited', score: 72, audit: '{"findings":[]}', industry: 'Cafes', distance_km: 10,
      tags: JSON.stringify([{ group: 'gap', value: 'Hero' }, { group: 'signal', value: 'Opened', trigger: true }]),
      socials: JSON.stringify({ instagram: 'https://instagram.com/a', facebook: 'https://facebook.com/a' }),
      notes: 'Said "call back", maybe\nnext week', snapshot_slug: 'sa', snapshot_url: 'https://x.example/sa',
      created_at: '2025-03-01T10:00:00.000Z', updated_at: '2025-03-01T10:00:00.000Z', sent_at: '2025-03-02T11:00:00.000Z',
    });
    await lead({ id: 'b', name: 'Unaudited', status: 'new', score: 30, created_at: '2025-03-01T09:00:00.000Z', updated_at: '2025-03-01T09:00:00.000Z' });
    await h.execute("INSERT INTO snapshot_views (slug, opens) VALUES ('sa', 3)");
    await h.execute("INSERT INTO sends (id, lead_id, to_email, subject, sent_at) VALUES ('s1', 'a', 'o@a.example', 'Photos', '2025-03-02T11:00:00.000Z'), ('s2', 'gone', 'x@b.example', '@once', '2025-03-03T17:05:09.000Z')");
    await h.execute("INSERT INTO suppression (value, kind, reason, created_at) VALUES ('b.example', 'domain', 'asked', '2025-02-01T00:00:00.000Z')");
    return import('./csv');
  }

  it('writes the four files into a new folder under Downloads, read back', async () => {
    const csv = await setup();
    const folder = await csv.exportAll();
    expect(folder.startsWith(join(home, 'Downloads', 'TOLVANDREKSA export '))).toBe(true);
    expect(readdirSync(folder).sort()).toEqual(['do-not-contact.csv', 'leads.csv', 'replies.csv', 'sends.csv']);
    const rows = (name: string) => readFileSync(join(folder, name), 'utf8').replace(/^\uFEFF/, '').split('\r\n');
    expect(rows('leads.csv').slice(1, 3)).toEqual([
      `'=cmd|calc,audited,72,,Cafes,,6,,,,,,https://instagram.com/a https://facebook.com/a,Hero; Opened,https://x.example/sa,3,"Said ""call back"", maybe\nnext week",2025-03-01,2025-03-02`,
      'Unaudited,new,,,,,,,,,,,,,,,,2025-03-01,',
    ]);
    expect(rows('sends.csv')).toEqual(['Sent,Business,To,Subject', "2025-03-03 17:05,(deleted),x@b.example,'@once", "2025-03-02 11:00,'=cmd|calc,o@a.example,Photos", '']);
    expect(rows('do-not-contact.csv')).toEqual(['Value,Type,Reason,Added', 'b.example,domain,asked,2025-02-01', '']);
    expect(rows('replies.csv')).toEqual(['Received,Business,From,Type,Summary,Answered', '']);
  });

  it('a failed export answers the sentence of the command and writes nothing', async () => {
    const csv = await setup();
    writeFileSync(join(home, 'Downloads'), 'a file where the folder should be');
    await expect(csv.exportAll()).rejects.toThrow(/\S/);
    expect(readdirSync(home).sort()).toEqual(['Downloads', 'config']);
  });

  // A spreadsheet skips a leading tab or line break and runs what follows as a formula.
  it.each([
    ['=HYPERLINK("http://x")', `'=HYPERLINK("http://x")`],
    ['+1 303 555 0100', "'+1 303 555 0100"],
    ['-rm', "'-rm"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['\t=cmd|calc', "'\t=cmd|calc"],
    ['\r=cmd|calc', "'\r=cmd|calc"],
    ['\n=cmd|calc', "'\n=cmd|calc"],
    ['\r\n@SUM(A1)', "'\r\n@SUM(A1)"],
    [' =1+1', "' =1+1"],
    ['\u3000=1+1', "'\u3000=1+1"],
    ['\u00a0 @SUM(A1)', "'\u00a0 @SUM(A1)"],
    ['＝1+1', "'＝1+1"],
    ['＋1', "'＋1"],
    ['－1', "'－1"],
    ['＠SUM(A1)', "'＠SUM(A1)"],
    ['|cmd', "'|cmd"],
    ['  |cmd', "'  |cmd"],
    // Control characters other than tab and line breaks never reach the file.
    ['\u0000=1+1', "'=1+1"],
    ['Bad\u0000name\u0007\u001b[31m\u007f', 'Badname[31m'],
    ['a | b', 'a | b'],
    ['Plain = fine', 'Plain = fine'],
    ['a\t=b', 'a\t=b'],
    ['Cafe, "Blue"', 'Cafe, "Blue"'],
    ['2025-03-04', '2025-03-04'],
  ])('a text cell a spreadsheet would run is written as text, read back by Python: %j', async (cell, read) => {
    const h = await store();
    await addLead(h, { id: 'x', name: cell, notes: cell, industry: 'Cafes', score: -4, audit: '{}', created_at: '2025-03-01T10:00:00.000Z', updated_at: '2025-03-01T10:00:00.000Z' });
    const folder = await (await import('./csv')).exportAll();
    const [header, row, ...rest] = pythonRows(join(folder, 'leads.csv'));
    expect(header[0]).toBe('Business');
    expect(rest).toEqual([]);
    expect([row[0], row[16]]).toEqual([read, read]);
    // Numbers are written as numbers and never guarded.
    expect(row[2]).toBe('-4');
  });

  // Cells of every awkward kind in every column the files read, the JSON columns also malformed or of the
  // wrong type: the native files hold the bytes the page's own reads and encoder made of the same rows.
  it('writes the bytes the page built from its own reads of the same rows', async () => {
    const h = await store();
    const add = (table: string, cols: Record<string, string | number | null>) => {
      const keys = Object.keys(cols);
      return h.execute(`INSERT INTO ${table} (${keys.join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`, keys.map((k) => cols[k]));
    };
    const cells = ['=x', '+1', '-2', '@a', '\tT', '\rR', '\nN', 'a,"b"\r\nc', 'Zoë 東京 🎉', '', ' sp', ' =y', '\u3000＝z', '|p', 'n\u0000u\u0001l'];
    for (const [n, w] of cells.entries()) {
      const i = n + 1;
      const pick = <T,>(list: readonly T[]) => list[i % list.length];
      await add('leads', {
        id: `l${i}`, name: w, status: i % 3 ? 'audited' : null, score: pick([72, 72.5, -3, 0, 1e21, 0.000001]),
        audit: pick(['{"x":1}', '', '{"x":1}', '{"x":1}', null]), stage: i % 2 ? w : null, industry: w, address: w,
        distance_km: pick([10, -4.0233, 2.5 / 0.621371, null, 0, 1234.5]), phone: w, email: w, contact_name: w, contact_source: w, website: w,
        socials: pick([JSON.stringify({ instagram: w, b: 0, c: 5, d: true, e: false, f: '' }), 'garbage', '[1]', null]),
        tags: pick([JSON.stringify([{ value: w }, { value: 5 }, 'str', { novalue: 1 }, { value: null }]), 'nope', '{}', null]),
        snapshot_slug: i % 3 ? `s${i}` : '', snapshot_url: w, notes: w,
        created_at: `2025-03-0${(i % 9) + 1}T10:00:00.000Z`, updated_at: 'x', sent_at: i % 2 ? `2025-04-01T1${i % 10}:00:00.000Z` : null,
      });
      if (i % 2) await add('snapshot_views', { slug: `s${i}`, opens: i % 4 ? i : null });
      await add('sends', { id: `m${i}`, lead_id: i % 3 ? `l${i}` : 'gone', to_email: w, subject: w, sent_at: `2025-03-0${(i % 9) + 1}T1${i % 10}:0${i % 6}:09.000Z` });
      await add('suppression', { value: `v${i}${w}`, kind: w || 'domain', reason: i % 2 ? w : null, created_at: `2025-02-0${(i % 9) + 1}T00:00:00.000Z` });
      await add('clients', { id: `c${i}`, name: i % 2 ? w : '', created_at: 'x', updated_at: 'x' });
      await add('projects', { id: `p${i}`, client_id: `c${i}`, title: `P ${w}`, slug: `p${i}`, created_at: 'x', updated_at: 'x' });
      await add('replies', {
        id: `r${i}`, lead_id: i % 3 ? `l${i}` : null, project_id: i % 2 ? `p${i}` : null, from_email: w, kind: w || 'other', summary: w, created_at: 'x',
        received_at: i % 5 ? `2025-03-0${(i % 9) + 1}T1${i % 10}:00:00.000Z` : null, answered_at: pick(['2025-03-09T00:00:00.000Z', '', null]),
      });
    }
    const expected = await (await import('./testing/pageExport')).pageExportFiles();
    const folder = await (await import('./csv')).exportAll();
    for (const f of expected) expect(readFileSync(join(folder, f.name), 'utf8'), f.name).toBe(f.content);
  });

  it('refuses a query that would write, attach or set a pragma, and makes no folder', async () => {
    await store();
    for (const query of ['DELETE FROM leads', "ATTACH 'x.db' AS x", 'PRAGMA temp_store_directory', 'SELECT 1; DELETE FROM leads', 'SELECT load_extension(1)']) {
      const files = [{ name: 'a.csv', header: ['a'], query }];
      await expect(commandsOn(runner!).saveExport({ folder: 'Ex', files }), query).rejects.toMatchObject({
        message: expect.stringMatching(/^Couldn't read your leads for the export: /),
      });
    }
    expect(readdirSync(home).sort()).toEqual(['config']);
  });
});
