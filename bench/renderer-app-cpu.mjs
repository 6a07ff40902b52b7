#!/usr/bin/env node
// CPU of a pet window showing the jellyfish in WebKitGTK under a virtual display with a
// compositor: literal vs sprite renderer, at device-pixel ratios 1 and 2, and with the window
// hidden. The window is a bare stand-in for the application's pet window (same engine, same
// transparent 160 x 200 window, same component); see renderer-app-cpu for the real application.
//   Usage: node bench/renderer-app-cpu.mjs [seconds=60] [scenario...]
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { buildBareHost } from './bare-host.mjs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildHarness } from '../pages/browser/harness.mjs';
import { serveFolder } from '../pages/browser/server.mjs';
import { descendantsCpuSeconds, processCpuSeconds } from './cpu-time.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const seconds = Number(process.argv[2] ?? 60);
const SCENARIOS = {
  'literal-r1': { renderer: 'literal', scale: 1 },
  'cached-r1': { renderer: 'cached', scale: 1 },
  'hidden-r1': { renderer: 'cached', scale: 1, hidden: true },
  'literal-r2': { renderer: 'literal', scale: 2 },
  'cached-r2': { renderer: 'cached', scale: 2 },
};
// "parts:glow,oral" draws only those parts of the literal picture at 20 frames a second.
for (const arg of process.argv.slice(3)) {
  if (arg.startsWith('parts:')) SCENARIOS[arg] = { query: `parts=${arg.slice(6)}`, scale: 1 };
  if (arg.startsWith('skip:')) SCENARIOS[arg] = { query: `renderer=cached&skip=${arg.slice(5)}`, scale: 1 };
  if (arg.startsWith('cpuparts:')) SCENARIOS[arg] = { query: `cpu&parts=${arg.slice(9)}`, scale: 1 };
}
const chosen = process.argv.slice(3).length ? process.argv.slice(3) : Object.keys(SCENARIOS);
const WARM_UP_MS = 6000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const work = mkdtempSync(join(tmpdir(), 'renderer-app-cpu-'));
const children = [];
function start(cmd, args, env = {}) {
  const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  return child;
}
const treeCpu = (pid) => processCpuSeconds(pid) + descendantsCpuSeconds(pid);

const host = buildBareHost(work);
const harnessDir = await buildHarness();
const server = await serveFolder(harnessDir, '/');
const display = `:${50 + Math.floor(Math.random() * 400)}`;
const xvfb = start('Xvfb', [display, '-screen', '0', '1280x800x24', '-nolisten', 'tcp']);
await sleep(1500);
const compositor = start('xcompmgr', ['-d', display]);
await sleep(500);

try {
  console.log(`pet window CPU over ${seconds} s in WebKitGTK (Xvfb ${display} + xcompmgr), after ${WARM_UP_MS / 1000} s warm-up`);
  console.log('scenario       app_%core  x+compositor_%core  frames/s');
  for (const name of chosen) {
    const s = SCENARIOS[name];
    const args = [`${server.url}pet.html?${s.query ?? `renderer=${s.renderer}`}`];
    if (s.hidden) args.push('3000');
    const app = start(host, args, { DISPLAY: display, GDK_BACKEND: 'x11', GDK_SCALE: String(s.scale), NO_AT_BRIDGE: '1' });
    const titles = [];
    app.stdout.on('data', (d) => titles.push(...d.toString().trim().split('\n')));
    await sleep(WARM_UP_MS);
    const before = { app: treeCpu(app.pid), x: processCpuSeconds(xvfb.pid) + processCpuSeconds(compositor.pid) };
    const seen = titles.length;
    await sleep(seconds * 1000);
    const after = { app: treeCpu(app.pid), x: processCpuSeconds(xvfb.pid) + processCpuSeconds(compositor.pid) };
    const rates = titles.slice(seen).map((t) => Number(/fps ([\d.]+)/.exec(t)?.[1])).filter((n) => !Number.isNaN(n));
    const fps = rates.length ? (rates.reduce((a, b) => a + b, 0) / rates.length).toFixed(1) : s.hidden ? '0' : '?';
    app.kill('SIGTERM');
    await sleep(1000);
    console.log(
      `${name.padEnd(13)}  ${((100 * (after.app - before.app)) / seconds).toFixed(1).padStart(9)}  ${((100 * (after.x - before.x)) / seconds).toFixed(1).padStart(18)}  ${fps.padStart(8)}`,
    );
  }
} finally {
  for (const child of children.reverse()) child.kill('SIGTERM');
  await server.close();
  rmSync(work, { recursive: true, force: true });
  rmSync(harnessDir, { recursive: true, force: true });
}
