// How often to draw while the pet floats untouched. Calm frames are spaced so that the creature's
// fastest point (a limb, the bell's rim, a particle) moves about CALM_STEP stage pixels between
// them: frames come as often as before while the tentacles swing fast and less often while their
// swing turns. Without a GPU every frame the web engine composites costs several milliseconds of
// CPU however little changes, so each frame left out is worth having.

import { bodyPose } from './motion';
import { ORAL_ARMS, ORAL_STYLE, PARTICLES, TENTACLES, TENTACLE_STYLE, type Limb } from './scene';
import { bellOutline, limbCurve, particleAt } from './shapes';

/**
 * Largest step, in stage pixels, of the fastest point between calm frames: what 10 frames a
 * second give at the fastest moment of "idle" (a tentacle tip at about 24 px/s).
 */
export const CALM_STEP = 2.4;
/** Calm frames never come more often than 10 a second... */
export const CALM_MIN_INTERVAL_MS = 100;
/** ...nor less often than 6 a second, so slow parts keep reading as motion. */
export const CALM_MAX_INTERVAL_MS = 1000 / 6;

/** Positions of the points that move fastest, in stage pixels, written into out (x, y pairs). */
function trackedPoints(t: number, activity: unknown, swayFactor: number, out: number[]): void {
  out.length = 0;
  const pose = bodyPose(t, activity);
  const limbs = (group: readonly Limb[], startY: number) => {
    for (const limb of group) {
      // Every segment end: the swing grows towards the tip, the curl peaks midway.
      for (const s of limbCurve(limb, t, startY, swayFactor).segments) out.push(pose.x + s[4]!, pose.y + s[5]!);
    }
  };
  limbs(TENTACLES, TENTACLE_STYLE.startY);
  limbs(ORAL_ARMS, ORAL_STYLE.startY);
  const bell = bellOutline(t, pose.bellScale);
  out.push(pose.x - bell.w, pose.y + bell.r + 2, pose.x + bell.w, pose.y + bell.r + 2);
  out.push(pose.x, pose.y - 0.96 * bell.h, pose.x, pose.y + bell.u);
  for (const particle of PARTICLES) {
    const p = particleAt(particle, t);
    out.push(p.x, p.y);
  }
}

const SPEED_SPAN = 0.01;
const before: number[] = [];
const after: number[] = [];

/** Speed of the fastest tracked point at time t (seconds), in stage pixels per second. */
export function fastestSpeed(t: number, activity: unknown, swayFactor: number): number {
  trackedPoints(t, activity, swayFactor, before);
  trackedPoints(t + SPEED_SPAN, activity, swayFactor, after);
  let fastest = 0;
  for (let i = 0; i < before.length; i += 2) {
    fastest = Math.max(fastest, Math.hypot(after[i]! - before[i]!, after[i + 1]! - before[i + 1]!));
  }
  return fastest / SPEED_SPAN;
}

/** Milliseconds from a calm frame drawn at time t (seconds) to the next one. */
export function calmFrameInterval(t: number, activity: unknown, swayFactor: number): number {
  // The speed now and at the soonest next frame: the swing may be speeding up in between.
  const speed = Math.max(
    fastestSpeed(t, activity, swayFactor),
    fastestSpeed(t + CALM_MIN_INTERVAL_MS / 1000, activity, swayFactor),
  );
  const interval = speed > 0 ? (1000 * CALM_STEP) / speed : CALM_MAX_INTERVAL_MS;
  return Math.min(CALM_MAX_INTERVAL_MS, Math.max(CALM_MIN_INTERVAL_MS, interval));
}
