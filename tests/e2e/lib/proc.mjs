// Small helpers around child processes and /proc.
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

/** Runs a program (no shell) and resolves with its stdout; rejects with stderr on failure. */
export function run(file, args = [], options = {}) {
  return new Promise((resolve, reject) => {
    execFile(file, args, { encoding: options.encoding ?? 'utf8', maxBuffer: 64 << 20, ...options }, (err, stdout, stderr) => {
      if (err) {
        err.message += `\n${stderr}`;
        reject(err);
      } else resolve(stdout);
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `fn` until it returns a truthy value (or stops throwing); rejects after `timeout` ms. */
export async function waitFor(fn, { timeout = 15000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await sleep(interval);
  }
}

/** A TCP port that was free a moment ago. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function stat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const close = text.lastIndexOf(')');
  const rest = text.slice(close + 2).split(' ');
  return { pid, comm: text.slice(text.indexOf('(') + 1, close), ppid: Number(rest[1]), starttime: Number(rest[19]) };
}

/** Every process (pid, comm, ppid) currently alive. */
export function processes() {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      out.push(stat(Number(name)));
    } catch {
      /* gone */
    }
  }
  return out;
}

/** `pid` and all its descendants. */
export function processTree(pid) {
  const all = processes();
  const tree = [];
  const todo = [pid];
  while (todo.length) {
    const p = todo.shift();
    const me = all.find((x) => x.pid === p);
    if (me) tree.push(me);
    for (const c of all) if (c.ppid === p) todo.push(c.pid);
  }
  return tree;
}

const HZ = 100; // USER_HZ on Linux

/**
 * Wall-clock time (ms since the epoch) at which a process started, as /proc tells it: the boot
 * time (btime, whole seconds) plus the start in clock ticks. Every figure from it is off by the
 * fraction of a second at which the machine booted (up to a second, the same for all processes
 * of one boot): use it only to compare starts within one boot. For a process's start to the
 * millisecond, launch it through execStamp().
 */
export function processStartEpochMs(pid) {
  const ticks = stat(pid).starttime;
  const btime = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1]);
  return btime * 1000 + (ticks * 1000) / HZ;
}


/** How long after process `earlier` process `later` started, in ms (to a clock tick, 10 ms). */
export function startedAfterMs(later, earlier) {
  return ((stat(later).starttime - stat(earlier).starttime) * 1000) / HZ;
}

const EXEC_STAMP = fileURLToPath(new URL('./exec-stamp', import.meta.url));

/**
 * The exact start of a process: launch it with `wrapper` in front of its command line and `env`
 * in its environment (lib/exec-stamp writes the wall-clock time of its exec, in the same
 * process, to a file); then `read()` gives that time in ms since the epoch, to the microsecond.
 */
export function execStamp(dir = process.env.E2E_ROOT ?? tmpdir()) {
  const file = join(mkdtempSync(join(dir, 'exec-stamp-')), 'at');
  return {
    wrapper: [EXEC_STAMP],
    env: { EXEC_STAMP: file },
    read() {
      const text = readFileSync(file, 'utf8').trim().replace(',', '.');
      const seconds = Number(text);
      if (!text || !Number.isFinite(seconds)) throw new Error(`no exec time in ${file}: "${text}"`);
      return seconds * 1000;
    },
  };
}
