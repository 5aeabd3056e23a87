import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, test } from 'vitest';
import { CommandError, KindError, kindOf, knownKind, withKind } from './errors';

const RESULT_H = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'shell', 'result.h');

describe('error kinds', () => {
  // A kind the native side names and the page doesn't know would reach every caller as plain.
  test('every kind the native side answers is one the page knows by the same name', () => {
    const names = [...readFileSync(RESULT_H, 'utf8').matchAll(/case ErrorKind::(\w+): return "(\w+)";/g)];
    expect(names.length).toBeGreaterThan(0);
    for (const [, member, name] of names) {
      expect(name).toBe(member);
      expect(knownKind(name)).toBe(name);
    }
  });

  test.each([
    ['a command failure', new CommandError('Disk is full.', 'full'), 'full'],
    ['our own failure', new KindError('timeout', 'The search took longer than 30 seconds.'), 'timeout'],
    ['a kind wrapped round another failure', withKind('busy', new Error('database is locked')), 'busy'],
    ['a kind the page does not know', Object.assign(new Error('x'), { kind: 'no-such-kind' }), 'plain'],
    ['bare text', 'The sync folder is gone.', 'plain'],
  ])('%s', (_, e, kind) => {
    expect(kindOf(e)).toBe(kind);
  });
});
