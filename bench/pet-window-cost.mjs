// What keeping the pet on screen costs, as a user runs it (no automation session): CPU of the
// whole application (host, web and network processes) while the pet floats untouched, while
// the pointer moves over it, and while it is hidden from the tray menu; and the memory (PSS) of
// every process. Run through bench/pet-window-cost. Prints figures, asserts nothing.
//   SECONDS_MEASURED (default 60) the untouched and hidden spans; POINTER_SECONDS (default 20);
//   SCALES (default "1 2"); VARIANTS (default every one below); ROUNDS (default 1): the variants
//   alternate within each round, so slow drifts of a shared machine fall on all of them.
//   BINS ("name=path,name=path"): compare executables instead (e.g. before and after a change),
//   each run as the application's own setup, alternating the same way.
import { readFileSync } from 'node:fs';
import { startPlain } from '../tests/e2e/lib/app.mjs';
import { processTree, sleep, waitFor } from '../tests/e2e/lib/proc.mjs';
import { trayClick } from '../tests/e2e/lib/tray.mjs';
import * as x11 from '../tests/e2e/lib/x11.mjs';
import { processCpuSeconds } from './cpu-time.mjs';

const SECONDS = Number(process.env.SECONDS_MEASURED ?? 60);
const POINTER_SECONDS = Number(process.env.POINTER_SECONDS ?? 20);
const SCALES = (process.env.SCALES ?? '1 2').split(/\s+/).filter(Boolean).map(Number);
const ROUNDS = Number(process.env.ROUNDS ?? 1);
const WARM_UP_MS = 8000;
const TRAY_ID = process.env.TRAY_ID ?? 'tidewisp-pet';

// The application's own setup, and for the record the engine's other paths, chosen through the
// engine's environment variables (a user's own values win over the application's).
const ALL_VARIANTS = {
  ours: {},
  'gl-painting': { WEBKIT_SKIA_ENABLE_CPU_RENDERING: '0', LP_NUM_THREADS: '2' },
  'non-composited (wrong picture)': { WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
};
const chosen = process.env.VARIANTS?.split(',').map((s) => s.trim());
const BINS = process.env.BINS?.split(',').map((s) => s.trim()).filter(Boolean).map((pair) => {
  const at = pair.indexOf('=');
  return at > 0 ? [pair.slice(0, at), { bin: pair.slice(at + 1) }] : [pair, { bin: pair }];
});
const VARIANTS = BINS ?? Object.entries(ALL_VARIANTS).filter(([name]) => !chosen || chosen.some((c) => name.startsWith(c)))
  .map(([name, env]) => [name, { env }]);

const treeCpu = (pid) => processTree(pid).reduce((sum, p) => sum + processCpuSeconds(p.pid), 0);

function pssKiB(pid) {
  try {
    return Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

async function cpuOver(pid, seconds, during) {
  const cpu0 = treeCpu(pid);
  const t0 = performance.now();
  await Promise.all([sleep(seconds * 1000), during?.()]);
  const wall = (performance.now() - t0) / 1000;
  return (100 * (treeCpu(pid) - cpu0)) / wall;
}

async function pointerOver(g, seconds) {
  const end = Date.now() + seconds * 1000;
  const cx = g.x + g.width / 2;
  const cy = g.y + g.height / 2;
  for (let i = 0; Date.now() < end; i++) {
    await x11.moveMouse(Math.round(cx + 0.3 * g.width * Math.sin(i / 6)), Math.round(cy + 0.3 * g.height * Math.cos(i / 9)));
    await sleep(30);
  }
  await x11.moveMouse(5, 5);
}

async function one(scale, name, { env = {}, bin } = {}) {
  const app = await startPlain({ scale, env, ...(bin ? { bin } : {}) });
  try {
    const wid = await x11.findWindow(app.pid, 'pet', { timeout: 20000 });
    await x11.moveMouse(5, 5);
    await sleep(WARM_UP_MS);
    const g = await x11.geometry(wid);
    const untouched = await cpuOver(app.pid, SECONDS);
    const pointer = await cpuOver(app.pid, POINTER_SECONDS, () => pointerOver(g, POINTER_SECONDS));
    await sleep(2000);
    const memory = processTree(app.pid).map((p) => ({ comm: p.comm, pss: pssKiB(p.pid) }));
    await trayClick(app.pid, TRAY_ID, '显示/隐藏宠物');
    await waitFor(async () => !(await x11.geometry(wid)).viewable, { what: 'the pet window to hide' });
    await sleep(WARM_UP_MS);
    const hidden = await cpuOver(app.pid, SECONDS);
    return { scale, name, untouched, pointer, hidden, memory };
  } finally {
    await app.close();
  }
}

const mib = (kib) => (kib / 1024).toFixed(1);
console.log(`pet window cost: untouched ${SECONDS} s, pointer moving ${POINTER_SECONDS} s, hidden ${SECONDS} s; ` +
  `after ${WARM_UP_MS / 1000} s warm-up; ${ROUNDS} round(s); % of one core, whole application`);
const results = [];
for (let round = 0; round < ROUNDS; round++) {
  for (const scale of SCALES) {
    for (const [name, variant] of VARIANTS) {
      const r = await one(scale, name, variant);
      results.push(r);
      const pss = r.memory.map((m) => `${m.comm} ${mib(m.pss)}`).join(', ');
      const total = r.memory.reduce((s, m) => s + m.pss, 0);
      console.log(`scale ${scale}  ${name.padEnd(31)} untouched ${r.untouched.toFixed(1).padStart(5)} %  ` +
        `pointer ${r.pointer.toFixed(1).padStart(5)} %  hidden ${r.hidden.toFixed(2).padStart(5)} %  ` +
        `PSS ${mib(total)} MiB (${pss})`);
    }
  }
}
if (ROUNDS > 1) {
  console.log('medians over the rounds:');
  const median = (xs) => xs.sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
  for (const scale of SCALES) {
    for (const [name] of VARIANTS) {
      const rs = results.filter((r) => r.scale === scale && r.name === name);
      console.log(`scale ${scale}  ${name.padEnd(31)} untouched ${median(rs.map((r) => r.untouched)).toFixed(1).padStart(5)} %  ` +
        `pointer ${median(rs.map((r) => r.pointer)).toFixed(1).padStart(5)} %  hidden ${median(rs.map((r) => r.hidden)).toFixed(2).padStart(5)} %  ` +
        `PSS ${mib(median(rs.map((r) => r.memory.reduce((s, m) => s + m.pss, 0))))} MiB`);
    }
  }
}
