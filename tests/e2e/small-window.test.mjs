// The program at its smallest window (980×640) in both themes, the way a newcomer meets it: every setup step and
// Settings panel fits the window with readable fields, step 1's key field is on the first screen, each list's
// rows open their page from the keyboard, and every text on the main pages reads at the contrast it needs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { appSql, eventually, saveAppSettings, startApp } from './harness.mjs';
import { shoot } from './ui.mjs';

const THEMES = [
  ['light', {}],
  ['dark', { GTK_THEME: 'Adwaita:dark' }],
];
const SMALLEST = { width: 980, height: 640 };
const MIN_FIELD = 120;

async function smallApp(env) {
  const app = await startApp({ env });
  await app.waitFor('.side .nav-item');
  await app.driver.manage().window().setRect(SMALLEST);
  await eventually(async () => (await app.script('return window.innerWidth')) <= SMALLEST.width, 'the window to shrink');
  return app;
}

const frame = (app) => app.script('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');

// What doesn't fit in the window as it stands: fields under the least width, and anything reaching past its right edge.
const MISFITS = `
  const min = arguments[0];
  const width = document.documentElement.clientWidth;
  const out = [];
  const name = (el) => el.closest('label')?.querySelector('span')?.textContent.trim().slice(0, 40) || el.outerHTML.slice(0, 60);
  const fields = document.querySelectorAll('.main input:not([type=checkbox]):not([type=radio]):not([type=hidden]):not([type=file]):not([type=color]):not([type=range]), .main select, .main textarea');
  for (const el of fields) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    // A count of at most three digits (days, minutes) reads in less.
    const short = el.type === 'number' && el.max !== '' && Number(el.max) <= 999;
    if (r.width < (short ? 56 : min)) out.push(name(el) + ' is ' + Math.round(r.width) + ' px wide');
  }
  const main = document.querySelector('.main');
  if (main.scrollWidth > main.clientWidth) out.push('the page scrolls sideways by ' + (main.scrollWidth - main.clientWidth) + ' px');
  for (const el of document.querySelectorAll('.main *')) {
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.right > width + 0.5 && !el.closest('[style*="overflow"]')) {
      out.push(el.tagName.toLowerCase() + '.' + el.className + ' reaches ' + Math.round(r.right) + ' px in a ' + width + ' px window');
      break;
    }
  }
  return out;`;

// The panel of the chosen entry, once it shows more than its heading. Where the panel stood when its heading
// changed is kept: a panel brought into view after it painted jumps, and a click aimed at it lands elsewhere.
async function choose(app, index) {
  const label = await app.script(
    `const b = document.querySelectorAll('.step-list button')[arguments[0]];
     const label = b.textContent.replace(/\\s*·\\s*optional$/, '').replace(/^[✓\\d]+/, '').trim();
     window.__panelTop = null;
     const seen = new MutationObserver(() => {
       const card = document.querySelector('.steps > .card');
       if (!card?.querySelector('.card-head h2')?.textContent.endsWith(label)) return;
       window.__panelTop = card.getBoundingClientRect().top;
       seen.disconnect();
     });
     seen.observe(document.querySelector('.steps'), { childList: true, subtree: true, characterData: true });
     b.click();
     return label;`,
    index,
  );
  await eventually(
    () => app.script(
      `const card = document.querySelector('.steps > .card');
       const h = card?.querySelector('.card-head h2')?.textContent ?? '';
       const body = [...card.children].filter((c) => !c.matches('.card-head, .howto'));
       return h.endsWith(arguments[0]) && body.some((c) => c.childElementCount > 0 || c.textContent.trim());`,
      label,
    ),
    `the panel "${label}"`,
  );
  await frame(app);
  const moved = await app.script(`return window.__panelTop === null ? 0 : document.querySelector('.steps > .card').getBoundingClientRect().top - window.__panelTop`);
  return { label, moved: Math.round(moved) };
}

async function checkEveryEntry(app, where, theme) {
  const count = await app.script(`return document.querySelectorAll('.step-list button').length`);
  assert.ok(count > 5, `${where} lists its entries`);
  const problems = [];
  for (let i = 0; i < count; i++) {
    const { label, moved } = await choose(app, i);
    if (moved) problems.push(`${where} → ${label}: the panel moved ${moved} px after it showed`);
    for (const p of await app.script(MISFITS, MIN_FIELD)) problems.push(`${where} → ${label}: ${p}`);
    await shoot(app, `small-${where.toLowerCase()}-${String(i + 1).padStart(2, '0')}-${theme}`);
  }
  assert.deepEqual(problems, []);
}

for (const [theme, env] of THEMES) {
  test(`every setup step and Settings panel fits the smallest window (${theme})`, async () => {
    const app = await smallApp(env);
    try {
      await app.waitFor('.steps .step-list');
      // Step 1 opens with its key field on the first screen, the how-to after it.
      const key = await eventually(
        () => app.script(`const i = [...document.querySelectorAll('label.field')].find((l) => /API key/.test(l.textContent))?.querySelector('input'); if (!i) return null; const r = i.getBoundingClientRect(); return { bottom: r.bottom, width: r.width, height: innerHeight };`),
        'the key field of step 1',
      );
      assert.ok(key.bottom <= key.height, `the key field ends at ${key.bottom} px in a ${key.height} px window`);
      assert.ok(key.width >= MIN_FIELD);
      await shoot(app, `small-setup-first-screen-${theme}`);
      await checkEveryEntry(app, 'Setup', theme);

      await saveAppSettings(app, { setupDismissed: true });
      await (await app.waitFor('button[aria-label="Settings"]')).click();
      await eventually(() => app.script(`return document.querySelector('.page h1')?.textContent === 'Settings'`), 'the Settings page');
      await checkEveryEntry(app, 'Settings', theme);
    } finally {
      await app.quit();
    }
  });
}

const NOW = new Date().toISOString();
async function seed(app) {
  await appSql(
    app,
    'execute',
    `INSERT INTO leads (id, name, status, tags, created_at, updated_at, score, audit) VALUES ('kl1', 'Café Nord', 'new', $1, $2, $2, 72, $3)`,
    [
      JSON.stringify([
        { group: 'stage', value: 'Established' },
        { group: 'gap', value: 'Quality', severity: 'medium' },
        { group: 'gap', value: 'Hero', severity: 'high' },
      ]),
      NOW,
      JSON.stringify({ auditedAt: NOW, summary: 'Dark photos.', findings: [] }),
    ],
  );
  await appSql(app, 'execute', `INSERT INTO clients (id, name, email, created_at, updated_at) VALUES ('kc1', 'Ada Lovelace', 'ada@example.org', $1, $1)`, [NOW]);
  await appSql(app, 'execute', `INSERT INTO projects (id, client_id, title, status, slug, created_at, updated_at) VALUES ('kp1', 'kc1', 'Lovelace gala', 'booked', 'lovelacegala0001', $1, $1)`, [NOW]);
  await appSql(
    app,
    'execute',
    `INSERT INTO galleries (id, project_id, slug, title, status, downloads, message, created_at, source_folder) VALUES ('kg1', 'kp1', 'springgala000000001', 'Spring Gala', 'draft', 'full', '', $1, '')`,
    [NOW],
  );
  await saveAppSettings(app, { setupDismissed: true });
  await app.driver.navigate().refresh();
  await app.waitFor('.side .nav-item');
}

async function openPage(app, label) {
  await eventually(async () => {
    const clicked = await app.script(
      `const b = [...document.querySelectorAll('.side .nav-item')].find((n) => n.textContent.trim().startsWith(arguments[0])); b?.click(); return !!b;`,
      label,
    );
    return clicked && (await app.script(`return !!document.querySelector('.page h1')`));
  }, `the ${label} page`);
  // A list reads its rows after the page is up: its texts are looked at once they are there.
  await eventually(() => app.script(`return !document.querySelector('.main table.list[aria-busy="true"]')`), `the rows of ${label}`);
  await frame(app);
}

/** Presses Tab from the top of the page until the named row's link has focus; answers how it looks focused. */
async function tabTo(app, words) {
  // From the page's heading, the way a keyboard user arrives on the page.
  await app.script('const h = document.querySelector(".page h1"); h.tabIndex = -1; h.focus();');
  for (let i = 0; i < 80; i++) {
    await app.driver.actions().sendKeys(Key.TAB).perform();
    const seen = await app.script(
      `const a = document.activeElement; if (!a || a.textContent.trim() !== arguments[0] || !a.closest('tr')) return null;
       const s = getComputedStyle(a); return { outline: s.outlineStyle, width: parseFloat(s.outlineWidth), tag: a.tagName };`,
      words,
    );
    if (seen) return seen;
  }
  throw new Error(`Tab never reached "${words}"`);
}

for (const [theme, env] of THEMES) {
  test(`Tab reaches each list's row names and Enter opens the page (${theme})`, async () => {
    const app = await smallApp(env);
    try {
      await seed(app);
      for (const [page, name, where] of [
        ['Leads', 'Café Nord', 'lead'],
        ['Clients', 'Lovelace gala', 'project'],
        ['Galleries', 'Spring Gala', 'gallery'],
      ]) {
        await openPage(app, page);
        await eventually(() => app.script(`return [...document.querySelectorAll('tr .row-link')].some((b) => b.textContent.trim() === arguments[0])`, name), `${name} on ${page}`);
        const focus = await tabTo(app, name);
        assert.equal(focus.tag, 'BUTTON');
        assert.notEqual(focus.outline, 'none', `the focus ring of ${name}`);
        assert.ok(focus.width >= 2);
        await shoot(app, `small-keyboard-${where}-${theme}`);
        await app.driver.actions().sendKeys(Key.ENTER).perform();
        await eventually(() => app.script(`return document.querySelector('.page h1')?.textContent.trim() === arguments[0]`, name), `the ${where} page of ${name}`);
        await shoot(app, `small-opened-${where}-${theme}`);
      }
    } finally {
      await app.quit();
    }
  });
}

// The contrast of every text against what is painted behind it, by the WCAG formula: 4.5:1, or 3:1 for large text.
const CONTRAST = `
  const parse = (c) => {
    let m = /rgba?\\(([^)]+)\\)/.exec(c);
    if (m) { const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number); return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1]; }
    m = /color\\(srgb ([^)]+)\\)/.exec(c);
    if (m) { const p = m[1].split(/[ /]+/).filter(Boolean).map(Number); return [p[0] * 255, p[1] * 255, p[2] * 255, p.length > 3 ? p[3] : 1]; }
    return null;
  };
  const over = (top, under) => { const a = top[3]; return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1); };
  const lum = (c) => { const [r, g, b] = c.slice(0, 3).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }); return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
  const ratio = (a, b) => { const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x); return (hi + 0.05) / (lo + 0.05); };
  // The colour behind an element: its own and its ancestors' backgrounds, painted bottom up; null over an image.
  const behind = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const s = getComputedStyle(e);
      if (s.backgroundImage !== 'none') return null;
      const c = parse(s.backgroundColor);
      if (c && c[3] > 0) { layers.push(c); if (c[3] >= 1) break; }
    }
    let base = [255, 255, 255, 1];
    if (!layers.length || layers[layers.length - 1][3] < 1) base = parse(getComputedStyle(document.body).backgroundColor) ?? base;
    return layers.reverse().reduce((under, top) => over(top, under), base);
  };
  const out = [];
  const walker = document.createTreeWalker(document.querySelector('#root'), NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!n.textContent.trim() || seen.has(el)) continue;
    seen.add(el);
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || el.closest(':disabled, [aria-disabled=true], .leaflet-container, iframe, .mail-preview')) continue;
    const s = getComputedStyle(el);
    if (s.visibility === 'hidden') continue;
    const bg = behind(el);
    if (!bg) continue;
    let ink = parse(s.color);
    let opacity = 1;
    for (let e = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    ink = over([ink[0], ink[1], ink[2], ink[3] * opacity], bg);
    const size = parseFloat(s.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(s.fontWeight) >= 700);
    const got = ratio(ink, bg);
    if (got < (large ? 3 : 4.5) - 0.005) out.push(JSON.stringify(n.textContent.trim().slice(0, 40)) + ' ' + got.toFixed(2) + ':1 (' + s.color + ' on rgb(' + bg.slice(0, 3).map(Math.round).join(', ') + '))');
  }
  return out;`;

const MAIN_PAGES = ['Today', 'Find leads', 'Leads', 'Approval queue', 'Replies', 'Analytics', 'Clients', 'Calendar', 'Money', 'Galleries'];

for (const [theme, env] of THEMES) {
  test(`every text on the main pages reads at 4.5:1 (${theme})`, async () => {
    const app = await smallApp(env);
    try {
      await seed(app);
      const problems = [];
      const look = async (where) => {
        for (const p of await app.script(CONTRAST)) problems.push(`${where}: ${p}`);
      };
      // The check itself sees a text the old badge colour would have drawn.
      await openPage(app, 'Leads');
      await app.script(`const b = document.createElement('span'); b.id = 'probe'; b.className = 'badge'; b.style.cssText = 'color: #00aeef; background: #fff'; b.textContent = 'Probe'; document.querySelector('.page').append(b);`);
      assert.ok((await app.script(CONTRAST)).some((p) => p.startsWith('"Probe" 2.5')), 'the probe is flagged');
      await app.script(`document.querySelector('#probe').remove()`);
      for (const page of MAIN_PAGES) {
        await openPage(app, page);
        await look(page);
        await shoot(app, `small-contrast-${page.toLowerCase().replace(/ /g, '-')}-${theme}`);
      }
      await openPage(app, 'Leads');
      await eventually(
        () => app.script(`const b = [...document.querySelectorAll('tr .row-link')].find((x) => x.textContent.trim() === 'Café Nord'); b?.click(); return !!b;`),
        'the row of Café Nord',
      );
      await eventually(() => app.script(`return document.querySelector('.page h1')?.textContent.trim() === 'Café Nord'`), 'the lead page');
      await look('the lead page');
      await (await app.waitFor('button[aria-label="Settings"]')).click();
      await eventually(() => app.script(`return document.querySelector('.page h1')?.textContent === 'Settings'`), 'the Settings page');
      await look('Settings');
      assert.deepEqual(problems, []);
    } finally {
      await app.quit();
    }
  });
}
