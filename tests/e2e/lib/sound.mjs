// A sound server of the test's own (PulseAudio with one null sink), what reaches it and which
// streams are open on it: the pet's click sound heard, timed and accounted for.
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { run, sleep, waitFor } from './proc.mjs';

export const RATE = 48000;
const SINK = 'tw_null';

/**
 * Starts PulseAudio on $XDG_RUNTIME_DIR/pulse/native with a null sink as the only (default)
 * output. Programs started afterwards in this session play into it.
 */
export async function startSoundServer() {
  const dir = join(process.env.XDG_RUNTIME_DIR, 'pulse');
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const proc = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '--log-target=stderr',
    '--load=module-native-protocol-unix', `--load=module-null-sink sink_name=${SINK} rate=${RATE}`], { stdio: ['ignore', 'ignore', 'pipe'] });
  const log = [];
  proc.stderr.on('data', (d) => log.push(d.toString()));
  await waitFor(() => run('pactl', ['info']).then((out) => out.includes(`Default Sink: ${SINK}`)).catch(() => false), {
    what: `the sound server (${log.join('').slice(-400)})`,
  });
  return {
    /** Playback streams open on the server: [{index, corked, application}]. */
    async streams() {
      const out = await run('pactl', ['list', 'sink-inputs']);
      return out.split(/^Sink Input #/m).slice(1).map((block) => ({
        index: Number(/^(\d+)/.exec(block)[1]),
        corked: /Corked: yes/.test(block),
        application: /application\.name = "([^"]*)"/.exec(block)?.[1] ?? '',
        binary: /application\.process\.binary = "([^"]*)"/.exec(block)?.[1] ?? '',
      }));
    },
    /** Records what the sink plays until stop(); see Recording. */
    record() {
      return new Recording(SINK);
    },
    close() {
      proc.kill();
    },
  };
}

/** Mono 16-bit samples from the sink's monitor, each chunk with the wall-clock time it came. */
export class Recording {
  constructor(sink) {
    this.chunks = [];
    this.proc = spawn('parec', ['-d', `${sink}.monitor`, '--format=s16le', `--rate=${RATE}`, '--channels=1', '--latency-msec=5'],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    this.proc.stdout.on('data', (d) => this.chunks.push({ at: Date.now(), data: d }));
  }

  /** Resolves once samples flow. */
  async ready() {
    await waitFor(() => this.chunks.length > 2, { what: 'the recording to start' });
  }

  async stop() {
    this.proc.kill();
    await sleep(100);
  }

  /** Each recorded sample between two wall-clock times, in order: [time, level of 0..32767]. */
  *samples(fromMs, toMs) {
    for (const chunk of this.chunks) {
      const n = chunk.data.length >> 1;
      const chunkStart = chunk.at - (n / RATE) * 1000;
      if (chunk.at < fromMs || chunkStart > toMs) continue;
      for (let i = 0; i < n; i++) {
        const t = chunkStart + (i / RATE) * 1000;
        if (t >= fromMs && t <= toMs) yield [t, Math.abs(chunk.data.readInt16LE(i * 2))];
      }
    }
  }

  /**
   * Where sound begins after `fromMs` (wall clock): the first sample louder than `threshold`
   * (of 32767), as the wall-clock time it reached the recorder; null when it stays silent
   * until `toMs`.
   */
  onsetAfter(fromMs, toMs = Infinity, threshold = 300) {
    for (const [t, level] of this.samples(fromMs, toMs)) if (level > threshold) return t;
    return null;
  }

  /** The loudest sample between two wall-clock times. */
  peak(fromMs, toMs) {
    let peak = 0;
    for (const [, level] of this.samples(fromMs, toMs)) peak = Math.max(peak, level);
    return peak;
  }
}

/**
 * A real click at (x, y): press, a short hold, release. Resolves with the wall-clock time the
 * release had surely reached the X server (when xdotool had sent it and ended).
 */
export async function clickAt(x, y, holdMs = 60) {
  await run('xdotool', ['mousemove', '--sync', String(x), String(y)]).catch(() => {});
  await run('xdotool', ['mousedown', '1']);
  await sleep(holdMs);
  await run('xdotool', ['mouseup', '1']);
  return Date.now();
}
