// The four lead settings panels in the real app: home, search defaults, keys and scoring weights.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, By, eventually, appSql, appSetting } from './harness.mjs';
import { startWebFake } from './webfake.mjs';
import { exactly, sawToast, shootPanel } from './ui.mjs';

// A made-up key: long enough to look real, never a working credential.
const USPTO_KEY = 'uspto-e2e-0000000000000000fakekey';
const FROM = 'studio@e2e.example';
const NOMINATIM = 'nominatim.openstreetmap.org';
// The one place the address search fake knows, in the service's own answer shape.
const BRICK = {
  lat: '40.0583',
  lon: '-74.1371',
  display_name: 'Brick, Ocean County, New Jersey, United States',
  address: { town: 'Brick', county: 'Ocean County', state: 'New Jersey', 'ISO3166-2-lvl4': 'US-NJ', country_code: 'us' },
};

const sql = appSql;
const setting = appSetting;

async function putSetting(app, key, value) {
  await sql(app, 'execute', 'INSERT INTO settings (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value', [
    key,
    JSON.stringify(value),
  ]);
}

async function buttonNamed(app, label, within = '.card') {
  const buttons = await app.driver.findElements(By.css(`${within} button`));
  for (const b of buttons) if ((await b.getText()).trim() === label) return b;
  throw new Error(`no button "${label}"`);
}

/** The input (or select) of the field whose label starts with the text. */
async function fieldInput(app, label) {
  const el = await app.script(
    `return [...document.querySelectorAll('.card label.field')].find((l) => l.querySelector('span')?.textContent.startsWith(arguments[0]))?.querySelector('input, select') ?? null;`,
    label,
  );
  if (!el) throw new Error(`no field "${label}"`);
  return el;
}

async function typeInto(app, label, text) {
  const input = await fieldInput(app, label);
  await input.clear();
  await input.sendKeys(text);
}

async function checkBox(app, label) {
  const box = await app.script(
    `return [...document.querySelectorAll('.card label.check')].find((l) => l.textContent.startsWith(arguments[0]))?.querySelector('input') ?? null;`,
    label,
  );
  if (!box) throw new Error(`no check box "${label}"`);
  await box.click();
}

async function save(app) {
  const button = await app.waitFor('.card .btn.primary');
  await button.click();
  await eventually(async () => !(await button.isEnabled()), 'the save');
}

async function openSettings(app, section) {
  if ((await app.script(`return document.querySelector('.page h1')?.textContent`)) !== 'Settings') {
    await (await app.waitFor('button[aria-label="Settings"]')).click();
  }
  // The page lists its entries once the settings have loaded.
  const entry = await eventually(async () => {
    for (const s of await app.driver.findElements(By.css('.step-list .step'))) if ((await s.getText()).trim() === section) return s;
    return null;
  }, `the settings entry "${section}"`);
  await entry.click();
  await eventually(async () => (await app.script(`return document.querySelector('.card .card-head h2')?.textContent`)) === section, section);
  await app.waitFor('.card .btn.primary');
}

const PANELS = [
  ['Home and area', 'lead-settings-home'],
  ['Industries and signals', 'lead-settings-targets'],
  ['Integrations', 'lead-settings-integrations'],
  ['Scoring weights', 'lead-settings-scoring'],
];

test('the lead settings panels store what the user sets (light)', async () => {
  const nominatim = await startWebFake([NOMINATIM]);
  nominatim.route('GET', NOMINATIM, '/search', (req) => {
    const q = new URL(req.path, `https://${NOMINATIM}`).searchParams.get('q');
    return { status: 200, json: q === 'Brick, NJ' ? [BRICK] : [] };
  });
  const searches = () => nominatim.requests.filter((r) => r.path.startsWith('/search?'));
  const app = await startApp({ env: nominatim.env });
  try {
    await app.waitFor('.page h1');
    await putSetting(app, 'setupDone', { claude: true, sending: true, domain: true });
    await putSetting(app, 'fromEmail', FROM);
    await app.driver.navigate().refresh();
    await app.waitFor('button[aria-label="Settings"]');

    // Home and area: Find looks the place up and stores it; the service is told who is asking.
    await openSettings(app, 'Home and area');
    assert.match(await (await app.waitFor('.card')).getText(), /Leads near home score higher\./);
    await typeInto(app, 'Home address or city', 'Brick, NJ');
    await (await buttonNamed(app, 'Find')).click();
    await sawToast(app, exactly('Home set to Brick, Ocean County, New Jersey'));
    const home = async () =>
      Object.fromEntries(await Promise.all(['homeLabel', 'homeLat', 'homeLng', 'homeState'].map(async (k) => [k, await setting(app, k)])));
    const brick = { homeLabel: 'Brick, Ocean County, New Jersey', homeLat: 40.0583, homeLng: -74.1371, homeState: 'NJ' };
    assert.deepEqual(await home(), brick);
    assert.equal((await setting(app, 'setupDone')).home, true);
    const [asked] = searches();
    assert.equal(new URL(asked.path, `https://${NOMINATIM}`).searchParams.get('q'), 'Brick, NJ');
    assert.equal(asked.headers['user-agent'], `TOLVANDREKSA/1.0 (photography lead finder; ${FROM})`);

    // A place the service doesn't know says so and leaves home as it was.
    await typeInto(app, 'Home address or city', 'Qqzxv Flats');
    await (await buttonNamed(app, 'Find')).click();
    await sawToast(app, exactly("Couldn't find that place in the US. Try a city and state, or a ZIP."));
    assert.equal(searches().length, 2);
    assert.deepEqual(await home(), brick);
    assert.match(await (await app.waitFor('.card')).getText(), /Current: Brick, Ocean County, New Jersey/);

    // A radius typed as 0 stores 25 miles, and saving the panel keeps the home just found.
    await typeInto(app, 'Local radius (miles)', '0');
    await save(app);
    assert.ok(Math.abs((await setting(app, 'radiusKm')) - 25 / 0.621371) < 1e-6);
    assert.deepEqual(await home(), brick);
    await shootPanel(app, 'lead-settings-home', { theme: 'light' });

    // Industries and signals: one more industry and signal; saving marks the step.
    await openSettings(app, 'Industries and signals');
    await checkBox(app, 'Salons, spas and studios');
    await checkBox(app, 'New trademark filing');
    await save(app);
    assert.deepEqual(await setting(app, 'industries'), ['restaurants', 'hospitality', 'venues', 'wellness']);
    assert.deepEqual(await setting(app, 'signals'), ['few-reviews', 'no-website', 'trademark']);
    assert.equal((await setting(app, 'setupDone')).targets, true);
    await shootPanel(app, 'lead-settings-targets', { theme: 'light' });

    // Integrations: a key goes to the system's key store, never the database, and can be removed.
    await openSettings(app, 'Integrations');
    const sources = await app.script(`return [...document.querySelectorAll('.card tbody td:first-child')].map((td) => td.textContent)`);
    assert.deepEqual(sources, ['Claude API', 'OpenStreetMap', 'Google PageSpeed Insights', 'Google Places API', 'Claude web search', 'USPTO trademark feed', 'State and city business feeds']);
    await typeInto(app, 'USPTO API key', USPTO_KEY);
    const usptoField = await app.script(
      `return [...document.querySelectorAll('.card label.field')].find((l) => l.querySelector('span')?.textContent.startsWith('USPTO API key'));`,
    );
    await (await usptoField.findElement(By.xpath(`.//button[text()='Save']`))).click();
    await sawToast(app, 'Saved to your ', 'of the stored key');
    assert.deepEqual(await app.invoke('secret_get', { key: 'uspto_api_key' }), { ok: true, value: USPTO_KEY });
    const everywhere = await sql(app, 'select', `SELECT count(*) AS n FROM settings WHERE value LIKE $1`, [`%${USPTO_KEY}%`]);
    assert.equal(everywhere[0].n, 0);
    await checkBox(app, 'Also search Google Places');
    await fieldInput(app, 'Google API key');
    await save(app);
    assert.equal(await setting(app, 'useGooglePlaces'), true);
    assert.equal((await setting(app, 'setupDone')).integrations, true);
    await shootPanel(app, 'lead-settings-integrations', { theme: 'light' });
    await (await usptoField.findElement(By.xpath(`.//button[text()='Remove']`))).click();
    await eventually(async () => (await app.invoke('secret_get', { key: 'uspto_api_key' })).value === null, 'the key removed');

    // Scoring weights: a minimum above 95 stores 95, and the preview counts the reviewed leads under it.
    await sql(
      app,
      'execute',
      `INSERT INTO leads (id, name, score, status, audit, created_at, updated_at) VALUES
        ('e2e1', 'Harbor Cafe', 40, 'sent', '{}', $1, $1), ('e2e2', 'Vine Hill', 96, 'new', '{}', $1, $1)`,
      [new Date().toISOString()],
    );
    await openSettings(app, 'Scoring weights');
    await typeInto(app, 'Keep leads that score at least', '97');
    await eventually(
      async () => (await (await app.waitFor('.card')).getText()).includes('At 95, 1 of your 2 reviewed leads would have been closed, including 1 you pitched.'),
      'the preview',
    );
    await save(app);
    assert.equal(await setting(app, 'minLeadScore'), 95);
    await shootPanel(app, 'lead-settings-scoring', { theme: 'light' });
  } finally {
    await app.quit();
    await nominatim.close();
  }
});

test('the lead settings panels in the dark theme', async () => {
  const app = await startApp({ env: { GTK_THEME: 'Adwaita:dark' } });
  try {
    await app.waitFor('.page h1');
    await putSetting(app, 'setupDone', { claude: true, home: true, sending: true, domain: true });
    await putSetting(app, 'homeLabel', 'Brick, Ocean County, New Jersey');
    await putSetting(app, 'useGooglePlaces', true);
    await app.driver.navigate().refresh();
    await app.waitFor('button[aria-label="Settings"]');
    assert.equal(await app.script(`return matchMedia('(prefers-color-scheme: dark)').matches;`), true);
    for (const [section, name] of PANELS) {
      await openSettings(app, section);
      await shootPanel(app, name, { theme: 'dark' });
    }
  } finally {
    await app.quit();
  }
});
