import { afterEach, describe, expect, test, vi } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing/services';
import { entryKind, entryValue, importMessage, splitImport } from './doNotContact';

vi.setConfig({ testTimeout: 30000 });

describe('entries as typed', () => {
  test.each([
    ['ana@studio.test', 'email', 'ana@studio.test'],
    ['first.last@x.co.uk', 'email', 'first.last@x.co.uk'],
    ['saltandember.com', 'domain', 'saltandember.com'],
    ['  Salt & Ember Grill ', 'name', 'saltembergrill'],
    ['&&&', 'name', ''],
  ])('%s is a %s stored as "%s"', (text, kind, value) => {
    expect(entryKind(text.trim())).toBe(kind);
    expect(entryValue(text)).toBe(value);
  });

  test('a pasted list splits at line breaks and commas', () => {
    expect(splitImport('a@x.test, b@y.test\r\n\n  Tom & Jo  ,,\nz.test')).toEqual(['a@x.test', 'b@y.test', 'Tom & Jo', 'z.test']);
  });

  test('the import message leaves out what stored nothing and says why', () => {
    expect(importMessage({ added: 3, refused: [] })).toBe('Added 3 entries.');
    expect(importMessage({ added: 2, refused: ['!!!', '&'] })).toBe(
      'Added 2 entries. !!! has nothing the list can match. Add their email or website instead. (and 1 more like it)',
    );
  });
});

describe('adding and importing', () => {
  let fx: ServicesFixture | undefined;
  afterEach(() => fx?.dispose());

  async function withLeads() {
    fx = await servicesFixture();
    const add = (id: string, name: string, email: string, domain: string, status = 'new') =>
      fx!.handle.execute(
        `INSERT INTO leads (id, place_id, name, email, domain, status, created_at, updated_at) VALUES ($1, $1, $2, $3, $4, $5, 'x', 'x')`,
        [id, name, email, domain, status],
      );
    await add('a', 'Salt & Ember', 'hi@salt.test', 'salt.test');
    await add('b', 'Tom and Jo', 'tom@tj.test', 'tj.test');
    await add('c', 'Client Co', 'c@client.test', 'client.test', 'client');
    await add('d', 'Kept Cafe', 'k@kept.test', 'kept.test');
    const leads = await import('../leads');
    const dnc = await import('./doNotContact');
    const state = async () => ({
      leads: (await fx!.handle.select<{ id: string }>('SELECT id FROM leads ORDER BY id')).map((r) => r.id),
      list: await fx!.handle.select('SELECT value, kind, reason FROM suppression ORDER BY value'),
    });
    return { leads, dnc, state };
  }

  test('a name with spaces and an ampersand is stored normalised and blocks that lead', async () => {
    const { dnc, leads } = await withLeads();
    await dnc.addByHand(' Kept  & Cafe ');
    expect(await leads.listSuppression()).toMatchObject([{ value: 'keptcafe', kind: 'name', reason: 'Added by hand' }]);
    expect(await leads.blockedReason({ id: 'x', name: 'KEPT CAFE', email: '', domain: '' })).toBe('On the do-not-contact list (Added by hand).');
  });

  test('a name that normalises to nothing is refused and stores nothing', async () => {
    const { dnc, state } = await withLeads();
    await expect(dnc.addByHand('&&')).rejects.toThrow('&& has nothing the list can match. Add their email or website instead.');
    const r = await dnc.importList('&&\nhi@salt.test');
    expect(r).toEqual({ added: 1, refused: ['&&'] });
    expect((await state()).list).toEqual([{ value: 'hi@salt.test', kind: 'email', reason: 'Imported' }]);
  });

  test('an import ends where one suppress per piece ends', async () => {
    const text = 'HI@salt.test, tj.test\nClient Co\nhi@salt.test\nkept.test';
    const one = await withLeads();
    await one.leads.suppress('kept.test', 'domain', 'Unsubscribed 2026-01-01');
    expect(await one.dnc.importList(text)).toEqual({ added: 5, refused: [] });
    const bulk = await one.state();
    fx!.dispose();

    const two = await withLeads();
    await two.leads.suppress('kept.test', 'domain', 'Unsubscribed 2026-01-01');
    for (const piece of splitImport(text)) await two.leads.suppress(entryValue(piece), entryKind(piece), 'Imported');
    expect(bulk).toEqual(await two.state());
    // The client stays; the unsubscribe keeps its reason.
    expect(bulk.leads).toEqual(['c']);
    expect(bulk.list).toContainEqual({ value: 'kept.test', kind: 'domain', reason: 'Unsubscribed 2026-01-01' });
  });
});
