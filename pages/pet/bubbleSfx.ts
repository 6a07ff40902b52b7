// The pet's click sound, "双气泡浅水尾音": two quick bubble blips 110 ms apart over a soft wash
// of water noise and a low, wobbling undertone, synthesised with Web Audio (no sound file).
//
// Between sounds the audio output is let go: once the last sound has ended (or a press made no
// sound) the context is suspended, so the sound server's stream is corked and the sound card
// may sleep; the next press resumes it before the click is known.

export interface BubbleVoice {
  toneStart: number;
  tonePeak: number;
  toneEnd: number;
  toneGain: number;
  chirpStart: number;
  chirpPeak: number;
  chirpEnd: number;
  chirpGain: number;
  noiseStart: number;
  noiseEnd: number;
  noiseGain: number;
  /** seconds */
  duration: number;
}

/** The second bubble is higher, shorter and quieter than the first. */
export const BUBBLE_VOICES: readonly [BubbleVoice, BubbleVoice] = [
  {
    toneStart: 240,
    tonePeak: 540,
    toneEnd: 360,
    toneGain: 0.42,
    chirpStart: 860,
    chirpPeak: 1480,
    chirpEnd: 980,
    chirpGain: 0.2,
    noiseStart: 1200,
    noiseEnd: 2300,
    noiseGain: 0.08,
    duration: 0.25,
  },
  {
    toneStart: 320,
    tonePeak: 760,
    toneEnd: 470,
    toneGain: 0.28,
    chirpStart: 1180,
    chirpPeak: 1880,
    chirpEnd: 1260,
    chirpGain: 0.15,
    noiseStart: 1600,
    noiseEnd: 2900,
    noiseGain: 0.052,
    duration: 0.18,
  },
];

/** Offsets from the sound's start, seconds. */
const SECOND_BUBBLE_AT = 0.11;
const WATER_TAIL_AT = 0.05;
const LOW_TAIL_AT = 0.08;
/** The last source stops by t0 + 0.96; graphs are taken apart a little after this. */
const TEARDOWN_AT = 1.14;
const TEARDOWN_SLACK_MS = 90;
const NOISE_SECONDS = 0.32;
const SILENT = 0.0001;

type AudioContextConstructor = new () => AudioContext;

let context: AudioContext | null = null;
let noise: AudioBuffer | null = null;
/** Sounds whose graph is still scheduled. */
let playing = 0;
let releaseTimer: ReturnType<typeof setTimeout> | null = null;
/** A press that made no sound (a drag) lets the output go after this long. */
export const RELEASE_IDLE_MS = 1500;

/** The page's one audio context, made on first use; null where the page has no audio. */
function audioContext(): AudioContext | null {
  if (context) return context;
  const scope = globalThis as { AudioContext?: AudioContextConstructor; webkitAudioContext?: AudioContextConstructor };
  const Make = scope.AudioContext ?? scope.webkitAudioContext;
  if (!Make) return null;
  try {
    context = new Make();
  } catch {
    return null;
  }
  return context;
}

/** Lets the audio output go (suspends the context) when no sound is scheduled. */
function release(ctx: AudioContext): void {
  if (releaseTimer !== null) clearTimeout(releaseTimer);
  releaseTimer = null;
  if (playing > 0 || ctx.state !== 'running' || typeof ctx.suspend !== 'function') return;
  Promise.resolve()
    .then(() => ctx.suspend())
    .catch(() => {});
}

function releaseLater(ctx: AudioContext): void {
  if (releaseTimer !== null) clearTimeout(releaseTimer);
  releaseTimer = setTimeout(() => release(ctx), RELEASE_IDLE_MS);
}

/**
 * Makes the audio context ahead of the first press and lets its output go at once: the first
 * click then only resumes it, as quick as every later one. Never fails.
 */
export function warmBubbleSfx(): void {
  const ctx = audioContext();
  if (ctx) release(ctx);
}

/** Wakes the audio output at mouse-down so it is running by the time the click is known. */
export function primeBubbleSfx(): void {
  const ctx = audioContext();
  if (!ctx) return;
  if (ctx.state === 'suspended') resume(ctx).catch(() => {});
  // A press that turns into a drag plays nothing: the output goes again.
  releaseLater(ctx);
}

/** Plays the click sound now, or as soon as the output resumes; a refused resume is silent. */
export function playBubbleSfx(): void {
  const ctx = audioContext();
  if (!ctx) return;
  if (ctx.state === 'running') {
    renderSound(ctx);
    return;
  }
  resume(ctx).then(
    () => renderSound(ctx),
    () => {},
  );
}

function resume(ctx: AudioContext): Promise<void> {
  try {
    return Promise.resolve(ctx.resume());
  } catch (error) {
    return Promise.reject(error);
  }
}

/** White noise fading linearly to silence, cached per sample rate. */
export function noiseBuffer(ctx: BaseAudioContext): AudioBuffer {
  const rate = ctx.sampleRate;
  if (noise && noise.sampleRate === rate) return noise;
  const n = Math.floor(rate * NOISE_SECONDS);
  const buffer = ctx.createBuffer(1, n, rate);
  const samples = buffer.getChannelData(0);
  for (let i = 0; i < n; i++) samples[i] = (Math.random() * 2 - 1) * (1 - i / n);
  noise = buffer;
  return buffer;
}

/** Automation of one parameter: set the first value, then exponential ramps. */
function envelope(param: AudioParam, start: [number, number], ...ramps: [number, number][]): void {
  param.setValueAtTime(start[0], start[1]);
  for (const [value, time] of ramps) param.exponentialRampToValueAtTime(value, time);
}

function filter(ctx: BaseAudioContext, type: BiquadFilterType, q: number): BiquadFilterNode {
  const node = ctx.createBiquadFilter();
  node.type = type;
  node.Q.value = q;
  return node;
}

function chain(...nodes: AudioNode[]): void {
  for (let i = 0; i + 1 < nodes.length; i++) nodes[i]!.connect(nodes[i + 1]!);
}

function renderSound(ctx: AudioContext): void {
  const t0 = ctx.currentTime + 0.01;

  const master = ctx.createGain();
  envelope(master.gain, [0.9, t0], [0.62, t0 + 0.18], [SILENT, t0 + 0.62]);
  const compressor = ctx.createDynamicsCompressor();
  compressor.threshold.value = -28;
  compressor.knee.value = 14;
  compressor.ratio.value = 4.2;
  compressor.attack.value = 0.002;
  compressor.release.value = 0.18;
  chain(master, compressor, ctx.destination);

  bubbleVoice(ctx, master, t0, BUBBLE_VOICES[0]);
  bubbleVoice(ctx, master, t0 + SECOND_BUBBLE_AT, BUBBLE_VOICES[1]);
  waterTail(ctx, master, t0 + WATER_TAIL_AT);
  lowTail(ctx, master, t0 + LOW_TAIL_AT);

  // Each play owns its graph; every source has stopped by now, and with the last sound over
  // the output is let go.
  playing++;
  const delay = Math.max(0, (t0 + TEARDOWN_AT - ctx.currentTime) * 1000 + TEARDOWN_SLACK_MS);
  setTimeout(() => {
    master.disconnect();
    compressor.disconnect();
    playing = Math.max(0, playing - 1);
    release(ctx);
  }, delay);
}

/** One bubble: a rising-and-falling tone, a bright chirp and a fizz of filtered noise. */
export function bubbleVoice(ctx: BaseAudioContext, out: AudioNode, a: number, p: BubbleVoice): void {
  const d = p.duration;

  const tone = ctx.createOscillator();
  tone.type = 'sine';
  envelope(tone.frequency, [p.toneStart, a], [p.tonePeak, a + 0.34 * d], [p.toneEnd, a + d]);
  const toneFilter = filter(ctx, 'lowpass', 1.6);
  toneFilter.frequency.setValueAtTime(p.tonePeak * 3.1, a);
  const toneGain = ctx.createGain();
  envelope(toneGain.gain, [SILENT, a], [p.toneGain, a + 0.018], [SILENT, a + d + 0.03]);
  chain(tone, toneFilter, toneGain, out);
  tone.start(a);
  tone.stop(a + d + 0.05);

  const chirp = ctx.createOscillator();
  chirp.type = 'triangle';
  envelope(chirp.frequency, [p.chirpStart, a + 0.012], [p.chirpPeak, a + 0.28 * d], [p.chirpEnd, a + 0.74 * d]);
  const chirpFilter = filter(ctx, 'bandpass', 2.4);
  chirpFilter.frequency.setValueAtTime(p.chirpPeak, a);
  const chirpGain = ctx.createGain();
  envelope(chirpGain.gain, [SILENT, a], [p.chirpGain, a + 0.02], [SILENT, a + 0.86 * d]);
  chain(chirp, chirpFilter, chirpGain, out);
  chirp.start(a + 0.008);
  chirp.stop(a + 0.92 * d);

  const fizz = ctx.createBufferSource();
  fizz.buffer = noiseBuffer(ctx);
  const fizzFilter = filter(ctx, 'bandpass', 1.1);
  envelope(fizzFilter.frequency, [p.noiseStart, a], [p.noiseEnd, a + 0.68 * d]);
  const fizzGain = ctx.createGain();
  envelope(fizzGain.gain, [SILENT, a], [p.noiseGain, a + 0.014], [SILENT, a + 0.82 * d]);
  chain(fizz, fizzFilter, fizzGain, out);
  fizz.start(a);
  fizz.stop(a + 0.9 * d);
}

/** A soft wash of noise sinking from 1.8 kHz to a murmur. */
function waterTail(ctx: BaseAudioContext, out: AudioNode, w: number): void {
  const source = ctx.createBufferSource();
  source.buffer = noiseBuffer(ctx);
  const lowpass = filter(ctx, 'lowpass', 0.3);
  envelope(lowpass.frequency, [1800, w], [900, w + 0.22], [420, w + 0.74]);
  const bandpass = filter(ctx, 'bandpass', 0.45);
  envelope(bandpass.frequency, [720, w], [560, w + 0.26], [340, w + 0.68]);
  const gain = ctx.createGain();
  envelope(gain.gain, [SILENT, w], [0.046, w + 0.06], [0.022, w + 0.24], [SILENT, w + 0.78]);
  chain(source, lowpass, bandpass, gain, out);
  source.start(w);
  source.stop(w + 0.82);
}

/** A low falling undertone with a 3.4 Hz tremolo. */
function lowTail(ctx: BaseAudioContext, out: AudioNode, l: number): void {
  const carrier = ctx.createOscillator();
  carrier.type = 'sine';
  envelope(carrier.frequency, [430, l], [300, l + 0.22], [220, l + 0.76]);
  const lowpass = filter(ctx, 'lowpass', 0.2);
  envelope(lowpass.frequency, [980, l], [540, l + 0.34], [300, l + 0.82]);
  const amplitude = ctx.createGain();
  envelope(amplitude.gain, [SILENT, l], [0.038, l + 0.07], [0.018, l + 0.28], [SILENT, l + 0.86]);
  chain(carrier, lowpass, amplitude, out);

  const tremolo = ctx.createOscillator();
  tremolo.type = 'sine';
  tremolo.frequency.setValueAtTime(3.4, l);
  const depth = ctx.createGain();
  envelope(depth.gain, [0.012, l], [0.022, l + 0.22], [SILENT, l + 0.82]);
  tremolo.connect(depth);
  depth.connect(amplitude.gain);

  for (const osc of [carrier, tremolo]) {
    osc.start(l);
    osc.stop(l + 0.88);
  }
}
