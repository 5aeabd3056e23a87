// The visitor's browser on a page served by the hosting fixture's php -S, light and dark, in another time zone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chownSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHosting, stopServer } from './servers.mjs';
import { startVisitor } from './visitor.mjs';

let hosting;

before(async () => {
  hosting = await startHosting();
  const page = join(hosting.www, 'index.php');
  writeFileSync(page, `<?php header('Content-Type: text/html; charset=utf-8'); ?><!doctype html>
<html><head><meta name="color-scheme" content="light dark"><title>Studio page</title>
<style>body{font:18px sans-serif;margin:40px} @media (prefers-color-scheme: dark){body{background:#121115;color:#eee}}</style></head>
<body><h1>Hello from <?= htmlspecialchars(posix_getpwuid(posix_geteuid())['name']) ?></h1>
<p id="zone"></p><script>document.getElementById('zone').textContent = Intl.DateTimeFormat().resolvedOptions().timeZone;</script>
</body></html>`);
  chownSync(page, hosting.uid, hosting.gid);
});

after(() => stopServer(hosting));

for (const dark of [false, true]) {
  test(`MiniBrowser shows the page php -S serves as the hosting user (${dark ? 'dark' : 'light'})`, async () => {
    const visitor = await startVisitor({ dark, timeZone: 'Europe/Oslo' });
    try {
      await visitor.open(`${hosting.webUrl}/index.php`);
      assert.equal(await visitor.script('return document.querySelector("h1").textContent'), `Hello from ${hosting.user}`);
      assert.equal(await visitor.script('return document.getElementById("zone").textContent'), 'Europe/Oslo');
      assert.equal(await visitor.script('return matchMedia("(prefers-color-scheme: dark)").matches'), dark);
      await visitor.screenshot(`visitor-php-${dark ? 'dark' : 'light'}`);
    } finally {
      await visitor.quit();
    }
  });
}
