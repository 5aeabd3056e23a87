import { useEffect, useState } from 'preact/hooks';
import { Notice, SaveRow, Unread } from '../kit/components';
import { WORDING } from '../kit/platform';
import { useSettingsForm } from '../kit/settingsHooks';
import { useBusy } from '../kit/busy';
import { APP_TITLE, NOTIFY_KINDS, ensureNotifyPermission, showNotification } from './notify';
import { openExternal } from '../shell/links';
import type { Settings } from '../store/settings';

function Switch({ label, checked, onChange }: { label: preact.ComponentChildren; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label class="check">
      <input type="checkbox" checked={checked} onChange={(e) => onChange((e.target as HTMLInputElement).checked)} />
      <span>{label}</span>
    </label>
  );
}

export function NotificationsPanel() {
  const { s, set, save, dirty, read } = useSettingsForm();
  const { run } = useBusy();
  const [allowed, setAllowed] = useState<boolean | null>(null);

  useEffect(() => {
    let live = true;
    ensureNotifyPermission(true).then((ok) => live && setAllowed(ok));
    return () => {
      live = false;
    };
  }, []);

  if (!s) return <Unread what="your settings" read={read} />;

  const test = async () => {
    const ok = await ensureNotifyPermission(true);
    setAllowed(ok);
    if (ok) await run('test', () => showNotification(APP_TITLE, 'Notifications are working.'));
  };

  return (
    <div class="stack">
      <p class="muted">
        When something happens while you're in another app, {WORDING.notificationNoun} tells you. With TOLVANDREKSA in front, you get the usual note at
        the bottom of the window instead. Notifications only come while the app is open, even if its window is hidden.
      </p>
      {allowed === false && (
        <Notice>
          {WORDING.notificationsOff}
          {WORDING.notificationSettingsUrl && (
            <>
              {' '}
              <button type="button" class="link" onClick={() => openExternal(WORDING.notificationSettingsUrl!)}>
                Open Notifications settings
              </button>
            </>
          )}
        </Notice>
      )}
      <Switch label={WORDING.sendNotifications} checked={s.notifyEnabled} onChange={(v) => set({ notifyEnabled: v })} />
      {s.notifyEnabled && (
        <div class="stack" style={{ marginLeft: '24px' }}>
          {NOTIFY_KINDS.map((k) => (
            <Switch
              key={k.id}
              label={
                <>
                  {k.label}
                  <span class="small muted"> · {k.hint}</span>
                </>
              }
              checked={s[k.key] !== false}
              onChange={(v) => set({ [k.key]: v } as Partial<Settings>)}
            />
          ))}
          <Switch
            label="Notify me even when TOLVANDREKSA is in front"
            checked={s.notifyWhenFocused}
            onChange={(v) => set({ notifyWhenFocused: v })}
          />
          <Switch label={`Show the number of waiting replies on ${WORDING.badgeIcon}`} checked={s.notifyBadge} onChange={(v) => set({ notifyBadge: v })} />
        </div>
      )}
      <SaveRow dirty={dirty} onSave={() => run('save', () => save())}>
        <button type="button" class="btn" onClick={test}>
          Send a test notification
        </button>
      </SaveRow>
    </div>
  );
}
