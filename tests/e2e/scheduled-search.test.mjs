// A due daily saved search runs by itself in the first five-minute round: the map search reaches a loopback
// Overpass fake, the run is recorded, the next run moves to tomorrow at the schedule hour and a notice says so.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, eventually, saveScreenshot } from './harness.mjs';
import { startWebFake } from './webfake.mjs';
import { sawToast } from './ui.mjs';

const DB = 'sqlite:tolvandreksa.db';
let fake, app, home;

async function sql(a, query, values = []) {
  const answer = await a.invoke('plugin:sql|execute', { db: DB, query, values });
  assert.equal(answer.ok, true, String(answer.error));
}
async function select(a, query, values = []) {
  const answer = await a.invoke('plugin:sql|select', { db: DB, query, values });
  assert.equal(answer.ok, true, String(answer.error));
  return answer.value;
}

const OSM = {
  version: 0.6,
  elements: [
    { type: 'node', id: 101, lat: 39.75, lon: -104.98, tags: { name: 'Larimer Coffee', amenity: 'cafe', 'addr:street': 'Larimer St', 'addr:housenumber': '1400', 'addr:city': 'Denver' } },
    { type: 'node', id: 102, lat: 39.73, lon: -104.99, tags: { name: 'Broadway Bistro', amenity: 'restaurant', 'addr:city': 'Denver', website: 'https://bistro.example' } },
  ],
};

before(async () => {
  // First start: the schema is made; the home, the hour and one saved search that fell due an hour ago go in.
  const first = await startApp();
  home = first.home;
  await first.waitFor('#root > *');
  await eventually(async () => (await select(first, "SELECT name FROM sqlite_master WHERE name = 'searches'")).length, 'the schema');
  for (const [key, value] of Object.entries({ homeLat: 39.74, homeLng: -104.99, homeLabel: 'Denver, CO', homeState: 'CO', scheduleHour: 7, fromEmail: 'me@studio.example' })) {
    await sql(first, 'INSERT OR REPLACE INTO settings (key, value) VALUES ($1, $2)', [key, JSON.stringify(value)]);
  }
  const due = new Date(Date.now() - 3600000).toISOString();
  await sql(first, "INSERT INTO searches (id, name, query, created_at, saved, schedule, auto_audit, next_run_at) VALUES ('s1', 'Denver cafes', $1, $2, 1, 'daily', 0, $2)", [
    JSON.stringify({ industries: ['restaurants'], radiusKm: 40, perQuery: 20, mapSearch: true }),
    due,
  ]);
  await first.quit({ keepHome: true });

  fake = await startWebFake(['overpass-api.de', 'tolvandreksa.com']);
  fake.route('POST', 'overpass-api.de', '/api/interpreter', { status: 200, json: OSM });
  app = await startApp({ home, env: fake.env });
  await app.waitFor('#root > *');
});

after(async () => {
  await app?.quit();
  await fake?.close();
});

test('the due search runs in the first round and is recorded', { timeout: 300000 }, async () => {
  const toast = await sawToast(app, 'Scheduled search', 'of the scheduled search', 60000);
  assert.equal(toast, 'Scheduled search "Denver cafes" found 2 new leads.');
  await saveScreenshot(app.driver, 'scheduled-search-notice');

  const asked = fake.requests.filter((r) => r.host === 'overpass-api.de');
  assert.equal(asked.length, 1);
  const query = decodeURIComponent(asked[0].body.replace(/^data=/, '').replace(/\+/g, ' '));
  assert.match(query, /^\[out:json\]\[timeout:\d+\];/);
  assert.ok(query.includes('nwr["amenity"~"^(restaurant|bar|cafe|pub|biergarten|ice_cream)$"]["name"](around:40000,39.74,-104.99);'), query);
  assert.match(asked[0].headers['user-agent'], /me@studio\.example/);

  assert.deepEqual(await select(app, 'SELECT search_id, found, added FROM search_runs'), [{ search_id: 's1', found: 2, added: 2 }]);
  const [row] = await select(app, "SELECT last_run_at, next_run_at, last_note FROM searches WHERE id = 's1'");
  const next = new Date(row.next_run_at);
  assert.ok(next.getTime() > Date.now(), row.next_run_at);
  assert.ok(next.getTime() - Date.now() <= 86400000 + 3600000, row.next_run_at);
  assert.equal(next.getHours(), 7);
  assert.equal(next.getMinutes(), 0);
  assert.equal(row.last_note, '');
  const names = (await select(app, 'SELECT name FROM leads ORDER BY name')).map((r) => r.name);
  assert.deepEqual(names, ['Broadway Bistro', 'Larimer Coffee']);
});
