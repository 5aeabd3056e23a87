// The local data store's front end: the database handle, settings, secrets and pickers.

export { BUSY_TIMEOUT_MS, COUNTS_EVENT, UID_ALPHABET, closeDb, db, now, transaction, uid } from './db';
export type { Db, ExecuteResult, SqlValue, Write } from './db';
export { PROGRAM_TABLES } from './schema';
export { repairMojibake } from './text';
export { Flight, runPool, singleFlight, singleFlightBy, withTimeout } from './async';
export {
  DEFAULTS,
  LOCAL_SETTING_KEYS,
  isLocalSettingKey,
  loadSettings,
  markStep,
  onSettings,
  reloadSettings,
  saveSettings,
  saveSettingsWith,
} from './settings';
export type {
  ExperienceEntry,
  GalleryIndexEntry,
  GearEntry,
  OfficeDay,
  PricingProfile,
  Settings,
  SettingsKey,
  SettingsListener,
  SettingsPatch,
  WatermarkSettings,
} from './settings';
export { SECRET_NAMES, deleteSecret, getSecret, hasSecret, maskedSecret, setSecret } from './secrets';
export type { SecretName } from './secrets';
export { FOLDER_PROMPTS, pickFolder, pickWatermarkLogo, pickZip, stripTrailingSlashes } from './pickers';
