// The jellyfish's parts drawn straight onto a context, each casting its own shadow. The sprite
// renderer draws its sprites and the bell's surface with them, and the whole stage with them when
// it can have no offscreen surface; drawn this way every frame, they make the reference picture
// the golden frames hold.

import type { Context2D, Frame } from './frame';
import { bodyPose, profileFor } from './motion';
import { derivePalette, rgba, type Palette } from './palette';
import {
  BELL_SHADOW_BLUR,
  ORAL_ARMS,
  ORAL_STYLE,
  PARTICLES,
  PARTICLE_SHADOW_BLUR,
  STAGE,
  TENTACLES,
  TENTACLE_STYLE,
  type Limb,
  type LimbStyle,
} from './scene';
import { bellOutline, fringeStrand, limbCurve, particleAt, rib, traceBell, traceLimb } from './shapes';

const WHITE = [255, 255, 255] as const;
const TAU = Math.PI * 2;

/** The whole stage, every part drawn anew. */
export function drawFrameDirect(ctx: Context2D, ratio: number, frame: Frame): void {
  const { t } = frame;
  const profile = profileFor(frame.activity);
  const palette = derivePalette(frame.accentColor, frame.mood);

  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, STAGE.width, STAGE.height);
  if (frame.ambientParticles) drawParticles(ctx, t, palette);

  const pose = bodyPose(t, frame.activity);
  ctx.save();
  ctx.translate(pose.x, pose.y);
  ctx.rotate(frame.tilt);
  const swayFactor = profile.sway + frame.swayBoost;
  drawGlow(ctx, palette);
  drawLimbs(ctx, ORAL_ARMS, ORAL_STYLE, t, swayFactor, palette);
  drawLimbs(ctx, TENTACLES, TENTACLE_STYLE, t, swayFactor, palette);
  drawBell(ctx, t, pose.bellScale, palette);
  ctx.restore();
}

export function drawParticles(ctx: Context2D, t: number, palette: Palette): void {
  for (const particle of PARTICLES) {
    const p = particleAt(particle, t);
    ctx.save();
    ctx.fillStyle = rgba(palette.spark, p.opacity);
    ctx.shadowColor = rgba(palette.spark, p.opacity * 0.7);
    ctx.shadowBlur = PARTICLE_SHADOW_BLUR;
    ctx.beginPath();
    ctx.arc(p.x, p.y, particle.radius, 0, TAU);
    ctx.fill();
    ctx.restore();
  }
}

export function drawGlow(ctx: Context2D, palette: Palette): void {
  ctx.save();
  const g = ctx.createRadialGradient(0, 2, 4, 0, 8, 68);
  g.addColorStop(0, rgba(palette.glow, 0.34));
  g.addColorStop(0.4, rgba(palette.glow, 0.18));
  g.addColorStop(0.78, rgba(palette.glow, 0.05));
  g.addColorStop(1, rgba(palette.glow, 0));
  ctx.fillStyle = g;
  ctx.beginPath();
  ctx.ellipse(0, 10, 54, 70, 0, 0, TAU);
  ctx.fill();
  ctx.restore();
}

/** Linear gradient along a limb: strong at the root, faint at the tip. */
export function limbGradient(
  ctx: Context2D,
  x0: number,
  y0: number,
  x1: number,
  y1: number,
  colour: Palette[keyof Palette],
  a: number,
) {
  const g = ctx.createLinearGradient(x0, y0, x1, y1);
  g.addColorStop(0, rgba(colour, a * 1.45));
  g.addColorStop(0.55, rgba(colour, a));
  g.addColorStop(1, rgba(colour, a * 0.18));
  return g;
}

export function drawLimbs(
  ctx: Context2D,
  limbs: readonly Limb[],
  style: LimbStyle,
  t: number,
  swayFactor: number,
  palette: Palette,
): void {
  const a = style.alpha;
  for (const limb of limbs) {
    const curve = limbCurve(limb, t, style.startY, swayFactor);

    ctx.save();
    ctx.beginPath();
    traceLimb(ctx, curve);
    ctx.strokeStyle = limbGradient(ctx, curve.startX, curve.startY, curve.endX, curve.endY, palette[style.colour], a);
    ctx.lineWidth = limb.thickness + style.widthExtra;
    ctx.lineCap = 'round';
    ctx.shadowColor = rgba(palette.glow, a * 0.7);
    ctx.shadowBlur = style.shadowBlur;
    ctx.stroke();
    ctx.restore();

    ctx.save();
    ctx.beginPath();
    traceLimb(ctx, curve);
    ctx.strokeStyle = rgba(WHITE, a * style.highlightAlpha);
    ctx.lineWidth = Math.max(0.9, limb.thickness * style.highlightWidth);
    ctx.lineCap = 'round';
    ctx.stroke();
    ctx.restore();
  }
}

/** Radial fill of the bell: bright near the top-left, deep and clear towards the rim. */
export function bellFillGradient(ctx: Context2D, palette: Palette) {
  const g = ctx.createRadialGradient(-10, -24, 6, 0, -2, 72);
  g.addColorStop(0, rgba(WHITE, 0.88));
  g.addColorStop(0.18, rgba(palette.core, 0.62));
  g.addColorStop(0.52, rgba(palette.shell, 0.44));
  g.addColorStop(0.82, rgba(palette.deep, 0.18));
  g.addColorStop(1, rgba(palette.deep, 0.06));
  return g;
}

export function drawBell(ctx: Context2D, t: number, bellScale: number, palette: Palette): void {
  const outline = bellOutline(t, bellScale);

  // Only the outline breathes with the bell scale; the inner details keep their size.
  ctx.save();
  ctx.beginPath();
  traceBell(ctx, outline);
  ctx.fillStyle = bellFillGradient(ctx, palette);
  ctx.shadowColor = rgba(palette.glow, 0.18);
  ctx.shadowBlur = BELL_SHADOW_BLUR;
  ctx.fill();
  ctx.restore();

  drawBellDetails(ctx, outline, t, palette);
}

// What lies on and under the bell's surface, drawn over its fill.
export function drawBellDetails(
  ctx: Context2D,
  outline: ReturnType<typeof bellOutline>,
  t: number,
  palette: Palette,
): void {
  strokeBellOutline(ctx, outline, palette);
  drawRibs(ctx, palette);
  drawBellCore(ctx, palette);
  drawBellSheen(ctx, palette);
  drawLipLine(ctx);
  drawSpecularSpot(ctx);
  drawFringe(ctx, t, palette);
}

export function strokeBellOutline(ctx: Context2D, outline: ReturnType<typeof bellOutline>, palette: Palette): void {
  ctx.save();
  ctx.beginPath();
  traceBell(ctx, outline);
  ctx.strokeStyle = rgba(palette.outline, 0.42);
  ctx.lineWidth = 2.8;
  ctx.stroke();
  ctx.restore();

  ctx.save();
  ctx.beginPath();
  traceBell(ctx, outline);
  ctx.strokeStyle = rgba(palette.rim, 0.9);
  ctx.lineWidth = 1.6;
  ctx.stroke();
  ctx.restore();
}

export function drawRibs(ctx: Context2D, palette: Palette): void {
  ctx.save();
  ctx.strokeStyle = rgba(palette.vein, 0.42);
  ctx.lineWidth = 1.2;
  for (let i = -4; i <= 4; i++) {
    const [x0, y0, cx, cy, x1, y1] = rib(i) as [number, number, number, number, number, number];
    ctx.beginPath();
    ctx.moveTo(x0, y0);
    ctx.quadraticCurveTo(cx, cy, x1, y1);
    ctx.stroke();
  }
  ctx.restore();
}

export function drawBellCore(ctx: Context2D, palette: Palette): void {
  ctx.save();
  const g = ctx.createRadialGradient(0, 8, 2, 0, 14, 32);
  g.addColorStop(0, rgba(WHITE, 0.46));
  g.addColorStop(0.55, rgba(palette.core, 0.28));
  g.addColorStop(1, rgba(palette.deep, 0));
  ctx.fillStyle = g;
  ctx.beginPath();
  ctx.ellipse(0, 12, 20, 11, 0, 0, TAU);
  ctx.fill();
  ctx.restore();
}

export function drawBellSheen(ctx: Context2D, palette: Palette): void {
  ctx.save();
  const g = ctx.createLinearGradient(0, 4, 0, 26);
  g.addColorStop(0, rgba(WHITE, 0.3));
  g.addColorStop(0.6, rgba(palette.shell, 0.12));
  g.addColorStop(1, rgba(palette.shell, 0));
  ctx.fillStyle = g;
  ctx.beginPath();
  ctx.ellipse(0, 11, 34, 10, 0, 0, TAU);
  ctx.fill();
  ctx.restore();
}

export function drawLipLine(ctx: Context2D): void {
  ctx.save();
  ctx.strokeStyle = rgba(WHITE, 0.32);
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.ellipse(0, 6, 36, 8.5, 0, 0.1 * Math.PI, 0.9 * Math.PI);
  ctx.stroke();
  ctx.restore();
}

export function drawSpecularSpot(ctx: Context2D): void {
  ctx.save();
  ctx.fillStyle = rgba(WHITE, 0.12);
  ctx.beginPath();
  ctx.ellipse(-11, -25, 17, 7, -0.38, 0, TAU);
  ctx.fill();
  ctx.restore();
}

export function drawFringe(ctx: Context2D, t: number, palette: Palette): void {
  ctx.save();
  ctx.strokeStyle = rgba(palette.vein, 0.58);
  ctx.lineWidth = 1.1;
  ctx.lineCap = 'round';
  for (let i = -4; i <= 4; i++) {
    const [x0, y0, cx, cy, x1, y1] = fringeStrand(i, t) as [number, number, number, number, number, number];
    ctx.beginPath();
    ctx.moveTo(x0, y0);
    ctx.quadraticCurveTo(cx, cy, x1, y1);
    ctx.stroke();
  }
  ctx.restore();
}
