import Database from 'better-sqlite3';
import { afterEach, describe, expect, it } from 'vitest';
import { MINIMAL_ACCENT, MINIMAL_THEME } from '../publish/theme';
import { DEFAULTS, isLocalSettingKey, LOCAL_SETTING_KEYS } from './settings';
import { createSqlFake, type SqlFake } from './testing/sqlFake';
import { freshStore } from './testing/fresh';

let fakes: SqlFake[] = [];
afterEach(() => {
  for (const f of fakes.reverse()) f.dispose();
  fakes = [];
});

// A database file prepared by hand before the program's first start on it.
async function start(prepare?: (raw: Database.Database) => void) {
  const f = createSqlFake();
  fakes.push(f);
  if (prepare) {
    const raw = new Database(f.pathOf('sqlite:tolvandreksa.db'));
    raw.exec('CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)');
    prepare(raw);
    raw.close();
  }
  const store = await freshStore(f.bridge);
  const rows = async () =>
    Object.fromEntries(
      (await (await store.db.db()).select<{ key: string; value: string }>('SELECT key, value FROM settings')).map(
        (r) => [r.key, r.value],
      ),
    );
  return { ...store, rows };
}

describe('defaults', () => {
  it('hold the values the shell relies on', () => {
    expect(DEFAULTS).toMatchObject({
      notifyEnabled: true,
      notifyReplies: true,
      notifyClients: true,
      notifyViews: true,
      notifyOther: false,
      notifyWhenFocused: false,
      notifyBadge: true,
      inboxCheckMinutes: 15,
      setupDone: {},
      setupDismissed: false,
      syncEnabled: false,
      syncMain: true,
      backupEnabled: true,
      trackerVersion: 0,
      radiusKm: 40,
    });
  });

  it('mark exactly the 39 keys that stay on one computer', () => {
    expect([...LOCAL_SETTING_KEYS].sort()).toEqual(
      [
        'inboxLastUid', 'inboxUidValidity', 'inboxLastCheck', 'galleryScanAt', 'inquiryPublished', 'inquirySeen',
        'backupEnabled', 'backupFolder', 'backupLast', 'backupError', 'backupTried', 'syncEnabled', 'syncFolder',
        'syncLast', 'syncError', 'syncMain', 'answersLogOffset', 'answersLastCheck', 'viewsLogOffset',
        'viewsLastCheck', 'newsletterLastSync', 'digestLastAt', 'weightsTunedAt', 'studioLogOffset',
        'studioLastCheck', 'studioMovedLogOffset', 'themeSeeded', 'orphansSwept', 'studioLastError', 'slotsPublishedAt', 'galleriesFolder',
        'setupDone', 'setupDismissed', 'studioPhpCloudflare', 'trackerPhpCloudflare',
        'studioHeld', 'studioSetAside', 'viewsMovedLogOffset', 'answersMovedLogOffset',
      ].sort(),
    );
    expect(Object.keys(DEFAULTS).length - LOCAL_SETTING_KEYS.length).toBe(146);
    expect(isLocalSettingKey('textRepaired')).toBe(true);
    expect(isLocalSettingKey('smtpHost')).toBe(false);
  });
});

describe('loading', () => {
  it('seeds the minimal look on a brand-new database', async () => {
    const { settings, rows } = await start();
    const s = await settings.loadSettings();
    expect(s).toEqual({
      ...DEFAULTS,
      themeSeeded: true,
      theme: MINIMAL_THEME,
      snapshotAccent: MINIMAL_ACCENT,
      brandColor: MINIMAL_ACCENT,
    });
    const stored = await rows();
    expect(JSON.parse(stored.theme)).toEqual(MINIMAL_THEME);
    expect(stored).toMatchObject({ themeSeeded: 'true', snapshotAccent: '"#000000"', brandColor: '"#000000"' });
  });

  it('marks an existing installation seeded without touching its look, and reads stored values over defaults', async () => {
    const { settings, rows } = await start((raw) =>
      raw.exec(`INSERT INTO settings (key, value) VALUES
        ('fromEmail', '"me@studio.test"'), ('radiusKm', '{oops'), ('galleryBackfill', '1'), ('followUpDays', '[1]')`),
    );
    const s = await settings.loadSettings();
    expect(s.fromEmail).toBe('me@studio.test');
    expect(s.radiusKm).toBe(40);
    expect(s.followUpDays).toEqual([1]);
    expect(s.theme).toEqual({});
    expect(s.brandColor).toBe('#d6006f');
    expect(s).not.toHaveProperty('galleryBackfill');
    const stored = await rows();
    expect(Object.keys(stored).sort()).toEqual([
      'followUpDays', 'fromEmail', 'galleryBackfill', 'radiusKm', 'textRepaired', 'themeSeeded',
    ]);
    expect(stored.radiusKm).toBe('{oops');
  });

  it('keeps the record after the first load', async () => {
    const { settings, db } = await start();
    const first = await settings.loadSettings();
    await (await db.db()).execute('UPDATE settings SET value = $1 WHERE key = $2', ['"x"', 'brandColor']);
    expect(await settings.loadSettings()).toBe(first);
  });
});

describe('saving', () => {
  it('stores a patch of several keys, replaces whole values and tells every listener', async () => {
    const { settings, rows } = await start();
    await settings.loadSettings();
    const heard: unknown[] = [];
    settings.onSettings((s) => heard.push(['a', s.followUpDays, s.smtpPort]));
    const stop = settings.onSettings((s) => heard.push(['b', s.followUpDays, s.smtpPort]));
    const next = await settings.saveSettings({ followUpDays: [2, 4], smtpPort: 587, fromName: 'Ada', skipped: undefined });
    expect(next.followUpDays).toEqual([2, 4]);
    expect(heard).toEqual([
      ['a', [2, 4], 587],
      ['b', [2, 4], 587],
    ]);
    expect(await rows()).toMatchObject({ followUpDays: '[2,4]', smtpPort: '587', fromName: '"Ada"' });
    expect(await rows()).not.toHaveProperty('skipped');
    expect(await settings.loadSettings()).toBe(next);
    stop();
    await settings.saveSettings({ smtpPort: 465 });
    expect(heard).toHaveLength(3);
  });

  it('stores nothing of a patch when one of its keys fails, keeping the record and staying silent', async () => {
    const { settings, db, rows } = await start();
    const old = await settings.saveSettings({ fromName: 'Ada' });
    await (await db.db()).execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.key = 'smtpPort' BEGIN SELECT RAISE(ABORT, 'disk is full'); END",
    );
    let heard = 0;
    settings.onSettings(() => (heard += 1));
    await expect(settings.saveSettings({ fromName: 'Grace', fromEmail: 'g@x.test', smtpPort: 2525 })).rejects.toThrow(
      'disk is full',
    );
    expect(heard).toBe(0);
    expect(await settings.loadSettings()).toBe(old);
    const stored = await rows();
    expect(stored.fromName).toBe('"Ada"');
    expect(stored).not.toHaveProperty('fromEmail');
  });

  // A poll's rows and the offset it read to go in together: neither without the other.
  it.each([
    ['a failing write', "INSERT INTO probe (n) VALUES ('x')", false],
    ['a guard that changes nothing', "UPDATE probe SET n = 2 WHERE n = 99", true],
  ])('stores a patch with writes in one transaction; %s stores neither, keeps the record and stays silent', async (_, sql, guard) => {
    const { settings, db, rows } = await start();
    const handle = await db.db();
    await handle.execute('CREATE TABLE probe (n INTEGER CHECK (typeof(n) = \'integer\'))');
    const old = await settings.saveSettings({ viewsLogOffset: 10 });
    let heard = 0;
    settings.onSettings(() => (heard += 1));
    const done = settings.saveSettingsWith([{ sql: 'INSERT INTO probe (n) VALUES (1)' }, { sql, guard }], { viewsLogOffset: 20 });
    if (guard) expect(await done).toBeNull();
    else await expect(done).rejects.toThrow('CHECK constraint failed');
    expect([heard, await settings.loadSettings(), (await rows()).viewsLogOffset]).toEqual([0, old, '10']);
    expect(await handle.select('SELECT n FROM probe')).toEqual([]);

    expect(await settings.saveSettingsWith([{ sql: 'INSERT INTO probe (n) VALUES (1)' }], { viewsLogOffset: 30 })).toMatchObject([{ rowsAffected: 1 }]);
    expect([heard, (await settings.loadSettings()).viewsLogOffset, (await rows()).viewsLogOffset]).toEqual([1, 30, '30']);
    expect(await handle.select('SELECT n FROM probe')).toEqual([{ n: 1 }]);
  });

  it('marks setup steps done or not, keeping the others', async () => {
    const { settings } = await start();
    await settings.markStep('claude');
    await settings.markStep('hosting');
    expect((await settings.loadSettings()).setupDone).toEqual({ claude: true, hosting: true });
    await settings.markStep('hosting', false);
    expect((await settings.loadSettings()).setupDone).toEqual({ claude: true, hosting: false });
  });

  it('reloads from the database for listeners registered earlier', async () => {
    const { settings, db } = await start();
    await settings.loadSettings();
    const heard: string[] = [];
    settings.onSettings((s) => heard.push(s.fromName));
    await (await db.db()).execute("INSERT INTO settings (key, value) VALUES ('fromName', '\"From elsewhere\"')");
    const s = await settings.reloadSettings();
    expect(s.fromName).toBe('From elsewhere');
    expect(heard).toEqual(['From elsewhere']);
  });
});
