import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { compareKeys, foldText, localMs, nameKey, stateOf, townOf } from './sqlText';
import { createSqlFake, type SqlFake } from './testing/sqlFake';
import { commandsOn } from '../shell/commands';

// One table for both sides: the native bridge's test reads it too (tests/bridges/sql_test.cpp).
const cases = JSON.parse(readFileSync(new URL('../../../tests/bridges/sql_text_cases.json', import.meta.url), 'utf8')) as {
  zone: string;
  text_fold: [string, string][];
  town_of: [string, string][];
  state_of: [string, string][];
  local_ms: [string, number | null][];
  name_order: string[][];
};

let fake: SqlFake;
let zone: string | undefined;
beforeAll(async () => {
  zone = process.env.TZ;
  process.env.TZ = cases.zone;
  fake = createSqlFake();
  await commandsOn(fake.bridge).sqlLoad({ db: 'sqlite:t.db' });
});
afterAll(() => {
  fake.dispose();
  process.env.TZ = zone;
});

const sql = async (query: string, values: unknown[] = []) =>
  (await commandsOn(fake.bridge).sqlSelect({ db: 'sqlite:t.db', query, values })) as unknown as Record<string, unknown>[];

describe('the text functions of the lists, in script and in the fake bridge', () => {
  const script = { text_fold: foldText, town_of: townOf, state_of: stateOf, local_ms: localMs } as const;
  for (const fn of ['text_fold', 'town_of', 'state_of', 'local_ms'] as const) {
    it(`${fn} answers the table`, async () => {
      for (const [input, expected] of cases[fn]) {
        expect(script[fn](input), `${fn}(${JSON.stringify(input)})`).toBe(expected);
        const [{ v }] = await sql(`SELECT ${fn}($1) AS v`, [input]);
        expect(v, `SQL ${fn}(${JSON.stringify(input)})`).toBe(expected);
      }
    });
  }

  it('name keys put names in the table order, equal within a group', async () => {
    const flat = cases.name_order.flat();
    const sorted = [...flat].reverse().sort((a, b) => compareKeys(nameKey(a), nameKey(b)));
    const bySql = (await sql(`SELECT value AS n FROM json_each($1) ORDER BY name_key(value)`, [JSON.stringify([...flat].reverse())])).map((r) => r.n);
    let at = 0;
    for (const group of cases.name_order) {
      const want = [...group].sort();
      expect(sorted.slice(at, at + group.length).sort()).toEqual(want);
      expect(bySql.slice(at, at + group.length).sort()).toEqual(want);
      expect(new Set(group.map(nameKey)).size, group.join(' | ')).toBe(1);
      at += group.length;
    }
  });

  it('keys compare as SQLite compares their text, past U+FFFF too', async () => {
    const keys = ['\uffef', '😀', 'z', '\ud7ff', 'é'];
    const [{ listed }] = await sql(`SELECT json_group_array(value) AS listed FROM (SELECT value FROM json_each($1) ORDER BY value)`, [JSON.stringify(keys)]);
    expect([...keys].sort(compareKeys)).toEqual(JSON.parse(String(listed)));
  });
});
