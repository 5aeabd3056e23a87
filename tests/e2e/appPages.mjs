// Moving about the program's own pages in an end-to-end test: the side navigation, buttons below the
// fold, the page's text and toasts, and screenshots taken once the page has painted.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { artifacts, By, eventually } from './harness.mjs';

export const bodyText = (app) => app.script('return document.querySelector(".main")?.innerText ?? document.body.innerText');
export const toastText = (app) => app.script(`return [...document.querySelectorAll('.toast')].map((t) => t.textContent).join(' | ');`);

/** The page scrolled to its top, two frames painted, then build/e2e-artifacts/<name>.png. */
export async function shot(app, name) {
  await app.script(`document.querySelector('.main') && (document.querySelector('.main').scrollTop = 0);`);
  await app.script(`return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, `${name}.png`), await app.driver.takeScreenshot(), 'base64');
}

/**
 * Clicks the entry until it is the lit one: the frame shows before the database is open, and the page
 * that follows may take the first click's place.
 */
export async function nav(app, label) {
  await eventually(async () => {
    const items = await app.driver.findElements(By.css('.side .nav-item'));
    for (const i of items) {
      if (!(await i.getText()).trim().startsWith(label)) continue;
      const heading = await app.script('return document.querySelector(".page h1")?.textContent ?? ""');
      if ((await i.getAttribute('class')).includes('active') && heading === label) return true;
      await i.click();
      return false;
    }
    throw new Error(`no navigation entry "${label}"`);
  }, `the ${label} page`);
}

/** Clicks the enabled button of that text through the page, so one below the fold works too. */
export async function press(app, label) {
  const clicked = await app.script(
    `const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
     if (b) { b.scrollIntoView({ block: 'center' }); b.click(); } return !!b;`,
    label,
  );
  if (!clicked) throw new Error(`no enabled button "${label}"`);
}
