// Desktop notifications and the window badge, by kind and by the user's switches.
import { notificationIsPermissionGranted, notificationNotify, notificationRequestPermission, windowIsFocused, windowSetBadgeCount } from '../shell/commands';
import { redact } from '../shell/redact';
import { loadSettings, type Settings } from '../store/settings';

export type NotifyKind = 'replies' | 'clients' | 'views' | 'other';

export const NOTIFY_KINDS: readonly { id: NotifyKind; key: keyof Settings; label: string; hint: string }[] = [
  { id: 'replies', key: 'notifyReplies', label: 'Replies to pitches', hint: 'Someone answered a pitch or a follow-up.' },
  {
    id: 'clients',
    key: 'notifyClients',
    label: 'Clients',
    hint: 'Booking requests from your site, signed contracts, payments, booked times and gallery favorites.',
  },
  { id: 'views', key: 'notifyViews', label: 'Snapshots and shoot briefs', hint: 'A lead opened their Snapshot or sent their shoot brief.' },
  {
    id: 'other',
    key: 'notifyOther',
    label: 'Everything else',
    hint: "Finished audits, scheduled searches, follow-ups drafted and backups that didn't work.",
  },
];

export const APP_TITLE = 'TOLVANDREKSA';

let permission: boolean | null = null;

/** Test hook: forget what the system answered. */
export function resetNotifyPermission(): void {
  permission = null;
}

export async function ensureNotifyPermission(ask = false): Promise<boolean> {
  try {
    if (permission === null || ask) permission = Boolean(await notificationIsPermissionGranted());
    if (!permission && ask) permission = (await notificationRequestPermission()) === 'granted';
  } catch {
    permission = false;
  }
  return permission;
}

/** Raises the notification itself, without the settings tests. */
export async function showNotification(title: string, body: string): Promise<void> {
  await notificationNotify({ options: { title, body: redact(body) } });
}

export async function notify(kind: NotifyKind | string, body: string, title = APP_TITLE): Promise<void> {
  try {
    const s = await loadSettings();
    if (!s.notifyEnabled) return;
    const k = NOTIFY_KINDS.find((x) => x.id === kind);
    if (k && s[k.key] === false) return;
    if (!s.notifyWhenFocused && (await windowIsFocused({ label: 'main' }))) return;
    if (!(await ensureNotifyPermission())) return;
    await showNotification(title, body);
  } catch {
    // Notifications never report errors; the toast already told the user.
  }
}

export async function setAppBadge(count: number): Promise<void> {
  try {
    const s = await loadSettings();
    const show = s.notifyEnabled && s.notifyBadge && count > 0;
    await windowSetBadgeCount({ label: 'main', value: show ? count : null });
  } catch {
    // The badge is a courtesy; a failure changes nothing else.
  }
}
