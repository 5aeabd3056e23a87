import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { startApp, By } from './harness.mjs';

test('the page is served with a policy that stops injected inline script', async () => {
  const app = await startApp();
  try {
    await app.waitFor('#root > *');
    const ran = await app.asyncScript(`const done = arguments[0];
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.body.append(s);
      // Nothing should happen: a script let through would run within this fixed wait.
      setTimeout(() => done(window.__inlineRan === true), 300);`);
    assert.equal(ran, false);
  } finally {
    await app.quit();
  }
});

test('a call without the launch token, or from a frame, is refused', async () => {
  const app = await startApp();
  try {
    await app.waitFor('#root > *');
    const tokenless = await app.asyncScript(`const done = arguments[0];
      window.webkit.messageHandlers.tolv.postMessage(JSON.stringify({ cmd: 'secret_get', args: { key: 'smtp_password' } }))
        .then((r) => done(JSON.parse(r)));`);
    assert.deepEqual(tokenless, { ok: false, error: 'Command secret_get not allowed by ACL', kind: 'plain' });

    await app.script(`const f = document.createElement('iframe');
      f.id = 'probe';
      f.src = 'data:text/html,<p>frame</p>';
      document.body.append(f);`);
    const frame = await app.waitFor('#probe');
    await app.driver.switchTo().frame(frame);
    const inFrame = await app.asyncScript(`const done = arguments[0];
      const seen = { bridge: typeof window.__TOLV__ };
      window.webkit.messageHandlers.tolv.postMessage(JSON.stringify({ cmd: 'plugin:app|version', args: {} }))
        .then((r) => done({ ...seen, answer: JSON.parse(r) }), (e) => done({ ...seen, failed: String(e) }));`);
    assert.equal(inFrame.bridge, 'undefined');
    if (inFrame.answer) assert.deepEqual(inFrame.answer, { ok: false, error: 'Command plugin:app|version not allowed by ACL', kind: 'plain' });
    await app.driver.switchTo().defaultContent();
  } finally {
    await app.quit();
  }
});

test('the window never leaves the app for another site', async () => {
  const app = await startApp();
  try {
    await app.waitFor('#root > *');
    const before = await app.driver.getCurrentUrl();
    await app.script(`window.location.href = 'https://example.invalid/elsewhere';`);
    // Nothing should happen: the window would leave within this fixed wait.
    await app.driver.sleep(500);
    assert.equal(await app.driver.getCurrentUrl(), before);
    assert.ok(await app.driver.findElement(By.css('#root > *')));
  } finally {
    await app.quit();
  }
});

test('local storage survives a restart of the program', async () => {
  let app = await startApp();
  const home = app.home;
  try {
    await app.waitFor('#root > *');
    // No wait after it: the program writes the profile out as it quits.
    await app.script(`localStorage.setItem('tolv-e2e', 'kept');`);
  } finally {
    await app.quit({ keepHome: true });
  }
  app = await startApp({ home });
  try {
    await app.waitFor('#root > *');
    assert.equal(await app.script(`return localStorage.getItem('tolv-e2e');`), 'kept');
  } finally {
    await app.quit();
    rmSync(home, { recursive: true, force: true });
  }
});
