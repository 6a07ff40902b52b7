import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { JellyfishLoop } from './loop';
import { calmFrameInterval } from './pacing';
import { LiteralLoop } from './testing/literal';
import { RecordingContext } from './testing/recordingContext';

const inputs = () => ({ activity: 'idle', mood: 'neutral', accentColor: '#92ecff', ambientParticles: true });

let frames: { id: number; cb: FrameRequestCallback }[] = [];
let nextId = 1;
let visibility: DocumentVisibilityState = 'visible';

function runFrame(time: number) {
  const pending = frames;
  frames = [];
  for (const f of pending) f.cb(time);
}

function canvasWith(ctx: RecordingContext | null) {
  const canvas = document.createElement('canvas');
  Object.defineProperty(canvas, 'getContext', { value: () => ctx });
  document.body.append(canvas);
  return canvas;
}

/** Frames actually drawn so far: each starts by clearing the stage. */
const drawn = (ctx: RecordingContext) => ctx.calls.filter((c) => c.name === 'clearRect' && c.args[2] === 150).length;

beforeEach(() => {
  frames = [];
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
    frames.push({ id: nextId, cb });
    return nextId++;
  });
  vi.stubGlobal('cancelAnimationFrame', (id: number) => {
    frames = frames.filter((f) => f.id !== id);
  });
  visibility = 'visible';
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.replaceChildren();
});

describe('jellyfish frame loop', () => {
  it.each([
    [1, 150, 184],
    [2, 300, 368],
    [1.5, 225, 276],
    [0, 150, 184],
    [undefined, 150, 184],
  ])('sizes the backing store for device-pixel ratio %s as %i x %i, shown at 150 x 184', (ratio, width, height) => {
    vi.stubGlobal('devicePixelRatio', ratio);
    const canvas = canvasWith(new RecordingContext());
    const loop = new JellyfishLoop(canvas, inputs);
    expect(loop.start()).toBe(true);
    expect([canvas.width, canvas.height]).toEqual([width, height]);
    expect([canvas.style.width, canvas.style.height]).toEqual(['150px', '184px']);
    loop.stop();
  });

  it('does nothing at all without a 2D context', () => {
    const canvas = canvasWith(null);
    const loop = new JellyfishLoop(canvas, inputs);
    expect(loop.start()).toBe(false);
    expect(frames).toHaveLength(0);
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 10, clientY: 10 }));
    expect(loop.coupling.pointerX).toBe(75);
  });

  it('draws nothing while hidden, keeps no timer, and asks for a frame once shown', () => {
    const ctx = new RecordingContext();
    const loop = new JellyfishLoop(canvasWith(ctx), inputs);
    loop.start();
    runFrame(16);
    expect(drawn(ctx)).toBe(1);
    visibility = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    // The calm interval runs out while hidden: nothing is drawn and nothing more is asked for.
    vi.advanceTimersByTime(1000);
    expect(drawn(ctx)).toBe(1);
    expect(frames).toHaveLength(0);
    expect(vi.getTimerCount()).toBe(0);
    visibility = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    expect(frames).toHaveLength(1);
    runFrame(5000);
    expect(drawn(ctx)).toBe(2);
    loop.stop();
  });

  it('the literal loop draws nothing while hidden and resumes on the next frame once shown', () => {
    const ctx = new RecordingContext();
    const loop = new LiteralLoop(canvasWith(ctx), inputs);
    loop.start();
    runFrame(16);
    runFrame(33);
    expect(drawn(ctx)).toBe(2);
    visibility = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    runFrame(50);
    expect(drawn(ctx)).toBe(2);
    expect(frames).toHaveLength(0); // no more frame requests while hidden
    visibility = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    expect(frames).toHaveLength(1);
    runFrame(5000);
    expect(drawn(ctx)).toBe(3);
    loop.stop();
  });

  it('tracks the pointer relative to the canvas box', () => {
    const canvas = canvasWith(new RecordingContext());
    canvas.getBoundingClientRect = () => ({
      left: 100,
      top: 40,
      right: 250,
      bottom: 224,
      width: 150,
      height: 184,
      x: 100,
      y: 40,
      toJSON() {},
    });
    const loop = new JellyfishLoop(canvas, inputs);
    loop.start();
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 130, clientY: 70 }));
    expect([loop.coupling.pointerX, loop.coupling.pointerY]).toEqual([30, 30]);
    loop.stop();
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 10, clientY: 10 }));
    expect(loop.coupling.pointerX).toBe(30);
  });

  it('slows to the calm rate when nothing moves and answers the pointer at once', () => {
    const ctx = new RecordingContext();
    const loop = new JellyfishLoop(canvasWith(ctx), inputs);
    loop.start();
    runFrame(16);
    expect(drawn(ctx)).toBe(1);
    // Calm: the next frame is drawn by a timer after the calm interval, without waiting for a
    // display frame.
    const interval = calmFrameInterval(0.016, 'idle', 1);
    expect(frames).toHaveLength(0);
    vi.advanceTimersByTime(interval - 1);
    expect(drawn(ctx)).toBe(1);
    vi.advanceTimersByTime(1);
    expect(drawn(ctx)).toBe(2);
    expect(frames).toHaveLength(0);
    // A mouse-move during the next wait asks for the next display frame straight away.
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 140, clientY: 92 }));
    expect(frames).toHaveLength(1);
    runFrame(16 + interval + 17);
    expect(drawn(ctx)).toBe(3);
    expect(loop.coupling.tilt).toBeGreaterThan(0);
    loop.stop();
    expect(frames).toHaveLength(0);
  });

  it('while the lean follows the pointer, frames come 20 a second however often the pointer moves', () => {
    const ctx = new RecordingContext();
    const loop = new JellyfishLoop(canvasWith(ctx), inputs);
    loop.start();
    runFrame(16);
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 140, clientY: 92 }));
    runFrame(33);
    expect(drawn(ctx)).toBe(2);
    // A second of pointer motion, a move every 8 ms: about 20 frames, never two within 50 ms.
    const at: number[] = [];
    const before = drawn(ctx);
    for (let ms = 0; ms < 1000; ms += 8) {
      window.dispatchEvent(new MouseEvent('mousemove', { clientX: 140 - (ms % 80), clientY: 92 }));
      const was = drawn(ctx);
      vi.advanceTimersByTime(8);
      if (drawn(ctx) > was) at.push(ms);
    }
    expect(frames).toHaveLength(0);
    expect(drawn(ctx) - before).toBeGreaterThanOrEqual(18);
    expect(drawn(ctx) - before).toBeLessThanOrEqual(21);
    expect(Math.min(...at.slice(1).map((t, i) => t - at[i]!))).toBeGreaterThanOrEqual(48);
    expect(Math.abs(loop.coupling.tilt)).toBeGreaterThan(0.01);
    loop.stop();
  });

  it('the literal loop draws on every display frame', () => {
    const ctx = new RecordingContext();
    const loop = new LiteralLoop(canvasWith(ctx), inputs);
    loop.start();
    for (let n = 1; n <= 5; n++) runFrame(n * 16.7);
    expect(drawn(ctx)).toBe(5);
    expect(frames).toHaveLength(1);
    loop.stop();
  });
});
