// The floor the benchmarks compare against: the same engine in a bare GTK window
// (renderer-webkit-host.c), compiled once per run, showing one small transparent page.
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

/** Compiles the bare host into `dir` and gives its path. */
export function buildBareHost(dir) {
  const out = join(dir, 'renderer-webkit-host');
  const source = join(here, 'renderer-webkit-host.c');
  execFileSync('sh', ['-c', `cc -O2 "${source}" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0) -o "${out}"`], { stdio: 'inherit' });
  return out;
}

/** A data: URL of a transparent page with one 150x184 canvas that runs `frameScript` in its first frame (`c` is its 2D context). */
export function floorPage(frameScript) {
  return 'data:text/html,' + encodeURIComponent(
    '<!doctype html><html><body style="margin:0;background:transparent"><canvas width="150" height="184"></canvas><script>' +
    "requestAnimationFrame(() => { const c = document.querySelector('canvas').getContext('2d'); " + frameScript + ' });' +
    '</script></body></html>');
}
