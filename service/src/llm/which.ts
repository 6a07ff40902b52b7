import { accessSync, constants, statSync } from 'node:fs';
import { delimiter, isAbsolute, join } from 'node:path';

/**
 * Finds an executable on the search path the way a shell would, without starting one.
 * Only bare names are looked up; empty and relative PATH entries are skipped.
 */
export function findExecutable(name: string, pathValue: string | undefined = process.env.PATH): string | null {
  if (!name || name.includes('/') || name.includes('\\')) return null;
  for (const dir of (pathValue ?? '').split(delimiter)) {
    if (!dir || !isAbsolute(dir)) continue;
    const candidate = join(dir, name);
    try {
      if (!statSync(candidate).isFile()) continue;
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not there or not executable
    }
  }
  return null;
}
