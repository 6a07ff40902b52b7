import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A Web Audio stand-in that records the graph and every automation event.
type Event = [string, number, number];

class FakeParam {
  value = 0;
  events: Event[] = [];
  constructor(
    readonly owner: FakeNode,
    readonly name: string,
  ) {}
  setValueAtTime(v: number, t: number) {
    this.events.push(['set', v, t]);
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.events.push(['ramp', v, t]);
  }
}

class FakeNode {
  type = '';
  buffer: unknown = null;
  outputs: (FakeNode | FakeParam)[] = [];
  disconnected = false;
  started: number | null = null;
  stopped: number | null = null;
  params: Record<string, FakeParam> = {};
  constructor(
    readonly ctx: FakeAudioContext,
    readonly kind: string,
    paramNames: string[],
  ) {
    for (const name of paramNames) this.params[name] = new FakeParam(this, name);
    Object.assign(this, this.params);
  }
  connect(target: FakeNode | FakeParam) {
    this.outputs.push(target);
  }
  disconnect() {
    this.disconnected = true;
  }
  start(t: number) {
    this.started = t;
  }
  stop(t: number) {
    this.stopped = t;
  }
}

class FakeAudioContext {
  static made: FakeAudioContext[] = [];
  static initialState: AudioContextState = 'running';
  static refuseResume = false;
  state: AudioContextState = FakeAudioContext.initialState;
  currentTime = 0;
  sampleRate = 48000;
  nodes: FakeNode[] = [];
  destination = new FakeNode(this, 'destination', []);
  resumeCalls = 0;
  suspendCalls = 0;
  constructor() {
    FakeAudioContext.made.push(this);
  }
  suspend() {
    this.suspendCalls++;
    return Promise.resolve().then(() => {
      this.state = 'suspended';
    });
  }
  resume() {
    this.resumeCalls++;
    if (FakeAudioContext.refuseResume) return Promise.reject(new Error('not allowed'));
    return Promise.resolve().then(() => {
      this.state = 'running';
    });
  }
  private node(kind: string, params: string[]) {
    const n = new FakeNode(this, kind, params);
    this.nodes.push(n);
    return n;
  }
  createGain() {
    return this.node('gain', ['gain']);
  }
  createOscillator() {
    return this.node('oscillator', ['frequency']);
  }
  createBiquadFilter() {
    return this.node('filter', ['frequency', 'Q']);
  }
  createBufferSource() {
    return this.node('source', []);
  }
  createDynamicsCompressor() {
    return this.node('compressor', ['threshold', 'knee', 'ratio', 'attack', 'release']);
  }
  createBuffer(channels: number, length: number, sampleRate: number) {
    const data = new Float32Array(length);
    return { numberOfChannels: channels, length, sampleRate, getChannelData: () => data };
  }
  of(kind: string) {
    return this.nodes.filter((n) => n.kind === kind);
  }
}

async function loadSfx() {
  vi.resetModules();
  return import('./bubbleSfx');
}

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  FakeAudioContext.made = [];
  FakeAudioContext.initialState = 'running';
  FakeAudioContext.refuseResume = false;
  vi.stubGlobal('AudioContext', FakeAudioContext);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('bubble voice', () => {
  it('schedules the first bubble: tone, chirp and fizz', async () => {
    const { bubbleVoice, BUBBLE_VOICES } = await loadSfx();
    const ctx = new FakeAudioContext();
    const out = ctx.createGain();
    bubbleVoice(ctx as unknown as AudioContext, out as unknown as AudioNode, 2, BUBBLE_VOICES[0]);
    const [tone, chirp] = ctx.of('oscillator') as [FakeNode, FakeNode];
    const [toneFilter, chirpFilter, fizzFilter] = ctx.of('filter') as [FakeNode, FakeNode, FakeNode];
    const [, toneGain, chirpGain, fizzGain] = ctx.of('gain') as FakeNode[];
    const [fizz] = ctx.of('source') as [FakeNode];
    const close = (events: Event[]) => events.map(([k, v, t]) => [k, v, Math.round(t * 1e6) / 1e6]);

    expect(tone.type).toBe('sine');
    expect(close(tone.params.frequency!.events)).toEqual([
      ['set', 240, 2],
      ['ramp', 540, 2.085],
      ['ramp', 360, 2.25],
    ]);
    expect([toneFilter.type, toneFilter.params.Q!.value]).toEqual(['lowpass', 1.6]);
    expect(close(toneFilter.params.frequency!.events)).toEqual([['set', 540 * 3.1, 2]]);
    expect(close(toneGain!.params.gain!.events)).toEqual([
      ['set', 0.0001, 2],
      ['ramp', 0.42, 2.018],
      ['ramp', 0.0001, 2.28],
    ]);
    expect([tone.started, tone.stopped]).toEqual([2, 2.3]);

    expect(chirp.type).toBe('triangle');
    expect(close(chirp.params.frequency!.events)).toEqual([
      ['set', 860, 2.012],
      ['ramp', 1480, 2.07],
      ['ramp', 980, 2.185],
    ]);
    expect([chirpFilter.type, chirpFilter.params.Q!.value, chirpFilter.params.frequency!.events]).toEqual([
      'bandpass',
      2.4,
      [['set', 1480, 2]],
    ]);
    expect(close(chirpGain!.params.gain!.events)).toEqual([
      ['set', 0.0001, 2],
      ['ramp', 0.2, 2.02],
      ['ramp', 0.0001, 2.215],
    ]);
    expect([chirp.started, chirp.stopped]).toEqual([2.008, 2.23]);

    expect(fizz.buffer).toMatchObject({ length: 15360 });
    expect([fizzFilter.type, fizzFilter.params.Q!.value]).toEqual(['bandpass', 1.1]);
    expect(close(fizzFilter.params.frequency!.events)).toEqual([
      ['set', 1200, 2],
      ['ramp', 2300, 2.17],
    ]);
    expect(close(fizzGain!.params.gain!.events)).toEqual([
      ['set', 0.0001, 2],
      ['ramp', 0.08, 2.014],
      ['ramp', 0.0001, 2.205],
    ]);
    expect([fizz.started, fizz.stopped]).toEqual([2, 2.225]);

    // Each layer runs source -> filter -> gain -> the output.
    expect(tone.outputs).toEqual([toneFilter]);
    expect(toneFilter.outputs).toEqual([toneGain]);
    for (const g of [toneGain, chirpGain, fizzGain]) expect(g!.outputs).toEqual([out]);
  });

  it.each([
    [48000, 15360],
    [44100, 14112],
  ])('makes a noise buffer of %i Hz with %i samples fading to silence', async (rate, length) => {
    const { noiseBuffer } = await loadSfx();
    const ctx = new FakeAudioContext();
    ctx.sampleRate = rate;
    const buffer = noiseBuffer(ctx as unknown as AudioContext);
    expect(buffer.length).toBe(length);
    expect(buffer.sampleRate).toBe(rate);
    const samples = buffer.getChannelData(0);
    expect(samples.every((s, i) => Math.abs(s) <= 1 - i / length)).toBe(true);
    expect(samples.some((s) => Math.abs(s) > 0.5)).toBe(true);
    expect(noiseBuffer(ctx as unknown as AudioContext)).toBe(buffer);
    const other = new FakeAudioContext();
    other.sampleRate = rate === 48000 ? 44100 : 48000;
    expect(noiseBuffer(other as unknown as AudioContext)).not.toBe(buffer);
  });
});

describe('playing', () => {
  it('prime then play in a suspended context plays once, after the resume', async () => {
    FakeAudioContext.initialState = 'suspended';
    const { primeBubbleSfx, playBubbleSfx } = await loadSfx();
    primeBubbleSfx();
    playBubbleSfx();
    const ctx = FakeAudioContext.made[0]!;
    expect(FakeAudioContext.made).toHaveLength(1);
    expect(ctx.nodes).toHaveLength(0);
    await flush();
    expect(ctx.of('compressor')).toHaveLength(1);
    expect(ctx.of('oscillator')).toHaveLength(6);
    expect(ctx.of('source')).toHaveLength(3);
    expect(ctx.of('compressor')[0]!.outputs).toEqual([ctx.destination]);
  });

  it('a refused resume plays nothing and reports nothing', async () => {
    FakeAudioContext.initialState = 'suspended';
    FakeAudioContext.refuseResume = true;
    const { primeBubbleSfx, playBubbleSfx } = await loadSfx();
    expect(() => {
      primeBubbleSfx();
      playBubbleSfx();
    }).not.toThrow();
    await flush();
    expect(FakeAudioContext.made[0]!.nodes).toHaveLength(0);
  });

  it('two overlapping plays sound in full and are torn down separately', async () => {
    vi.useFakeTimers();
    const { playBubbleSfx } = await loadSfx();
    playBubbleSfx();
    const ctx = FakeAudioContext.made[0]!;
    ctx.currentTime = 0.5;
    vi.advanceTimersByTime(500);
    playBubbleSfx();
    const [first, second] = ctx.of('compressor') as [FakeNode, FakeNode];
    const [firstMaster, secondMaster] = ctx.nodes.filter((n) => n.outputs.some((o) => o === first || o === second));
    expect(firstMaster!.params.gain!.events[0]).toEqual(['set', 0.9, 0.01]);
    expect(secondMaster!.params.gain!.events[0]).toEqual(['set', 0.9, 0.51]);
    // The first graph goes 1.14 s after its start plus 90 ms (1240 ms after the play), the second 500 ms later.
    vi.advanceTimersByTime(1240 - 500 - 1);
    expect([first.disconnected, second.disconnected]).toEqual([false, false]);
    vi.advanceTimersByTime(1);
    expect([first.disconnected, firstMaster!.disconnected, second.disconnected]).toEqual([true, true, false]);
    vi.advanceTimersByTime(500);
    expect([second.disconnected, secondMaster!.disconnected]).toEqual([true, true]);
    // Every source of both plays has stopped before its graph is taken apart.
    for (const n of ctx.nodes.filter((n) => n.started !== null))
      expect(n.stopped!).toBeLessThanOrEqual(0.51 + 0.96 + 1e-9);
  });

  it('does nothing where the page has no audio', async () => {
    vi.stubGlobal('AudioContext', undefined);
    vi.stubGlobal('webkitAudioContext', undefined);
    const { primeBubbleSfx, playBubbleSfx } = await loadSfx();
    expect(() => {
      primeBubbleSfx();
      playBubbleSfx();
    }).not.toThrow();
  });

  it('uses the older prefixed audio context where it is the only one', async () => {
    vi.stubGlobal('AudioContext', undefined);
    vi.stubGlobal('webkitAudioContext', FakeAudioContext);
    const { playBubbleSfx } = await loadSfx();
    playBubbleSfx();
    expect(FakeAudioContext.made[0]!.of('oscillator')).toHaveLength(6);
  });
});

describe('letting the audio output go', () => {
  it('suspends the context once the last of overlapping sounds has ended; the next press resumes it', async () => {
    vi.useFakeTimers();
    const { primeBubbleSfx, playBubbleSfx } = await loadSfx();
    playBubbleSfx();
    const ctx = FakeAudioContext.made[0]!;
    vi.advanceTimersByTime(500);
    ctx.currentTime = 0.5;
    playBubbleSfx();
    // The first sound's teardown: the second still plays, the output stays.
    vi.advanceTimersByTime(740);
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.suspendCalls).toBe(0);
    vi.advanceTimersByTime(500);
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.suspendCalls).toBe(1);
    expect(ctx.state).toBe('suspended');
    primeBubbleSfx();
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.resumeCalls).toBe(1);
    expect(ctx.state).toBe('running');
  });

  it('a press without a sound (a drag) lets the output go after a while; a sound in time keeps it', async () => {
    vi.useFakeTimers();
    FakeAudioContext.initialState = 'suspended';
    const { primeBubbleSfx, playBubbleSfx, RELEASE_IDLE_MS } = await loadSfx();
    primeBubbleSfx();
    const ctx = FakeAudioContext.made[0]!;
    await vi.advanceTimersByTimeAsync(RELEASE_IDLE_MS - 1);
    expect(ctx.suspendCalls).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(ctx.suspendCalls).toBe(1);

    primeBubbleSfx();
    await vi.advanceTimersByTimeAsync(100);
    playBubbleSfx();
    await vi.advanceTimersByTimeAsync(1239);
    expect(ctx.suspendCalls).toBe(1); // still playing
    await vi.advanceTimersByTimeAsync(1);
    expect(ctx.suspendCalls).toBe(2);
    // The press's own timer finds the output gone already.
    await vi.advanceTimersByTimeAsync(RELEASE_IDLE_MS);
    expect(ctx.suspendCalls).toBe(2);
  });

  it('warming makes the context ahead of the first press and lets it go at once', async () => {
    const { warmBubbleSfx, primeBubbleSfx, playBubbleSfx } = await loadSfx();
    warmBubbleSfx();
    const ctx = FakeAudioContext.made[0]!;
    await flush();
    expect([ctx.suspendCalls, ctx.state]).toEqual([1, 'suspended']);
    primeBubbleSfx();
    playBubbleSfx();
    await flush();
    expect(FakeAudioContext.made).toHaveLength(1);
    expect(ctx.of('compressor')).toHaveLength(1);
  });
});
