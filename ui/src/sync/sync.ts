// The sync pass as the program runs it: one at a time, with the main-computer record and the settings.
import * as commands from '../shell/commands';
import { Flight } from '../store/async';
import { COUNTS_EVENT, db, now, uid, type Db } from '../store/db';
import { loadSettings, reloadSettings, saveSettings } from '../store/settings';
import { stripTrailingSlashes } from '../store/pickers';
import { getState, setState, syncOnce, type FolderClient, type SyncResult } from './engine';
import { BUILT_IN_ROWS, SYNCED_SETTING_KEYS, SYNCED_TABLES, UNCHOSEN_SETTINGS } from './tables';
import { ENGINE_SCRIPT, dropSyncTriggers, pausedTriggersOutdated } from './triggers';
import { RESTORED_KEY } from '../store/restoreNote';
import { deleteSettingRow } from '../store/settingRows';
import { errorText } from '../shell/redact';

export const SYNCED_EVENT = 'app:synced';
const MACHINE_KEY_PREFIX = 'TOLVANDREKSA sync machine key v1:';

/** The folder client over the native sync-folder commands, rooted at `root`. */
export function folderClient(root: string): FolderClient {
  return {
    root,
    list: (dir) => commands.syncList({ root, dir }),
    read: (path) => commands.syncRead({ root, path }),
    write: async (path, text) => {
      await commands.syncWrite({ root, path, text });
    },
    remove: async (path) => {
      await commands.syncRemove({ root, path });
    },
  };
}

let machineKey: Promise<string> | null = null;

/** SHA-256 of a fixed prefix and this computer's machine id, as 64 hex digits; once per window. */
export function getMachineKey(): Promise<string> {
  machineKey ??= (async () => {
    const id = await commands.machineId();
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(MACHINE_KEY_PREFIX + id));
    return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
  })();
  machineKey.catch(() => {
    machineKey = null;
  });
  return machineKey;
}

interface MainRecord {
  id: string;
  name: string;
  at: string;
  /** The main computer's machine key: the role stays with the computer when it restores another database. */
  key?: string;
  /** Taken by a computer on its own (not by the user): a later one never replaces an earlier record. */
  claimed?: boolean;
}

type MainRead = { state: 'missing' } | { state: 'unreadable'; error: string } | { state: 'ok'; main: MainRecord };

async function readMain(folder: FolderClient): Promise<MainRead> {
  let text: string | null;
  try {
    text = await folder.read('main.json');
  } catch (e) {
    return { state: 'unreadable', error: errorText(e) };
  }
  if (text === null) return { state: 'missing' };
  try {
    const m = JSON.parse(text);
    if (m && typeof m.id === 'string' && m.id) return { state: 'ok', main: m };
  } catch {
    // falls through
  }
  return { state: 'unreadable', error: 'main.json is not a main-computer record' };
}

const passes = new Flight<SyncResult | null>();

let restoreTaken: { handle: Db; done: Promise<void> } | null = null;

/**
 * Once per database opened: after a restore (its settings already put back as they were before it), the
 * copy's rows are to go out as the newest versions, or, with sync off here, changes are noted from now.
 */
async function afterRestore(): Promise<void> {
  const handle = await db();
  if (restoreTaken?.handle === handle) return restoreTaken.done;
  const done = (async () => {
    const s = await loadSettings();
    const [left] = await handle.select<{ value: string }>('SELECT value FROM settings WHERE key = $1', [RESTORED_KEY]);
    if (!left) {
      // Notes made while sync is off by an older build fail inside an upsert: made again.
      if (!s.syncEnabled && (await pausedTriggersOutdated(handle))) await dropSyncTriggers(handle, SYNCED_TABLES, SYNCED_SETTING_KEYS);
      return;
    }
    // The copy's segment count is behind what this computer already wrote under its id (here or in a
    // folder it has since left): it syncs on as a new device, so no number is ever written twice.
    await handle.execute(`${ENGINE_SCRIPT};\nDELETE FROM _sync_state WHERE k = 'machineKey'`);
    if (s.syncEnabled) {
      await setState(handle, 'restored', now());
    } else {
      await dropSyncTriggers(handle, SYNCED_TABLES, SYNCED_SETTING_KEYS);
      // Turned on again later, the copy's rows go out as the user's going back, as with sync on; a
      // computer that never synced joins as any other does.
      if (await getState(handle, 'device')) await setState(handle, 'restored', now());
    }
    await deleteSettingRow(RESTORED_KEY, handle);
  })();
  restoreTaken = { handle, done };
  done.catch(() => {
    if (restoreTaken?.done === done) restoreTaken = null;
  });
  return done;
}

const parsed = <T>(text: string | null): T | null => {
  try {
    return JSON.parse(text ?? 'null') as T | null;
  } catch {
    return null;
  }
};

// Longer than this without a pass of the main computer, while this one passes, and Today says so.
export const MAIN_QUIET_MS = 24 * 3_600_000;

/** A computer seen in the folder for the first time since this one syncs there. */
export interface NewComputer {
  id: string;
  name: string;
  /** When it first synced, by its own clock (or when this computer first saw it). */
  joined: string;
}

/** This computer's list of the others it met: known ones, new ones not yet acknowledged, removed ones. */
interface Acquaintance {
  known: string[];
  keys: string[];
  fresh: NewComputer[];
  removed: string[];
}

async function acquaintance(handle: Db): Promise<Acquaintance> {
  let text: string | null = null;
  try {
    text = await getState(handle, 'computers');
  } catch {
    // No engine tables yet: sync never ran here, so there is no one met.
  }
  const a = parsed<Partial<Acquaintance>>(text);
  const list = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
  const fresh = Array.isArray(a?.fresh) ? a!.fresh.filter((x) => x && typeof x.id === 'string') : [];
  return { known: list(a?.known), keys: list(a?.keys), fresh, removed: list(a?.removed) };
}

/** The device ids whose files this computer ignores (removed here by the user). */
export async function removedComputers(handle: Db): Promise<string[]> {
  return (await acquaintance(handle)).removed;
}

/**
 * Notes the others this pass met. On the first pass in use nothing is new (this computer is the one
 * joining); after that a device never met before is, unless it is a later device of a computer met
 * already (the same machine key: a restore there).
 */
async function meetOthers(handle: Db, result: SyncResult, first: boolean, ownKey: string): Promise<void> {
  const a = await acquaintance(handle);
  let changed = false;
  for (const o of result.others) {
    if (a.known.includes(o.id) || a.removed.includes(o.id)) continue;
    a.known.push(o.id);
    changed = true;
    const sameComputer = o.key !== '' && (o.key === ownKey || a.keys.includes(o.key));
    if (!first && !sameComputer) a.fresh.push({ id: o.id, name: o.name, joined: o.joined || now() });
  }
  for (const o of result.others) {
    if (o.key && !a.keys.includes(o.key) && !a.removed.includes(o.id)) {
      a.keys.push(o.key);
      changed = true;
    }
  }
  if (changed) await setState(handle, 'computers', JSON.stringify(a));
}

/** The computers that joined since this one syncs, not yet acknowledged here. */
export async function newComputers(): Promise<NewComputer[]> {
  try {
    return (await acquaintance(await db())).fresh;
  } catch {
    return [];
  }
}

/** Acknowledges a newcomer: kept, or removed (its files are ignored on this computer from now on). */
export async function answerNewComputer(id: string, keep: boolean): Promise<void> {
  const handle = await db();
  const a = await acquaintance(handle);
  a.fresh = a.fresh.filter((c) => c.id !== id);
  if (!keep && !a.removed.includes(id)) a.removed.push(id);
  await setState(handle, 'computers', JSON.stringify(a));
  if (!keep) {
    const rec = parsed<MainRecord>(await getState(handle, 'mainRec'));
    const before = parsed<MainRecord>(await getState(handle, 'mainBefore'));
    const device = await getState(handle, 'device');
    if (rec?.id === id && before?.id && before.id === device) await makeMainComputer();
  }
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(SYNCED_EVENT));
}

/** Text of the problem shown while no computer is main: Today offers the button that ends it. */
export const NO_MAIN = 'No computer is the main computer yet.';

/** The problem shown while the main computer stays away; Today offers the button that ends it. */
export const MAIN_QUIET = 'the main computer, hasn\'t synced since';

function mainQuiet(name: string, seen: string): string {
  const d = new Date(seen);
  const date = Number.isNaN(d.getTime()) ? seen : d.toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' });
  return `${name}, ${MAIN_QUIET} ${date}. Timed e-mails, inbox checks and payments wait until a computer is main.`;
}

async function computerName(): Promise<string> {
  try {
    return await commands.syncComputerName();
  } catch {
    return 'A computer';
  }
}

async function appVersion(): Promise<string> {
  try {
    return String(await commands.appVersion());
  } catch {
    return '';
  }
}

/**
 * One pass over the folder in the settings, or with `turningOn` over that folder while sync is still off:
 * then sync is turned on only when the pass succeeds, and a failure changes no setting.
 */
async function pass(turningOn?: string, answer?: FirstAnswer): Promise<SyncResult | null> {
  await afterRestore();
  const s = await loadSettings();
  const root = turningOn ?? String(s.syncFolder ?? '');
  if (turningOn === undefined && (!s.syncEnabled || !root)) return null;
  try {
    const folder = folderClient(root);
    const [name, key, handle, version] = await Promise.all([computerName(), getMachineKey(), db(), appVersion()]);
    const result = await syncOnce({
      db: handle,
      folder,
      tables: SYNCED_TABLES,
      syncedKeys: SYNCED_SETTING_KEYS,
      computerName: name,
      machineKey: key,
      appVersion: version,
      makeId: () => uid(12),
      unchosen: UNCHOSEN_SETTINGS,
      builtIns: BUILT_IN_ROWS,
      ignore: await removedComputers(handle),
    });
    const main = await readMain(folder);
    const removed = await removedComputers(handle);
    const known = (id: string) => id === result.device || (result.others.some((o) => o.id === id) && !removed.includes(id));
    let problem = '';
    let isMain: boolean | undefined;
    let record: MainRecord | null = main.state === 'ok' ? main.main : null;
    const former = parsed<string[]>(await getState(handle, 'former')) ?? [];
    if (record && record.id !== result.device && record.key === key && (s.syncMain === true || (Array.isArray(former) && former.includes(record.id)))) {
      // This computer was main and its database came back from a backup (a new sync id): the record
      // follows it. Only a computer that held the role does this, so a record naming its key gives none.
      record = { id: result.device, name, at: now(), key };
      await folder.write('main.json', JSON.stringify(record));
    } else if (record && record.id === result.device && !record.key) {
      // A record written before it carried the machine key gets it, so the role survives a restore.
      record = { ...record, key };
      await folder.write('main.json', JSON.stringify(record));
    }
    let unknownRecord = false;
    if (record && record.id === result.device && record.key && record.key !== key) {
      // Naming this id with another computer's key: not written by this computer or for it.
      record = null;
      unknownRecord = true;
    }
    if (!record && turningOn !== undefined && answer?.first === true) {
      // The user said this is the first computer of the folder: it takes the role, unless a record arrived.
      record = { id: result.device, name, at: now(), key };
      await folder.write('main.json', JSON.stringify(record));
    }
    const last = parsed<MainRecord>(await getState(handle, 'mainRec'));
    if (!record && main.state === 'missing' && turningOn === undefined && s.syncMain === true && last?.id === result.device) {
      // The record went missing while it named this computer: written back as it was, nothing claimed.
      record = last;
      await folder.write('main.json', JSON.stringify(record));
    }
    if (unknownRecord || (record && !known(record.id))) {
      // A record naming no computer of the folder (planted, or its files still arriving) changes nothing.
      record = null;
      if (turningOn !== undefined) isMain = false;
    } else if (record) {
      isMain = record.id === result.device;
      // Handed to a computer that just appeared: followed (never two mains), and Today says it joined;
      // removing it there gives the role back to this computer if it held it.
      if (last?.id === result.device && record.id !== result.device) await setState(handle, 'mainBefore', JSON.stringify(last));
      await setState(handle, 'mainRec', JSON.stringify(record));
      const holder = result.others.find((o) => o.id === record!.id);
      const quietFor = holder ? Date.now() - Date.parse(holder.seen || record.at) : 0;
      if (holder && quietFor > MAIN_QUIET_MS) problem = mainQuiet(holder.name || record.name, holder.seen || record.at);
    } else if (main.state === 'unreadable') {
      problem = `The main computer record couldn't be read (${main.error}).`;
    } else if (turningOn !== undefined) {
      isMain = false;
    } else if (!s.syncMain && result.others.length && Date.now() - Date.parse(result.joined) > MAIN_QUIET_MS) {
      // A day in the folder with no record: none is coming (a record on its way arrives within that).
      problem = `${NO_MAIN} Press Make this the main computer on the one that should send.`;
    }
    // Turned on here, this computer holds the role only by a record naming it.
    if (turningOn !== undefined && isMain === undefined) isMain = false;
    await meetOthers(handle, result, turningOn !== undefined, key);
    if (result.failed > 0) {
      const items = `${result.failed} item${result.failed === 1 ? '' : 's'} couldn't be applied (${result.firstError})`;
      problem = problem ? `${problem} ${items}` : items;
    }
    await saveSettings({
      ...(turningOn !== undefined ? { syncEnabled: true, syncFolder: root } : {}),
      syncLast: now(),
      syncError: problem,
      ...(isMain === undefined ? {} : { syncMain: isMain }),
    });
    if (result.applied > 0) {
      await reloadSettings();
      if (typeof window !== 'undefined') {
        window.dispatchEvent(new Event(COUNTS_EVENT));
        window.dispatchEvent(new Event(SYNCED_EVENT));
      }
    }
    return result;
  } catch (e) {
    if (turningOn !== undefined) throw e;
    try {
      // A pass that failed learnt nothing of the role: it stays as it was.
      await saveSettings({ syncError: errorText(e) });
    } catch {
      // The failure itself is what the caller needs to hear.
    }
    throw e;
  }
}

/** One sync pass; a call while one runs gets that pass's result. Null when sync is off or has no folder. */
export function runSync(): Promise<SyncResult | null> {
  return passes.join(() => pass());
}

/** True when sync is off or this computer holds the main role. */
export async function isMainComputer(): Promise<boolean> {
  try {
    await afterRestore();
  } catch (e) {
    // A sync state that can't be mended is the sync's problem to show, not a reason to stop every job.
    try {
      await saveSettings({ syncError: `The restore couldn't be finished for sync here (${errorText(e)}).` });
    } catch {
      // The answer below still stands.
    }
  }
  try {
    const s = await loadSettings();
    if (!s.syncEnabled) return true;
    return Boolean(s.syncMain);
  } catch {
    // Without the settings nothing tells whether another computer sends: none of it is sent from here.
    return false;
  }
}

/** The answer to "is this the first computer you sync with this folder?", asked when it holds no other's files. */
export interface FirstAnswer {
  first: boolean;
}

/** Whether the folder holds files of a computer other than this one (asked before turning sync on there). */
export async function folderHasOthers(folder: string): Promise<boolean> {
  const root = stripTrailingSlashes(folder.trim());
  if (!root) return false;
  const client = folderClient(root);
  let me = '';
  try {
    me = (await getState(await db(), 'device')) ?? '';
  } catch {
    me = '';
  }
  const key = await getMachineKey();
  for (const id of await client.list('devices')) {
    if (id === me) continue;
    const meta = parsed<Record<string, unknown>>(await client.read(`devices/${id}/meta.json`).catch(() => null));
    // This computer's own earlier device (a restore since) is not another computer.
    if (meta && typeof meta === 'object' && meta.key === key) continue;
    return true;
  }
  return false;
}

/**
 * Turns sync on through the folder once a first pass there succeeded; on failure nothing changes. With
 * `answer.first` this computer takes the main role (the folder held no other computer's files and the user
 * said it is the first); otherwise it never takes it by itself.
 */
export async function turnOnSync(folder: string, answer?: FirstAnswer): Promise<SyncResult | null> {
  const root = stripTrailingSlashes(folder.trim());
  if (!root) throw new Error('Choose a folder to sync through first.');
  if (passes.current) await passes.current.catch(() => null);
  return passes.start(() => pass(root, answer));
}

/**
 * Turns sync off here. The main computer hands the role to the computer the user picked (`handTo`, a device
 * id of the folder), so timed jobs go on there; with no other computer there is none to hand it to.
 */
export async function turnOffSync(handTo?: string): Promise<void> {
  const handle = await db();
  const s = await loadSettings();
  const folder = folderClient(String(s.syncFolder ?? ''));
  if (handTo) {
    const meta = parsed<Record<string, unknown>>(await folder.read(`devices/${handTo}/meta.json`));
    if (!meta || typeof meta !== 'object') throw new Error("That computer's files aren't in the sync folder any more; sync stays on.");
    // Named main there, it would never pass again: nothing timed would run anywhere.
    if (typeof meta.off === 'string' && meta.off) throw new Error('That computer has turned sync off; pick another one. Sync stays on.');
    const text = (v: unknown) => (typeof v === 'string' ? v : '');
    await folder.write('main.json', JSON.stringify({ id: handTo, name: text(meta.name), at: now(), key: text(meta.key) }));
  }
  // The others learn that this computer no longer takes part; a folder out of reach doesn't stop turning
  // sync off.
  try {
    const device = await getState(handle, 'device');
    const meta = device ? parsed<Record<string, unknown>>(await folder.read(`devices/${device}/meta.json`)) : null;
    if (device && meta && typeof meta === 'object') await folder.write(`devices/${device}/meta.json`, JSON.stringify({ ...meta, off: now() }));
  } catch {
    // Nothing depends on it.
  }
  await dropSyncTriggers(handle, SYNCED_TABLES, SYNCED_SETTING_KEYS);
  await saveSettings({ syncEnabled: false, syncMain: true, syncError: '' });
}

export async function makeMainComputer(): Promise<void> {
  const s = await loadSettings();
  const handle = await db();
  let device: string | undefined;
  try {
    device = (await handle.select<{ v: string }>("SELECT v FROM _sync_state WHERE k = 'device'"))[0]?.v;
  } catch {
    device = undefined;
  }
  if (!device) throw new Error("Sync hasn't run on this computer yet.");
  const folder = folderClient(String(s.syncFolder ?? ''));
  const record: MainRecord = { id: device, name: await computerName(), at: now(), key: await getMachineKey() };
  await folder.write('main.json', JSON.stringify(record));
  await setState(handle, 'mainRec', JSON.stringify(record));
  const error = String(s.syncError ?? '');
  await saveSettings({ syncMain: true, ...(error.startsWith(NO_MAIN) || error.includes(MAIN_QUIET) ? { syncError: '' } : {}) });
}

export interface SyncComputer {
  id: string;
  name: string;
  seen: string;
  main: boolean;
  me: boolean;
  /** Turned sync off there: it takes no part and can't take the main role over. */
  off: boolean;
}

export async function listSyncComputers(): Promise<SyncComputer[]> {
  const s = await loadSettings();
  const root = String(s.syncFolder ?? '');
  if (!root) return [];
  const folder = folderClient(root);
  let me = '';
  try {
    me = (await (await db()).select<{ v: string }>("SELECT v FROM _sync_state WHERE k = 'device'"))[0]?.v ?? '';
  } catch {
    me = '';
  }
  const main = await readMain(folder);
  const mainId = main.state === 'ok' ? main.main.id : '';
  const out: SyncComputer[] = [];
  for (const id of await folder.list('devices')) {
    try {
      const meta = JSON.parse((await folder.read(`devices/${id}/meta.json`)) ?? 'null');
      if (!meta || typeof meta !== 'object') continue;
      out.push({
        id,
        name: typeof meta.name === 'string' ? meta.name : '',
        seen: typeof meta.seen === 'string' ? meta.seen : '',
        main: id === mainId,
        me: id === me,
        off: typeof meta.off === 'string' && meta.off !== '',
      });
    } catch {
      // An unreadable meta file is left out.
    }
  }
  return out.sort((a, b) => (a.seen < b.seen ? 1 : a.seen > b.seen ? -1 : 0));
}
