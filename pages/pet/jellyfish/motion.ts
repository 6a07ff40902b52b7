// Motion: the activity profile, the body's float and breathing, and the pointer coupling
// (lean on horizontal pointer motion, harder swing on vertical motion).

import { ACTIVITY_PROFILES, POINTER_HOME, STAGE, THINK_LIFT, type ActivityProfile } from './scene';

export function profileFor(activity: unknown): ActivityProfile {
  return typeof activity === 'string' && Object.hasOwn(ACTIVITY_PROFILES, activity)
    ? ACTIVITY_PROFILES[activity]!
    : ACTIVITY_PROFILES.idle!;
}

export interface BodyPose {
  /** body origin on the stage */
  x: number;
  y: number;
  /** bell scale: 1 + sin(t * pulseSpeed) * pulse */
  bellScale: number;
}

/** Where the body is at time t (seconds) and how far the bell has breathed. */
export function bodyPose(t: number, activity: unknown): BodyPose {
  const profile = profileFor(activity);
  const floatX = Math.sin(t * profile.floatSpeed * 1.2) * 5.4 + Math.sin(t * 0.45 + 1.2) * 2.4;
  const lift = activity === 'think' ? THINK_LIFT : 0;
  const floatY = Math.cos(t * profile.floatSpeed * 0.92 + 0.8) * 5.8 - lift;
  return {
    x: STAGE.originX + floatX,
    y: STAGE.originY + floatY,
    bellScale: 1 + Math.sin(t * profile.pulseSpeed) * profile.pulse,
  };
}

/** Pointer coupling state of one renderer; positions in the canvas's displayed pixels. */
export interface Coupling {
  pointerX: number;
  pointerY: number;
  previousX: number;
  previousY: number;
  vx: number;
  vy: number;
  tilt: number;
  swayBoost: number;
}

export function createCoupling(): Coupling {
  return {
    pointerX: POINTER_HOME.x,
    pointerY: POINTER_HOME.y,
    previousX: POINTER_HOME.x,
    previousY: POINTER_HOME.y,
    vx: 0,
    vy: 0,
    tilt: 0,
    swayBoost: 0,
  };
}

/** Per-frame constants, as tuned for a 60 Hz display. */
export const COUPLING = {
  velocityKeep: 0.72,
  tiltPerVelocity: 0.048,
  tiltLimit: 0.3,
  tiltFollow: 0.16,
  swayPerVelocity: 0.12,
  swayLimit: 1.6,
  swayFollow: 0.14,
  referenceRate: 60,
} as const;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** One coupling step per drawn frame, whatever the frame rate (the reference picture's rule). */
export function couplePerFrame(c: Coupling): void {
  coupleSteps(c, 1);
}

/**
 * The same coupling over dt seconds: constants act per 1/60 s, so the response per second does
 * not depend on how often frames are drawn. dt is capped so a long pause cannot jolt the pose.
 */
export function coupleOverTime(c: Coupling, dt: number): void {
  const steps = Math.min(0.25, Math.max(0, dt)) * COUPLING.referenceRate;
  if (steps > 0) coupleSteps(c, steps);
}

function coupleSteps(c: Coupling, steps: number): void {
  const dx = c.pointerX - c.previousX;
  const dy = c.pointerY - c.previousY;
  c.previousX = c.pointerX;
  c.previousY = c.pointerY;
  // Over n reference frames with movement spread evenly: v -> v k^n + (d / n)(1 - k^n).
  const keep = COUPLING.velocityKeep ** steps;
  c.vx = c.vx * keep + (dx / steps) * (1 - keep);
  c.vy = c.vy * keep + (dy / steps) * (1 - keep);
  const tiltTarget = clamp(c.vx * COUPLING.tiltPerVelocity, -COUPLING.tiltLimit, COUPLING.tiltLimit);
  c.tilt += (tiltTarget - c.tilt) * (1 - (1 - COUPLING.tiltFollow) ** steps);
  const swayTarget = clamp(Math.abs(c.vy) * COUPLING.swayPerVelocity, 0, COUPLING.swayLimit);
  c.swayBoost += (swayTarget - c.swayBoost) * (1 - (1 - COUPLING.swayFollow) ** steps);
}

/** True when the pointer is still and the lean has settled, so frames may come less often. */
export function isCalm(c: Coupling): boolean {
  const still = c.pointerX === c.previousX && c.pointerY === c.previousY;
  return still && Math.abs(c.vx) < 0.01 && Math.abs(c.vy) < 0.01 && Math.abs(c.tilt) < 0.002 && c.swayBoost < 0.004;
}
