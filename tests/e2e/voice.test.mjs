// Settings → Your voice in the real app: the panel saves, the voice profile and the shooting style are
// written by a loopback Claude fake, gear fills in from photos on a loopback gallery, a gear item is
// added and removed, and an Instagram download is picked in the real GTK file chooser (driven by xdotool).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { startApp, By, eventually } from './harness.mjs';
import { exifJpeg } from './photos.mjs';
import { startWebFake } from './webfake.mjs';
import { exactly, sawToast, shoot } from './ui.mjs';

const DB = 'sqlite:tolvandreksa.db';

// Real pictures (the shooting style looks at them) with camera data in front.
const image = new Uint8Array(execFileSync('convert', ['-size', '1200x800', '-seed', '7', 'plasma:fractal', '-quality', '80', 'jpg:-']));
const PHOTOS = {
  'a-1200x800.jpg': exifJpeg({ model: 'Canon EOS R6', lens: 'RF50mm F1.8 STM', fNumber: 1.8, focal: 50, iso: 3200, image }),
  'b-1200x800.jpg': exifJpeg({ model: 'Canon EOS R6', lens: 'RF24-70mm F2.8 L IS USM', little: false, image }),
  // Far larger than its camera data, and sent whole: this host ignores Range.
  'c-1200x800.jpg': exifJpeg({ model: 'NIKON Z 6_2', lens: 'NIKKOR Z 35mm f/1.8 S', size: 3_000_000, image }),
  'd-1200x800.jpg': exifJpeg({ model: 'Canon EOS R6', lens: 'RF50mm F1.8 STM', image }),
};

const CLAUDE_KEY = 'sk-ant-e2e-0000000000000000fakekey';
const PROFILE = '- Short sentences, first person.\n- Dry about the hours, warm about the people.';
const NOTES = 'Crowds lit by the stage, shot wide open; faces over décor.';
const STYLE = 'I shoot nights as they happen: close, in the light the room already has.';

// Claude's Messages API on a loopback fake: each answer picked by what was asked.
async function startClaude() {
  const fake = await startWebFake(['api.anthropic.com']);
  fake.route('POST', 'api.anthropic.com', '/v1/messages', (req) => {
    const body = JSON.parse(req.body);
    const text = body.max_tokens === 2400 ? PROFILE : JSON.stringify(body.messages[0].content).includes("EDITOR'S NOTES") ? STYLE : NOTES;
    return {
      json: {
        id: 'msg_e2e', type: 'message', role: 'assistant', model: body.model, stop_reason: 'end_turn',
        content: [{ type: 'text', text }], usage: { input_tokens: 20000, output_tokens: 600 },
      },
    };
  });
  const asks = () => fake.requests.filter((r) => r.path === '/v1/messages').map((r) => ({ headers: r.headers, body: JSON.parse(r.body) }));
  return { fake, asks };
}

// A static site on loopback: one gallery page and its photos; Range is ignored on purpose.
function startSite() {
  const seen = [];
  const server = createServer((req, res) => {
    const name = req.url.split('/').pop();
    seen.push({ url: req.url, range: req.headers.range ?? null });
    if (req.url === '/about') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<p>I shoot nights and the people in them.</p>');
    } else if (req.url === '/portfolio/events/') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(`<title>Events | Studio</title>${Object.keys(PHOTOS).map((p) => `<img src="${p}" alt="Night crowd">`).join('')}`);
    } else if (PHOTOS[name]) {
      res.writeHead(200, { 'content-type': 'image/jpeg', 'content-length': PHOTOS[name].length });
      res.end(Buffer.from(PHOTOS[name]));
    } else {
      res.writeHead(404);
      res.end('not here');
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, seen, port: server.address().port })));
}

// A small Instagram download as the service sends it: profile, posts and comments in their folders.
function instagramZip() {
  const dir = mkdtempSync(join(tmpdir(), 'tolv-insta-'));
  const files = {
    'personal_information/personal_information/personal_information.json': { profile_user: [{ string_map_data: { Username: { value: 'night.studio' } } }] },
    'your_instagram_activity/content/posts_1.json': [
      { media: [{ uri: 'media/posts/1.jpg', creation_timestamp: 1700000000, title: 'Last call at the Bluebird, and nobody wanted to leave.' }] },
      { media: [{ uri: 'media/posts/2.jpg', creation_timestamp: 1700000500, title: 'Two hours of sweat and strobes for the Friday crowd.' }] },
    ],
    'your_instagram_activity/comments/post_comments_1.json': {
      comments_media_comments: [
        { string_map_data: { Comment: { value: 'Thanks for having me, that room was electric!' }, 'Media Owner': { value: 'night.studio' }, Time: { timestamp: 1700000100 } } },
        { string_map_data: { Comment: { value: 'Such good light in this one, who lit it?' }, 'Media Owner': { value: 'someone.else' }, Time: { timestamp: 1700000200 } } },
      ],
    },
  };
  for (const [name, data] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, 'tree', name)), { recursive: true });
    writeFileSync(join(dir, 'tree', name), JSON.stringify(data));
  }
  const zip = join(dir, 'instagram-night.studio.zip');
  execFileSync('zip', ['-qr', zip, '.'], { cwd: join(dir, 'tree') });
  return { dir, zip };
}

// Keys to the window that has the input focus, as a person types them (XTEST).
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

async function setting(app, key) {
  const answer = await app.invoke('plugin:sql|select', { db: DB, query: 'SELECT value FROM settings WHERE key = $1', values: [key] });
  assert.equal(answer.ok, true, String(answer.error));
  return answer.value.length ? JSON.parse(answer.value[0].value) : undefined;
}

const fieldInput = (app, label, tag) =>
  app.driver.findElement(By.xpath(`//label[contains(@class,'field')][span[starts-with(normalize-space(.),'${label}')]]//${tag}`));
const button = (app, text, scope = '') => app.driver.findElement(By.xpath(`${scope}//button[normalize-space(.)='${text}']`));

async function openPanel(app) {
  await (await app.waitFor('button[aria-label="Settings"]')).click();
  await (await app.driver.wait(async () => (await app.driver.findElements(By.xpath(`//nav[contains(@class,'step-list')]//button[normalize-space(.)='Your voice']`)))[0], 60000)).click();
  await app.waitFor('.voice-panel');
}

test('Your voice: save, voice profile and shooting style from Claude, gear from photos, a gear item added and removed, the Instagram zip picked', async () => {
  const site = await startSite();
  const claude = await startClaude();
  const gallery = `http://127.0.0.1:${site.port}/portfolio/events/`;
  const about = `http://127.0.0.1:${site.port}/about`;
  let app = await startApp({ env: { GTK_USE_PORTAL: '0', ...claude.fake.env } });
  const home = app.home;
  try {
    const saved = await app.invoke('secret_set', { key: 'claude_api_key', value: CLAUDE_KEY });
    assert.equal(saved.ok, true, saved.error);
    await openPanel(app);
    await (await fieldInput(app, 'Short bio', 'textarea')).sendKeys('Event and nightlife shooter in Denver.');
    await (await fieldInput(app, 'Your pages', 'input')).sendKeys(about);
    await (await button(app, 'Add', "//label[contains(@class,'field')][span[starts-with(normalize-space(.),'Your pages')]]")).click();
    await (await fieldInput(app, 'Gallery links', 'input')).sendKeys(gallery);
    await (await button(app, 'Add', "//label[contains(@class,'field')][span[starts-with(normalize-space(.),'Gallery links')]]")).click();
    await (await button(app, 'Save')).click();
    await eventually(async () => (await setting(app, 'voiceBio')) === 'Event and nightlife shooter in Denver.', 'the saved bio');
    assert.deepEqual(await setting(app, 'voiceUrls'), [about]);
    assert.deepEqual(await setting(app, 'styleUrls'), [gallery]);

    // The voice profile: the bio and the page's text go to Claude, its answer is kept and shown.
    await (await button(app, 'Build voice profile')).click();
    await sawToast(app, exactly('Voice profile built.'), 'of the voice profile');
    assert.equal(await setting(app, 'voiceProfile'), PROFILE);
    const [profileAsk] = claude.asks();
    assert.equal(profileAsk.headers['x-api-key'], CLAUDE_KEY);
    assert.equal(profileAsk.body.max_tokens, 2400);
    assert.match(profileAsk.body.messages[0].content, /BIO:\s*Event and nightlife shooter in Denver\./);
    assert.match(profileAsk.body.messages[0].content, /I shoot nights and the people in them\./);
    assert.equal(await (await fieldInput(app, 'Voice profile', 'textarea')).getAttribute('value'), PROFILE);

    // Gear from the loopback photos: each asked for its first 192 KiB only.
    await (await button(app, 'Fill in from my photos')).click();
    assert.equal(await sawToast(app, 'Found ', 'of the gear'), 'Found Canon EOS R6, Nikon Z 6II, RF50mm F1.8 STM, RF24-70mm F2.8 L IS USM, NIKKOR Z 35mm f/1.8 S in your photos.');
    const photoReads = site.seen.filter((r) => r.url.endsWith('.jpg'));
    assert.equal(photoReads.length, 4);
    assert.ok(photoReads.every((r) => r.range === 'bytes=0-196607'));
    const groups = await app.script(`return [...document.querySelectorAll('.gear-group > .muted')].map((g) => g.textContent)`);
    assert.deepEqual(groups, ['Camera body', 'Lens']);

    // A light added by hand, then a lens removed; Save keeps exactly that.
    await (await app.driver.findElement(By.css('input[aria-label="Gear name"]'))).sendKeys('Godox AD200');
    await (await button(app, 'Add', "//div[contains(@class,'gear-editor')]")).click();
    await eventually(async () => (await app.driver.findElements(By.css('button[aria-label="Remove Godox AD200"]'))).length === 1, 'the new badge');
    // A toast may sit over the buttons for a few seconds: press them the way a click lands on them.
    await app.script('arguments[0].click()', await app.driver.findElement(By.css('button[aria-label="Remove NIKKOR Z 35mm f/1.8 S"]')));
    await app.script('arguments[0].click()', await button(app, 'Save'));
    await eventually(async () => (await setting(app, 'gear'))?.some((g) => g.name === 'Godox AD200'), 'the saved gear');
    const gear = await setting(app, 'gear');
    assert.deepEqual(gear.map((g) => [g.kind, g.name, g.source]), [
      ['body', 'Canon EOS R6', 'photos'],
      ['body', 'Nikon Z 6II', 'photos'],
      ['lens', 'RF50mm F1.8 STM', 'photos'],
      ['lens', 'RF24-70mm F2.8 L IS USM', 'photos'],
      ['lighting', 'Godox AD200', 'you'],
    ]);
    await shoot(app, 'voice-gear-light.png', '.gear-editor');

    // The shooting style: the gallery's four photos in one look, then the style written from the notes.
    await app.script('arguments[0].click()', await button(app, 'Build shooting style'));
    assert.match(await sawToast(app, 'Looked at ', 'of the shooting style', 60000), /^Looked at 4 photos and wrote your shooting style \(\$0\.\d\d\)\.$/);
    assert.equal(await setting(app, 'voiceStyle'), STYLE);
    const [look, write] = claude.asks().slice(1);
    assert.equal(claude.asks().length, 3);
    assert.deepEqual(look.body.messages[0].content.filter((b) => b.type === 'image').map((b) => b.source.media_type), Array(4).fill('image/jpeg'));
    assert.match(JSON.stringify(write.body.messages[0].content), new RegExp(`GALLERY: Events[^"]*${NOTES.slice(0, 20)}`));
    assert.equal(await (await fieldInput(app, 'How you shoot', 'textarea')).getAttribute('value'), STYLE);
    await shoot(app, 'voice-style-light.png', '.gallery-index');

    // The Instagram download, picked in the real file chooser: its location typed as a person would.
    const insta = instagramZip();
    try {
      await app.script('arguments[0].click()', await button(app, 'Choose the .zip…'));
      const chooser = await eventually(() => xdotool('search', '--onlyvisible', '--name', '^Choose the .zip Instagram sent you$'), 'the file chooser');
      xdotool('windowfocus', '--sync', chooser.split('\n')[0]);
      xdotool('key', '--clearmodifiers', 'ctrl+l');
      xdotool('type', '--delay', '15', insta.zip);
      // The chooser looks the typed folder up in the background; Return before it knows the file does nothing.
      await eventually(async () => {
        // One Return a second: each one the chooser takes too early is lost, and the next one tries again.
        await new Promise((r) => setTimeout(r, 1000));
        try {
          xdotool('search', '--onlyvisible', '--name', '^Choose the .zip Instagram sent you$');
        } catch {
          return true; // closed
        }
        xdotool('key', 'Return');
        return false;
      }, 'the file chooser to take the typed path');
      // An earlier toast may still be showing above it.
      const read = 'Read 1 replies, 1 comments and 2 captions from @night.studio. Voice profile rebuilt.';
      await sawToast(app, exactly(read), 'of the Instagram zip');
    } finally {
      rmSync(insta.dir, { recursive: true, force: true });
    }
    assert.match(await app.script(`return document.querySelector('.instagram-status').textContent`), /^4 lines learned · /);
    assert.match(JSON.stringify(claude.asks().at(-1).body.messages[0].content), /ON INSTAGRAM[^"]*that room was electric/);

    await shoot(app, 'voice-light.png', '.voice-panel');
  } catch (e) {
    // A failed walk must not leave the photo site holding the test process open.
    site.server.close();
    await claude.fake.close();
    rmSync(home, { recursive: true, force: true });
    throw e;
  } finally {
    await app.quit({ keepHome: true });
  }
  // The same profile in dark.
  app = await startApp({ home, env: { GTK_THEME: 'Adwaita:dark' } });
  try {
    await openPanel(app);
    await eventually(async () => (await setting(app, 'gear'))?.length === 5, 'the stored gear');
    await shoot(app, 'voice-dark.png', '.voice-panel');
    await shoot(app, 'voice-gear-dark.png', '.gear-editor');
    await shoot(app, 'voice-style-dark.png', '.gallery-index');
  } finally {
    await app.quit();
    site.server.close();
    await claude.fake.close();
    rmSync(home, { recursive: true, force: true });
  }
});
