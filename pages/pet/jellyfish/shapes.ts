// Geometry of the moving parts at time t: limb curves, the bell outline and the particles.
// Shared by both renderers so the picture cannot drift between them.

import { LIMB_SEGMENTS, type Limb, type Particle } from './scene';

/** A limb: its start point and six cubic segments [c1x, c1y, c2x, c2y, x, y]. */
export interface LimbCurve {
  startX: number;
  startY: number;
  segments: number[][];
  endX: number;
  endY: number;
}

export function limbCurve(limb: Limb, t: number, startY: number, swayFactor: number): LimbCurve {
  const segments: number[][] = [];
  let px = limb.anchorX;
  let py = startY;
  for (let k = 1; k <= LIMB_SEGMENTS; k++) {
    const q = k / LIMB_SEGMENTS;
    const ty = startY + limb.length * q;
    // The swing grows towards the tip; x is measured from the anchor, not the previous point.
    const w = Math.sin(t * 1.15 + limb.phase + q * 2.6) * limb.sway * swayFactor * (0.4 + q * 0.95);
    const c = Math.cos(t * 0.9 + limb.phase * 0.8 + q * 3.2) * limb.curl * swayFactor * q;
    const tx = limb.anchorX + w + c;
    const j = py + (ty - py) * 0.56;
    segments.push([px + w * 0.22, j - 7, tx - w * 0.22, j + 4, tx, ty]);
    px = tx;
    py = ty;
  }
  return { startX: limb.anchorX, startY, segments, endX: px, endY: py };
}

export interface BellOutline {
  /** half-width and height */
  w: number;
  h: number;
  /** rim wobble and underside depth */
  r: number;
  u: number;
}

export function bellOutline(t: number, bellScale: number): BellOutline {
  return {
    w: 46 * bellScale,
    h: 48 * bellScale,
    r: 2 + Math.sin(t * 1.3) * 0.8,
    u: 13 + Math.sin(t * 1.9 + 0.6) * 2.2,
  };
}

/** Path-building calls shared by the renderers (any CanvasPath-like target). */
export interface PathSink {
  moveTo(x: number, y: number): void;
  bezierCurveTo(a: number, b: number, c: number, d: number, x: number, y: number): void;
  closePath(): void;
}

export function traceLimb(path: PathSink, curve: LimbCurve): void {
  path.moveTo(curve.startX, curve.startY);
  for (const s of curve.segments) path.bezierCurveTo(s[0]!, s[1]!, s[2]!, s[3]!, s[4]!, s[5]!);
}

/** The slightly asymmetric bell: left and right factors differ. */
export function traceBell(path: PathSink, { w, h, r, u }: BellOutline): void {
  path.moveTo(-w, r + 2);
  path.bezierCurveTo(-1.08 * w, -0.38 * h, -0.46 * w, -1.02 * h, 0, -0.96 * h);
  path.bezierCurveTo(0.56 * w, -1.08 * h, 1.08 * w, -0.42 * h, w, r + 2);
  path.bezierCurveTo(0.72 * w, u, -0.68 * w, u + 1.5, -w, r + 2);
  path.closePath();
}

export interface ParticleState {
  x: number;
  y: number;
  opacity: number;
}

/** A particle wanders around its home point and breathes between 55 % and 100 % of its peak. */
export function particleAt(particle: Particle, t: number): ParticleState {
  const s = Math.sin(t * 0.9 + particle.phase);
  return {
    x: particle.x + Math.sin(t * particle.speed + particle.phase) * particle.driftX,
    y: particle.y + Math.cos(t * particle.speed * 0.75 + particle.phase) * particle.driftY,
    opacity: particle.alpha * (0.55 + 0.45 * s * s),
  };
}

/** Fringe strand i (-4..4): start, control and end in the body frame. */
export function fringeStrand(i: number, t: number): number[] {
  const b = 9.2 * i;
  const e = 2.6 + Math.cos(t * 1.8 + i * 0.9) * 1.3;
  return [b, 12.5, b + 1.4, 16 + e, b + 0.2, 18.8 + e];
}

/** Rib i (-4..4): start, control and end in the body frame. */
export function rib(i: number): number[] {
  const b = 9 * i;
  return [0.88 * b, 10.5, 0.18 * b, -9, 0.07 * b, -34];
}
