// The PHP endpoints as the program publishes them. Their sources in ./endpoints share their helpers through
// ./endpoints/parts: a line `// include: name` stands for parts/name.php without its opening tag, written in
// here when this module loads, so each helper is written once and every endpoint carries the same copy.

import INBOX_SOURCE from './endpoints/c.php?raw';
import WEBHOOK_SOURCE from './endpoints/w.php?raw';
import ANSWERS_INBOX_SOURCE from './endpoints/a.php?raw';
import VIEW_COUNTER_SOURCE from './endpoints/t.php?raw';

const PARTS = import.meta.glob<string>('./endpoints/parts/*.php', { query: '?raw', import: 'default', eager: true });

/** An endpoint's source with every include line replaced by its part, parts within parts included. */
export function assemblePhp(source: string): string {
  return source.replace(/^\/\/ include: ([a-z-]+)\n/gm, (_, name: string) => {
    const part = PARTS[`./endpoints/parts/${name}.php`];
    if (part === undefined) throw new Error(`The PHP part "${name}" doesn't exist.`);
    return assemblePhp(part.replace(/^<\?php\n/, ''));
  });
}

export const INBOX_PHP = assemblePhp(INBOX_SOURCE);
export const WEBHOOK_PHP = assemblePhp(WEBHOOK_SOURCE);
export const ANSWERS_INBOX_PHP = assemblePhp(ANSWERS_INBOX_SOURCE);
export const VIEW_COUNTER_PHP = assemblePhp(VIEW_COUNTER_SOURCE);
