// axe-core run inside a page (the program's window or a visitor's browser) through its WebDriver session.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const source = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

/**
 * The violations axe finds in the page as it is now, each as "rule (impact): target …", for the impacts
 * asked for and, whatever their impact, the rules named in `rules`.
 */
export async function axeViolations(driver, { impacts = ['serious', 'critical'], rules = [] } = {}) {
  // Handed in as the script itself: the program's pages allow no eval.
  if (!(await driver.executeScript('return !!window.axe'))) await driver.executeScript(`${source}\n;window.axe = window.axe || axe;`);
  const found = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.axe.run(document, { resultTypes: ['violations'] }).then(
       (r) => done(r.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.slice(0, 4).map((n) => n.target.join(' ')) }))),
       (e) => done([{ id: 'axe-failed', impact: 'critical', targets: [String(e)] }]),
     );`,
  );
  return found
    .filter((v) => impacts.includes(v.impact) || rules.includes(v.id))
    .map((v) => `${v.id} (${v.impact}): ${v.targets.join(' | ')}`);
}
