// The settings panels' controls in the real app: fields found by their label, buttons by their text,
// the toast; shared by the panel walks.
import { By } from './harness.mjs';

export const fieldXpath = (label) => `//label[contains(@class,'field')][span[starts-with(normalize-space(.),'${label}')]]`;
export const field = (app, label, tag = 'input') => app.driver.findElement(By.xpath(`${fieldXpath(label)}//${tag}`));
export const button = (app, text, scope = '') => app.driver.findElement(By.xpath(`${scope}//button[normalize-space(.)='${text}']`));
// A toast may sit over a button for a few seconds: press it the way a click lands on it.
export const press = async (app, text, scope = '') => app.script('arguments[0].click()', await button(app, text, scope));
export const toast = (app) => app.script(`return document.querySelector('.toast')?.textContent ?? ''`);
export const text = (app, css) => app.script(`return document.querySelector(arguments[0])?.textContent ?? ''`, css);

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
