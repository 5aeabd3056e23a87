// The source tree as the structure checks read it.

import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

/** Tests and their helpers (a `testing` folder or testing.ts), by a path relative to ui/src. */
export const isTestCode = (path: string) => /\.test\.tsx?$/.test(path) || path.split('/').some((p) => p === 'testing' || p === 'testing.ts');

/** Every source file under dir, as full paths. */
export function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx|js)$/.test(name) ? [path] : [];
  });
}
