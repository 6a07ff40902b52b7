#!/usr/bin/env node
// How long the user waits on the panel and the probes, measured on the real application under
// a virtual display:
//   - toggle_panel from the pet page until the panel is mapped beside the pet (X server view);
//   - toggle_panel (hide) until it is unmapped;
//   - detect_local_llm and check_local_tidewisp (refused port) round trips from the page, which
//     hold the event loop while they run.
// Usage: BUILD_DIR=build tests/e2e/lib/with-desktop node bench/panel.mjs [rounds=20]
import { resolve } from 'node:path';

process.env.TIDEWISP_BIN ??= resolve(process.env.BUILD_DIR ?? 'build', 'tidewisp-pet');
const { launchApp } = await import('../tests/e2e/lib/app.mjs');
const { freePort, waitFor } = await import('../tests/e2e/lib/proc.mjs');

const rounds = Number(process.argv[2] ?? 20);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const max = (xs) => Math.max(...xs);
const fmt = (name, xs) => console.log(`${name.padEnd(44)} median ${median(xs).toFixed(1)} ms  max ${max(xs).toFixed(1)} ms  (n=${xs.length})`);

const app = await launchApp();
try {
  const pet = await app.page('pet');
  const panel = await app.page('panel');
  await pet.call('command', 'move_pet_window', { x: 500, y: 600 });
  const panelWid = await app.xwindow('panel');
  const { geometry } = await import('../tests/e2e/lib/x11.mjs');
  const mapped = async (want) => (await geometry(panelWid)).viewable === want;
  await waitFor(() => mapped(false), { what: 'the panel hidden' });

  const show = [], hide = [], detect = [], port = [];
  for (let i = 0; i < rounds; i++) {
    let t = performance.now();
    await pet.call('command', 'toggle_panel');
    await waitFor(() => mapped(true), { interval: 5, what: 'panel shown' });
    show.push(performance.now() - t);
    t = performance.now();
    await pet.call('command', 'toggle_panel');
    await waitFor(() => mapped(false), { interval: 5, what: 'panel hidden' });
    hide.push(performance.now() - t);
  }
  const closed = await freePort();
  for (let i = 0; i < rounds; i++) {
    let t = performance.now();
    await panel.call('command', 'detect_local_llm');
    detect.push(performance.now() - t);
    t = performance.now();
    await panel.call('command', 'check_local_tidewisp', { port: closed });
    port.push(performance.now() - t);
  }
  fmt('toggle_panel -> panel mapped beside the pet', show);
  fmt('toggle_panel -> panel unmapped', hide);
  fmt('detect_local_llm round trip', detect);
  fmt('check_local_tidewisp (refused) round trip', port);
} finally {
  await app.close();
}
