#!/usr/bin/env node
// Every figure of "fast and light" in one run, each beside its floor or reference measured in the
// same run, on the built application under a virtual desktop (run through bench/all). Prints a
// table and writes it, with the raw output of every part, to artifacts/bench-<time>.md.
//   Enter in the chat -> the pet shows "talk"        floor: Enter -> the reply painted in the panel
//   poke in the panel -> the pet shows it           floor: the service's answer to a poke
//   poke made elsewhere -> the pet shows it         floor: the same
//   start-up, exec -> the pet's first frame         floor: a bare GTK + WebKitGTK window of the same
//                                                   size showing one small canvas page, started the
//                                                   same way (exec), alternating with the application;
//                                                   both from the exec's own stamp (lib/exec-stamp)
//   memory (PSS of every process, both windows)     reference: that bare window
//   whole-application CPU, floating / pointer / hidden, scale 1 and 2
//                                                   reference: the bare window showing the same
//                                                   jellyfish component (bench/renderer-app-cpu.mjs)
// Environment: BUILD_DIR (default build); RUNS start-ups (default 5); CHATS (default 10); POKES
// (default 30); SECONDS_MEASURED (default 30) for the CPU spans, POINTER_SECONDS (default 15).
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { buildBareHost, floorPage } from './bare-host.mjs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..');
process.env.TIDEWISP_BIN ??= resolve(repo, process.env.BUILD_DIR ?? 'build', 'tidewisp-pet');
const { launchApp } = await import('../tests/e2e/lib/app.mjs');
const { execStamp, processStartEpochMs, processTree, sleep, waitFor } = await import('../tests/e2e/lib/proc.mjs');

const RUNS = Number(process.env.RUNS ?? 5);
const CHATS = Number(process.env.CHATS ?? 10);
const POKES = Number(process.env.POKES ?? 30);
const SECONDS = Number(process.env.SECONDS_MEASURED ?? 30);
const POINTER_SECONDS = Number(process.env.POINTER_SECONDS ?? 15);

const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor((xs.length - 1) / 2)];
const spread = (xs) => `${median(xs).toFixed(0)} (${sorted(xs)[0].toFixed(0)}-${sorted(xs).at(-1).toFixed(0)})`;
const raw = [];

/** Runs one of the other benchmarks in this desktop; resolves with what it printed. */
function part(title, args, env = {}) {
  return new Promise((done, fail) => {
    console.log(`-- ${title} (load ${load()})`);
    const child = spawn(process.execPath, args, { cwd: repo, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.on('exit', (code) => {
      raw.push(`### ${title}\n\n\`\`\`\n${out.trim()}\n\`\`\``);
      if (code === 0) done(out);
      else fail(new Error(`${title} failed (${code}):\n${out}`));
    });
  });
}

const figure = (text, re) => {
  const m = re.exec(text);
  if (!m) throw new Error(`no figure ${re} in:\n${text}`);
  return Number(m[1]);
};

function pssKiB(rootPid) {
  let total = 0;
  let web = 0;
  for (const p of processTree(rootPid)) {
    try {
      const kb = Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${p.pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
      total += kb;
      if (p.comm.startsWith('WebKitWebProces')) web += kb;
    } catch {
      /* gone */
    }
  }
  return { total, web };
}

// ---- start-up and memory: the application and the floor, alternating
const work = mkdtempSync(join(tmpdir(), 'bench-all-'));
const bare = buildBareHost(work);
// One small transparent page, one canvas frame; its title carries the frame's wall-clock time.
const FLOOR_PAGE = floorPage("c.fillStyle = '#92ecff'; c.beginPath(); c.arc(75, 92, 40, 0, 7); c.fill();" +
  "document.title = 'frame ' + (performance.timeOrigin + performance.now());");

async function floorRun(keep) {
  const stamp = execStamp();
  const child = spawn(stamp.wrapper[0], [bare, FLOOR_PAGE], { env: { ...process.env, ...stamp.env, NO_AT_BRIDGE: '1' }, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  try {
    const frame = await waitFor(() => Number(/frame ([\d.]+)/.exec(out)?.[1]) || null, { what: 'the floor window\'s first frame', interval: 20 });
    const ms = frame - stamp.read();
    const btimeMs = frame - processStartEpochMs(child.pid);
    let pss = null;
    if (keep) {
      await sleep(3000);
      pss = pssKiB(child.pid);
    }
    return { ms, btimeMs, pss };
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => child.once('exit', r));
  }
}

async function appRun(keep) {
  const stamp = execStamp();
  const app = await launchApp({ wrapper: stamp.wrapper, env: stamp.env });
  try {
    const started = stamp.read();
    const pet = await app.page('pet');
    const frame = await waitFor(() => pet.eval(() => {
      const m = performance.getEntriesByName('tidewisp-first-frame')[0];
      return m ? performance.timeOrigin + m.startTime : null;
    }), { what: 'the first frame', interval: 20 });
    let pss = null;
    if (keep) {
      await app.page('panel');
      await sleep(3000);
      pss = pssKiB(app.pid);
    }
    return { ms: frame - started, btimeMs: frame - processStartEpochMs(app.pid), pss };
  } finally {
    await app.close();
  }
}

console.log(`-- start-up and memory, ${RUNS} runs each, alternating (load ${load()})`);
const starts = { app: [], floor: [] };
const btimeStarts = { app: [], floor: [] };
let appPss = null;
let floorPss = null;
for (let i = 0; i < RUNS; i++) {
  const last = i === RUNS - 1;
  const a = await appRun(last);
  const f = await floorRun(last);
  starts.app.push(a.ms);
  starts.floor.push(f.ms);
  btimeStarts.app.push(a.btimeMs);
  btimeStarts.floor.push(f.btimeMs);
  appPss ??= a.pss;
  floorPss ??= f.pss;
}
const each = (xs) => xs.map((x) => x.toFixed(0)).join(' ');
raw.push(`### start-up\n\nfrom the exec's own stamp; in brackets from the start /proc gives (whole-second boot time)\n\n\`\`\`\n` +
  `application ${each(starts.app)} ms (${each(btimeStarts.app)})\nfloor       ${each(starts.floor)} ms (${each(btimeStarts.floor)})\n` +
  `PSS application ${appPss.total} kB (web process ${appPss.web}), floor ${floorPss.total} kB (web process ${floorPss.web})\n\`\`\``);

// ---- latency of what the pet shows
const chat = await part(`chat, ${CHATS} rounds`, [join(here, 'chat.mjs'), String(CHATS)]);
const pokes = await part(`pokes, ${POKES} elsewhere and ${POKES} in the panel`, [join(here, 'pet-state-latency.mjs'), String(POKES)], { PANEL_POKES: String(POKES) });

// ---- what floating costs, and the bare window's cost for the same picture
const cost = await part('pet window cost', [join(here, 'pet-window-cost.mjs')], {
  VARIANTS: 'ours', SECONDS_MEASURED: String(SECONDS), POINTER_SECONDS: String(POINTER_SECONDS),
});
const reference = await part('bare window, same jellyfish', [join(here, 'renderer-app-cpu.mjs'), String(SECONDS), 'cached-r1', 'cached-r2', 'hidden-r1']);
rmSync(work, { recursive: true, force: true });

const costOf = (scale, what) => figure(cost, new RegExp(`scale ${scale}\\s+ours\\s.*?${what}\\s+([\\d.]+) %`));
const refOf = (name) => figure(reference, new RegExp(`^${name}\\s+([\\d.]+)`, 'm'));
const mib = (kib) => (kib / 1024).toFixed(0);
const rows = [
  ['Enter in the chat -> the pet shows "talk" (median)', `${figure(chat, /pet shows "talk".*?median ([\d.]+)/).toFixed(0)} ms`,
    `${figure(chat, /reply text painted in the panel\s+median ([\d.]+)/).toFixed(0)} ms (reply painted in the panel)`, '<= 300 ms'],
  ['poke in the panel -> the pet shows it (median / p99)', `${figure(pokes, /clicked in the panel.*?median ([\d.]+)/).toFixed(0)} / ${figure(pokes, /clicked in the panel.*?p99 ([\d.]+)/).toFixed(0)} ms`,
    `${figure(pokes, /answered by the service.*?median ([\d.]+)/).toFixed(0)} ms (the service's answer)`, '<= 300 ms'],
  ['poke made elsewhere -> the pet shows it (median / p99)', `${figure(pokes, /poke sent -> pet frame.*?median ([\d.]+)/).toFixed(0)} / ${figure(pokes, /poke sent -> pet frame.*?p99 ([\d.]+)/).toFixed(0)} ms`,
    'refresh period 5000 ms', '<= 5 s'],
  [`start-up, exec -> the pet's first frame (median (min-max), ${RUNS} runs)`, `${spread(starts.app)} ms`, `${spread(starts.floor)} ms (bare window)`, 'floor + 50 ms'],
  ['memory: PSS of all processes, both windows', `${mib(appPss.total)} MiB (web process ${mib(appPss.web)})`,
    `${mib(floorPss.total)} MiB (bare window; web process ${mib(floorPss.web)})`, '<= 200 MiB'],
  ['CPU, pet floating untouched, scale 1 / 2', `${costOf(1, 'untouched')} / ${costOf(2, 'untouched')} %`,
    `${refOf('cached-r1')} / ${refOf('cached-r2')} % (bare window, same jellyfish)`, '<= 3 / <= 5 %'],
  ['CPU, pointer moving over the pet, scale 1 / 2', `${costOf(1, 'pointer')} / ${costOf(2, 'pointer')} %`, '(no bare equivalent)', '<= 15 / <= 25 %'],
  ['CPU, hidden, scale 1 / 2', `${costOf(1, 'hidden')} / ${costOf(2, 'hidden')} %`, `${refOf('hidden-r1')} % (bare window, scale 1)`, '<= 0.2 %'],
];

const when = new Date().toISOString().replace(/\.\d+Z$/, 'Z');
const table = [
  `Figures of ${process.env.TIDEWISP_BIN.replace(repo + '/', '')}, ${when}, load average at the end ${load()}`,
  '',
  '| figure | measured | floor / reference, same run | goal |',
  '|---|---|---|---|',
  ...rows.map((r) => `| ${r.join(' | ')} |`),
].join('\n');
console.log(`\n${table}`);
mkdirSync(join(repo, 'artifacts'), { recursive: true });
const file = join(repo, 'artifacts', `bench-${when.replace(/[:]/g, '')}.md`);
writeFileSync(file, `# bench/all\n\n${table}\n\n## Raw output\n\n${raw.join('\n\n')}\n`);
console.log(`\nwritten to ${file.replace(repo + '/', '')}`);
