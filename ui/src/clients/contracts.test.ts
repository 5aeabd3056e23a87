import { createHash } from 'node:crypto';
import { runInNewContext } from 'node:vm';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CONTRACT_FILLINS,
  CONTRACT_SCRIPT,
  STARTER_CONTRACTS,
  fill,
  fillContract,
  fillKnown,
  money,
  sha256Hex,
  signedChoice,
  stateName,
  tokens,
  type Choice,
  type Offer,
} from './contracts';
import { clientsFixture, type ClientsFixture } from './testing/fixture';

// The script as a proposal page runs it: a plain script in a fresh global of its own.
function pageScript() {
  const page: Record<string, unknown> = {};
  runInNewContext(CONTRACT_SCRIPT, page);
  return page as { money: typeof money; tokens: typeof tokens; fill: typeof fill; sha256Hex: typeof sha256Hex };
}

const OFFER: Offer = {
  packages: [
    { id: 'half', name: 'Half day', description: 'Four hours of coverage.', deliverables: '150 edited images', priceCents: 142500 },
    { id: 'café', name: 'Café crème ☕', description: '', deliverables: 'Prints, déjà vu\u2028and more', priceCents: 99 },
    { id: 'bare', name: 'Bare', priceCents: 50000 },
  ],
  addons: [
    { id: 'drone', name: 'Drone 🚁', priceCents: 25000 },
    { id: 'rush', name: 'Rush edit', priceCents: 10050 },
  ],
};

const BODIES = [
  '# Title\r\nFee {{total}} for {{package}}{{addons_line}}.\r\nRetainer {{deposit}}, balance {{balance}}.\r\n{{package_details}}',
  'Crème brûlée {{totl}} {{ total }} {{total}}\u2028next {{package_details}} 👩🏽‍🎨 $& $1 {{balance}}',
  ...STARTER_CONTRACTS.map((s) => s.body),
];

const CHOICES: { choice: Choice | null; tax: number; pct: number }[] = [
  { choice: { packageId: 'half', addonIds: ['rush', 'drone'] }, tax: 8.25, pct: 30 },
  { choice: { packageId: 'café', addonIds: [] }, tax: 0, pct: 100 },
  { choice: { packageId: 'bare', addonIds: ['drone'] }, tax: 5, pct: 0 },
  { choice: { packageId: null, addonIds: ['drone'] }, tax: 10, pct: 50 },
  { choice: { packageId: 'missing', addonIds: ['nope'] }, tax: 0, pct: 30 },
  { choice: null, tax: 0, pct: 30 },
];

describe('the contract script', () => {
  it('is a plain script: no imports, exports or locale formatting', () => {
    expect(CONTRACT_SCRIPT).not.toMatch(/\bimport\b|\bexport\b|toLocale|Intl\.|crypto/);
    expect(CONTRACT_SCRIPT).toMatch(/^\/\/ Money arithmetic/);
    expect(CONTRACT_SCRIPT.trimEnd().endsWith('}')).toBe(true);
  });

  it('fills and fingerprints byte for byte as the imported module does', () => {
    const page = pageScript();
    for (const body of BODIES) {
      for (const { choice, tax, pct } of CHOICES) {
        const mine = fillContract(body, OFFER, choice, tax, pct);
        const theirs = page.fill(body, page.tokens(OFFER, choice, tax, pct));
        expect(theirs).toBe(mine);
        expect(page.sha256Hex(theirs)).toBe(sha256Hex(mine));
        expect(sha256Hex(mine)).toBe(createHash('sha256').update(mine, 'utf8').digest('hex'));
      }
    }
  });

  it.each([
    '',
    'abc',
    'a'.repeat(55),
    'a'.repeat(56),
    'a'.repeat(64),
    'é'.repeat(1000),
    'line\r\nline\u2028sep 🚁 👩🏽‍🎨',
    'lone \ud800 surrogate and \udc00 too',
  ])('sha256Hex equals Node crypto over UTF-8 (%#)', (text) => {
    expect(sha256Hex(text)).toBe(createHash('sha256').update(text, 'utf8').digest('hex'));
  });

  it.each([
    [142500, '$1,425'],
    [99, '$0.99'],
    [-500, '-$5'],
    [100000099, '$1,000,000.99'],
    [12.6, '$0.13'],
  ])('money(%d) is %s', (cents, shown) => {
    expect(money(cents)).toBe(shown);
    expect(pageScript().money(cents)).toBe(shown);
  });

  it('works out the money words of a choice, tax included in the retainer', () => {
    expect(tokens(OFFER, { packageId: 'half', addonIds: ['rush', 'drone'] }, 8.25, 30)).toEqual({
      package: 'Half day',
      package_details: 'Four hours of coverage. Deliverables: 150 edited images.',
      addons_line: ', plus Drone 🚁, Rush edit',
      // 177550 subtotal + 14648 tax = 192198; 30 % is 576.59 dollars, so 577 whole dollars.
      total: '$1,921.98',
      deposit: '$577',
      balance: '$1,344.98',
    });
    expect(signedChoice(OFFER, { packageId: 'half', addonIds: ['rush', 'drone'] }, 8.25, 30)).toEqual({
      packageId: 'half',
      addonIds: ['drone', 'rush'],
      subtotalCents: 177550,
      taxCents: 14648,
      totalCents: 192198,
    });
    // No package: only the add-ons and their tax count, and the package words are empty.
    expect(tokens(OFFER, { packageId: null, addonIds: ['drone'] }, 10, 50)).toEqual({
      package: '',
      package_details: '',
      addons_line: ', plus Drone 🚁',
      total: '$275',
      deposit: '$138',
      balance: '$137',
    });
  });

  it('leaves a word it was not given, misspelt ones included, with its braces through both stages', () => {
    const body = 'By {{business}} for {{clent_name}} on {{shoot_date}}: {{total}} ({{totl}})';
    const first = fillKnown(body, { business: 'North Light', shoot_date: 'May 1, 2026', client_name: 'Ada' });
    expect(first).toBe('By North Light for {{clent_name}} on May 1, 2026: {{total}} ({{totl}})');
    expect(fillContract(first, OFFER, { packageId: 'bare', addonIds: [] }, 0, 30)).toBe(
      'By North Light for {{clent_name}} on May 1, 2026: $500 ({{totl}})',
    );
    expect(fill('{{a}}', { a: '$& and $1' })).toBe('$& and $1');
  });
});

describe('starter contracts', () => {
  it('use only the known fill-in words, and each carries the governing-law line', () => {
    for (const s of STARTER_CONTRACTS) {
      const words = [...s.body.matchAll(/\{\{([^}]*)\}\}/g)].map((m) => m[1]);
      expect(words.filter((w) => !(CONTRACT_FILLINS as readonly string[]).includes(w))).toEqual([]);
      expect(s.body).toMatch(/governed by the laws of the State of \{\{state\}\}\./);
    }
    expect(STARTER_CONTRACTS.map((s) => s.body.split('\n')[0])).toEqual([
      '# Event photography agreement',
      '# Portrait session agreement',
      '# Commercial photography agreement',
      '# Model release',
    ]);
  });
});

describe('contract templates', () => {
  let fx: ClientsFixture;
  beforeEach(async () => {
    fx = await clientsFixture();
  });
  afterEach(() => {
    vi.useRealTimers();
    fx.fake.dispose();
  });

  const STARTER_IDS = ['builtin-event', 'builtin-portrait', 'builtin-commercial', 'builtin-release'];

  it('seeds the starters once by their fixed ids, first in the list, and keeps a user edit', async () => {
    const mine = await fx.clients.saveContractTemplate({ name: 'A wedding', genre: '', body: 'Mine {{total}}' });
    const list = await fx.clients.listContractTemplates();
    expect(list.slice(0, 4).map((t) => [t.id, t.builtin])).toEqual([
      ['builtin-commercial', true],
      ['builtin-event', true],
      ['builtin-release', true],
      ['builtin-portrait', true],
    ]);
    expect(list[4]).toMatchObject({ id: mine, name: 'A wedding', builtin: false });

    await fx.clients.saveContractTemplate({ id: 'builtin-event', name: 'My events', genre: 'concerts', body: 'Edited' });
    await fx.clients.listContractTemplates();
    const edited = await fx.clients.getContractTemplate('builtin-event');
    expect(edited).toMatchObject({ name: 'My events', genre: 'concerts', body: 'Edited', builtin: true });
    expect((await fx.ids('contract_templates')).filter((id) => STARTER_IDS.includes(id)).length).toBe(4);
    expect((await fx.ids('contract_templates')).length).toBe(5);
  });

  it('restores a starter but not its genre; deleting a starter or restoring a user template does nothing', async () => {
    const mine = await fx.clients.saveContractTemplate({ name: 'Mine', genre: 'food', body: 'My words' });
    await fx.clients.saveContractTemplate({ id: 'builtin-portrait', name: 'Renamed', genre: 'fashion', body: 'Changed' });

    await fx.clients.deleteContractTemplate('builtin-portrait');
    await fx.clients.restoreContractTemplate(mine);
    expect(await fx.clients.getContractTemplate(mine)).toMatchObject({ name: 'Mine', body: 'My words' });
    expect(await fx.clients.getContractTemplate('builtin-portrait')).toMatchObject({ name: 'Renamed' });

    await fx.clients.restoreContractTemplate('builtin-portrait');
    const starter = STARTER_CONTRACTS.find((s) => s.id === 'builtin-portrait')!;
    expect(await fx.clients.getContractTemplate('builtin-portrait')).toMatchObject({ name: starter.name, body: starter.body, genre: 'fashion' });

    await fx.clients.deleteContractTemplate(mine);
    expect(await fx.clients.getContractTemplate(mine)).toBeNull();
  });
});

describe('stateName', () => {
  it.each([
    ['az', 'Arizona'],
    ['dc', 'the District of Columbia'],
    ['NY', 'New York'],
    [' co ', 'Colorado'],
    ['British Columbia', 'British Columbia'],
    ['', 'Arizona'],
    [null, 'Arizona'],
  ])('%j gives %s', (code, name) => {
    expect(stateName(code)).toBe(name);
  });
});
