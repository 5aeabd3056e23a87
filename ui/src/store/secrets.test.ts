import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setIpcBridge } from '../shell/ipc';
import { deleteSecret, getSecret, hasSecret, maskedSecret, setSecret } from './secrets';
import { createSqlFake, type SqlFake } from './testing/sqlFake';

// The credential store as the secret commands present it: null for an absent entry, errors as text.
let store: Map<string, string>;
let failing: string | null;
let f: SqlFake;

beforeEach(() => {
  store = new Map();
  failing = null;
  const guard = () => {
    if (failing) throw new Error(failing);
  };
  f = createSqlFake({
    commands: {
      secret_get: ({ key }) => (guard(), store.get(String(key)) ?? null),
      secret_set: ({ key, value }) => (guard(), store.set(String(key), String(value)), null),
      secret_delete: ({ key }) => (guard(), store.delete(String(key)), null),
    },
  });
  setIpcBridge(f.bridge);
});

afterEach(() => {
  setIpcBridge(null);
  f.dispose();
});

describe('secret helpers', () => {
  it('store, read back and remove an entry over the secret commands', async () => {
    expect(await getSecret('smtp_password')).toBeNull();
    await setSecret('smtp_password', 'correct horse');
    expect(await getSecret('smtp_password')).toBe('correct horse');
    await deleteSecret('smtp_password');
    expect(await getSecret('smtp_password')).toBeNull();
    await deleteSecret('smtp_password');
    // The secret commands (the mailbox password's server is noted in the database beside them).
    expect(f.calls.filter((c) => c.cmd.startsWith('secret_')).map((c) => [c.cmd, c.args])).toEqual([
      ['secret_get', { key: 'smtp_password' }],
      ['secret_set', { key: 'smtp_password', value: 'correct horse' }],
      ['secret_get', { key: 'smtp_password' }],
      ['secret_delete', { key: 'smtp_password' }],
      ['secret_get', { key: 'smtp_password' }],
      ['secret_delete', { key: 'smtp_password' }],
    ]);
  });

  it('pass the store failure on from get, set and delete', async () => {
    failing = "Couldn't access platform secure storage: no service";
    await expect(getSecret('claude_api_key')).rejects.toMatchObject({ message: failing });
    await expect(setSecret('claude_api_key', 'v')).rejects.toMatchObject({ message: failing });
    await expect(deleteSecret('claude_api_key')).rejects.toMatchObject({ message: failing });
  });

  it('tell whether a non-empty value is stored, false on failure', async () => {
    store.set('hunter_api_key', '');
    store.set('google_api_key', 'AIza-value');
    expect(await hasSecret('hunter_api_key')).toBe(false);
    expect(await hasSecret('serpapi_api_key')).toBe(false);
    expect(await hasSecret('google_api_key')).toBe(true);
    failing = 'Platform secure storage failure: locked';
    expect(await hasSecret('google_api_key')).toBe(false);
  });

  it.each([
    ['a 20-character key shows its last four', 'sk-abcdefghij0123WXYZ', '•••• WXYZ'],
    ['a 16-character one too', 'abcdefghijkl1234', '•••• 1234'],
    ['a short password shows none of itself', 'hunter2hunter2', '••••'],
    ['a three-character one neither', 'abc', '••••'],
    ['an empty one shows nothing', '', ''],
  ])('mask %s', async (_, value, shown) => {
    store.set('stripe_secret_key', value);
    expect(await maskedSecret('stripe_secret_key')).toBe(shown);
  });

  it('mask an absent or unreadable entry as the empty text', async () => {
    expect(await maskedSecret('kit_api_key')).toBe('');
    store.set('kit_api_key', 'a-long-enough-api-key-value');
    failing = 'Data is not UTF-8 encoded';
    expect(await maskedSecret('kit_api_key')).toBe('');
  });
});
