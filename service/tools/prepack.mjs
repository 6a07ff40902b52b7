// Runs before `npm pack` and `npm publish`: compiles the service afresh (no stale module of a
// removed source reaches the tarball) and brings the project's licence into the package.
import { execFileSync } from 'node:child_process';
import { copyFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const dir = join(dirname(fileURLToPath(import.meta.url)), '..');
rmSync(join(dir, 'dist'), { recursive: true, force: true });
copyFileSync(join(dir, '..', 'LICENSE'), join(dir, 'LICENSE'));
execFileSync('npm', ['run', '--silent', 'build'], { cwd: dir, stdio: 'inherit' });
