// The database on the real SQL bridge: one session of the command runner holds the connection (and any
// transaction open on it) in a folder of its own; every other command goes to the SQL fake's handlers.

import { join } from 'node:path';
import { createSqlFake, type CommandHandler, type SqlBackend } from '../store/testing/sqlFake';
import { createRunnerBridge, SQL_COMMANDS, type RunnerBridge } from './runner';

// The program's identifier names its configuration folder, where "sqlite:<name>" files live.
const APP_FOLDER = 'com.brenvoldt.tolvandreksa';

export interface RunnerSql extends SqlBackend {
  runner: RunnerBridge;
}

export function createRunnerSql(options: { commands?: Record<string, CommandHandler> } = {}): RunnerSql {
  const others = createSqlFake({ commands: options.commands });
  const runner = createRunnerBridge({ session: true, commands: SQL_COMMANDS, fallback: others.bridge });
  const dir = join(runner.home, 'config', APP_FOLDER);
  return {
    bridge: runner,
    runner,
    dir,
    pathOf(connection) {
      const m = /^sqlite:(.+)$/.exec(connection);
      if (!m) throw new Error(`Invalid connection string: ${connection}`);
      return join(dir, m[1]);
    },
    failWrite: (n, failOptions) => runner.failWrite(n, failOptions),
    transactions: runner.transactions,
    dispose() {
      runner.dispose();
      others.dispose();
    },
  };
}
