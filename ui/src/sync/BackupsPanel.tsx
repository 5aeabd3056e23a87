import { ConfirmButton, Field, KEY_STORE_NAME, MACHINE_WORD, Notice, ReadFailed, SaveRow, Unread, useBusy, useRead, useSettingsForm, useToast } from '../kit';
import { WORDING } from '../kit/platform';
import { openerRevealItemInDir } from '../shell/commands';
import { FOLDER_PROMPTS, pickFolder } from '../store/pickers';
import { BACKUP_KEEP, backupFolderOrDefault, listBackups, restoreBackup, runBackup, type BackupEntry } from './backup';
import { fileSize, shortTime } from './format';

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
                      onConfirm={() => run('restore', () => restoreBackup(b.path))}
                    />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          <p class="small">
            {'Restoring puts everything in this copy back as it was, on this computer and on the others you sync with, and restarts the app. What was added after the copy was made stays. What you have right now is backed up first, so a restore can be undone by restoring that.'}
            {backups.length > SHOWN ? ` ${backups.length - SHOWN} older copies are in the folder too.` : ''}
          </p>
        </div>
      )}
      <SaveRow dirty={dirty} onSave={() => save()} />
    </div>
  );
}
