import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, startApp } from './harness.mjs';

test('the window shows the page shell and the front end mounts into #root', async () => {
  const app = await startApp();
  try {
    await app.waitFor('#root > *');
    assert.equal(await app.driver.getTitle(), 'TOLVANDREKSA');
    const url = await app.driver.getCurrentUrl();
    assert.match(url, /^tolv:\/\/localhost\//);
    const size = await app.driver.manage().window().getRect();
    assert.equal(size.width, 1280);
    assert.equal(size.height, 820);
    assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: '1.0.0' });
    assert.deepEqual(await app.invoke('no_such_command'), { ok: false, error: 'Command no_such_command not found' });
  } finally {
    await app.quit();
  }
});

import { By } from './harness.mjs';
import { shoot } from './ui.mjs';

for (const [theme, env] of [['light', {}], ['dark', { GTK_THEME: 'Adwaita:dark' }]]) {
  test(`the side navigation, the Setup entry and the version line (${theme})`, async () => {
    const app = await startApp({ env });
    try {
      await app.waitFor('.side .nav-item');
      // The page entries join Setup once the database is ready.
      const labels = await eventually(async () => {
        const shown = await app.script(`return [...document.querySelectorAll('.side .nav-item')].map((b) => b.textContent.trim());`);
        return shown.length > 1 && shown;
      }, 'the page entries');
      assert.deepEqual(labels, ['Today', 'Find leads', 'Leads', 'Approval queue', 'Replies', 'Analytics', 'Clients',
        'Calendar', 'Money', 'Galleries', 'Setup']);
      // A fresh profile starts on the setup guide, its entry lit.
      assert.equal(await app.script(`return document.querySelector('.side .nav-item.active')?.textContent.trim();`), 'Setup');
      const foot = await app.driver.findElement(By.css('.side-foot')).getText();
      assert.match(foot, /US only · v1\.0$/);
      const dark = await app.script(`return matchMedia('(prefers-color-scheme: dark)').matches;`);
      assert.equal(dark, theme === 'dark');
      const bg = await app.script(`return getComputedStyle(document.body).backgroundColor;`);
      assert.equal(bg, theme === 'dark' ? 'rgb(18, 17, 21)' : 'rgb(246, 245, 247)');
      // Navigation switches pages without a router.
      await app.driver.findElement(By.xpath(`//button[contains(@class,'nav-item')][.//span[text()='Leads']]`)).click();
      await app.driver.wait(async () => (await app.script(`return document.querySelector('.main h1')?.textContent;`)) === 'Leads', 5000);
      await shoot(app, `shell-${theme}`);
    } finally {
      await app.quit();
    }
  });
}
