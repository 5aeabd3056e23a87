import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';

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
