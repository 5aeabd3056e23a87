// Driving the app's pages the way a user does: fields found by their label, buttons by their words.
import { By, eventually, saveScreenshot, WAIT_MS } from './harness.mjs';

export const fieldXpath = (label) => `//label[contains(@class,'field')][span[starts-with(normalize-space(.),'${label}')]]`;
// Waits for the field: a panel may still be loading what it shows.
export const field = (app, label, tag = 'input') =>
  eventually(async () => (await app.driver.findElements(By.xpath(`${fieldXpath(label)}//${tag}`)))[0], `the field "${label}"`);
export const button = (app, words, scope = '') => app.driver.findElement(By.xpath(`${scope}//button[normalize-space(.)='${words}']`));

// A toast may sit over a button for a few seconds: press it the way a click lands on it.
export async function press(app, words, scope = '') {
  const el = await eventually(async () => (await app.driver.findElements(By.xpath(`${scope}//button[normalize-space(.)='${words}']`)))[0], `the button "${words}"`);
  await eventually(() => el.isEnabled(), `"${words}" to be enabled`);
  await app.script('arguments[0].click()', el);
}

export const text = (app, css) => app.script(`return document.querySelector(arguments[0])?.textContent ?? ''`, css);
export const toasts = (app) => app.script(`return [...document.querySelectorAll('.toast')].map((t) => t.textContent)`);

/** Waits for a toast that is `match` or starts with it (or that a RegExp matches); answers the toast's text. */
export async function sawToast(app, match, what = String(match), ms = WAIT_MS) {
  const ok = (t) => (match instanceof RegExp ? match.test(t) : t === match || t.startsWith(match));
  // Every toast shown meanwhile goes into a timeout's message, so a failure reads apart from a slow answer.
  const seen = new Set();
  try {
    return await eventually(async () => {
      const now = await toasts(app);
      now.forEach((t) => seen.add(t));
      return now.find(ok);
    }, `the toast ${what}`, ms);
  } catch (e) {
    throw new Error(`${e.message}; toasts shown meanwhile: ${JSON.stringify([...seen])}`);
  }
}

/**
 * Turns sync on from the Sync computers panel and waits for "Sync is on.": in a folder that holds no other
 * computer's files yet, the panel first asks whether this is the first computer, and the answer is yes.
 */
export async function turnOnSync(app, what = 'that sync is on', ms = WAIT_MS) {
  const first = "//button[normalize-space(.)='Yes, this is the first']";
  await press(app, 'Turn on sync');
  const state = await eventually(async () => {
    if ((await app.driver.findElements(By.xpath(first))).length) return 'asked';
    return (await toasts(app)).some((t) => t.startsWith('Sync is on.')) && 'on';
  }, `the first-computer question or the toast ${what}`, ms);
  if (state === 'asked') await press(app, 'Yes, this is the first');
  return sawToast(app, 'Sync is on.', what, ms);
}

/**
 * Keeps every toast the page shows from now on, so a walk can tell a background announcement has come and gone:
 * the app shows one toast at a time and a later one replaces it.
 */
export const watchToasts = (app) =>
  app.script(`
    if (window.__toastLog) return;
    window.__toastLog = [];
    const keep = () => document.querySelectorAll('.toast').forEach((t) => {
      if (window.__toastLog[window.__toastLog.length - 1] !== t.textContent) window.__toastLog.push(t.textContent);
    });
    new MutationObserver(keep).observe(document.body, { childList: true, subtree: true, characterData: true });`);

/** Waits until a watched toast that starts with `words` has shown, now or before. */
export const toastShown = (app, words, what, ms = WAIT_MS) =>
  eventually(() => app.script(`return (window.__toastLog ?? []).some((t) => t.startsWith(arguments[0]))`, words), `the toast ${what}`, ms);

/** For sawToast: the toast that is this text and no more. */
export const exactly = (words) => new RegExp(`^${words.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);

export async function type(app, label, value, tag = 'input') {
  const el = await field(app, label, tag);
  await el.clear();
  await el.sendKeys(value);
}

export async function choose(app, label, optionValue) {
  await app.script(
    `const s = arguments[0]; s.value = arguments[1]; s.dispatchEvent(new Event('change', { bubbles: true }));`,
    await field(app, label, 'select'),
    optionValue,
  );
}

/** Pastes a secret into its field and stores it with the field's own Save. */
export async function storeSecret(app, label, value) {
  await (await field(app, label)).sendKeys(value);
  await press(app, 'Save', fieldXpath(label));
  await sawToast(app, 'Saved to your', 'of the stored secret');
}

export async function openSettings(app, entry) {
  if ((await text(app, '.page h1')) !== 'Settings') await (await app.waitFor('button[aria-label="Settings"]')).click();
  const entryButton = `//nav[contains(@class,'step-list')]//button[normalize-space(.)='${entry}']`;
  await eventually(async () => (await app.driver.findElements(By.xpath(entryButton)))[0], `the settings entry "${entry}"`);
  // A click that lands while the page is still re-rendering is lost: click again until the panel follows.
  await eventually(async () => {
    if ((await text(app, '.card .card-head h2')) === entry) return true;
    const item = (await app.driver.findElements(By.xpath(entryButton)))[0];
    if (item) await app.script('arguments[0].click()', item);
    // One click each half second, so the panel a click opened is seen before the next.
    await new Promise((r) => setTimeout(r, 500));
    return (await text(app, '.card .card-head h2')) === entry;
  }, entry);
}

/** The smallest window the program is laid out for. */
export const SMALLEST = { width: 980, height: 640 };

/** Waits for the shell and the database, then brings the window down to the smallest size. */
export async function atSmallestSize(app) {
  await app.waitFor('.side .nav-item');
  await eventually(async () => (await app.invoke('plugin:sql|select', { db: 'sqlite:tolvandreksa.db', query: 'SELECT COUNT(*) AS n FROM settings', values: [] })).ok, 'the database');
  await app.driver.manage().window().setRect(SMALLEST);
  await eventually(async () => (await app.script('return window.innerWidth')) <= SMALLEST.width, 'the window to shrink');
}

/** The text of the page the window shows (the main column, or the whole body before the shell is drawn). */
export const bodyText = (app) => app.script('return document.querySelector(".main")?.innerText ?? document.body.innerText');

/**
 * Opens a page by its side-bar entry's label (the queue and the replies show a count beside it). It clicks until the
 * entry is the lit one with its page's heading: the frame shows before the database is open, and the page that
 * follows may take the first click's place.
 */
export async function openPage(app, label) {
  await eventually(async () => {
    const [item] = await app.driver.findElements(By.xpath(`//*[contains(@class,'side')]//*[contains(@class,'nav-item')][span[1][normalize-space(.)='${label}']]`));
    if (!item) return false;
    if ((await item.getAttribute('class')).includes('active') && (await text(app, '.page h1')) === label) return true;
    await item.click();
    return false;
  }, `the ${label} page`);
}

/**
 * A screenshot in build/e2e-artifacts, after two frames so the last change has painted. First it brings into
 * view what `view` names: a CSS selector's element (`card: true`: the card around it), the `top` or the `end` of
 * the page, or the `section` under a heading that is, or else starts with, that text; `block` says where it sits
 * ('start' unless told). `pause` waits that many milliseconds more, for a late paint: only the picture depends on it.
 */
export async function shoot(app, name, view = {}) {
  const { css, card = false, top = false, end = false, section, block = 'start', pause = 0 } = typeof view === 'string' ? { css: view } : view;
  if (top || end) await app.script(`const m = document.querySelector('.main'); if (m) m.scrollTop = arguments[0] ? m.scrollHeight : 0;`, end);
  if (css)
    await app.script(
      `const el = document.querySelector(arguments[0]); ((arguments[1] ? el?.closest('.card') : null) ?? el)?.scrollIntoView({ block: arguments[2] });`,
      css,
      card,
      block,
    );
  if (section)
    await app.script(
      `const hs = [...document.querySelectorAll('.main .card-title')];
       const h = hs.find((x) => x.textContent.trim() === arguments[0]) ?? hs.find((x) => x.textContent.trim().startsWith(arguments[0]));
       h?.closest('section')?.scrollIntoView({ block: arguments[1] });`,
      section,
      block,
    );
  await app.script(`return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
  if (pause) await new Promise((r) => setTimeout(r, pause));
  await saveScreenshot(app.driver, name.replace(/\.png$/, ''));
}

/** A panel from its top, then from its end (name-end) when it runs past the window, or `always`. */
export async function shootPanel(app, name, { theme = '', always = false } = {}) {
  const named = (n) => (theme ? `${n}-${theme}` : n);
  await shoot(app, named(name), { top: true });
  const longer = await app.script(`const m = document.querySelector('.main'); return m.scrollHeight > m.clientHeight + 40;`);
  if (always || longer) await shoot(app, named(`${name}-end`), { end: true });
}
