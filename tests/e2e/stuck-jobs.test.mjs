// A check that keeps failing says so. With the hosting password changed on the host, the client pages can't
// be read: "Check now" on Clients says so and why, each time, and after a few failed rounds Clients and Today
// keep one line about it; with the password put right the next check reads the waiting inquiry and the
// line goes. In both themes at the smallest window, with screenshots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { resolve, join } from 'node:path';
import { appSql, eventually, saveAppSettings, startApp } from './harness.mjs';
import { startHosting, stopServers } from './servers.mjs';
import { openPage, press, sawToast, shoot } from './ui.mjs';

const repo = resolve(import.meta.dirname, '../..');
const SMALLEST = { width: 980, height: 640 };
const THEMES = [
  ['light', {}],
  ['dark', { GTK_THEME: 'Adwaita:dark' }],
];
const WRONG = "The client pages can't be checked: The web host refused the username or password.";

const notices = (app) => app.script(`return [...document.querySelectorAll('.main .notice.error')].map((n) => n.textContent)`);

for (const [theme, env] of THEMES) {
  test(`with the hosting password wrong, Clients, "Check now" and Today say why, and a good check clears it (${theme})`, async () => {
    const host = await startHosting();
    let app;
    try {
      const clients = join(host.www, 'clients');
      execFileSync('npx', ['vite-node', '../tests/e2e/client_root.ts', clients, `${host.webUrl}/clients/_studio/c.php`], { cwd: join(repo, 'ui'), stdio: 'inherit' });
      execFileSync('chown', ['-R', `${host.uid}:${host.gid}`, clients]);
      // A client's inquiry waits in the log.
      const posted = await fetch(`${host.webUrl}/clients/_studio/c.php`, {
        method: 'POST',
        headers: { 'content-type': 'text/plain;charset=UTF-8' },
        body: JSON.stringify({ s: 'inquiry', k: 'inquire', d: { id: 'req-e2e-0001', name: 'Bo Berg', email: 'bo@example.org', kinds: ['events'] }, website: '' }),
      });
      assert.equal(posted.status, 200);

      app = await startApp({ env });
      await app.waitFor('.side .nav-item');
      await app.driver.manage().window().setRect(SMALLEST);
      const stored = await app.invoke('secret_set', { key: 'sftp_password', value: `${host.password}-changed` });
      assert.equal(stored.ok, true, stored.error);
      await saveAppSettings(app, {
        setupDismissed: true,
        sftpHost: host.host,
        sftpPort: host.sshPort,
        sftpUsername: host.user,
        hostProtocol: 'sftp',
        sftpBasePath: 'public_html/photo-review',
        snapshotBaseUrl: `${host.webUrl}/photo-review`,
        studioPhpVersion: 5,
        studioLookVersion: 3,
        studioLogOffset: 0,
        studioLastCheck: '2025-01-01T00:00:00.000Z',
      });
      await app.driver.navigate().refresh();
      await app.waitFor('.side .nav-item');

      await openPage(app, 'Clients');
      for (let round = 1; round <= 3; round++) {
        await press(app, 'Check now');
        await sawToast(app, WRONG, `round ${round}: why the check failed`, 120_000);
        assert.equal((await app.script(`return document.querySelector('.main').textContent`)).includes('Nothing new from clients.'), false);
      }
      await eventually(async () => (await notices(app)).some((n) => n.startsWith(WRONG)), 'the standing line on Clients', 60_000);
      await shoot(app, `stuck-clients-${theme}`, { top: true });
      await openPage(app, 'Today');
      await eventually(async () => (await notices(app)).some((n) => n.startsWith(WRONG)), 'the line on Today', 60_000);
      await shoot(app, `stuck-today-${theme}`, { top: true });

      // The password put right: the next check reads the inquiry, and the line goes.
      const fixed = await app.invoke('secret_set', { key: 'sftp_password', value: host.password });
      assert.equal(fixed.ok, true, fixed.error);
      await openPage(app, 'Clients');
      await press(app, 'Check now');
      await sawToast(app, /^New request from Bo Berg/, 'the inquiry read', 120_000);
      await eventually(async () => !(await notices(app)).some((n) => n.startsWith(WRONG)), 'the line gone', 60_000);
      const rows = await appSql(app, 'select', "SELECT count(*) AS n FROM clients WHERE email = 'bo@example.org'", []);
      assert.equal(Number(rows[0].n), 1);
    } finally {
      await app?.quit();
      stopServers(host);
    }
  });
}
