// Start-up and IPC benchmark of the whole application (prints figures, asserts nothing).
//  - start-up: exec of the process (stamped by tests/e2e/lib/exec-stamp) -> the pet page's first
//    animation frame (performance mark "tidewisp-first-frame", set by pages/app/main.ts)
//  - memory: PSS and RSS of every process of the application with both windows open
//  - IPC: page -> host -> page round trip, median and p99 over 1000 calls (the page clock has
//    1 ms resolution, so calls are timed in runs of 10)
// Runs inside tests/e2e/lib/with-desktop (see bench/startup). RUNS sets the number of start-ups.
import { readFileSync } from 'node:fs';
import { launchApp } from '../tests/e2e/lib/app.mjs';
import { execStamp, processTree, sleep, waitFor } from '../tests/e2e/lib/proc.mjs';

const RUNS = Number(process.env.RUNS ?? 5);
const CALLS = 1000;

function memory(pid) {
  const rows = [];
  for (const p of processTree(pid)) {
    try {
      const text = readFileSync(`/proc/${p.pid}/smaps_rollup`, 'utf8');
      const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
      rows.push({ pid: p.pid, comm: p.comm, pss: kb('Pss'), rss: kb('Rss') });
    } catch {
      /* gone or not ours */
    }
  }
  return rows;
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const median = (xs) => quantile([...xs].sort((a, b) => a - b), 0.5);
const fmt = (ms) => `${ms.toFixed(1)} ms`;

const startups = [];
let lastMemory = [];
let ipc = null;
for (let i = 0; i < RUNS; i++) {
  const stamp = execStamp();
  const app = await launchApp({ wrapper: stamp.wrapper, env: stamp.env });
  try {
    const started = stamp.read();
    const pet = await app.page('pet');
    const frame = await waitFor(
      () => pet.eval(() => {
        const m = performance.getEntriesByName('tidewisp-first-frame')[0];
        return m ? performance.timeOrigin + m.startTime : null;
      }),
      { what: 'the first frame', interval: 50 },
    );
    startups.push(frame - started);
    console.log(`run ${i + 1}: exec -> first frame of the pet page ${fmt(frame - started)}`);

    if (i === RUNS - 1) {
      await app.page('panel');
      await sleep(3000);
      lastMemory = memory(app.pid);
      ipc = await pet.eval(async (n) => {
        const h = window.webkit.messageHandlers.tidewisp;
        const msg = { kind: 'app', name: 'version', args: {} };
        for (let k = 0; k < 50; k++) await h.postMessage(msg);
        // The page's clock ticks in whole milliseconds, so calls are timed in runs of 10
        // consecutive calls: per-call figures with 0.1 ms resolution.
        const samples = [];
        const t0 = performance.now();
        for (let k = 0; k < n; k += 10) {
          const s = performance.now();
          for (let j = 0; j < 10; j++) await h.postMessage(msg);
          samples.push((performance.now() - s) / 10);
        }
        return { samples, total: performance.now() - t0 };
      }, CALLS);
    }
  } finally {
    await app.close();
  }
}

console.log('');
console.log(`start-up, exec -> first frame (${RUNS} runs): median ${fmt(median(startups))}, ` +
  `min ${fmt(Math.min(...startups))}, max ${fmt(Math.max(...startups))}`);
console.log('memory with both windows open (kB):');
let pss = 0;
let rss = 0;
for (const r of lastMemory) {
  console.log(`  ${String(r.pid).padStart(7)} ${r.comm.padEnd(16)} PSS ${String(r.pss).padStart(7)}  RSS ${String(r.rss).padStart(7)}`);
  pss += r.pss;
  rss += r.rss;
}
console.log(`  total                    PSS ${String(pss).padStart(7)}  RSS ${String(rss).padStart(7)}`);
if (ipc) {
  const sorted = [...ipc.samples].sort((a, b) => a - b);
  console.log(`IPC round trip page -> host -> page over ${CALLS} calls (timed in runs of 10): ` +
    `median ${quantile(sorted, 0.5).toFixed(2)} ms, p99 ${quantile(sorted, 0.99).toFixed(2)} ms, ` +
    `mean ${(ipc.total / CALLS).toFixed(3)} ms`);
}
