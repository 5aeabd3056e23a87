// The kinds of line in the studio log against what the pages post and what the program handles: a kind a
// page posts that the log doesn't declare would be passed over, one declared without a handler would wait.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { servicesFixture, type ServicesFixture } from '../testing/services';

let fx: ServicesFixture | null = null;
afterEach(() => {
  fx?.dispose();
  fx = null;
});

const SRC = join(__dirname, '..');

/** The kinds the pages' scripts post: `tq(address, slug, "kind", …)` in every source but the tests. */
function postedKinds(): Map<string, string> {
  const found = new Map<string, string>();
  for (const file of readdirSync(SRC, { recursive: true, encoding: 'utf8' })) {
    if (!/\.tsx?$/.test(file) || /\.test\.tsx?$|(^|\/)testing\//.test(file)) continue;
    for (const m of readFileSync(join(SRC, file), 'utf8').matchAll(/\btq\((?:[^,;]*,){2}\s*"([a-z]+)"/g)) found.set(m[1], file);
  }
  return found;
}

describe('the kinds of studio line', () => {
  it('every kind a page posts is declared, and the program has a handler for every kind declared', async () => {
    fx = await servicesFixture();
    const log = await import('../publish/studioLog');
    const declared = Object.keys(log.STUDIO_KINDS).sort();
    const posted = postedKinds();
    // The reader of the pages' scripts finds each page's posts (the webhook's "inquire" is written by w.php).
    expect([...posted.keys()].sort()).toEqual(['book', 'brief', 'fav', 'inquire', 'sign', 'view']);
    expect([...posted.keys()].filter((k) => !declared.includes(k))).toEqual([]);
    // The module the timers load brings the table.
    expect(log.handledStudioKinds()).toEqual([]);
    await import('./clientJobs');
    expect(log.handledStudioKinds().sort()).toEqual(declared);
  });
});
