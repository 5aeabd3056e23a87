// A second computer and a restored backup: the first computer turns sync on through a shared folder
// picked in the real GTK file chooser, a second copy of the program with its own profile (and its own
// machine id, as a second computer has) joins through the same folder and shows the same records, then the
// first computer backs up, restores that copy and restarts, with nothing lost and the second still in step.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Builder } from 'selenium-webdriver';
import { appSql, binary, By, eventually, freePort, startApp, until, waitForPort } from '../harness.mjs';
import { fieldXpath, openPage, openSettings, press, sawToast, shoot, text, toasts, type } from '../ui.mjs';

export const HOSTS = [];

const SYNC_PROMPT = 'Choose the cloud folder to sync through';
const SECOND_NAME = 'ana-laptop';
const syncField = fieldXpath('Sync through this folder');

// Keys to the window that has the input focus, as a person types them (XTEST).
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

/** Presses the field's "Choose…" and picks the folder in the real file chooser by typing its location. */
async function chooseFolder(app, scope, title, folder) {
  await press(app, 'Choose…', scope);
  const chooser = await eventually(() => xdotool('search', '--onlyvisible', '--name', `^${title}$`), 'the folder chooser');
  xdotool('windowfocus', '--sync', chooser.split('\n')[0]);
  // It opens on Recent, where a typed folder can't be chosen: start from the home folder.
  xdotool('key', '--clearmodifiers', 'alt+Home');
  // A moment for the chooser to move home before the typing; a path typed early is still taken by the presses below.
  await pause(500);
  xdotool('key', '--clearmodifiers', 'ctrl+l');
  xdotool('type', '--delay', '15', folder);
  // The chooser looks the typed folder up in the background and may complete it inline with a subfolder:
  // that completion is taken off, and Return before the lookup is done does nothing, so it is pressed again.
  await eventually(async () => {
    // One Return a second: each one the chooser takes too early is lost, and the next one tries again.
    await pause(1000);
    try {
      xdotool('search', '--onlyvisible', '--name', `^${title}$`);
    } catch {
      return true; // closed
    }
    xdotool('key', 'Delete');
    xdotool('key', 'Return');
    return false;
  }, 'the folder chooser to take the typed folder');
}

const inputValue = (app, scope) => app.script(
  `return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.value ?? null`,
  `${scope}//input`);

// ---- what the pages show ----

/** The Leads page as the user reads it: how many are saved, and the rows shown (name, kind and town, stage). */
async function leadRows(app) {
  await openPage(app, 'Leads');
  await eventually(async () => !(await text(app, '.page')).includes('Loading leads…'), 'the leads list');
  // The rows of the list as chosen, not of a search cleared a moment ago.
  await eventually(() => app.script(`return !document.querySelector('.main table.list[aria-busy="true"]')`), 'the rows of the list as chosen')
    .catch(async (e) => {
      throw new Error(`${e.message} (the window shows: ${(await toasts(app)).join(' | ') || 'no message'})`);
    });
  return app.script(`return [document.querySelector('.page-head')?.innerText.match(/\\d+ saved\\./)?.[0] ?? '',
    ...[...document.querySelectorAll('.main table.list tbody tr.click')].map((tr) =>
      [tr.querySelector('.row-link, b')?.textContent ?? '', tr.querySelector('.muted')?.textContent ?? '', tr.querySelector('.status')?.textContent ?? ''].join(' | ')).sort()]`);
}

/** The lead's row, found with the Leads page's search the way the user looks one up (the list shows only a screenful). */
async function leadShown(app, name) {
  await openPage(app, 'Leads');
  const search = await app.waitFor('input[placeholder="Search name, area, industry or tag"]');
  await search.clear();
  await search.sendKeys(name);
  try {
    return await eventually(
      async () => app.script(`return [...document.querySelectorAll('.main table.list tbody tr.click .row-link')].some((b) => b.textContent === arguments[0])`, name),
      `${name} on the Leads page`, 30000);
  } finally {
    await app.script(`const s = arguments[0]; s.value = ''; s.dispatchEvent(new Event('input', { bubbles: true }));`, search);
  }
}

/** The Clients page's project rows, whole. */
async function projectRows(app) {
  await openPage(app, 'Clients');
  await eventually(async () => (await app.driver.findElements(By.css('.main table.projects, .main p.empty'))).length > 0, 'the projects list');
  return app.script(`return [...document.querySelectorAll('.main table.projects tbody tr')].map((tr) =>
    [...tr.querySelectorAll('td')].map((td) => td.innerText.trim()).join(' | ')).sort()`);
}

/** The project's own page, opened from the Clients list: its title and what its header says. */
async function projectPage(app, title) {
  await openPage(app, 'Clients');
  const row = await eventually(
    async () => (await app.driver.findElements(By.xpath(`//table[contains(@class,'projects')]//tr[.//*[contains(@class,'row-link')][normalize-space(.)='${title}']]`)))[0],
    `the row of ${title}`);
  await app.script('arguments[0].click()', row);
  await eventually(async () => (await text(app, '.page h1')) === title, `the page of ${title}`);
  return app.script(`return document.querySelector('.page .page-head')?.innerText ?? ''`);
}

async function sameOnPages(a, b, lead, project, what) {
  await leadShown(a, lead.name);
  await leadShown(b, lead.name);
  const leadsA = await leadRows(a);
  assert.ok(leadsA[0], `the count of saved leads ${what}`);
  assert.deepEqual(await eventually(async () => {
    const rows = await leadRows(b);
    return rows[0] === leadsA[0] && rows;
  }, `the second computer's Leads page to count ${leadsA[0]} ${what}`, 30000), leadsA, `the Leads pages agree ${what}`);
  const [projectsA, projectsB] = [await projectRows(a), await projectRows(b)];
  assert.ok(projectsA.some((r) => r.startsWith(`${project.title} |`)), `${project.title} on the Clients page ${what}`);
  assert.deepEqual(projectsB, projectsA, `the Clients pages agree ${what}`);
  assert.equal(await projectPage(b, project.title), await projectPage(a, project.title), `the project pages agree ${what}`);
}

// ---- records made here when the earlier steps did not run ----

/** A lead through the Leads page's Add a lead panel. */
async function addLeadByHand(app, name, email) {
  await openPage(app, 'Leads');
  await press(app, 'Add a lead');
  await type(app, 'Business or person', name);
  await type(app, 'Email', email);
  await press(app, 'Save and open');
  await eventually(async () => (await text(app, '.page h1')) === name, 'the new lead page');
  const [row] = await appSql(app, 'select', 'SELECT id, name, email FROM leads WHERE name = $1', [name]);
  return row;
}

// For running this step alone: a client with a project through the Clients page.
async function addProjectByHand(app) {
  const title = 'Larimer Lofts Winter Party';
  await openPage(app, 'Clients');
  await press(app, 'New project');
  await type(app, 'Client name', 'Maya Ortiz');
  await type(app, 'Client email', 'maya@larimerlofts.test');
  await type(app, 'Project title', title);
  await press(app, 'Create project');
  await eventually(async () => (await text(app, '.page h1')) === title, 'the new project page');
  const [row] = await appSql(app, 'select',
    'SELECT p.id, p.title, p.slug, c.id AS client_id, c.name, c.email FROM projects p JOIN clients c ON c.id = p.client_id WHERE p.title = $1', [title]);
  return { client: { id: row.client_id, name: row.name, email: row.email }, project: { id: row.id, title: row.title, slug: row.slug } };
}

// ---- the second computer ----

// A second computer has its own machine id. Here both run on one machine, so the second copy gets its own
// in a mount namespace of its own, when the system allows one.
export function secondProgram(dir) {
  try {
    execFileSync('unshare', ['--mount', 'true'], { stdio: 'ignore' });
  } catch {
    return { program: binary, ownMachine: false };
  }
  if (!existsSync('/etc/machine-id')) return { program: binary, ownMachine: false };
  const id = join(dir, 'machine-id');
  writeFileSync(id, '5ec0ndc0mputer0000000000000000a1\n');
  const program = join(dir, 'second-computer');
  writeFileSync(program, `#!/bin/sh\nexec unshare --mount sh -c 'mount --bind "$1" /etc/machine-id && shift && exec "$@"' sh '${id}' '${binary}' "$@"\n`);
  chmodSync(program, 0o755);
  return { program, ownMachine: true };
}

// ---- the restarted program ----

// The program's own process for a profile: the executable whose environment names that home.
function programPid(home) {
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (!readlinkSync(`/proc/${d}/exe`).endsWith('/tolvandreksa')) continue;
      const env = readFileSync(`/proc/${d}/environ`, 'utf8').split('\0');
      if (env.includes(`HOME=${home}`)) return { pid: Number(d), env };
    } catch {
      // gone, or not ours to read
    }
  }
  return undefined;
}

/**
 * A session on the program that restarted itself: a new WebKitWebDriver attaches to the restarted
 * process's automation server (at the address the first driver gave it, which the restart keeps).
 */
async function attachRestarted(old, home) {
  const { env } = await eventually(() => programPid(home), 'the restarted program');
  const [addr, port] = env.find((e) => e.startsWith('WEBKIT_INSPECTOR_SERVER=')).split('=')[1].split(':');
  await waitForPort(Number(port), 30000);
  const driverPort = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${driverPort}`, `--target=${addr}:${port}`], { stdio: process.env.TOLV_E2E_DEBUG ? 'inherit' : 'ignore', detached: true });
  await waitForPort(driverPort);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${driverPort}`)
    .withCapabilities({ browserName: 'tolvandreksa' })
    .build();
  return {
    driver,
    home,
    invoke: (cmd, args = {}) => driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__TOLV__.invoke(arguments[0], arguments[1]).then(
         (value) => done({ ok: true, value }), (error) => done({ ok: false, error: error && error.name === 'CommandError' ? error.message : error instanceof Error ? "JS " + error.name + ": " + error.message : error }));`,
      cmd, args),
    waitFor: (css, ms = 15000) => driver.wait(until.elementLocated(By.css(css)), ms),
    script: (src, ...args) => driver.executeScript(src, ...args),
    asyncScript: (src, ...args) => driver.executeAsyncScript(src, ...args),
    async quit(opts = {}) {
      const gone = new Promise((res) => setTimeout(res, 10000).unref());
      try { await Promise.race([driver.quit(), gone]); } catch { /* the window may be gone already */ }
      try { process.kill(-driverProcess.pid, 'SIGTERM'); } catch { /* already ended */ }
      // The first driver's process group holds the restarted program.
      await old.quit({ keepHome: true, ...opts });
    },
  };
}

// The two-step Restore of the newest backup.
async function restoreNewest(app) {
  const [newest] = await app.driver.findElements(By.xpath("//table//tr[1]//button[normalize-space(.)='Restore']"));
  await app.script('arguments[0].click()', newest);
  await press(app, 'Replace everything with this copy?', '//table//tr[1]');
}

// ---- settings ----

// Written by the clock (timers, the backup itself, the polls' times of their last check), not by the user:
// a poll may land between the backup and the look at the settings taken beside it.
const MOVING = new Set(['backupLast', 'backupTried', 'backupError', 'syncLast', 'syncError', 'studioLastCheck', 'inboxLastCheck', 'viewsLastCheck', 'answersLastCheck']);

async function userSettings(app) {
  const rows = await appSql(app, 'select', 'SELECT key, value FROM settings ORDER BY key');
  return Object.fromEntries(rows.filter((r) => !MOVING.has(r.key)).map((r) => [r.key, r.value]));
}

// ---- the step ----

export async function step6(ctx) {
  let a = ctx.app;
  const dir = mkdtempSync(join(tmpdir(), 'tolv-journey-computers-'));
  ctx.computersDir = dir;
  // The cloud folder both computers see (a Dropbox folder in real life).
  const cloud = join(dir, 'Dropbox', 'TOLVANDREKSA Sync');
  mkdirSync(cloud, { recursive: true });

  // For running this step alone, without the steps that find the lead and make the client.
  if (!ctx.lead) ctx.lead = await addLeadByHand(a, 'Larimer Lofts', 'events@larimerlofts.test');
  if (!ctx.client || !ctx.project) Object.assign(ctx, await addProjectByHand(a));
  const lead = ctx.lead;
  const project = { ...ctx.project, title: ctx.project.title ?? ctx.project.name };

  // The first computer: the folder picked in the chooser, sync turned on, and the main role taken by the
  // user's answer that this is the first computer in the empty folder.
  await openSettings(a, 'Sync computers');
  await chooseFolder(a, syncField, SYNC_PROMPT, cloud);
  await eventually(async () => (await inputValue(a, syncField)) === cloud, 'the picked folder in the field');
  await press(a, 'Turn on sync');
  await press(a, 'Yes, this is the first');
  await sawToast(a, 'Sync is on.');
  await eventually(async () => (await text(a, '.card')).includes(`Syncing through ${cloud}.`), 'the panel syncing');
  await press(a, 'Sync now');
  await sawToast(a, 'Synced.');
  await eventually(async () => (await appSql(a, 'select', "SELECT value FROM settings WHERE key = 'syncMain'"))[0]?.value === 'true', 'the first computer main');
  assert.ok(existsSync(join(cloud, 'main.json')), 'the main-computer record in the folder');

  // The second computer: its own profile and machine, its own name, in dark.
  const second = secondProgram(dir);
  const b = await startApp({ env: { ...ctx.env(), GTK_THEME: 'Adwaita:dark', HOSTNAME: SECOND_NAME }, program: second.program });
  ctx.second = b;
  await eventually(async () => (await text(b, '.page h1')) === 'Set up TOLVANDREKSA', 'the setup guide on the second computer');
  await openSettings(b, 'Sync computers');
  await chooseFolder(b, syncField, SYNC_PROMPT, cloud);
  await eventually(async () => (await inputValue(b, syncField)) === cloud, 'the picked folder on the second computer');
  await press(b, 'Turn on sync');
  // On the same machine id the first computer's files count as this one's own: asked, it isn't the first.
  if (!second.ownMachine) await press(b, "No, the others' files are still arriving");
  await sawToast(b, 'Sync is on.', 'on the second computer', 60000);
  await eventually(async () => (await text(b, '.card')).includes(`${SECOND_NAME} (this computer)`), 'the second computer in its list');
  const panelB = await text(b, '.card');
  assert.ok(!panelB.includes('The last sync had a problem'), panelB);
  if (second.ownMachine) {
    assert.ok(panelB.includes('Make this the main computer'), 'the second computer leaves the main role to the first');
    assert.ok(panelB.includes('leaves scheduled emails, the inbox and website logs to the main computer'));
  }
  await shoot(b, 'journey-6-sync-second-dark');

  // The first computer sees the second one after its next pass.
  await press(a, 'Sync now');
  await sawToast(a, 'Synced.');
  await eventually(async () => (await text(a, '.card')).includes(SECOND_NAME), 'the second computer on the first one\'s list');
  if (second.ownMachine) {
    const rows = await a.script(`return [...document.querySelectorAll('.card table tr')].map((tr) => tr.innerText)`);
    assert.equal(rows.length, 2, rows.join('\n'));
    assert.ok(rows.some((r) => r.includes('(this computer)') && r.includes('Main computer')), rows.join('\n'));
    assert.ok(rows.some((r) => r.startsWith(SECOND_NAME) && !r.includes('Main computer')), rows.join('\n'));
  }
  await shoot(a, 'journey-6-sync-first');

  // Both computers' pages show the same leads, clients and projects.
  await sameOnPages(a, b, lead, project, 'after joining');
  await openPage(b, 'Leads');
  await shoot(b, 'journey-6-second-leads-dark');
  await openPage(b, 'Clients');
  await shoot(b, 'journey-6-second-clients-dark');
  await openSettings(b, 'Backups');
  await shoot(b, 'journey-6-backups-second-dark');

  // A backup through the Backups panel, then restored from its row (the list is newest first).
  const restoreButtons = (app) => app.driver.findElements(By.xpath("//table//button[normalize-space(.)='Restore']"));
  await openSettings(a, 'Backups');
  const lastBackup = async () => (await appSql(a, 'select', "SELECT value FROM settings WHERE key = 'backupLast'"))[0]?.value;
  const earlier = await lastBackup();
  await press(a, 'Back up now');
  await sawToast(a, 'Backed up.');
  await eventually(async () => (await lastBackup()) !== earlier && (await restoreButtons(a)).length > 0, 'the backup in the list');
  const copies = (await restoreButtons(a)).length;
  const before = await userSettings(a);
  const [hostBefore] = await appSql(a, 'select', "SELECT value FROM settings WHERE key = 'sftpHost'").catch(() => []);
  await shoot(a, 'journey-6-backups');

  // Meanwhile the second computer finds a lead of its own and syncs it.
  const later = await addLeadByHand(b, 'Union Station Hall', 'hello@unionstationhall.test');
  await openSettings(b, 'Sync computers');
  await press(b, 'Sync now');
  await sawToast(b, 'Synced.');

  await restoreNewest(a);

  // The program restarts itself with the copy in place; the session follows it to the new process.
  const config = join(ctx.home, 'config', 'com.brenvoldt.tolvandreksa');
  await eventually(() => readdirSync(config).some((n) => n.startsWith('tolvandreksa-before-restore-')), 'the current data set aside', 60000);
  a = await attachRestarted(a, ctx.home);
  ctx.app = a;
  await eventually(async () => (await text(a, '.page h1')) === 'Today', 'Today after the restore');

  // Nothing lost: the settings, and the pages, are as they were.
  // (A start-up job may add its own marker to them; none that was there is lost or changed.)
  const after = await userSettings(a);
  assert.deepEqual(Object.fromEntries(Object.keys(before).map((k) => [k, after[k]])), before);
  if (hostBefore) {
    await openSettings(a, 'Hosting');
    await eventually(async () => JSON.stringify(await inputValue(a, fieldXpath('Host'))) === hostBefore.value, 'the host in its panel');
  }
  await openSettings(a, 'Backups');
  // The copy of what was there before the restore is kept too.
  await eventually(async () => (await restoreButtons(a)).length === copies + 1, 'the copy made before the restore in the list too');
  await shoot(a, 'journey-6-restored');

  // Still in step: both computers sync without a problem and show the same records.
  await openSettings(a, 'Sync computers');
  await press(a, 'Sync now');
  await sawToast(a, 'Synced.');
  await openSettings(b, 'Sync computers');
  await press(b, 'Sync now');
  await sawToast(b, 'Synced.');
  if (second.ownMachine) {
    await eventually(async () => (await a.script(`return [...document.querySelectorAll('.card table tr')].map((tr) => tr.innerText)`))
      .some((r) => r.includes('(this computer)') && r.includes('Main computer')), 'the first computer still main after the restore');
  }
  for (const app of [a, b]) assert.equal((await appSql(app, 'select', "SELECT value FROM settings WHERE key = 'syncError'"))[0]?.value ?? '""', '""');
  await sameOnPages(a, b, lead, project, 'after the restore');
  assert.ok(await leadShown(a, later.name), 'the second computer\'s new lead on the first');
}

export async function cleanup(ctx) {
  await ctx.second?.quit();
  if (ctx.computersDir) rmSync(ctx.computersDir, { recursive: true, force: true });
}
