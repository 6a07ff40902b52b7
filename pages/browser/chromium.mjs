// Debian's chromium driven by playwright-core, plus building what the browser tests need.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const pagesDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const repoDir = resolve(pagesDir, '..');
export const distDir = join(pagesDir, 'dist');
export const artifactsDir = join(repoDir, 'artifacts');

const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export function launchChromium(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [...ARGS, ...extraArgs],
  });
}

/** Builds the pages unless their output is there already (scripts/build makes it). */
export function ensurePagesBuilt() {
  if (existsSync(join(distDir, 'embed', 'lumi', 'index.html')) && !process.env.REBUILD_PAGES) return;
  execFileSync('npm', ['run', '--silent', 'build'], { cwd: pagesDir, stdio: 'inherit' });
}
