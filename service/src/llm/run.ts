import { spawn } from 'node:child_process';

export interface RunResult {
  stdout: string;
  stderr: string;
  code: number | null;
  signal: NodeJS.Signals | null;
  timedOut: boolean;
  /** Set when the program could not be started at all. */
  error?: string;
}

export interface RunOptions {
  timeoutMs: number;
  cwd?: string;
  env?: NodeJS.ProcessEnv;
  /** Bytes of output kept per stream; the rest is read and dropped. */
  maxOutput?: number;
  /** Grace between the polite and the forced stop. */
  killGraceMs?: number;
  /** Stops the program early, like the time limit does. */
  signal?: AbortSignal;
}

/**
 * Runs a program directly (no shell: the arguments reach it exactly as given) in its own
 * process group, and stops the whole group when the time limit passes, so helpers it
 * started go too. Always settles: at the latest shortly after the time limit.
 */
export function runProgram(file: string, args: readonly string[], opts: RunOptions): Promise<RunResult> {
  const maxOutput = opts.maxOutput ?? 64 * 1024;
  const grace = opts.killGraceMs ?? 1500;
  return new Promise((resolve) => {
    let settled = false;
    let timedOut = false;
    const out: Buffer[] = [];
    const err: Buffer[] = [];
    let outLen = 0;
    let errLen = 0;
    const timers: NodeJS.Timeout[] = [];
    const finish = (r: Omit<RunResult, 'stdout' | 'stderr' | 'timedOut'>) => {
      if (settled) return;
      settled = true;
      timers.forEach(clearTimeout);
      opts.signal?.removeEventListener('abort', onAbort);
      resolve({
        ...r,
        stdout: Buffer.concat(out).toString('utf8'),
        stderr: Buffer.concat(err).toString('utf8'),
        timedOut,
      });
    };

    let child;
    try {
      child = spawn(file, [...args], {
        shell: false,
        detached: true,
        cwd: opts.cwd,
        env: opts.env ?? process.env,
        stdio: ['ignore', 'pipe', 'pipe'],
        windowsHide: true,
      });
    } catch (e) {
      finish({ code: null, signal: null, error: e instanceof Error ? e.message : String(e) });
      return;
    }
    const killGroup = (signal: NodeJS.Signals) => {
      if (child.pid === undefined) return;
      try {
        process.kill(-child.pid, signal);
      } catch {
        try {
          child.kill(signal);
        } catch {
          // already gone
        }
      }
    };
    child.stdout!.on('data', (b: Buffer) => {
      if (outLen < maxOutput) out.push(b.subarray(0, maxOutput - outLen));
      outLen += b.length;
    });
    child.stderr!.on('data', (b: Buffer) => {
      if (errLen < maxOutput) err.push(b.subarray(0, maxOutput - errLen));
      errLen += b.length;
    });
    child.on('error', (e) => finish({ code: null, signal: null, error: e.message }));
    child.on('close', (code, signal) => finish({ code, signal }));
    const stop = () => {
      killGroup('SIGTERM');
      timers.push(setTimeout(() => killGroup('SIGKILL'), grace));
      // Should something keep the pipes open even so, give up waiting for it.
      timers.push(setTimeout(() => finish({ code: null, signal: 'SIGKILL' }), grace + 1000));
    };
    const onAbort = () => stop();
    if (opts.signal?.aborted) stop();
    else opts.signal?.addEventListener('abort', onAbort, { once: true });
    timers.push(
      setTimeout(() => {
        timedOut = true;
        stop();
      }, opts.timeoutMs),
    );
  });
}
