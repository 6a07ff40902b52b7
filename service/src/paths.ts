import { homedir } from 'node:os';
import { isAbsolute, join, resolve } from 'node:path';

export const DATA_DIR_NAME = 'tidewisp-pet-service';

/** The service's data directory: $XDG_DATA_HOME/tidewisp-pet-service, else ~/.local/share/... */
export function defaultDataDir(env: NodeJS.ProcessEnv = process.env): string {
  const xdg = env.XDG_DATA_HOME;
  // The XDG rules say a relative value is to be ignored.
  const base = xdg && isAbsolute(xdg) ? xdg : join(homedir(), '.local', 'share');
  return join(base, DATA_DIR_NAME);
}

export function resolveDataDir(given: string | undefined): string {
  return given ? resolve(given) : defaultDataDir();
}
