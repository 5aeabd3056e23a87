// One fixture for code that talks to outside services: a real SQLite behind the SQL fake (or, with
// database: 'runner', behind the real SQL bridge in a command-runner session), the fake HTTP bridge, an in-memory secret store and the fake clock, with the store's modules loaded fresh.
// Import the code under test dynamically after calling it, so it shares these module instances.

import { createSqlFake, type CommandHandler, type SqlBackend, type SqlFake } from '../store/testing/sqlFake';
import { freshStore } from '../store/testing/fresh';
import type { Db } from '../store/db';
import type { SettingsPatch } from '../store/settings';
import type { SecretName } from '../store/secrets';
import { createFakeClock, type FakeClock } from './clock';
import { createHttpFake, loopbackAnswer, type HttpFake, type ScriptedReply } from './httpFake';
import { createRunnerSql, type RunnerSql } from './runnerSql';
import { createSecretsFake, type SecretsFake } from './secretsFake';

export interface ServicesOptions {
  secrets?: Partial<Record<SecretName, string>>;
  settings?: SettingsPatch;
  /** Handlers of further commands. */
  commands?: Record<string, CommandHandler>;
}

/** Where the database lives: the SQL fake (the default) or the real SQL bridge through the runner. */
export type ServicesDatabase = 'fake' | 'runner';

export interface ServicesFixture<S extends SqlBackend = SqlFake> {
  http: HttpFake;
  secrets: SecretsFake;
  clock: FakeClock;
  sql: S;
  handle: Db;
  store: Awaited<ReturnType<typeof freshStore>>;
  dispose(): void;
}

export async function servicesFixture(options: ServicesOptions & { database: 'runner' }): Promise<ServicesFixture<RunnerSql>>;
export async function servicesFixture(options?: ServicesOptions & { database?: 'fake' }): Promise<ServicesFixture>;
export async function servicesFixture(
  options: ServicesOptions & { database?: ServicesDatabase } = {},
): Promise<ServicesFixture<SqlFake | RunnerSql>> {
  // A host fake's inboxes take the posts sent to them, as PHP on a host would; a request to a test
  // server on the loopback reaches it.
  const inbox = options.commands?.host_fake_inbox;
  const http = createHttpFake(async (req) => {
    const posted = inbox && req.method === 'POST' && /\/(?:_studio\/c|_tolvandreksa\/a)\.php$/.test(req.url) ? ((await inbox({ url: req.url, body: req.body })) as ScriptedReply | undefined) : undefined;
    return posted ?? loopbackAnswer(req);
  });
  const secrets = createSecretsFake(options.secrets);
  const clock = createFakeClock();
  const commands = { ...http.commands, ...secrets.commands, ...options.commands };
  const sql = options.database === 'runner' ? createRunnerSql({ commands }) : createSqlFake({ commands });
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
