import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp } from './harness.mjs';

// The schema as the program's own start leaves it, read through the real SQL bridge.
async function schemaOf(app) {
  await app.waitFor('.side .nav-item');
  const answer = await app.invoke('plugin:sql|select', {
    db: 'sqlite:tolvandreksa.db',
    query: "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE '\\_sync\\_%' ESCAPE '\\' ORDER BY type, name",
    values: [],
  });
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

test('a fresh database gets every table and index, a later start changes nothing, lost columns come back', async () => {
  const home = mkdtempSync(join(tmpdir(), 'tolv-e2e-store-'));
  const dbFile = join(home, 'config', 'com.brenvoldt.tolvandreksa', 'tolvandreksa.db');
  try {
    let app = await startApp({ home });
    const first = await schemaOf(app).finally(() => app.quit({ keepHome: true }));
    assert.equal(first.filter((r) => r.type === 'table').length, 40);
    assert.equal(first.filter((r) => r.type === 'index').length, 30);
    for (const t of ['leads', 'settings', 'replies', 'gallery_photos', 'bookings', 'usage'])
      assert.ok(first.some((r) => r.type === 'table' && r.name === t), t);

    app = await startApp({ home });
    const second = await schemaOf(app).finally(() => app.quit({ keepHome: true }));
    assert.deepEqual(second, first);

    // An older database: columns added in later versions are missing until the program starts.
    execFileSync('sqlite3', [dbFile, 'ALTER TABLE leads DROP COLUMN why_me; ALTER TABLE replies DROP COLUMN move_to;']);
    app = await startApp({ home });
    try {
      const third = await schemaOf(app);
      const cols = async (table) =>
        (await app.invoke('plugin:sql|select', {
          db: 'sqlite:tolvandreksa.db', query: 'SELECT name FROM pragma_table_info($1)', values: [table],
        })).value.map((r) => r.name);
      assert.ok((await cols('leads')).includes('why_me'));
      assert.ok((await cols('replies')).includes('move_to'));
      assert.equal(third.length, first.length);
    } finally {
      await app.quit({ keepHome: true });
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
