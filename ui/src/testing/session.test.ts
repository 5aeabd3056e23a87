import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { startKeyring } from '../../../tests/e2e/session.mjs';

const ask = (env: Record<string, string>, dest: string, path: string, method: string, ...args: string[]) =>
  execFileSync('dbus-send', ['--session', `--dest=${dest}`, '--print-reply', path, method, ...args], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
    timeout: 30_000,
  }).toString();

describe('a test keyring', () => {
  // A store made before the daemon holds its name would start a second, locked daemon and wait on its prompt.
  it('holds its name on the bus and is unlocked when it is handed out', () => {
    for (let i = 0; i < 3; i++) {
      const keyring = startKeyring();
      try {
        expect(ask(keyring.env, 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets')).toContain('boolean true');
        const locked = ['org.freedesktop.Secret.Collection', 'Locked'].map((s) => `string:${s}`);
        expect(ask(keyring.env, 'org.freedesktop.secrets', '/org/freedesktop/secrets/collection/login', 'org.freedesktop.DBus.Properties.Get', ...locked)).toContain('boolean false');
      } finally {
        keyring.stop();
      }
    }
  });
});
