// Debian's chromium driven by playwright-core, plus building what the browser tests need.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const pagesDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const repoDir = resolve(pagesDir, '..');
export const distDir = join(pagesDir, 'dist');
export const artifactsDir = join(repoDir, 'artifacts');

const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function launchChromium(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [...ARGS, ...extraArgs],
  });
}

/** Builds the pages when their output is missing or older than any page source. */
export function ensurePagesBuilt() {
  const marker = join(distDir, 'embed', 'lumi', 'index.html');
  if (existsSync(marker) && newestSource(pagesDir) <= statSync(marker).mtimeMs) return;
  execFileSync('npm', ['run', '--silent', 'build'], { cwd: pagesDir, stdio: 'inherit' });
}

function newestSource(dir) {
  let newest = 0;
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (['node_modules', 'dist', 'browser'].includes(entry.name) || entry.name.startsWith('.')) continue;
    const path = join(dir, entry.name);
    newest = Math.max(newest, entry.isDirectory() ? newestSource(path) : statSync(path).mtimeMs);
  }
  return newest;
}
