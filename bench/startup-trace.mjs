#!/usr/bin/env node
// Where start-up goes: a trace of the application's start, from exec to the pet's first frame,
// on wall-clock times: the exec itself (stamped by tests/e2e/lib/exec-stamp, to the
// millisecond), the engine's processes (their start in clock ticks after the exec's process
// began, a few ms before the exec), the pages (navigation timing, resource timing, the
// first-frame mark); beside the same trace of a bare GTK + WebKitGTK window of the same size
// showing one small canvas page (the floor). Prints each step's time since exec and the median
// over the runs; the row "first frame, from btime" is the first frame counted from the start
// that /proc gives (whole-second boot time), as these benchmarks once did. Prints figures,
// asserts nothing.
// Usage: BUILD_DIR=build tests/e2e/lib/with-desktop node bench/startup-trace.mjs [runs=3]
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { buildBareHost, floorPage } from './bare-host.mjs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
process.env.TIDEWISP_BIN ??= resolve(here, '..', process.env.BUILD_DIR ?? 'build', 'tidewisp-pet');
const { launchApp } = await import('../tests/e2e/lib/app.mjs');
const { execStamp, processStartEpochMs, processTree, sleep, startedAfterMs, waitFor } = await import('../tests/e2e/lib/proc.mjs');

const RUNS = Number(process.argv[2] ?? 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];

/** Start times of the engine's child processes, after the start of process `pid`. */
function children(pid) {
  const out = {};
  for (const p of processTree(pid)) {
    if (p.pid === pid) continue;
    const name = p.comm.startsWith('WebKitWebProces') ? 'web process started' : p.comm.startsWith('WebKitNetwork') ? 'network process started' : null;
    if (name && !(name in out)) out[name] = startedAfterMs(p.pid, pid);
  }
  return out;
}

/** What a page knows of its own start, as wall-clock times relative to `t0`. */
const pageTimes = (t0) => {
  const nav = performance.getEntriesByType('navigation')[0];
  const at = (ms) => performance.timeOrigin + ms - t0;
  const out = { 'navigation start': at(0) };
  if (nav) {
    out['document received'] = at(nav.responseEnd);
    out['document parsed'] = at(nav.domInteractive);
    out['scripts run (DOMContentLoaded)'] = at(nav.domContentLoadedEventEnd);
    if (nav.loadEventEnd) out['loaded'] = at(nav.loadEventEnd);
  }
  const scripts = performance.getEntriesByType('resource').filter((r) => r.name.endsWith('.js'));
  if (scripts.length) out['last script received'] = at(Math.max(...scripts.map((r) => r.responseEnd)));
  const frame = performance.getEntriesByName('tidewisp-first-frame')[0];
  if (frame) out['first frame'] = at(frame.startTime);
  return out;
};

async function appTrace() {
  const stamp = execStamp();
  const app = await launchApp({ wrapper: stamp.wrapper, env: stamp.env });
  try {
    const t0 = stamp.read();
    const pet = await app.page('pet');
    await waitFor(() => pet.eval(() => performance.getEntriesByName('tidewisp-first-frame').length > 0), { what: 'the first frame', interval: 20 });
    const panel = await app.page('panel');
    await sleep(500);
    const rows = { ...children(app.pid) };
    for (const [k, v] of Object.entries(await pet.eval(pageTimes, t0))) rows[`pet: ${k}`] = v;
    rows['pet: first frame, from btime'] = rows['pet: first frame'] + t0 - processStartEpochMs(app.pid);
    for (const [k, v] of Object.entries(await panel.eval(pageTimes, t0))) if (k !== 'first frame') rows[`panel: ${k}`] = v;
    return rows;
  } finally {
    await app.close();
  }
}

const work = mkdtempSync(join(tmpdir(), 'startup-trace-'));
const bare = buildBareHost(work);
const FLOOR_PAGE = floorPage("c.fillRect(70, 90, 10, 10); const n = performance.getEntriesByType('navigation')[0];" +
  "document.title = 'frame ' + (performance.timeOrigin + performance.now()) + ' nav ' + performance.timeOrigin + ' parsed ' + (performance.timeOrigin + n.domInteractive);");

async function floorTrace() {
  const stamp = execStamp();
  const child = spawn(stamp.wrapper[0], [bare, FLOOR_PAGE], { env: { ...process.env, ...stamp.env, NO_AT_BRIDGE: '1' }, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  try {
    const m = await waitFor(() => /frame ([\d.]+) nav ([\d.]+) parsed ([\d.]+)/.exec(out), { what: 'the floor\'s first frame', interval: 20 });
    const t0 = stamp.read();
    return {
      ...children(child.pid),
      'navigation start': Number(m[2]) - t0,
      'document parsed': Number(m[3]) - t0,
      'first frame': Number(m[1]) - t0,
      'first frame, from btime': Number(m[1]) - processStartEpochMs(child.pid),
    };
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => child.once('exit', r));
  }
}

const traces = { app: [], floor: [] };
for (let i = 0; i < RUNS; i++) {
  traces.app.push(await appTrace());
  traces.floor.push(await floorTrace());
}
rmSync(work, { recursive: true, force: true });
for (const [name, runs] of Object.entries(traces)) {
  console.log(`${name === 'app' ? 'application' : 'floor (bare window, one canvas page)'}: ms after exec, median of ${RUNS} (each run)`);
  const keys = [...new Set(runs.flatMap((r) => Object.keys(r)))];
  const rows = keys.map((k) => [k, median(runs.map((r) => r[k]).filter((v) => v !== undefined))]).sort((a, b) => a[1] - b[1]);
  for (const [k, v] of rows) console.log(`  ${v.toFixed(0).padStart(6)}  ${k.padEnd(40)} (${runs.map((r) => r[k]?.toFixed(0) ?? '-').join(' ')})`);
}
