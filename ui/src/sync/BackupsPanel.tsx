import { useState } from 'preact/hooks';
import { ConfirmButton, Field, KEY_STORE_NAME, MACHINE_WORD, Notice, ReadFailed, SaveRow, Unread, errorText, useBusy, useRead, useSettingsForm, useToast } from '../kit';
import { WORDING } from '../kit/platform';
import { openerRevealItemInDir } from '../shell/commands';
import { FOLDER_PROMPTS, pickFolder } from '../store/pickers';
import { BACKUP_KEEP, backupFolderOrDefault, listBackups, restoreBackup, runBackup, type BackupEntry } from './backup';
import { fileSize, shortTime } from './format';
import { runSync } from './sync';
import { forgetRestore, rememberRestore, restoreText, syncReach, unreachedText } from './restoreWords';

const SHOWN = 10;

export function BackupsPanel() {
  const { s, set, save, dirty, read } = useSettingsForm();
  const { busy, run } = useBusy();
  const toast = useToast();
  const last = s ? String(s.backupLast ?? '') : '';
  const folder = s ? String(s.backupFolder ?? '') : '';
  // Not "no backups" when the list can't be read: the copies may all be there in a folder that can't be read right now.
  const list = useRead(async () => {
    if (!s) return null;
    const [folderInUse, found] = await Promise.all([backupFolderOrDefault(), listBackups()]);
    return { folderInUse, backups: Array.isArray(found) ? found : [] };
  }, [Boolean(s), last, folder]);
  const folderInUse = list.data?.folderInUse ?? '';
  const backups: BackupEntry[] = list.data?.backups ?? [];
  const reload = () => void list.reload();
  // What a restore does here depends on sync as it stands now, found by a pass when the panel opens.
  const reach = useRead(async () => (s ? syncReach(s) : null), [Boolean(s), s?.syncEnabled, s?.syncFolder]);
  // A restore whose sync pass couldn't reach the folder waits for a second yes.
  const [unreached, setUnreached] = useState<{ path: string; text: string } | null>(null);

  if (!s) return <Unread what="your settings" read={read} />;
  const error = String(s.backupError ?? '');

  const backUpNow = () =>
    run(
      'backup',
      async () => {
        if (dirty) await save();
        await runBackup(true);
        reload();
      },
      'Backed up.',
    );
  const choose = async () => {
    try {
      const picked = await pickFolder(FOLDER_PROMPTS.backups);
      if (picked !== null) set({ backupFolder: picked });
    } catch (e) {
      toast(String(e), 'error');
    }
  };
  const restore = (b: BackupEntry, anyway = false) =>
    run('restore', async () => {
      if (!anyway && s.syncEnabled) {
        try {
          await runSync();
        } catch (e) {
          setUnreached({ path: b.path, text: unreachedText(errorText(e)) });
          void reach.reload();
          return;
        }
      }
      setUnreached(null);
      rememberRestore(b.modified);
      try {
        await restoreBackup(b.path);
      } catch (e) {
        forgetRestore();
        throw e;
      }
    });
  const reveal = () => {
    const newest = backups[0];
    if (newest) run('reveal', () => openerRevealItemInDir({ path: newest.path }));
  };

  return (
    <div class="stack">
      <p>
        Once a day while TOLVANDREKSA is open, it saves a full copy of your leads, clients, projects, contracts, emails and
        settings. The newest {BACKUP_KEEP} copies are kept. Your keys and passwords live in the {KEY_STORE_NAME} and aren't in
        the copies, and gallery photos stay in their own folders.
      </p>
      <label class="check">
        <input
          type="checkbox"
          checked={Boolean(s.backupEnabled)}
          onChange={(e) => set({ backupEnabled: (e.target as HTMLInputElement).checked })}
        />
        {' Back up automatically every day'}
      </label>
      <Field label="Save backups in" hint={`a Dropbox folder means they're off this ${MACHINE_WORD} too`}>
        <div class="row" style={{ flexWrap: 'nowrap' }}>
          <input
            type="text"
            value={folder}
            placeholder={folderInUse}
            onInput={(e) => set({ backupFolder: (e.target as HTMLInputElement).value })}
          />
          <button type="button" class="btn" disabled={busy !== null} onClick={choose}>
            Choose…
          </button>
        </div>
      </Field>
      {error && <Notice kind="error">The last backup didn't work: {error}</Notice>}
      {list.failed && <ReadFailed what="the backups" failed={list.failed} onRetry={reload} />}
      <p class="small">{last ? `Last backup: ${shortTime(last)}.` : 'No backups yet.'}</p>
      <div class="row">
        <button type="button" class="btn primary" disabled={busy !== null} onClick={backUpNow}>
          {busy === 'backup' ? 'Backing up…' : 'Back up now'}
        </button>
        <button type="button" class="btn" disabled={busy !== null || backups.length === 0} onClick={reveal}>
          {WORDING.showInFolder}
        </button>
      </div>
      {backups.length > 0 && (
        <div class="stack">
          <h3 class="subhead">Your backups</h3>
          <table class="table">
            <tbody>
              {backups.slice(0, SHOWN).map((b) => (
                <tr key={b.path}>
                  <td>{shortTime(b.modified)}</td>
                  <td>{fileSize(b.bytes)}</td>
                  <td>
                    <ConfirmButton
                      className="btn small"
                      disabled={busy !== null}
                      label="Restore"
                      confirmLabel="Replace everything with this copy?"
                      onConfirm={() => restore(b)}
                    />
                    {unreached?.path === b.path && (
                      <ConfirmButton
                        className="btn small danger"
                        disabled={busy !== null}
                        label="Restore anyway"
                        confirmLabel="Replace everything with this copy?"
                        onConfirm={() => restore(b, true)}
                      />
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          {unreached && <Notice kind="error">{unreached.text}</Notice>}
          <p class="small restore-note">
            {restoreText(reach.data ?? null)}
            {backups.length > SHOWN ? ` ${backups.length - SHOWN} older copies are in the folder too.` : ''}
          </p>
        </div>
      )}
      <SaveRow dirty={dirty} onSave={() => save()} />
    </div>
  );
}
