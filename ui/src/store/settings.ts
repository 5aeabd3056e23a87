// The program's preferences: key/value rows of the settings table (values as JSON text) read over the
// defaults kept here into one cached record. Each key's meaning belongs to the part of the program that
// owns it; the defaults live here so that every key has one.

import { MINIMAL_ACCENT, MINIMAL_THEME } from './minimalTheme';
import { db, transaction, type ExecuteResult, type Write } from './db';
import { takeRestoreNote } from './restoreNote';
import { followLocalServerChange } from './serverBinding';
import { settingRowsWrite } from './settingRows';

export interface ExperienceEntry {
  id: string;
  text: string;
  link: string;
  use: boolean;
  source: 'claude' | 'project' | 'you';
}

export interface GearEntry {
  id: string;
  kind: string;
  name: string;
  source: 'photos' | 'you';
  shots?: number;
}

export interface GalleryIndexEntry {
  url: string;
  label: string;
  title: string;
  fits: string;
  photos: number;
}

export interface WatermarkSettings {
  kind: 'text' | 'logo';
  text: string;
  logo: string;
  white: boolean;
  opacity: number;
  layout: string;
  angle: number;
  spacing: number;
}

export interface OfficeDay {
  day: number;
  on: boolean;
  start: string;
  end: string;
}

export interface PricingProfile {
  level: string;
  years: number;
  takeHomeGoal: number;
  overhead: { name: string; monthly: number }[];
  billableHoursPerYear: number;
  taxPct: number;
  cardFeePct: number;
  cardFeeFlat: number;
  vehicleMode: 'irs' | 'actual';
  irsRate: number;
  mpg: number;
  wearPerMile: number;
  gasCache: { state: string; price: number; at: string; source: string } | null;
  freeMiles: number;
  driveTimePct: number;
  overnightAfterHours: number;
  lodgingFallback: number;
  mealsFallback: number;
  adminHours: number;
  editRatio: Record<string, number>;
  roundTo: number;
}

/** A call booked from a public page by someone the studio didn't know: when, and from which network. */
export interface StrangerBooking {
  at: string;
  net: string;
}

/** The studio log lines handled on any computer: every line logged before `before`, and the keyed lines since. */
export interface StudioHandled {
  before: string;
  keys: string[];
}

function systemTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'America/Phoenix';
  } catch {
    return 'America/Phoenix';
  }
}

const officeHours = (): OfficeDay[] =>
  [0, 1, 2, 3, 4, 5, 6].map((day) => ({ day, on: day >= 1 && day <= 5, start: '09:00', end: '17:00' }));

/** The default of every settings key; the settings record holds exactly these keys. */
export const DEFAULTS = {
  // App shell
  notifyEnabled: true,
  notifyReplies: true,
  notifyClients: true,
  notifyViews: true,
  notifyOther: false,
  notifyWhenFocused: false,
  notifyBadge: true,
  setupDone: {} as Record<string, boolean>,
  setupDismissed: false,

  // Local data store
  themeSeeded: false,

  // Lead discovery
  aiProvider: 'claude' as 'claude' | 'openai' | 'gemini',
  claudeModel: 'claude-sonnet-5-5',
  openaiModel: 'gpt-6.1-sol',
  openaiFastModel: 'gpt-6-luna',
  geminiModel: 'gemini-3.1-pro-preview',
  geminiFastModel: 'gemini-3.5-flash-lite',
  claudeMonthlyCapUsd: 25,
  priceInputPerMTok: 2,
  priceOutputPerMTok: 10,
  priceWebSearchPer1k: 10,
  homeLabel: '',
  homeLat: null as number | null,
  homeLng: null as number | null,
  homeState: '',
  radiusKm: 40,
  industries: ['restaurants', 'hospitality', 'venues'] as string[],
  customIndustries: [] as string[],
  signals: ['few-reviews', 'no-website'] as string[],
  customSignals: [] as string[],
  useHunter: false,
  useGooglePlaces: false,
  usptoLookbackDays: 7,
  signalMaxPerSearch: 8,
  registryLookbackDays: 14,
  registryMaxPerSearch: 25,
  eventMaxPerSearch: 25,
  skipBigPromoters: true,
  scheduleHour: 7,
  minLeadScore: 0,
  weightGap: 1,
  weightStage: 1,
  weightDistance: 1,
  weightsTunedAt: '',

  // Pitching and mail
  providerId: 'hostinger',
  smtpHost: 'smtp.hostinger.com',
  smtpPort: 465,
  smtpSecurity: 'ssl' as 'ssl' | 'starttls',
  smtpUsername: '',
  fromName: '',
  fromEmail: '',
  replyTo: '',
  dailySendCap: 30,
  followUps: 2,
  followUpDays: [3, 5] as number[],
  postalAddress: '',
  dkimSelector: '',
  imapHost: 'imap.hostinger.com',
  imapPort: 993,
  imapUsername: '',
  inboxCheckMinutes: 15,
  inboxLastUid: 0,
  inboxUidValidity: 0,
  inboxLastCheck: '',
  replyMentionPrice: true,
  voiceUrls: [] as string[],
  voiceBio: '',
  voiceServices: '',
  voiceStyle: '',
  styleUrls: [] as string[],
  voiceSamples: '',
  voiceProfile: '',
  voiceInstagram: '',
  voiceInstagramAt: '',
  experience: [] as ExperienceEntry[],
  gear: [] as GearEntry[],
  galleryIndex: [] as GalleryIndexEntry[],
  galleryScanAt: '',
  signature: '',
  signatureHtml: '',
  emailStyle: 'personal' as 'personal' | 'branded',
  plainFirstPitch: true,
  brandColor: '#d6006f',
  logoUrl: '',
  newsletterProvider: 'emailoctopus',
  newsletterListId: '',
  newsletterFormUrl: '',
  newsletterPitch: 'Short notes on photos that sell a small business, about once a month. No sales pitches.',
  newsletterLastSync: '',
  digestOn: false,
  digestHour: 7,
  digestTo: '',
  digestSkipQuiet: true,
  digestLastAt: '',

  // Web publishing
  sftpHost: '',
  sftpPort: 65002,
  sftpUsername: '',
  sftpBasePath: 'domains/yourdomain.com/public_html/photo-review',
  hostProvider: 'hostinger',
  hostProtocol: 'sftp' as 'sftp' | 'ftps' | 'ftps-implicit' | 'ftp',
  snapshotBaseUrl: '',
  ostrelUrl: '',
  ostrelBudgetOptions: ['Under $750', '$750 to $1,500', '$1,500 to $3,500', '$3,500 or more'] as string[],
  answersLogOffset: 0,
  /** Bytes read of the moved-aside answers log, while it is read to its end; 0 when none is moved. */
  answersMovedLogOffset: 0,
  answersLastCheck: '',
  snapshotBrandName: '',
  snapshotAccent: '#d6006f',
  snapshotFontCss: '',
  snapshotFontFamily: '',
  trackerVersion: 0,
  /** Whether the brief inbox on the host was written to believe Cloudflare's address header. */
  trackerPhpCloudflare: false,
  viewsLogOffset: 0,
  /** Bytes read of the moved-aside view log, while it is read to its end; 0 when none is moved. */
  viewsMovedLogOffset: 0,
  viewsLastCheck: '',
  studioBasePath: '',
  studioBaseUrl: '',
  studioPhpVersion: 0,
  /** Whether the client-root endpoints on the host were written to believe Cloudflare's address header. */
  studioPhpCloudflare: false,
  /** The host handed the studio log to anyone when the client root was last set up: no client pages publish. */
  studioLogPublic: false,
  /** The host handed the Snapshot folder's logs to anyone when the tracker files were last published: no briefs publish. */
  trackerLogPublic: false,
  /** What the host lacked for clients' posts when the client root was last set up ('php', 'write'): no client pages publish. */
  studioHostLacks: '',
  /** What the host lacked for briefs' posts when the tracker files were last published ('php', 'write'): no briefs publish. */
  trackerHostLacks: '',
  studioLookVersion: 0,
  studioLogOffset: 0,
  studioLastCheck: '',
  studioMovedLogOffset: 0,
  studioHandled: { before: '', keys: [] } as StudioHandled,
  /** The studio log line this computer's read stops at, once the photographer was told (to see and skip). */
  studioHeld: null as { key: string; notice: string; line: string } | null,
  /** Studio log lines naming a page whose row this computer hasn't got, kept to be tried again. */
  studioSetAside: [] as { key: string; line: string; what: string; told: boolean }[],
  webhookToken: '',
  theme: {} as Record<string, string | number>,
  orphansSwept: false,
  cloudflareZoneId: '',

  // Clients and jobs
  businessName: '',
  invoicePrefix: 'TQ-',
  nextInvoiceNumber: 1001,
  taxRate: 0,
  depositPct: 30,
  balanceDaysBefore: 7,
  paymentNote: '',
  countersignName: '',
  autoCountersign: true,
  proposalDaysValid: 14,
  /** What is still to be done after a signature, by proposal id; retried at every studio log check. */
  afterSignature: {} as Record<string, string[]>,
  // The pricing assistant merges a stored profile over this one.
  pricing: {
    level: 'established',
    years: 5,
    takeHomeGoal: 75000,
    overhead: [
      { name: 'Camera and lens replacement', monthly: 250 },
      { name: 'Insurance (liability and gear)', monthly: 60 },
      { name: 'Software (Adobe, Lightroom, backups)', monthly: 70 },
      { name: 'Website, hosting and email', monthly: 40 },
      { name: 'Phone and internet (business share)', monthly: 60 },
      { name: 'Marketing and portfolio', monthly: 100 },
      { name: 'Accounting, bank and licenses', monthly: 50 },
      { name: 'Education and workshops', monthly: 30 },
    ],
    billableHoursPerYear: 1000,
    taxPct: 30,
    cardFeePct: 2.9,
    cardFeeFlat: 0.3,
    vehicleMode: 'irs',
    irsRate: 0.76,
    mpg: 30,
    wearPerMile: 0.12,
    gasCache: null,
    freeMiles: 30,
    driveTimePct: 50,
    overnightAfterHours: 3,
    lodgingFallback: 113,
    mealsFallback: 68,
    adminHours: 1.5,
    editRatio: {
      default: 2,
      events: 1.5,
      concerts: 1.5,
      nightlife: 1.25,
      sports: 1.25,
      portraits: 2,
      influencers: 2,
      fashion: 3,
      brands: 2.5,
      food: 2.5,
      realestate: 1.25,
      landscape: 3,
      boudoir: 2.5,
      cosplay: 2,
    },
    roundTo: 25,
  } as PricingProfile,
  inquiryTitle: '',
  inquiryIntro: '',
  inquiryKinds: [] as string[],
  inquiryPublished: '',
  inquiryPrint: '',
  inquirySeen: [] as string[],
  /** Strangers' calls confirmed from the public booking pages in the last day; past a few, calls wait. */
  strangerBookings: [] as StrangerBooking[],
  reviewUrl: '',
  studioLastError: '',

  // Galleries and photo processing
  galleriesFolder: '',
  galleryKeepDays: 60,
  watermark: {
    kind: 'text',
    text: '',
    logo: '',
    white: true,
    opacity: 0.3,
    layout: 'tile',
    angle: 30,
    spacing: 1,
  } as WatermarkSettings,

  // Scheduling and calendars
  calendarProvider: 'none' as 'none' | 'google' | 'apple',
  googleClientId: '',
  googleCalendarId: 'primary',
  appleCalendarName: '',
  appleBusyCalendars: [] as string[],
  availability: officeHours(),
  bookingNoticeHours: 24,
  bookingDaysAhead: 45,
  slotStepMin: 30,
  timezone: systemTimeZone(),
  callPhone: true,
  videoZoom: '',
  videoMeet: '',
  videoFaceTime: '',
  callUrl: '',
  callTypeChecked: false,
  slotsWaysKey: '',
  slotsPublishedAt: '',

  // Backup and sync
  backupEnabled: true,
  backupFolder: '',
  backupLast: '',
  backupError: '',
  backupTried: '',
  syncEnabled: false,
  syncFolder: '',
  syncLast: '',
  syncError: '',
  syncMain: true,
};

export type Settings = typeof DEFAULTS;
export type SettingsKey = keyof Settings;

/** A partial record to save; keys outside DEFAULTS are stored too (they never load back into the record). */
export type SettingsPatch = Partial<Settings> & Record<string, unknown>;

export type SettingsListener = (settings: Settings) => void;

// Machine state that stays on one computer: offsets, last-check times, folders, backup and sync, the
// setup checklist. Also the rule the sync engine applies to every key it meets.
const LOCAL_PREFIXES = ['backup', 'sync', 'inboxLastUid', 'inboxUidValidity', 'inboxLastCheck'];
const LOCAL_SUFFIXES = ['LogOffset', 'LastCheck', 'LastAt', 'LastSync', 'LastError'];
const LOCAL_NAMES = new Set([
  'galleriesFolder',
  'setupDismissed',
  'setupDone',
  'orphansSwept',
  'themeSeeded',
  'textRepaired',
  'slotsPublishedAt',
  'inquiryPublished',
  'inquirySeen',
  'studioPhpCloudflare',
  'studioHeld',
  'studioSetAside',
  'trackerPhpCloudflare',
  'galleryScanAt',
  'weightsTunedAt',
  // One-time Snapshot refreshes: each computer's database runs them once.
  'snapshotsPhotoOnly2',
  'snapshotsCallCta2',
  'snapshotsGalleryButton',
]);

/** True for a key that describes this computer only and never travels to the user's other computers. */
export function isLocalSettingKey(key: string): boolean {
  return (
    LOCAL_NAMES.has(key) ||
    LOCAL_PREFIXES.some((p) => key.startsWith(p)) ||
    LOCAL_SUFFIXES.some((s) => key.endsWith(s))
  );
}

/** The keys of DEFAULTS that stay on this computer. */
export const LOCAL_SETTING_KEYS: readonly SettingsKey[] = (Object.keys(DEFAULTS) as SettingsKey[]).filter(
  isLocalSettingKey,
);

// Rows of an earlier installation; any of them means the page look must not be re-seeded.
const INSTALLED_MARKERS = ['fromEmail', 'setupDone', 'snapshotAccent', 'brandColor', 'studioLookVersion', 'theme'];

function copyDefaults(): Settings {
  return structuredClone(DEFAULTS);
}

const hasKey = (key: string): key is SettingsKey => Object.prototype.hasOwnProperty.call(DEFAULTS, key);

// One statement, so a patch of several keys is stored whole or not at all.
function upsertStatement(entries: [string, unknown][], onConflict: 'replace' | 'keep'): Write {
  return settingRowsWrite(entries.map(([key, value]) => [key, JSON.stringify(value)] as const), onConflict);
}

let kept: Settings | null = null;
let loading: Promise<Settings> | null = null;
const listeners: SettingsListener[] = [];

async function build(): Promise<Settings> {
  const handle = await db();
  await takeRestoreNote();
  const rows = await handle.select<{ key: string; value: string }>('SELECT key, value FROM settings');
  const record = copyDefaults() as Record<string, unknown>;
  const stored = new Set<string>();
  for (const { key, value } of rows) {
    stored.add(key);
    if (!hasKey(key)) continue;
    try {
      record[key] = JSON.parse(value);
    } catch {
      // Unreadable: the default stands until this key is saved again.
    }
  }
  if (!stored.has('themeSeeded')) {
    const existing = INSTALLED_MARKERS.some((k) => stored.has(k));
    const seed: [string, unknown][] = existing ? [['themeSeeded', true]] : [['themeSeeded', true], ...FIRST_START_VALUES()];
    const { sql, values } = upsertStatement(seed, 'keep');
    await handle.execute(sql, values);
    for (const [key, value] of seed) record[key] = value;
  }
  return record as Settings;
}

// What a first start stores without asking.
const FIRST_START_VALUES = (): [string, unknown][] => [
  ['theme', { ...MINIMAL_THEME }],
  ['snapshotAccent', MINIMAL_ACCENT],
  ['brandColor', MINIMAL_ACCENT],
];

/** The values a key holds that no one chose: its default and what a first start stores, as stored text. */
export function unchosenSettingValues(key: string): string[] {
  const out = new Set<string>();
  if (hasKey(key)) out.add(JSON.stringify((DEFAULTS as Record<string, unknown>)[key]));
  for (const [k, v] of FIRST_START_VALUES()) if (k === key) out.add(JSON.stringify(v));
  return [...out];
}

function notify(settings: Settings): void {
  for (const listener of [...listeners]) {
    try {
      listener(settings);
    } catch (e) {
      // A failing subscriber must not turn a stored change into a failed save.
      console.error(e);
    }
  }
}

/** The settings record: built from the database on the first successful call, then kept. */
export function loadSettings(): Promise<Settings> {
  if (kept) return Promise.resolve(kept);
  if (!loading) {
    const attempt = build().then(
      (record) => {
        if (loading === attempt) loading = null;
        kept = record;
        return record;
      },
      (e) => {
        if (loading === attempt) loading = null;
        throw e;
      },
    );
    loading = attempt;
  }
  return loading;
}

/**
 * Stores every entry of the patch (one statement: all or nothing), lays it over the kept record and
 * tells every listener. Entries whose value is undefined are left out. On failure nothing is stored,
 * the kept record stays as it was and no listener is called.
 */
export async function saveSettings(patch: SettingsPatch): Promise<Settings> {
  const before = await loadSettings();
  const entries = Object.entries(patch).filter(([, v]) => v !== undefined);
  if (entries.length) {
    const handle = await db();
    const { sql, values } = upsertStatement(entries, 'replace');
    await handle.execute(sql, values);
    try {
      // A server typed in here: the passwords saved for it follow the change.
      await followLocalServerChange(Object.fromEntries(entries), before as unknown as Record<string, unknown>);
    } catch {
      // The password is then asked for again, which is the safe side.
    }
  }
  return laidOver(entries);
}

/**
 * Stores the writes and the patch in one transaction: all of them or none, so what a poll stored and the
 * offset it read to move together. Answers the writes' results, or null (nothing stored, no listener
 * called) when a guard write found nothing to change; a failure rejects the same way.
 */
export async function saveSettingsWith(writes: readonly Write[], patch: SettingsPatch): Promise<ExecuteResult[] | null> {
  await loadSettings();
  const entries = Object.entries(patch).filter(([, v]) => v !== undefined);
  const results = await transaction(await db(), entries.length ? [...writes, upsertStatement(entries, 'replace')] : writes);
  if (!results) return null;
  await laidOver(entries);
  return results.slice(0, writes.length);
}

// The stored entries over the kept record; every listener hears the new one.
async function laidOver(entries: [string, unknown][]): Promise<Settings> {
  const base = kept ?? (await loadSettings());
  const next = { ...base, ...Object.fromEntries(entries) } as Settings;
  kept = next;
  notify(next);
  return next;
}

/** The record built afresh from the database (after the sync engine applied changes); listeners hear it. */
export async function reloadSettings(): Promise<Settings> {
  kept = null;
  loading = null;
  const record = await loadSettings();
  notify(record);
  return record;
}

/** Calls the listener with the new record after every save and reload; answers the function that removes it. */
export function onSettings(listener: SettingsListener): () => void {
  listeners.push(listener);
  return () => {
    const i = listeners.indexOf(listener);
    if (i >= 0) listeners.splice(i, 1);
  };
}

/** Records one first-run setup step as done (or not), keeping the other steps. */
export async function markStep(step: string, done = true): Promise<void> {
  const settings = await loadSettings();
  await saveSettings({ setupDone: { ...settings.setupDone, [step]: done } });
}
