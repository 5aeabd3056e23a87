import { useEffect, useState } from 'preact/hooks';
import { ConfirmButton, Field, KEY_STORE_NAME, Notice, ReadFailed, Unread, useBusy, useRead, useSettings } from '../kit';
import { WORDING } from '../kit/platform';
import { syncDefaultFolder } from '../shell/commands';
import { FOLDER_PROMPTS, pickFolder } from '../store/pickers';
import { shortTime } from './format';
import {
  SYNCED_EVENT,
  folderHasOthers,
  listSyncComputers,
  makeMainComputer,
  runSync,
  turnOffSync,
  turnOnSync,
  type SyncComputer,
} from './sync';

const POINTS: [string, string][] = [
  [
    'Passwords and keys stay on each computer.',
    ` Your Claude key, Stripe key, email and hosting passwords live in the ${KEY_STORE_NAME}. Enter them once on the second computer.`,
  ],
  [
    'If you change the same item on two computers, the later edit wins.',
    ' It replaces the whole item, not just one field. Syncing takes a minute or two, so this only matters if you edit the same lead or client on both within that time.',
  ],
  [
    "Photos don't move.",
    " Galleries sync their list and settings. The photo files stay on the computer they're on (put them in a shared folder if you want them on both).",
  ],
  [
    'Some things are rebuilt on each computer',
    ' from your website: who opened a Snapshot, brief answers, and similar logs. API usage and caches stay separate too.',
  ],
  ['Keep both computers\' clocks right', ' (automatic time is fine). The newer edit is decided by the clock.'],
];

export function SyncComputersPanel() {
  const [s, , settingsRead] = useSettings();
  const { busy, run } = useBusy();
  const [folder, setFolder] = useState('');
  const [typed, setTyped] = useState(false);
  // Asked when the folder holds no other computer's files: whether this is the first computer there.
  const [asking, setAsking] = useState(false);
  const [handTo, setHandTo] = useState('');

  const on = Boolean(s?.syncEnabled);
  const last = s ? String(s.syncLast ?? '') : '';
  const list = useRead(async () => (on ? listSyncComputers() : []), [on, last]);
  const computers: SyncComputer[] = list.data ?? [];
  const reload = list.reload;
  useEffect(() => {
    if (!on) return;
    const again = () => void reload();
    window.addEventListener(SYNCED_EVENT, again);
    return () => window.removeEventListener(SYNCED_EVENT, again);
  }, [on, reload]);
  useEffect(() => {
    if (!s || on) return;
    let live = true;
    syncDefaultFolder().then(
      (f) => live && setFolder((cur) => (cur || typed ? cur : f)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [Boolean(s), on]);

  if (!s) return <Unread what="your settings" read={settingsRead} />;
  const error = String(s.syncError ?? '');
  const main = Boolean(s.syncMain);

  // Offered most recently seen first (the list's own order); one that turned sync off would never take the role up.
  const others = computers.filter((c) => !c.me && !c.off);
  const heir = others.some((c) => c.id === handTo) ? handTo : (others[0]?.id ?? '');
  const startSync = async (answer?: { first: boolean }) => {
    const root = folder.trim();
    if (!answer) {
      const others = await run('on', () => folderHasOthers(root));
      if (others === undefined) return;
      if (!others) {
        setAsking(true);
        return;
      }
    }
    setAsking(false);
    await run('on', () => turnOnSync(root, answer), 'Sync is on.');
  };

  const choose = async () => {
    const picked = await pickFolder(FOLDER_PROMPTS.sync).catch(() => null);
    if (picked !== null) {
      setTyped(true);
      setFolder(picked);
    }
  };

  return (
    <div class="stack">
      <p>
        Use TOLVANDREKSA on more than one computer. Your leads, clients, projects, contracts, invoices, bookings and galleries
        travel through a folder you already keep in the cloud, like {WORDING.cloudFolders}. They never go to a server of
        TOLVANDREKSA's.
      </p>
      {on ? (
        <div class="stack">
          <p class="small">
            Syncing through <b>{String(s.syncFolder ?? '')}</b>. {last ? `Last synced ${shortTime(last)}.` : 'Not synced yet.'} It
            checks every couple of minutes while the app is open.
          </p>
          {error && <Notice kind="error">The last sync had a problem: {error}</Notice>}
          {list.failed && <ReadFailed what="the computers you sync with" failed={list.failed} onRetry={() => void reload()} />}
          {computers.length > 0 && (
            <table class="table">
              <tbody>
                {computers.map((c) => (
                  <tr key={c.id}>
                    <td>
                      {c.name}
                      {c.me ? ' (this computer)' : ''}
                    </td>
                    <td>{c.main ? 'Main computer' : ''}</td>
                    <td>{c.seen ? shortTime(c.seen) : ''}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          <div class="row">
            <button type="button" class="btn primary" disabled={busy !== null} onClick={() => run('sync', runSync, 'Synced.')}>
              {busy === 'sync' ? 'Syncing…' : 'Sync now'}
            </button>
            {!main && (
              <button
                type="button"
                class="btn"
                disabled={busy !== null}
                onClick={() => run('main', makeMainComputer, 'This is the main computer now.').then(reload)}
              >
                Make this the main computer
              </button>
            )}
            <ConfirmButton
              className="btn ghost danger"
              disabled={busy !== null}
              label="Turn off sync here"
              confirmLabel="Stop syncing this computer?"
              onConfirm={() =>
                run('off', () => turnOffSync(main && heir ? heir : undefined), 'Sync is off on this computer. Your data here stays as it is.')
              }
            />
          </div>
          {main && others.length > 0 && (
            <Field key="heir" label="When sync is turned off here, the main computer is" hint="It takes over the scheduled emails, inbox checks and payments">
              <select value={heir} onChange={(e) => setHandTo((e.target as HTMLSelectElement).value)}>
                {others.map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.name || 'A computer'}
                    {c.seen ? ` (seen ${shortTime(c.seen)})` : ''}
                  </option>
                ))}
              </select>
            </Field>
          )}
          <p class="small">
            {main
              ? 'This is the main computer: it sends your scheduled emails and follow-ups, checks the inbox and reads your website\'s logs, so nothing goes out twice. The others show the same data.'
              : 'This computer shows your data but leaves scheduled emails, the inbox and website logs to the main computer, so nothing goes out twice. If you work from here for a while, press Make this the main computer.'}
          </p>
        </div>
      ) : (
        <div class="stack">
          <Field
            label="Sync through this folder"
            hint="Pick the same cloud folder on each computer. Each computer needs the cloud app installed and finished syncing"
          >
            <div class="row" style={{ flexWrap: 'nowrap' }}>
              <input
                type="text"
                value={folder}
                onInput={(e) => {
                  setTyped(true);
                  setFolder((e.target as HTMLInputElement).value);
                }}
              />
              <button type="button" class="btn" disabled={busy !== null} onClick={choose}>
                Choose…
              </button>
            </div>
          </Field>
          {asking ? (
            <Notice>
              <div class="stack">
                <p>This folder holds no other computer's files yet. Is this the first computer you sync with it?</p>
                <p class="small">
                  If you already sync another computer through this folder, its files may still be arriving from the cloud.
                </p>
                <div class="row">
                  <button type="button" class="btn primary" disabled={busy !== null} onClick={() => void startSync({ first: true })}>
                    Yes, this is the first
                  </button>
                  <button type="button" class="btn" disabled={busy !== null} onClick={() => void startSync({ first: false })}>
                    No, the others' files are still arriving
                  </button>
                  <button type="button" class="btn ghost" disabled={busy !== null} onClick={() => setAsking(false)}>
                    Cancel
                  </button>
                </div>
              </div>
            </Notice>
          ) : (
            <div>
              <button type="button" class="btn primary" disabled={busy !== null || !folder.trim()} onClick={() => void startSync()}>
                {busy === 'on' ? 'Starting…' : 'Turn on sync'}
              </button>
            </div>
          )}
          <p class="small">
            If both computers already have leads, you'll end up with both sets. The same business found on both is joined into one
            lead. Clients you typed in twice stay as two, so tidy those after the first sync. Do a backup first if you like
            (Backups, above).
          </p>
        </div>
      )}
      <h3 class="subhead">What to know</h3>
      <ul>
        {POINTS.map(([bold, rest]) => (
          <li key={bold}>
            <b>{bold}</b>
            {rest}
          </li>
        ))}
      </ul>
    </div>
  );
}
