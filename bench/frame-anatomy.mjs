#!/usr/bin/env node
// Where a calm frame of the pet window goes, in the running application: the page's drawing
// time per frame (script and the canvas's CPU raster, which run on the page's thread), and what
// it becomes when one kind of canvas call is left out (strokes, fills, image copies, shadow
// blurs); then the CPU and wake-ups per second of every thread of the application while the
// pet floats. Leaving calls out spoils the picture, so this only shows where the time is.
// Prints figures, asserts nothing.
// Usage: BUILD_DIR=build tests/e2e/lib/with-desktop node bench/frame-anatomy.mjs [seconds=6]
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
process.env.TIDEWISP_BIN ??= resolve(here, '..', process.env.BUILD_DIR ?? 'build', 'tidewisp-pet');
const { launchApp } = await import('../tests/e2e/lib/app.mjs');
const { processTree, sleep } = await import('../tests/e2e/lib/proc.mjs');
const x11 = await import('../tests/e2e/lib/x11.mjs');

const SECONDS = Number(process.argv[2] ?? 6);
const MODES = ['all drawn', 'no strokes', 'no fills', 'no image copies', 'no shadow blur'];

/** Installed in the pet page: times each frame from the stage's clear to the loop's next timer. */
function instrument() {
  const stage = document.querySelector('canvas');
  const P = CanvasRenderingContext2D.prototype;
  const w = window;
  w.__anatomy = { mode: 'all drawn', times: [] };
  let start = null;
  const skip = (name, mode) => {
    const original = P[name];
    P[name] = function (...args) {
      if (w.__anatomy.mode !== mode) return original.apply(this, args);
    };
  };
  skip('stroke', 'no strokes');
  skip('fill', 'no fills');
  skip('drawImage', 'no image copies');
  const blur = Object.getOwnPropertyDescriptor(P, 'shadowBlur');
  Object.defineProperty(P, 'shadowBlur', {
    get() { return blur.get.call(this); },
    set(v) { blur.set.call(this, w.__anatomy.mode === 'no shadow blur' ? 0 : v); },
  });
  const clear = P.clearRect;
  P.clearRect = function (...args) {
    if (this.canvas === stage) start = performance.now();
    return clear.apply(this, args);
  };
  const timer = window.setTimeout;
  window.setTimeout = function (...args) {
    if (start !== null) w.__anatomy.times.push(performance.now() - start);
    start = null;
    return timer.apply(window, args);
  };
}

/** CPU ticks and voluntary context switches of every thread of the application. */
function threads(pid) {
  const out = new Map();
  for (const p of processTree(pid)) {
    for (const tid of readdirSync(`/proc/${p.pid}/task`)) {
      try {
        const stat = readFileSync(`/proc/${p.pid}/task/${tid}/stat`, 'utf8');
        const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const wakes = Number(/voluntary_ctxt_switches:\s+(\d+)/.exec(readFileSync(`/proc/${p.pid}/task/${tid}/status`, 'utf8'))[1]);
        const name = `${p.comm}: ${stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))}`;
        out.set(tid, { name, ticks: Number(f[11]) + Number(f[12]), wakes });
      } catch {
        /* gone */
      }
    }
  }
  return out;
}

for (const scale of [1, 2]) {
  const app = await launchApp({ scale });
  try {
    const pet = await app.page('pet');
    await x11.moveMouse(5, 5);
    await sleep(4000);
    const a = threads(app.pid);
    await sleep(SECONDS * 1000);
    const b = threads(app.pid);
    const rows = new Map();
    for (const [tid, t] of b) {
      const r = rows.get(t.name) ?? { cpu: 0, wakes: 0, n: 0 };
      r.cpu += (t.ticks - (a.get(tid)?.ticks ?? t.ticks)) / SECONDS; // ticks are 1/100 s: % of a core
      r.wakes += (t.wakes - (a.get(tid)?.wakes ?? t.wakes)) / SECONDS;
      r.n++;
      rows.set(t.name, r);
    }
    console.log(`scale ${scale}: threads while floating (% of one core, wake-ups a second), over ${SECONDS} s`);
    for (const [name, r] of [...rows].sort((x, y) => y[1].cpu - x[1].cpu || y[1].wakes - x[1].wakes)) {
      if (r.cpu > 0 || r.wakes >= 5) console.log(`  ${name.padEnd(36)} x${String(r.n).padEnd(3)} ${r.cpu.toFixed(1).padStart(5)} %  ${r.wakes.toFixed(0).padStart(4)}/s`);
    }
    await pet.eval(instrument);
    console.log(`scale ${scale}: page drawing per calm frame (ms, mean over ${SECONDS} s each)`);
    for (const mode of MODES) {
      await pet.eval((m) => Object.assign(window.__anatomy, { mode: m, times: [] }), mode);
      await sleep(SECONDS * 1000);
      const { times } = await pet.eval(() => window.__anatomy);
      const mean = times.reduce((s, v) => s + v, 0) / Math.max(1, times.length);
      console.log(`  ${mode.padEnd(16)} ${mean.toFixed(2).padStart(6)} ms  (${times.length} frames, ${(times.length / SECONDS).toFixed(1)} a second)`);
    }
  } finally {
    await app.close();
  }
}
