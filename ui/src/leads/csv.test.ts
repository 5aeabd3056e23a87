import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { createRunnerBridge, servicesFixture, type RunnerBridge, type ServicesFixture } from '../testing';
import { exportFolderName, toCsv } from './csv';

describe('toCsv', () => {
  it('starts with the byte-order mark, ends rows with CR LF and quotes cells that need it', () => {
    const text = toCsv(['Name', 'Notes'], [['Cafe, "Blue"', 'line one\nline two'], [null, 'plain'], [undefined, 'cr\rhere']]);
    expect(text).toBe('\uFEFFName,Notes\r\n"Cafe, ""Blue""","line one\nline two"\r\n,plain\r\n,"cr\rhere"\r\n');
  });

  it.each([
    ['=HYPERLINK("http://x")', `"'=HYPERLINK(""http://x"")"`],
    ['+1 303 555 0100', "'+1 303 555 0100"],
    ['-rm', "'-rm"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['Plain = fine', 'Plain = fine'],
    [-4, '-4'],
    [0, '0'],
    ['2025-03-04', '2025-03-04'],
  ])('a text cell that a spreadsheet would run is written as text: %s', (cell, written) => {
    expect(toCsv(['x'], [[cell]]).split('\r\n')[1]).toBe(written);
  });

  it('names the folder by local date and time', () => {
    expect(exportFolderName(new Date(2025, 2, 4, 9, 5))).toBe('TOLVANDREKSA export 2025-03-04 at 0905');
  });
});

describe('exportAll', () => {
  let fx: ServicesFixture | null = null;
  let runner: RunnerBridge | null = null;
  let home = '';
  afterEach(() => {
    runner?.dispose();
    fx?.dispose();
    runner = fx = null;
    if (home) rmSync(home, { recursive: true, force: true });
  });

  async function setup() {
    home = mkdtempSync(join(tmpdir(), 'tolv-export-'));
    fx = await servicesFixture();
    runner = createRunnerBridge({ commands: ['save_export'], fallback: fx.sql.bridge, env: { HOME: home } });
    fx.store.ipc.setIpcBridge(runner);
    const h = fx.handle;
    const lead = (cols: Record<string, string | number | null>) => {
      const keys = Object.keys(cols);
      return h.execute(`INSERT INTO leads (${keys.join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`, keys.map((k) => cols[k]));
    };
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
    expect(readdirSync(home)).toEqual(['Downloads']);
  });
});
