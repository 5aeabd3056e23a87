// The sync pass as the program runs it: one at a time, with the main-computer record and the settings.
import { invoke } from '../shell/ipc';
import { COUNTS_EVENT, db, failureText, now, uid } from '../store/db';
import { loadSettings, reloadSettings, saveSettings } from '../store/settings';
import { stripTrailingSlashes } from '../store/pickers';
import { syncOnce, type FolderClient, type SyncResult } from './engine';
import { SYNCED_SETTING_KEYS, SYNCED_TABLES } from './tables';
import { dropSyncTriggers } from './triggers';

export const SYNCED_EVENT = 'app:synced';
const MACHINE_KEY_PREFIX = 'TOLVANDREKSA sync machine key v1:';

/** The folder client over the native sync-folder commands, rooted at `root`. */
export function folderClient(root: string): FolderClient {
  return {
    root,
    list: (dir) => invoke<string[]>('sync_list', { root, dir }),
    read: (path) => invoke<string | null>('sync_read', { root, path }),
    write: async (path, text) => {
      await invoke('sync_write', { root, path, text });
    },
    remove: async (path) => {
      await invoke('sync_remove', { root, path });
    },
  };
}

let machineKey: Promise<string> | null = null;

/** SHA-256 of a fixed prefix and this computer's machine id, as 64 hex digits; once per window. */
export function getMachineKey(): Promise<string> {
  machineKey ??= (async () => {
    const id = await invoke<string>('machine_id');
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
}

type MainRead = { state: 'missing' } | { state: 'unreadable'; error: string } | { state: 'ok'; main: MainRecord };

async function readMain(folder: FolderClient): Promise<MainRead> {
  let text: string | null;
  try {
    text = await folder.read('main.json');
  } catch (e) {
    return { state: 'unreadable', error: failureText(e) };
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

let running: Promise<SyncResult | null> | null = null;

async function computerName(): Promise<string> {
  try {
    return await invoke<string>('sync_computer_name');
  } catch {
    return 'A computer';
  }
}

async function appVersion(): Promise<string> {
  try {
    return String(await invoke('plugin:app|version'));
  } catch {
    return '';
  }
}

/**
 * One pass over the folder in the settings, or with `turningOn` over that folder while sync is still off:
 * then sync is turned on only when the pass succeeds, and a failure changes no setting.
 */
async function pass(turningOn?: string): Promise<SyncResult | null> {
  const s = await loadSettings();
  const root = turningOn ?? String(s.syncFolder ?? '');
  if (turningOn === undefined && (!s.syncEnabled || !root)) return null;
  try {
    const folder = folderClient(root);
    const name = await computerName();
    const key = await getMachineKey();
    const result = await syncOnce({
      db: await db(),
      folder,
      tables: SYNCED_TABLES,
      syncedKeys: SYNCED_SETTING_KEYS,
      computerName: name,
      machineKey: key,
      appVersion: await appVersion(),
      makeId: () => uid(12),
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
    let problem = '';
    // Only a computer alone in the folder may make itself main: with others there, a missing record
    // may just not have arrived yet, and a second main would send everything twice. The pass that turns
    // sync on never claims: the folder's files may still be arriving, so a later pass claims if still alone.
    if (main.state === 'missing' && result.others.length === 0 && turningOn !== undefined) {
      // left for the next pass
    } else if (main.state === 'missing' && result.others.length === 0) {
      const record = { id: result.device, name, at: now(), key };
      await folder.write('main.json', JSON.stringify(record));
      main = { state: 'ok', main: record };
    } else if (main.state === 'missing') {
      problem = 'No computer is the main computer yet. Press Make this the main computer on the one that should send.';
    } else if (main.state === 'unreadable') {
      problem = `The main computer record couldn't be read (${main.error}).`;
    }
    if (result.failed > 0) {
      const items = `${result.failed} item${result.failed === 1 ? '' : 's'} couldn't be applied (${result.firstError})`;
      problem = problem ? `${problem} ${items}` : items;
    }
    await saveSettings({
      ...(turningOn !== undefined ? { syncEnabled: true, syncFolder: root } : {}),
      syncLast: now(),
      syncError: problem,
      syncMain: main.state === 'ok' && main.main.id === result.device,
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
      await saveSettings({ syncError: failureText(e) });
    } catch {
      // The failure itself is what the caller needs to hear.
    }
    throw e;
  }
}

/** One sync pass; a call while one runs gets that pass's result. Null when sync is off or has no folder. */
export function runSync(): Promise<SyncResult | null> {
  if (running) return running;
  const job = pass().finally(() => {
    if (running === job) running = null;
  });
  running = job;
  return job;
}

/** True when sync is off or this computer holds the main role. */
export async function isMainComputer(): Promise<boolean> {
  const s = await loadSettings();
  return !s.syncEnabled || Boolean(s.syncMain);
}

/** Turns sync on through the folder once a first pass there succeeded; on failure nothing changes. */
export async function turnOnSync(folder: string): Promise<SyncResult | null> {
  const root = stripTrailingSlashes(folder.trim());
  if (!root) throw new Error('Choose a folder to sync through first.');
  if (running) await running.catch(() => null);
  const job = pass(root).finally(() => {
    if (running === job) running = null;
  });
  running = job;
  return job;
}

export async function turnOffSync(): Promise<void> {
  await dropSyncTriggers(await db());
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
  await folder.write('main.json', JSON.stringify({ id: device, name: await computerName(), at: now(), key: await getMachineKey() }));
  await saveSettings({ syncMain: true });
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
