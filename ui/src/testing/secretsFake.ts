// The secret commands over an in-memory map, for tests of code that reads API keys.

import type { SecretName } from '../store/secrets';
import type { CommandHandler } from '../store/testing/sqlFake';

export interface SecretsFake {
  values: Map<string, string>;
  commands: Record<string, CommandHandler>;
}

export function createSecretsFake(initial: Partial<Record<SecretName, string>> = {}): SecretsFake {
  const values = new Map<string, string>(Object.entries(initial) as [string, string][]);
  return {
    values,
    commands: {
      secret_get: ({ key }) => values.get(String(key)) ?? null,
      secret_set: ({ key, value }) => {
        values.set(String(key), String(value));
        return null;
      },
      secret_delete: ({ key }) => {
        values.delete(String(key));
        return null;
      },
    },
  };
}
