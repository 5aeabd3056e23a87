// The front end's folder order, read from the "Front end" section of ARCHITECTURE.md, held against every
// import under ui/src (static, dynamic and type-only), so the map and the code can't drift apart.

import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { isTestCode, sourceFiles } from './testing/tree';

const SRC = dirname(fileURLToPath(import.meta.url));
const MAP = join(SRC, '../../ARCHITECTURE.md');

export interface Layers {
  /** Folder names, lowest first. */
  order: string[];
  /** "file → folder" imports against the order that the map still lists as to be broken. */
  known: Set<string>;
}

/** The folder order and the listed exceptions of the map's front-end section. */
export function readLayers(markdown: string): Layers {
  const start = markdown.indexOf('\n## Front end');
  if (start < 0) throw new Error('ARCHITECTURE.md has no "## Front end" section');
  const end = markdown.indexOf('\n## ', start + 1);
  const section = markdown.slice(start, end < 0 ? undefined : end);
  const order = [...section.matchAll(/^\d+\. `([\w-]+)\/`/gm)].map((m) => m[1]);
  const known = new Set([...section.matchAll(/^- `([\w./-]+)` → `([\w-]+)\/`/gm)].map((m) => `${m[1]} → ${m[2]}`));
  return { order, known };
}


const folderOf = (path: string) => (path.includes('/') ? path.split('/')[0] : '');

/**
 * Why the import of `to` by `from` (both relative to ui/src; `to` starting with ".." lies outside it)
 * breaks the order, or null when it is allowed.
 */
export function importProblem(from: string, to: string, layers: Layers): string | null {
  const a = folderOf(from);
  if (!a) return null; // main.tsx and this check sit above every folder
  if (isTestCode(from)) return null;
  if (to.startsWith('..')) return `${from} imports ${to}: only tests may import from outside ui/src`;
  if (isTestCode(to)) return `${from} imports ${to}: only tests may import test helpers`;
  const b = folderOf(to);
  if (a === b) return null;
  const [ra, rb] = [layers.order.indexOf(a), layers.order.indexOf(b)];
  if (ra < 0 || rb < 0) return `${from} imports ${to}: the folder ${ra < 0 ? a : b}/ is not in the map's front-end order`;
  if (rb < ra || layers.known.has(`${from} → ${b}`)) return null;
  return `${from} imports ${to}: ${a}/ sits below ${b}/ in the map's front-end order, so it may not use it`;
}

/** Folder pairs whose production code imports each other, as "a ⇄ b" with one file of each side. */
export function twoWay(edges: readonly { from: string; to: string }[], layers: Layers): string[] {
  const first = new Map<string, string>();
  for (const { from, to } of edges) {
    const [a, b] = [folderOf(from), folderOf(to)];
    if (!a || !b || a === b || isTestCode(from) || to.startsWith('..')) continue;
    // A listed exception is the map's own record of a pair still to break.
    if (layers.known.has(`${from} → ${b}`)) continue;
    if (!first.has(`${a} ${b}`)) first.set(`${a} ${b}`, `${from} → ${to}`);
  }
  const out: string[] = [];
  for (const [key, one] of first) {
    const [a, b] = key.split(' ');
    const other = first.get(`${b} ${a}`);
    if (other && a < b) out.push(`${a}/ ⇄ ${b}/: ${one}, and ${other}`);
  }
  return out;
}

const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s+)(['"])(\.{1,2}\/[^'"]*)\1/gm;
const EXTENSIONS = ['', '.ts', '.tsx', '.js', '.mjs', '.d.ts', '/index.ts', '/index.tsx'];

/** Every relative import under ui/src, as paths relative to ui/src. */
function importsOfTree(): { from: string; to: string }[] {
  return sourceFiles(SRC).flatMap((file) =>
    [...readFileSync(file, 'utf8').matchAll(SPECIFIER)].map((m) => {
      const base = join(dirname(file), m[2].split('?')[0]);
      const found = EXTENSIONS.map((e) => base + e).find((p) => existsSync(p) && statSync(p).isFile()) ?? base;
      return { from: relative(SRC, file), to: relative(SRC, found) };
    }),
  );
}

describe('the rule', () => {
  const layers: Layers = {
    order: ['shell', 'store', 'kit', 'leads', 'mail', 'clients', 'pages', 'app'],
    known: new Set(['leads/notes.ts → clients']),
  };

  it.each([
    ['a folder uses one below it', 'mail/pitches.ts', 'leads/index.ts', null],
    ['inside one folder', 'leads/list.ts', 'leads/venues.ts', null],
    ['the top joins everything', 'app/AppShell.tsx', 'mail/pages.tsx', null],
    ['the shell mounts a joining page', 'app/AppShell.tsx', 'pages/LeadsPage.tsx', null],
    ['a test may import upward', 'leads/list.test.ts', 'pages/leadPage.tsx', null],
    ['a test helper may import upward', 'leads/testing/claude.ts', 'mail/testing/fixture.ts', null],
    ['a listed exception', 'leads/notes.ts', 'clients/index.ts', null],
    ['upward', 'leads/bulk.ts', 'mail/index.ts', 'leads/bulk.ts imports mail/index.ts: leads/ sits below mail/'],
    ['upward from the store', 'store/settings.ts', 'kit/theme.ts', 'store/settings.ts imports kit/theme.ts: store/ sits below kit/'],
    ['a page using the shell', 'pages/TodayPage.tsx', 'app/notify.ts', 'pages/TodayPage.tsx imports app/notify.ts: pages/ sits below app/'],
    ['an exception is per file', 'leads/eventMove.ts', 'clients/index.ts', 'leads/ sits below clients/'],
    ['a test helper from production', 'mail/pitches.ts', 'mail/testing/fixture.ts', 'only tests may import test helpers'],
    ['outside ui/src from production', 'mail/pitches.ts', '../../tests/e2e/servers.mjs', 'only tests may import from outside ui/src'],
    ['a folder the map does not name', 'extras/x.ts', 'kit/text.ts', 'the folder extras/ is not in the map'],
  ])('%s', (_, from, to, problem) => {
    const found = importProblem(from, to, layers);
    if (problem === null) expect(found).toBeNull();
    else expect(found).toContain(problem);
  });

  it('names both sides of two folders importing each other', () => {
    const edges = [
      { from: 'mail/replies.ts', to: 'leads/index.ts' },
      { from: 'leads/bulk.ts', to: 'mail/index.ts' },
      { from: 'leads/notes.ts', to: 'clients/index.ts' },
      { from: 'clients/records.ts', to: 'leads/catalogs.ts' },
      { from: 'leads/list.test.ts', to: 'pages/leadPage.tsx' },
      { from: 'pages/leadPage.tsx', to: 'leads/list.ts' },
    ];
    expect(twoWay(edges, layers)).toEqual(['leads/ ⇄ mail/: leads/bulk.ts → mail/index.ts, and mail/replies.ts → leads/index.ts']);
  });

  it('reads the order and the exceptions of the front-end section only', () => {
    const map = [
      '## Native side',
      '1. `bridges/` — not this one',
      '## Front end (TypeScript)',
      '1. `shell/` — the IPC',
      '2. `store/` — the data',
      'Still to break:',
      '- `store/x.ts` → `shell/`',
      '## Commands',
      '3. `app/` — not this one either',
    ].join('\n');
    expect(readLayers(map)).toEqual({ order: ['shell', 'store'], known: new Set(['store/x.ts → shell']) });
  });
});

describe('the tree', () => {
  const layers = readLayers(readFileSync(MAP, 'utf8'));
  const edges = importsOfTree();

  it('names every folder under ui/src in the map', () => {
    const folders = readdirSync(SRC).filter((n) => statSync(join(SRC, n)).isDirectory());
    expect(folders.filter((f) => !layers.order.includes(f))).toEqual([]);
  });

  it('imports only along the map\'s order, and no two folders import each other', () => {
    const problems = edges.map(({ from, to }) => importProblem(from, to, layers)).filter((p) => p !== null);
    expect(problems).toEqual([]);
    expect(twoWay(edges, layers)).toEqual([]);
  });

  it('lists no exception that the code no longer has', () => {
    const present = new Set(edges.map(({ from, to }) => `${from} → ${folderOf(to)}`));
    expect([...layers.known].filter((k) => !present.has(k))).toEqual([]);
  });
});
