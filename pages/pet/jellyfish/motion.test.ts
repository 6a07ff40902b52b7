import { describe, expect, it } from 'vitest';
import { bodyPose, coupleOverTime, couplePerFrame, createCoupling, profileFor, type Coupling } from './motion';
import { drawFrameDirect } from './directDrawing';
import { RecordingContext } from './testing/recordingContext';
import type { Frame } from './frame';

const frame = (over: Partial<Frame>): Frame => ({
  t: 4.2,
  activity: 'idle',
  mood: 'neutral',
  accentColor: '#92ecff',
  ambientParticles: true,
  tilt: 0,
  swayBoost: 0,
  ...over,
});

function record(f: Frame) {
  const ctx = new RecordingContext();
  drawFrameDirect(ctx as unknown as CanvasRenderingContext2D, 1, f);
  return JSON.stringify(ctx.calls);
}

describe('activity profiles', () => {
  it.each([
    ['idle', 0.08, 1.5, 0.72, 1],
    ['walk', 0.12, 2.1, 1.16, 1.24],
    ['think', 0.07, 1.1, 0.58, 0.92],
    ['talk', 0.1, 2.4, 1.3, 1.36],
    ['sleep', 0.08, 1.5, 0.72, 1],
    ['', 0.08, 1.5, 0.72, 1],
    ['toString', 0.08, 1.5, 0.72, 1],
  ])(
    '%j moves with pulse %d, pulse speed %d, float speed %d, sway %d',
    (activity, pulse, pulseSpeed, floatSpeed, sway) => {
      expect(profileFor(activity)).toEqual({ pulse, pulseSpeed, floatSpeed, sway });
      // The bell breathes at the profile's speed and depth.
      const quarter = Math.PI / 2 / pulseSpeed;
      expect(bodyPose(quarter, activity).bellScale).toBeCloseTo(1 + pulse, 12);
    },
  );

  it('floats "think" 3 pixels higher than its own loop', () => {
    for (const t of [0, 1.3, 7.77, 600]) {
      const pose = bodyPose(t, 'think');
      expect(pose.y).toBeCloseTo(68 + Math.cos(t * 0.58 * 0.92 + 0.8) * 5.8 - 3, 12);
      expect(pose.x).toBeCloseTo(75 + Math.sin(t * 0.58 * 1.2) * 5.4 + Math.sin(t * 0.45 + 1.2) * 2.4, 12);
    }
  });

  it('draws an unknown activity exactly like idle, not lifted', () => {
    const idle = record(frame({ activity: 'idle' }));
    expect(record(frame({ activity: 'sleep' }))).toEqual(idle);
    expect(record(frame({ activity: '' }))).toEqual(idle);
    expect(record(frame({ activity: 42 }))).toEqual(idle);
    expect(record(frame({ activity: 'think' }))).not.toEqual(idle);
  });
});

describe('pointer coupling', () => {
  const run = (c: Coupling, frames: number, move: (n: number) => [number, number], step: (c: Coupling) => void) => {
    const seen = { maxTilt: 0, minTilt: 0, maxSway: 0 };
    for (let n = 0; n < frames; n++) {
      [c.pointerX, c.pointerY] = move(n);
      step(c);
      seen.maxTilt = Math.max(seen.maxTilt, c.tilt);
      seen.minTilt = Math.min(seen.minTilt, c.tilt);
      seen.maxSway = Math.max(seen.maxSway, c.swayBoost);
    }
    return seen;
  };
  const perFrame = couplePerFrame;
  const at20fps = (c: Coupling) => coupleOverTime(c, 0.05);

  it('never moves without pointer motion', () => {
    const c = createCoupling();
    run(c, 300, () => [75, 92], perFrame);
    expect(c).toMatchObject({ tilt: 0, swayBoost: 0, vx: 0, vy: 0 });
  });

  it.each([
    ['per frame', perFrame],
    ['per second at 20 fps', at20fps],
  ] as const)('clamps tilt to 0.3 rad and sway boost to 1.6 under wild motion (%s)', (_name, step) => {
    const c = createCoupling();
    const right = run(c, 400, (n) => [75 + n * 5000, 92 + (n % 2) * 8000], step);
    expect(right.maxTilt).toBeLessThanOrEqual(0.3);
    expect(right.maxTilt).toBeGreaterThan(0.299);
    expect(right.maxSway).toBeLessThanOrEqual(1.6);
    expect(right.maxSway).toBeGreaterThan(1.599);
    const left = run(createCoupling(), 400, (n) => [75 - n * 1e9, 92 - n * 1e9], step);
    expect(left.minTilt).toBeGreaterThanOrEqual(-0.3);
    expect(left.minTilt).toBeLessThan(-0.299);
    expect(left.maxSway).toBeLessThanOrEqual(1.6);
  });

  it('leans once at the first mouse-move (a jump from the centre), then settles', () => {
    const c = createCoupling();
    const seen = run(c, 240, () => [120, 60], perFrame);
    // A 45 px jump to the right: one visible clockwise lean...
    expect(seen.maxTilt).toBeGreaterThan(0.1);
    expect(seen.minTilt).toBeGreaterThan(-0.05);
    expect(seen.maxSway).toBeGreaterThan(0.2);
    // ...that has gone four seconds later, with the pointer still.
    expect(Math.abs(c.tilt)).toBeLessThan(1e-4);
    expect(c.swayBoost).toBeLessThan(1e-4);
  });

  it('answers a pointer sweep the same per second at 60, 30 and 20 frames a second', () => {
    // The pointer sweeps right at 240 px/s for half a second, then rests.
    const sweep = (rate: number) => {
      const c = createCoupling();
      const trace: number[] = [];
      for (let n = 1; n <= rate; n++) {
        const time = n / rate;
        c.pointerX = 75 + 240 * Math.min(time, 0.5);
        coupleOverTime(c, 1 / rate);
        if (n % (rate / 10) === 0) trace.push(c.tilt);
      }
      return trace;
    };
    const at60 = sweep(60);
    expect(Math.max(...at60)).toBeGreaterThan(0.1);
    for (const rate of [30, 20]) {
      sweep(rate).forEach((tilt, i) => expect(Math.abs(tilt - at60[i]!)).toBeLessThan(0.02));
    }
    // At the reference rate the per-second rule is the per-frame rule.
    const a = createCoupling();
    const b = createCoupling();
    for (let n = 1; n <= 30; n++) {
      a.pointerX = b.pointerX = 75 + n * 4;
      couplePerFrame(a);
      coupleOverTime(b, 1 / 60);
    }
    expect(b.tilt).toBeCloseTo(a.tilt, 12);
    expect(b.swayBoost).toBeCloseTo(a.swayBoost, 12);
  });
});
