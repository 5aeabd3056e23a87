// The main computer, by the user's hand, in both themes at the smallest window: turning sync on in an empty
// folder asks whether this is the first computer there, and yes makes it main; a second computer (its own
// profile and machine id) joins without being asked and stays a plain one; the main computer turns sync off,
// picks the other as the main one, and the other takes the role at its next pass (and never offers it back to
// the computer that left).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appSetting, By, eventually, startApp } from './harness.mjs';
import { secondProgram } from './journey/computers.mjs';
import { fieldXpath, openSettings, press, sawToast, shoot, type, atSmallestSize } from './ui.mjs';

const THEMES = [
  ['light', {}],
  ['dark', { GTK_THEME: 'Adwaita:dark' }],
];
const QUESTION = "This folder holds no other computer's files yet. Is this the first computer you sync with it?";
const FIRST = 'studio-desktop';
const SECOND = 'ana-laptop';
const HEIR = `${fieldXpath('When sync is turned off here, the main computer is')}//select`;

let scratch;
before(() => {
  scratch = mkdtempSync(join(tmpdir(), 'tolv-e2e-sync-main-'));
});
after(() => {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const mainText = (app) => app.script('return document.querySelector(".main")?.innerText ?? ""');
// The computers in the Sync panel's list, each as [name, role].
const rows = (app) => app.script(`return [...document.querySelectorAll('.main table.table tr')].map((tr) => [...tr.cells].slice(0, 2).map((c) => c.innerText.trim()))`);
const shownMain = async (app) => (await rows(app)).filter(([, role]) => role === 'Main computer').map(([name]) => name);
const readJson = (file) => {
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
};
// This profile's device id, as sync keeps it.
const deviceOf = async (app) => (await app.invoke('plugin:sql|select', { db: 'sqlite:tolvandreksa.db', query: "SELECT v FROM _sync_state WHERE k = 'device'", values: [] })).value?.[0]?.v;

for (const [theme, env] of THEMES) {
  test(`the first computer says so, and hands the main role over when it turns sync off (${theme})`, async (t) => {
    const dir = join(scratch, theme);
    const folder = join(dir, 'Cloud', 'TOLVANDREKSA Sync');
    mkdirSync(folder, { recursive: true });
    const second = secondProgram(dir);
    if (!second.ownMachine) {
      t.skip('no mount namespace here for a second machine id');
      return;
    }
    const a = await startApp({ env: { ...env, HOSTNAME: FIRST } });
    let b;
    try {
      await atSmallestSize(a);
      await openSettings(a, 'Sync computers');
      await type(a, 'Sync through this folder', folder);
      await press(a, 'Turn on sync');
      // The empty folder: asked, and nothing turned on or written before the answer.
      await eventually(async () => (await mainText(a)).includes(QUESTION), 'the first-computer question');
      assert.notEqual(await appSetting(a, 'syncEnabled'), true);
      assert.deepEqual(readdirSync(folder), [], 'nothing written before the answer');
      await shoot(a, `sync-first-question-${theme}`, { css: '.main .notice', block: 'center' });
      await press(a, 'Yes, this is the first');
      await sawToast(a, 'Sync is on.', 'sync on the first computer', 120000);
      await eventually(async () => (await shownMain(a)).join() === `${FIRST} (this computer)`, 'the first computer main in its list');
      assert.equal(await appSetting(a, 'syncMain'), true);
      const aDevice = await deviceOf(a);
      assert.equal(readJson(join(folder, 'main.json'))?.id, aDevice, 'main.json names the first computer');

      // The second computer: the folder holds the first one's files, so it isn't asked and doesn't take the role.
      b = await startApp({ env: { ...env, HOSTNAME: SECOND }, program: second.program });
      await atSmallestSize(b);
      await openSettings(b, 'Sync computers');
      await type(b, 'Sync through this folder', folder);
      await press(b, 'Turn on sync');
      await sawToast(b, 'Sync is on.', 'sync on the second computer', 120000);
      assert.ok(!(await mainText(b)).includes(QUESTION), 'no question where another computer syncs');
      await eventually(async () => (await rows(b)).some(([name]) => name === `${SECOND} (this computer)`), 'the second computer in its list');
      assert.equal(await appSetting(b, 'syncMain'), false);
      assert.deepEqual(await shownMain(b), [FIRST]);
      const bDevice = await deviceOf(b);

      // The first computer meets it, and offers it as the main one for when sync is turned off here.
      await eventually(async () => {
        if ((await rows(a)).some(([name]) => name === SECOND)) return true;
        await press(a, 'Sync now');
        await sawToast(a, 'Synced.', 'a pass on the first computer', 120000);
        return false;
      }, 'the second computer in the first one\'s list', 180000);
      const heir = await eventually(async () => (await a.driver.findElements(By.xpath(HEIR)))[0], 'the hand-over choice');
      assert.equal(await heir.getAttribute('value'), bDevice);
      assert.match(await mainText(a), /When sync is turned off here, the main computer is/);
      await shoot(a, `sync-hand-over-${theme}`, { css: '.main select', block: 'center' });

      await press(a, 'Turn off sync here');
      await press(a, 'Stop syncing this computer?');
      await sawToast(a, 'Sync is off on this computer. Your data here stays as it is.', 'sync off on the first computer', 120000);
      const record = readJson(join(folder, 'main.json'));
      assert.equal(record?.id, bDevice, 'main.json names the picked computer');
      assert.equal(record?.name, SECOND);
      assert.equal(await appSetting(a, 'syncEnabled'), false);

      // The other takes the role at its next pass, and says so.
      await eventually(async () => {
        if ((await shownMain(b)).join() === `${SECOND} (this computer)`) return true;
        await press(b, 'Sync now');
        await sawToast(b, 'Synced.', 'a pass on the second computer', 120000);
        return false;
      }, 'the second computer main in its list', 180000);
      assert.equal(await appSetting(b, 'syncMain'), true);
      const panel = await mainText(b);
      assert.ok(!panel.includes('Make this the main computer'), 'no button to take a role it has');
      assert.match(panel, /This is the main computer: it sends your scheduled emails/);
      assert.ok(!panel.includes('The last sync had a problem'), panel);
      // The first computer turned sync off: it is never offered to take the role back, it would not pass again.
      assert.equal((await b.driver.findElements(By.xpath(HEIR))).length, 0, 'no hand-over to a computer that left');
      await shoot(b, `sync-handed-over-${theme}`, { top: true });
      assert.ok(existsSync(join(folder, 'devices', aDevice)), 'the first computer\'s files stay in the folder');
    } finally {
      await a.quit();
      if (b) await b.quit();
    }
  });
}
