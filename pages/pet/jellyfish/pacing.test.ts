import { describe, expect, it } from 'vitest';
import { bodyPose, profileFor } from './motion';
import { CALM_MAX_INTERVAL_MS, CALM_MIN_INTERVAL_MS, CALM_STEP, calmFrameInterval } from './pacing';
import { TENTACLES, TENTACLE_STYLE } from './scene';
import { limbCurve } from './shapes';

/** Tentacle tips on the stage: the creature's fastest points, measured here on their own. */
function tips(t: number, activity: string): [number, number][] {
  const pose = bodyPose(t, activity);
  return TENTACLES.map((limb) => {
    const curve = limbCurve(limb, t, TENTACLE_STYLE.startY, profileFor(activity).sway);
    return [pose.x + curve.endX, pose.y + curve.endY];
  });
}

/** Frames over a minute of calm floating, paced by `next` (ms after a frame at t seconds). */
function float(activity: string, next: (t: number) => number) {
  let t = 3;
  let frames = 0;
  let largestStep = 0;
  while (t < 63) {
    const following = t + next(t) / 1000;
    const [a, b] = [tips(t, activity), tips(following, activity)];
    for (let i = 0; i < a.length; i++)
      largestStep = Math.max(largestStep, Math.hypot(b[i]![0] - a[i]![0], b[i]![1] - a[i]![1]));
    t = following;
    frames++;
  }
  return { rate: frames / 60, largestStep };
}

describe('calm frame pacing', () => {
  // The jumps stay within what 10 frames a second made (for the slow "think" that is less than
  // the step allowed, CALM_STEP).
  it.each(['idle', 'think', 'walk', 'talk'])('%s: fewer frames than 10 a second, no longer jumps', (activity) => {
    const fixed = float(activity, () => 100);
    const paced = float(activity, (t) => calmFrameInterval(t, activity, profileFor(activity).sway));
    expect(paced.largestStep).toBeLessThanOrEqual(Math.max(fixed.largestStep, CALM_STEP) * 1.02);
    expect(paced.rate).toBeGreaterThanOrEqual(6);
    expect(paced.rate).toBeLessThan(activity === 'idle' || activity === 'think' ? 8 : 10);
  });

  it('stays between 6 and 10 frames a second, also for an unknown activity or a still creature', () => {
    for (let t = 0; t < 30; t += 0.37) {
      for (const [activity, sway] of [
        ['idle', 1],
        ['talk', 1.36 + 1.6],
        ['bogus', 1],
        ['idle', 0],
      ] as const) {
        const interval = calmFrameInterval(t, activity, sway);
        expect(interval).toBeGreaterThanOrEqual(CALM_MIN_INTERVAL_MS);
        expect(interval).toBeLessThanOrEqual(CALM_MAX_INTERVAL_MS);
      }
    }
  });
});
