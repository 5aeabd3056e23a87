// The sync pass as the program runs it: one at a time, with the main-computer record and the settings.
import * as commands from '../shell/commands';
import { Flight } from '../store/async';
import { COUNTS_EVENT, db, now, uid, type Db } from '../store/db';
import { loadSettings, reloadSettings, saveSettings } from '../store/settings';
import { stripTrailingSlashes } from '../store/pickers';
import { getState, setState, syncOnce, type FolderClient, type SyncResult } from './engine';
import { SYNCED_SETTING_KEYS, SYNCED_TABLES, UNCHOSEN_SETTINGS } from './tables';
import { ENGINE_SCRIPT, dropSyncTriggers } from './triggers';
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
    if (!left) return;
    if (s.syncEnabled) {
      await handle.execute(ENGINE_SCRIPT);
      await setState(handle, 'restored', now());
    } else {
      await dropSyncTriggers(handle, SYNCED_TABLES, SYNCED_SETTING_KEYS);
    }
    await deleteSettingRow(RESTORED_KEY, handle);
  })();
  restoreTaken = { handle, done };
  done.catch(() => {
    if (restoreTaken?.done === done) restoreTaken = null;
  });
  return done;
}

// How long a folder must look the same, with no main computer in it, before one computer takes the role:
// a cloud client can take minutes to bring down what the others wrote.
export const SETTLE_MS = 10 * 60_000;


interface Quiet {
  at: string;
}

const parsed = <T>(text: string | null): T | null => {
  try {
    return JSON.parse(text ?? 'null') as T | null;
  } catch {
    return null;
  }
};

/**
 * The computers that may take the role: this one and those that still take part. Left out: one turned off
 * there, one a later device of the same computer replaced (a restore of another database), and one not
 * seen for longer than the settle time while another of the others was.
 */
function takingPart(result: SyncResult, ownKey: string): { id: string; joined: string }[] {
  const me = { id: result.device, joined: result.joined, key: ownKey, seen: '', off: '' };
  const all = [me, ...result.others];
  const keyOf = (c: { key: string }) => c.key;
  return all.filter((c) => {
    if (c === me) return true;
    if (c.off) return false;
    if (c.key && all.some((d) => d !== c && keyOf(d) === c.key && d.joined > c.joined)) return false;
    const seen = Date.parse(c.seen);
    const newest = Math.max(...result.others.filter((d) => d !== c).map((d) => Date.parse(d.seen)).filter((t) => !Number.isNaN(t)));
    return !(newest - seen > SETTLE_MS);
  });
}

/**
 * Whether this computer takes the main role in a folder with no main.json: only once the settle time has
 * passed since it first used the folder, and then only the computer every reader of that folder picks
 * alike (the earliest to join of those taking part, then the lowest id), or the one the record last named.
 */
async function claimsMain(handle: Db, result: SyncResult, ownKey: string, turningOn: boolean): Promise<'claim' | 'wait' | 'stuck'> {
  const quiet = parsed<Quiet>(await getState(handle, 'quiet'));
  const since = quiet ? Date.parse(quiet.at) : NaN;
  const at = Date.now();
  // The wait starts once, when this computer first meets the folder without a record (or a clock set back
  // past that start): what arrives meanwhile doesn't start it again.
  if (turningOn || !quiet || Number.isNaN(since) || since > at) {
    await setState(handle, 'quiet', JSON.stringify({ at: new Date(at).toISOString() }));
    return 'wait';
  }
  if (at - since < SETTLE_MS) return 'wait';
  // Long after the computer that should take the role had its chance, the user is asked.
  const idle = at - since < 2 * SETTLE_MS ? 'wait' : 'stuck';
  const was = await getState(handle, 'mainWas');
  if (was && takingPart(result, ownKey).some((c) => c.id === was)) return was === result.device ? 'claim' : idle;
  const order = (a: { id: string; joined: string }, b: { id: string; joined: string }) =>
    a.joined < b.joined ? -1 : a.joined > b.joined ? 1 : a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
  const first = takingPart(result, ownKey).sort(order)[0];
  return first.id === result.device ? 'claim' : idle;
}

/** Text of the problem shown while no computer is main: Today offers the button that ends it. */
export const NO_MAIN = 'No computer is the main computer yet.';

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
async function pass(turningOn?: string): Promise<SyncResult | null> {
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
    });
    let main = await readMain(folder);
    // This computer is main but its database was restored from another one's backup (a new sync id):
    // the record follows it to the new id.
    if (main.state === 'ok' && main.main.id !== result.device && main.main.key === key) {
      const record = { id: result.device, name, at: now(), key };
      await folder.write('main.json', JSON.stringify(record));
      main = { state: 'ok', main: record };
    } else if (main.state === 'ok' && main.main.id === result.device && main.main.key !== key) {
      // A record written before it carried the machine key gets it, so the role survives a restore.
      const record = { ...main.main, key };
      await folder.write('main.json', JSON.stringify(record));
      main = { state: 'ok', main: record };
    }
    // A claim made after the record this computer last read, by one that hadn't seen that record yet,
    // never moves the role: the record stands, and the computer it names writes it back.
    const last = parsed<MainRecord>(await getState(handle, 'mainRec'));
    if (main.state === 'ok' && last?.id && main.main.id !== last.id && main.main.claimed && last.at && main.main.at > last.at) {
      if (last.id === result.device) await folder.write('main.json', JSON.stringify(last));
      main = { state: 'ok', main: last };
    }
    let problem = '';
    // A missing record may just not have arrived yet, and a second main would send everything twice: a
    // computer claims only once the folder has settled, and the role never moves on its own after that.
    const claim = main.state === 'missing' ? await claimsMain(handle, result, key, turningOn !== undefined) : 'wait';
    if (claim === 'claim') {
      const record: MainRecord = { id: result.device, name, at: now(), key, claimed: true };
      await folder.write('main.json', JSON.stringify(record));
      main = { state: 'ok', main: record };
    } else if (claim === 'stuck') {
      problem = `${NO_MAIN} Press Make this the main computer on the one that should send.`;
    } else if (main.state === 'unreadable') {
      problem = `The main computer record couldn't be read (${main.error}).`;
    }
    if (main.state === 'ok') {
      await handle.execute(
        "INSERT INTO _sync_state (k, v) VALUES ('mainWas', $1), ('mainRec', $2) ON CONFLICT(k) DO UPDATE SET v = excluded.v;\nDELETE FROM _sync_state WHERE k = 'quiet'",
        [main.main.id, JSON.stringify(main.main)],
      );
    }
    // Without a record to read, the role stays as it was: an unplugged drive or a cloud client still
    // bringing the folder down stops no scheduled job and starts none.
    const isMain = main.state === 'ok' ? main.main.id === result.device : turningOn !== undefined ? false : undefined;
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
  await afterRestore();
  const s = await loadSettings();
  if (!s.syncEnabled) return true;
  return Boolean(s.syncMain);
}

/** Turns sync on through the folder once a first pass there succeeded; on failure nothing changes. */
export async function turnOnSync(folder: string): Promise<SyncResult | null> {
  const root = stripTrailingSlashes(folder.trim());
  if (!root) throw new Error('Choose a folder to sync through first.');
  if (passes.current) await passes.current.catch(() => null);
  return passes.start(() => pass(root));
}

export async function turnOffSync(): Promise<void> {
  const handle = await db();
  const s = await loadSettings();
  // The others learn that this computer no longer takes part, so it never holds up their claim of the
  // role; a folder out of reach doesn't stop turning sync off.
  try {
    const device = await getState(handle, 'device');
    const folder = folderClient(String(s.syncFolder ?? ''));
    const meta = device ? parsed<Record<string, unknown>>(await folder.read(`devices/${device}/meta.json`)) : null;
    if (device && meta && typeof meta === 'object') await folder.write(`devices/${device}/meta.json`, JSON.stringify({ ...meta, off: now() }));
  } catch {
    // Then it counts as gone once the others have been seen for the settle time without it.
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
  await setState(handle, 'mainWas', device);
  await setState(handle, 'mainRec', JSON.stringify(record));
  await saveSettings({ syncMain: true, ...(String(s.syncError ?? '').startsWith(NO_MAIN) ? { syncError: '' } : {}) });
}

export interface SyncComputer {
  id: string;
  name: string;
  seen: string;
  main: boolean;
  me: boolean;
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
      });
    } catch {
      // An unreadable meta file is left out.
    }
  }
  return out.sort((a, b) => (a.seen < b.seen ? 1 : a.seen > b.seen ? -1 : 0));
}
