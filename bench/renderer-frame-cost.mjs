#!/usr/bin/env node
// Frame cost of the jellyfish renderers in headless Chromium (software raster, no GPU):
// median and p99 of one frame, drawing forced by a pixel read-back, literal vs cached,
// at device-pixel ratios 1 and 2.   Usage: node bench/renderer-frame-cost.mjs [frames]
import { openHarness } from '../pages/browser/harness.mjs';
import { descendantsCpuSeconds } from './cpu-time.mjs';

const frames = Number(process.argv[2] ?? 2000);
const warmUp = 60;

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

const harness = await openHarness();
try {
  console.log(`jellyfish frame cost, ${frames} frames each (walk/happy, particles on, pointer lean)`);
  console.log('wall time per frame (median, p99, mean) and browser CPU time per frame (all its processes)');
  console.log('renderer  ratio  median_ms  p99_ms  mean_ms  cpu_ms');
  for (const ratio of [1, 2]) {
    for (const renderer of ['literal', 'cached']) {
      const frame = { renderer, ratio, t: 10, activity: 'walk', mood: 'happy', accentColor: '#92ecff', tilt: 0.1, swayBoost: 0.4 };
      await harness.page.evaluate(([f, n]) => window.harness.bench(f, n), [frame, warmUp]);
      const cpuBefore = descendantsCpuSeconds();
      const times = await harness.page.evaluate(([f, n]) => window.harness.bench(f, n), [frame, frames]);
      const cpu = ((descendantsCpuSeconds() - cpuBefore) * 1000) / frames;
      const sorted = times.slice().sort((a, b) => a - b);
      const mean = sorted.reduce((s, v) => s + v, 0) / sorted.length;
      console.log(
        `${renderer.padEnd(8)}  ${String(ratio).padEnd(5)}  ${quantile(sorted, 0.5).toFixed(3).padStart(9)}  ${quantile(sorted, 0.99).toFixed(3).padStart(6)}  ${mean.toFixed(3).padStart(7)}  ${cpu.toFixed(3).padStart(6)}`,
      );
    }
  }
} finally {
  await harness.close();
}
