import { describe, expect, it } from 'vitest';
import { SpriteRenderer } from './spriteRenderer';
import type { Frame } from './frame';
import { derivePalette } from './palette';
import { drawBell } from './directDrawing';
import { literalRenderer } from './testing/literal';
import { RecordingContext, recordingSurface } from './testing/recordingContext';

const frame = (over: Partial<Frame> = {}): Frame => ({
  t: 12.5,
  activity: 'walk',
  mood: 'happy',
  accentColor: '#92ecff',
  ambientParticles: true,
  tilt: 0.1,
  swayBoost: 0.2,
  ...over,
});

function literalOps(f: Frame) {
  const ctx = new RecordingContext();
  literalRenderer.draw(ctx as unknown as CanvasRenderingContext2D, 2, f);
  return ctx;
}

describe('literal drawing', () => {
  // The picture itself is guarded by the golden frames; here only what they cannot see.
  it('clears the stage under the device-pixel scale first and leaves the context as it found it', () => {
    const ctx = literalOps(frame());
    expect(ctx.calls.slice(0, 2)).toEqual([
      { name: 'setTransform', args: [2, 0, 0, 2, 0, 0] },
      { name: 'clearRect', args: [0, 0, 150, 184] },
    ]);
    expect(ctx.depth).toBe(0);
  });

  it('with particles off paints nothing before the glow, and the glow stays', () => {
    const ctx = literalOps(frame({ ambientParticles: false }));
    const on = literalOps(frame());
    expect(ctx.ops.length).toBe(on.ops.length - 10);
    expect(JSON.stringify(ctx.ops[0]!.fillStyle)).toEqual(JSON.stringify(on.ops[10]!.fillStyle));
    expect(ctx.ops.some((op) => op.shadowBlur === 5)).toBe(false);
  });

  it('lets only the outline breathe with the bell scale', () => {
    const palette = derivePalette('#92ecff', 'neutral');
    const at = (scale: number) => {
      const ctx = new RecordingContext();
      drawBell(ctx as unknown as CanvasRenderingContext2D, 3.3, scale, palette);
      return ctx.ops.map((op) => op.path);
    };
    const rest = at(1);
    const breathing = at(1.1);
    // Body fill, outline and rim follow the scale: the half-width grows from 46 to 50.6.
    for (const i of [0, 1, 2]) {
      expect(rest[i]![0]).toBeCloseTo(-46, 9);
      expect(breathing[i]![0]).toBeCloseTo(-50.6, 9);
    }
    // Ribs, core, sheen, lip, spot and fringe keep their size.
    expect(breathing.slice(3)).toEqual(rest.slice(3));
  });
});

describe('cached drawing', () => {
  function cachedRun(frames: Frame[], ratios: number[] = []) {
    const surfaces: ReturnType<typeof recordingSurface>[] = [];
    const renderer = new SpriteRenderer((w, h) => {
      const s = recordingSurface(w, h);
      surfaces.push(s);
      return s as unknown as HTMLCanvasElement;
    });
    const ctx = new RecordingContext();
    frames.forEach((f, n) => renderer.draw(ctx as unknown as CanvasRenderingContext2D, ratios[n] ?? 2, f));
    return { ctx, surfaces };
  }

  it('casts one shadow for all limbs and draws pre-blurred sprites for the rest', () => {
    const { ctx } = cachedRun([frame()]);
    // The limb layer casts the engine's shadow (blur 4) once; nothing else on the stage is
    // blurred by the engine at drawing time.
    const blurred = ctx.ops.filter((op) => op.shadowBlur > 0 && !op.shadowColor.endsWith(',0)'));
    expect(blurred.map((op) => `${op.kind}~${op.shadowBlur}`)).toEqual(['drawImage~4']);
    expect(ctx.depth).toBe(0);
    const images = ctx.ops.filter((op) => op.kind === 'drawImage');
    expect(images.length).toBe(10 + 1 + 1 + 1); // halos, glow, limb layer, bell shadow
  });

  it('builds its sprites once and again only when the palette or the ratio changes', () => {
    const once = cachedRun([frame({ t: 1 })]).surfaces.length;
    expect(once).toBeGreaterThan(1);
    const moving = cachedRun([frame({ t: 1 }), frame({ t: 2, tilt: -0.2 }), frame({ t: 3, activity: 'talk' })]);
    expect(moving.surfaces.length).toBe(once);
    // A new mood rebuilds the sprites but keeps the limb layer.
    const recoloured = cachedRun([frame({ t: 1 }), frame({ t: 2, mood: 'sleepy' })]);
    expect(recoloured.surfaces.length).toBe(2 * once - 1);
    // A new ratio rebuilds everything at the new resolution.
    const moved = cachedRun([frame({ t: 1 }), frame({ t: 2 })], [1, 2]);
    expect(moved.surfaces.length).toBe(2 * once);
    expect(moved.surfaces.at(-1)).toMatchObject({ width: 300, height: 368 });
  });

  it('with particles off draws no particle and no halo', () => {
    const on = cachedRun([frame()]).ctx.ops;
    const off = cachedRun([frame({ ambientParticles: false })]).ctx.ops;
    // Each particle is a halo sprite and a dot.
    expect(on.length - off.length).toBe(20);
    expect(off.some((op) => op.kind === 'fill' && op.path.length === 5 && op.path[2]! < 2)).toBe(false);
  });

  it('draws the reference picture when offscreen surfaces have no 2D context', () => {
    const renderer = new SpriteRenderer(
      (width, height) => ({ width, height, getContext: () => null }) as unknown as HTMLCanvasElement,
    );
    const ctx = new RecordingContext();
    renderer.draw(ctx as unknown as CanvasRenderingContext2D, 2, frame());
    expect(JSON.stringify(ctx.calls)).toBe(JSON.stringify(literalOps(frame()).calls));
  });
});
