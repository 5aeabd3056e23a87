// One fixture for code that talks to outside services: a real SQLite behind the SQL fake, the fake
// HTTP bridge, an in-memory secret store and the fake clock, with the store's modules loaded fresh.
// Import the code under test dynamically after calling it, so it shares these module instances.

import { createSqlFake, type CommandHandler, type SqlFake } from '../store/testing/sqlFake';
import { freshStore } from '../store/testing/fresh';
import type { Db } from '../store/db';
import type { SettingsPatch } from '../store/settings';
import type { SecretName } from '../store/secrets';
import { createFakeClock, type FakeClock } from './clock';
import { createHttpFake, type HttpFake } from './httpFake';
import { createSecretsFake, type SecretsFake } from './secretsFake';

export interface ServicesOptions {
  secrets?: Partial<Record<SecretName, string>>;
  settings?: SettingsPatch;
  /** Handlers of further commands. */
  commands?: Record<string, CommandHandler>;
}

export interface ServicesFixture {
  http: HttpFake;
  secrets: SecretsFake;
  clock: FakeClock;
  sql: SqlFake;
  handle: Db;
  store: Awaited<ReturnType<typeof freshStore>>;
  dispose(): void;
}

export async function servicesFixture(options: ServicesOptions = {}): Promise<ServicesFixture> {
  const http = createHttpFake();
  const secrets = createSecretsFake(options.secrets);
  const clock = createFakeClock();
  const sql = createSqlFake({ commands: { ...http.commands, ...secrets.commands, ...options.commands } });
  const store = await freshStore(sql.bridge);
  const clockModule = await import('../shell/clock');
  clockModule.setClock(clock);
  const handle = await store.db.db();
  if (options.settings) await store.settings.saveSettings(options.settings);
  return {
    http,
    secrets,
    clock,
    sql,
    handle,
    store,
    dispose() {
      clockModule.setClock(null);
      sql.dispose();
    },
  };
}
