// The everyday renderer: the reference picture (every part drawn directly, directDrawing.ts) at a
// fraction of the cost.
// - Particle halos, the glow and the bell's shadow are pre-blurred sprites, rebuilt only when
//   the palette or the device-pixel ratio changes (sharp-edged parts stay live: a resampled
//   sprite would soften their edges).
// - All limbs are drawn into one layer, composited once over one shadow cast by the engine,
//   instead of one shadow per limb: engines blur many small shadows slowly on the CPU, and
//   WebKit's blurs under 4 are about thirty times slower than from 4 up.
// Golden frames of the reference picture guard it.

import type { Context2D, Frame, JellyfishRenderer } from './frame';
import { bodyPose, profileFor } from './motion';
import { derivePalette, rgba, type Palette } from './palette';
import { bellFillGradient, drawBellDetails, drawFrameDirect, drawGlow, limbGradient } from './directDrawing';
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
import { bellOutline, limbCurve, particleAt, traceBell, traceLimb, type LimbCurve } from './shapes';

export type Surface = HTMLCanvasElement | OffscreenCanvas;

/**
 * The stage and its sprites are small: drawing them on the CPU is far cheaper than through a
 * GPU canvas when the GPU is emulated in software, and costs little when it is real. Every
 * surface uses the same kind, so copying between them never reads back from a GPU.
 */
export const SOFTWARE_CANVAS: CanvasRenderingContext2DSettings = { willReadFrequently: true };
export type SurfaceFactory = (width: number, height: number) => Surface;

export const canvasSurface: SurfaceFactory = (width, height) => {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
};

/** A pre-drawn picture of a logical-pixel box (x, y, width, height) at one device-pixel ratio. */
interface Sprite {
  surface: Surface;
  x: number;
  y: number;
  width: number;
  height: number;
}

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const TAU = Math.PI * 2;
const WHITE = [255, 255, 255] as const;
/** Shadow-only drawing: the shape is drawn this far off the surface, its shadow lands in place. */
const SHADOW_THROW = 1000;

export class SpriteRenderer implements JellyfishRenderer {
  private paletteKey = '';
  private palette: Palette = derivePalette(undefined, undefined);
  private spriteKey = '';
  private glow: Sprite | null = null;
  private bellShadow: Sprite | null = null;
  private halos = new Map<number, Sprite>();
  private layer: Surface | null = null;
  private layerCtx: Context2D | null = null;
  private layerDirty: Box | null = null;
  /** No offscreen drawing here (no 2D context for a surface): every part is drawn directly. */
  private offscreenMissing = false;

  constructor(private readonly makeSurface: SurfaceFactory = canvasSurface) {}

  draw(ctx: Context2D, ratio: number, frame: Frame): void {
    const { t } = frame;
    const profile = profileFor(frame.activity);
    const palette = this.paletteFor(frame.accentColor, frame.mood);
    if (!this.offscreenMissing) this.prepareSprites(ratio, palette);
    if (this.offscreenMissing) {
      drawFrameDirect(ctx, ratio, frame);
      return;
    }

    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, STAGE.width, STAGE.height);
    if (frame.ambientParticles) this.drawParticles(ctx, t, palette);

    const pose = bodyPose(t, frame.activity);
    ctx.save();
    ctx.translate(pose.x, pose.y);
    ctx.rotate(frame.tilt);
    const swayFactor = profile.sway + frame.swayBoost;
    drawSprite(ctx, this.glow!);
    this.drawLimbLayer(ctx, ratio, pose, frame.tilt, t, swayFactor, palette);
    this.drawBell(ctx, t, pose.bellScale, palette);
    ctx.restore();
  }

  private paletteFor(accentColor: unknown, mood: unknown): Palette {
    const key = `${typeof accentColor === 'string' ? accentColor : '?'}|${String(mood)}`;
    if (key !== this.paletteKey) {
      this.paletteKey = key;
      this.palette = derivePalette(accentColor, mood);
    }
    return this.palette;
  }

  private prepareSprites(ratio: number, palette: Palette): void {
    const key = `${ratio}|${JSON.stringify(palette)}`;
    if (key === this.spriteKey) return;
    try {
      this.buildSprites(ratio, palette);
      this.spriteKey = key;
    } catch {
      this.offscreenMissing = true;
    }
  }

  private buildSprites(ratio: number, palette: Palette): void {
    this.glow = this.sprite(ratio, -55, -61, 110, 142, (c) => drawGlow(c, palette));
    // The fill's shadow at the resting bell scale; it is scaled with the bell when drawn.
    const reach = (BELL_SHADOW_BLUR * 1.6) / ratio + 1;
    this.bellShadow = this.sprite(ratio, -52 - reach, -54 - reach, 104 + 2 * reach, 74 + 2 * reach, (c) => {
      c.beginPath();
      c.translate(-SHADOW_THROW / ratio, 0);
      traceBell(c, bellOutline(0, 1));
      c.fillStyle = bellFillGradient(c, palette);
      c.shadowColor = rgba(palette.glow, 0.18);
      c.shadowBlur = BELL_SHADOW_BLUR;
      c.shadowOffsetX = SHADOW_THROW;
      c.fill();
    });
    this.halos.clear();
    for (const particle of PARTICLES) {
      if (this.halos.has(particle.radius)) continue;
      const r = particle.radius + (PARTICLE_SHADOW_BLUR * 1.6) / ratio + 1;
      this.halos.set(
        particle.radius,
        this.sprite(ratio, -r, -r, 2 * r, 2 * r, (c) => {
          c.beginPath();
          c.arc(-SHADOW_THROW / ratio, 0, particle.radius, 0, TAU);
          c.fillStyle = rgba(palette.spark, 1);
          c.shadowColor = rgba(palette.spark, 1);
          c.shadowBlur = PARTICLE_SHADOW_BLUR;
          c.shadowOffsetX = SHADOW_THROW;
          c.fill();
        }),
      );
    }
    const width = Math.round(STAGE.width * ratio);
    const height = Math.round(STAGE.height * ratio);
    if (!this.layer || this.layer.width !== width || this.layer.height !== height) {
      this.layer = this.makeSurface(width, height);
      this.layerCtx = surfaceContext(this.layer);
      this.layerDirty = null;
    }
  }

  private sprite(
    ratio: number,
    x: number,
    y: number,
    width: number,
    height: number,
    paint: (c: Context2D) => void,
  ): Sprite {
    const surface = this.makeSurface(Math.ceil(width * ratio), Math.ceil(height * ratio));
    const c = surfaceContext(surface);
    c.setTransform(ratio, 0, 0, ratio, -x * ratio, -y * ratio);
    c.save();
    paint(c);
    c.restore();
    return { surface, x, y, width: surface.width / ratio, height: surface.height / ratio };
  }

  private drawParticles(ctx: Context2D, t: number, palette: Palette): void {
    ctx.save();
    for (const particle of PARTICLES) {
      const p = particleAt(particle, t);
      const halo = this.halos.get(particle.radius)!;
      // A shadow's strength is its colour's alpha times the shape's: 0.7 * opacity * opacity.
      ctx.globalAlpha = 0.7 * p.opacity * p.opacity;
      ctx.drawImage(halo.surface, p.x + halo.x, p.y + halo.y, halo.width, halo.height);
      ctx.globalAlpha = 1;
      ctx.fillStyle = rgba(palette.spark, p.opacity);
      ctx.beginPath();
      ctx.arc(p.x, p.y, particle.radius, 0, TAU);
      ctx.fill();
    }
    ctx.restore();
  }

  /** All limbs, oral arms beneath tentacles, drawn into the layer, then composited once over one shadow. */
  private drawLimbLayer(
    ctx: Context2D,
    ratio: number,
    pose: { x: number; y: number },
    tilt: number,
    t: number,
    swayFactor: number,
    palette: Palette,
  ): void {
    const layer = this.layer!;
    const lc = this.layerCtx!;
    lc.setTransform(1, 0, 0, 1, 0, 0);
    if (this.layerDirty) {
      const d = this.layerDirty;
      lc.clearRect(d.left, d.top, d.right - d.left, d.bottom - d.top);
    }
    lc.setTransform(ratio, 0, 0, ratio, 0, 0);
    lc.translate(pose.x, pose.y);
    lc.rotate(tilt);
    lc.lineCap = 'round';
    let box: Box | null = null;
    for (const [limbs, style] of [
      [ORAL_ARMS, ORAL_STYLE],
      [TENTACLES, TENTACLE_STYLE],
    ] as const) {
      const a = style.alpha;
      const curves = limbs.map((limb) => limbCurve(limb, t, style.startY, swayFactor));
      curves.forEach((curve, n) => {
        const limb = limbs[n]!;
        lc.beginPath();
        traceLimb(lc, curve);
        lc.strokeStyle = limbGradient(lc, curve.startX, curve.startY, curve.endX, curve.endY, palette[style.colour], a);
        lc.lineWidth = limb.thickness + style.widthExtra;
        lc.stroke();
        lc.strokeStyle = rgba(WHITE, a * style.highlightAlpha);
        lc.lineWidth = Math.max(0.9, limb.thickness * style.highlightWidth);
        lc.stroke();
      });
      box = union(box, deviceBox(curves, limbs, style, ratio, pose, tilt, layer.width, layer.height));
    }
    this.layerDirty = box;
    if (!box) return;
    const w = box.right - box.left;
    const h = box.bottom - box.top;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.shadowColor = rgba(palette.glow, LIMB_SHADOW_ALPHA);
    ctx.shadowBlur = LIMB_SHADOW_BLUR;
    ctx.drawImage(layer, box.left, box.top, w, h, box.left, box.top, w, h);
    ctx.restore();
  }

  private drawBell(ctx: Context2D, t: number, bellScale: number, palette: Palette): void {
    const outline = bellOutline(t, bellScale);
    ctx.save();
    ctx.scale(bellScale, bellScale);
    drawSprite(ctx, this.bellShadow!);
    ctx.restore();

    ctx.save();
    ctx.beginPath();
    traceBell(ctx, outline);
    ctx.fillStyle = bellFillGradient(ctx, palette);
    ctx.fill();
    ctx.restore();

    drawBellDetails(ctx, outline, t, palette);
  }
}

/**
 * The limbs' one shadow. Drawn one by one, oral arms cast theirs at 0.34 and blur 4, tentacles
 * at 0.22 and blur 3; one shadow between the two keeps the picture within the golden frames'
 * tolerance, and blur 4 is where WebKit's fast blur starts.
 */
const LIMB_SHADOW_ALPHA = 0.3;
const LIMB_SHADOW_BLUR = 4;

function union(a: Box | null, b: Box | null): Box | null {
  if (!a || !b) return a ?? b;
  return {
    left: Math.min(a.left, b.left),
    top: Math.min(a.top, b.top),
    right: Math.max(a.right, b.right),
    bottom: Math.max(a.bottom, b.bottom),
  };
}

function surfaceContext(surface: Surface): Context2D {
  const ctx = surface.getContext('2d', SOFTWARE_CANVAS) as Context2D | null;
  if (!ctx) throw new Error('no 2D context for an offscreen surface');
  return ctx;
}

function drawSprite(ctx: Context2D, s: Sprite): void {
  ctx.drawImage(s.surface, s.x, s.y, s.width, s.height);
}

/** The device-pixel box that holds a limb group and its shadow, clipped to the surface. */
function deviceBox(
  curves: LimbCurve[],
  limbs: readonly Limb[],
  style: LimbStyle,
  ratio: number,
  pose: { x: number; y: number },
  tilt: number,
  width: number,
  height: number,
): Box | null {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  curves.forEach((curve, n) => {
    const pad = limbs[n]!.thickness + style.widthExtra;
    const xs = [curve.startX, ...curve.segments.flatMap((s) => [s[0]!, s[2]!, s[4]!])];
    const ys = [curve.startY, ...curve.segments.flatMap((s) => [s[1]!, s[3]!, s[5]!])];
    minX = Math.min(minX, Math.min(...xs) - pad);
    maxX = Math.max(maxX, Math.max(...xs) + pad);
    minY = Math.min(minY, Math.min(...ys) - pad);
    maxY = Math.max(maxY, Math.max(...ys) + pad);
  });
  const cos = Math.cos(tilt);
  const sin = Math.sin(tilt);
  const margin = style.shadowBlur * 2 + 2;
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const [x, y] of [
    [minX, minY],
    [maxX, minY],
    [minX, maxY],
    [maxX, maxY],
  ] as const) {
    const sx = (pose.x + x * cos - y * sin) * ratio;
    const sy = (pose.y + x * sin + y * cos) * ratio;
    left = Math.min(left, sx);
    right = Math.max(right, sx);
    top = Math.min(top, sy);
    bottom = Math.max(bottom, sy);
  }
  const box = {
    left: Math.max(0, Math.floor(left - margin)),
    top: Math.max(0, Math.floor(top - margin)),
    right: Math.min(width, Math.ceil(right + margin)),
    bottom: Math.min(height, Math.ceil(bottom + margin)),
  };
  return box.right > box.left && box.bottom > box.top ? box : null;
}
