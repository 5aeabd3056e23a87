// Platform wording, fixed once when the front end starts. The texts are written for a Mac; every word
// that differs on Windows or Linux is here, and nowhere else.
const agent = typeof navigator !== 'undefined' && typeof navigator.userAgent === 'string' ? navigator.userAgent : '';

// The product's own web site, named in the About page and in requests to other services.
export const PRODUCT_SITE = 'https://tolvandreksa.com';

export type Platform = 'mac' | 'windows' | 'linux';
// The program's own web view names neither Mac nor Windows: anything else is the Linux desktop.
export const PLATFORM: Platform = /mac/i.test(agent) ? 'mac' : /windows/i.test(agent) ? 'windows' : 'linux';
export const IS_MAC = PLATFORM === 'mac';

interface Words {
  machine: string;
  keyStore: string;
  /** "your Mac's Keychain" */
  yourKeyStore: string;
  sendNotifications: string;
  notificationNoun: string;
  badgeIcon: string;
  showInFolder: string;
  /** Said when the system has the app's notifications switched off. */
  notificationsOff: string;
  /** The address of the system's notification settings, when the opener can show them. */
  notificationSettingsUrl: string | null;
  /** The button that answers a reply in the system's own mail program. */
  replyInMail: string;
  /** Folders people already keep in the cloud, as examples. */
  cloudFolders: string;
}

const WORDS: Record<Platform, Words> = {
  mac: {
    machine: 'Mac',
    keyStore: 'Keychain',
    yourKeyStore: "your Mac's Keychain",
    sendNotifications: 'Send Mac notifications',
    notificationNoun: 'a Mac notification',
    badgeIcon: 'the Dock icon',
    showInFolder: 'Show in Finder',
    notificationsOff: 'macOS has notifications switched off for TOLVANDREKSA. Turn them on in System Settings → Notifications → TOLVANDREKSA.',
    notificationSettingsUrl: 'x-apple.systempreferences:com.apple.preference.notifications',
    replyInMail: 'Reply in Mail',
    cloudFolders: 'Dropbox, iCloud Drive or OneDrive',
  },
  windows: {
    machine: 'PC',
    keyStore: 'Credential Manager',
    yourKeyStore: "your PC's Credential Manager",
    sendNotifications: 'Send notifications',
    notificationNoun: 'a Windows notification',
    badgeIcon: 'the taskbar icon',
    showInFolder: 'Show in File Explorer',
    notificationsOff: 'Windows has notifications switched off for TOLVANDREKSA. Turn them on in Settings → System → Notifications.',
    notificationSettingsUrl: 'ms-settings:notifications',
    replyInMail: 'Reply in your mail app',
    cloudFolders: 'Dropbox, OneDrive or Google Drive',
  },
  linux: {
    machine: 'computer',
    keyStore: 'keyring',
    yourKeyStore: 'your keyring',
    sendNotifications: 'Send desktop notifications',
    notificationNoun: 'a desktop notification',
    badgeIcon: "the app's icon in the dock or task bar",
    showInFolder: 'Show in folder',
    notificationsOff: "Notifications are switched off for TOLVANDREKSA. Turn them on in your desktop's notification settings.",
    // Each desktop keeps its own settings program; there is no address the opener may show.
    notificationSettingsUrl: null,
    replyInMail: 'Reply in your mail app',
    cloudFolders: 'Dropbox, Nextcloud or a Syncthing folder',
  },
};

export const WORDING: Words = WORDS[PLATFORM];
export const MACHINE_WORD = WORDING.machine;
export const KEY_STORE_NAME = WORDING.keyStore;

// The Mac texts of the help boxes, reworded in this order (specific phrases before single words).
const REWORDING: Record<Exclude<Platform, 'mac'>, [RegExp, string][]> = {
  windows: [
    [/Apple uses the Calendar app on this Mac\./g, 'Google Calendar is the one TOLVANDREKSA can read here.'],
    [/^Some Apple events aren't counted as busy.*$/g, 'Events in a calendar you didn\'t choose aren\'t counted as busy: choose every calendar you keep appointments in.'],
    [/ \(or iCloud Drive\)/g, ' (or OneDrive)'],
    [/Mac's Keychain/g, "PC's Credential Manager"],
    [/macOS/g, 'Windows'],
    [/Keychain/g, 'Credential Manager'],
    [/System Settings → Notifications/g, 'Settings → System → Notifications'],
    // Before the whole-word rule, so the switch's name loses the word instead of reading "PC".
    [/Send Mac notifications/g, 'Send notifications'],
    [/\bMac\b/g, 'PC'],
  ],
  linux: [
    [/Apple uses the Calendar app on this Mac\./g, 'Google Calendar is the one TOLVANDREKSA can read here.'],
    [/^Some Apple events aren't counted as busy.*$/g, 'Events in a calendar you didn\'t choose aren\'t counted as busy: choose every calendar you keep appointments in.'],
    [/ \(or iCloud Drive\)/g, ' (or Nextcloud)'],
    [/your Mac's Keychain/g, 'your keyring'],
    [/Mac's Keychain/g, 'keyring'],
    [/the Keychain/g, 'your keyring'],
    [/Keychain/g, 'keyring'],
    [/macOS asks once for permission; allow it\./g, 'If your desktop asks for permission, allow it.'],
    [/ Turn them on through "Open Notifications settings"\./g, ' Turn them on there.'],
    [/in System Settings → Notifications/g, "in your desktop's notification settings"],
    [/System Settings → Notifications/g, "your desktop's notification settings"],
    [/macOS/g, 'your desktop'],
    [/Send Mac notifications/g, 'Send desktop notifications'],
    [/\bMac\b/g, 'computer'],
  ],
};

/** The Mac text as it reads on the given platform (this one by default). */
export function platformWording(text: string, on: Platform = PLATFORM): string {
  if (on === 'mac') return text;
  return REWORDING[on].reduce((t, [from, to]) => t.replace(from, to), text);
}
