// Test and benchmark harness: draws single frames of either renderer at fixed times and states,
// compares them with stored pictures and times them. Loaded only by the browser tests.
import { SpriteRenderer, SOFTWARE_CANVAS } from '../../pet/jellyfish/spriteRenderer';
import type { Frame, JellyfishRenderer } from '../../pet/jellyfish/frame';
import { derivePalette } from '../../pet/jellyfish/palette';
import { drawBell, drawGlow, drawLimbs, drawParticles } from '../../pet/jellyfish/directDrawing';
import { ORAL_ARMS, ORAL_STYLE, TENTACLES, TENTACLE_STYLE } from '../../pet/jellyfish/scene';
import { STAGE } from '../../pet/jellyfish/scene';
import { literalRenderer } from '../../pet/jellyfish/testing/literal';

export interface FrameCase extends Partial<Frame> {
  renderer: 'literal' | 'cached';
  ratio: number;
}

const defaults: Frame = {
  t: 0,
  activity: 'idle',
  mood: 'neutral',
  accentColor: '#92ecff',
  ambientParticles: true,
  tilt: 0,
  swayBoost: 0,
};

function stageCanvas(ratio: number): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(STAGE.width * ratio);
  canvas.height = Math.round(STAGE.height * ratio);
  return canvas;
}

function rendererFor(kind: FrameCase['renderer']): JellyfishRenderer {
  return kind === 'literal' ? literalRenderer : new SpriteRenderer();
}

function drawCase(c: FrameCase, renderer = rendererFor(c.renderer)): HTMLCanvasElement {
  const canvas = stageCanvas(c.ratio);
  const { renderer: _kind, ratio, ...frame } = c;
  renderer.draw(canvas.getContext('2d')!, ratio, { ...defaults, ...frame });
  return canvas;
}

/** Premultiplied RGBA, so faint pixels compare by what they add to the picture. */
function premultiplied(data: Uint8ClampedArray): Float32Array {
  const out = new Float32Array(data.length);
  for (let i = 0; i < data.length; i += 4) {
    const a = data[i + 3]! / 255;
    out[i] = data[i]! * a;
    out[i + 1] = data[i + 1]! * a;
    out[i + 2] = data[i + 2]! * a;
    out[i + 3] = data[i + 3]!;
  }
  return out;
}

async function imagePixels(url: string, width: number, height: number): Promise<Uint8ClampedArray> {
  const image = new Image();
  image.src = url;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d')!;
  ctx.drawImage(image, 0, 0);
  return ctx.getImageData(0, 0, width, height).data;
}

export interface Difference {
  width: number;
  height: number;
  /** mean absolute difference per channel, 0..255 */
  mean: number;
  /** largest difference of any channel of any pixel, 0..255 */
  max: number;
  /** pixels with a channel off by more than 8 */
  over8: number;
}

function difference(a: Uint8ClampedArray, b: Uint8ClampedArray, width: number, height: number): Difference {
  const pa = premultiplied(a);
  const pb = premultiplied(b);
  let sum = 0;
  let max = 0;
  let over8 = 0;
  for (let i = 0; i < pa.length; i += 4) {
    let worst = 0;
    for (let k = 0; k < 4; k++) {
      const d = Math.abs(pa[i + k]! - pb[i + k]!);
      sum += d;
      worst = Math.max(worst, d);
    }
    max = Math.max(max, worst);
    if (worst > 8) over8++;
  }
  return { width, height, mean: sum / pa.length, max, over8 };
}

const api = {
  /** PNG data URL of one frame. */
  png(c: FrameCase): string {
    return drawCase(c).toDataURL('image/png');
  },

  /** Draws frames at the given times with one renderer instance (as the page does), compares the last. */
  async compare(c: FrameCase, goldenUrl: string, warmUpTimes: number[] = []): Promise<Difference> {
    const renderer = rendererFor(c.renderer);
    for (const t of warmUpTimes) drawCase({ ...c, t }, renderer);
    const canvas = drawCase(c, renderer);
    const ours = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
    const golden = await imagePixels(goldenUrl, canvas.width, canvas.height);
    return difference(ours, golden, canvas.width, canvas.height);
  },

  /** A picture of where two renderings differ (brighter is further off), for looking into a failure. */
  async diffPicture(c: FrameCase, goldenUrl: string, gain = 12): Promise<string> {
    const canvas = drawCase(c);
    const ctx = canvas.getContext('2d')!;
    const ours = premultiplied(ctx.getImageData(0, 0, canvas.width, canvas.height).data);
    const golden = premultiplied(await imagePixels(goldenUrl, canvas.width, canvas.height));
    const out = ctx.createImageData(canvas.width, canvas.height);
    for (let i = 0; i < ours.length; i += 4) {
      for (let k = 0; k < 3; k++) out.data[i + k] = Math.min(255, Math.abs(ours[i + k]! - golden[i + k]!) * gain);
      out.data[i + 3] = 255;
    }
    ctx.putImageData(out, 0, 0);
    return canvas.toDataURL('image/png');
  },

  /** Per-frame cost in ms: draw plus a pixel read-back that forces the drawing to happen. */
  bench(c: FrameCase, frames: number, step = 1 / 60, readBack = true, willReadFrequently = true): number[] {
    const canvas = stageCanvas(c.ratio);
    const ctx = canvas.getContext('2d', willReadFrequently ? SOFTWARE_CANVAS : {})!;
    const renderer = rendererFor(c.renderer);
    const { renderer: _kind, ratio, ...frame } = c;
    const times: number[] = [];
    const t0 = frame.t ?? 0;
    for (let i = 0; i < frames; i++) {
      const start = performance.now();
      renderer.draw(ctx, ratio, { ...defaults, ...frame, t: t0 + i * step });
      if (readBack) ctx.getImageData(0, 0, 1, 1);
      times.push(performance.now() - start);
    }
    return times;
  },

  /** Cost of one part of the literal picture alone (ms per frame, wall time), for finding hot spots. */
  benchPart(part: string, ratio: number, frames: number): number {
    const canvas = stageCanvas(ratio);
    const ctx = canvas.getContext('2d', SOFTWARE_CANVAS)!;
    const palette = derivePalette('#92ecff', 'happy');
    const start = performance.now();
    for (let i = 0; i < frames; i++) {
      const t = 10 + i / 60;
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, STAGE.width, STAGE.height);
      if (part === 'particles') drawParticles(ctx, t, palette);
      ctx.translate(75, 68);
      if (part === 'glow') drawGlow(ctx, palette);
      if (part === 'oral') drawLimbs(ctx, ORAL_ARMS, ORAL_STYLE, t, 1.2, palette);
      if (part === 'tentacles') drawLimbs(ctx, TENTACLES, TENTACLE_STYLE, t, 1.2, palette);
      if (part === 'oral-flat') drawLimbs(ctx, ORAL_ARMS, { ...ORAL_STYLE, shadowBlur: 0 }, t, 1.2, palette);
      if (part === 'tentacles-flat') drawLimbs(ctx, TENTACLES, { ...TENTACLE_STYLE, shadowBlur: 0 }, t, 1.2, palette);
      const blurred = /^tentacles-b([\d.]+)$/.exec(part);
      if (blurred) drawLimbs(ctx, TENTACLES, { ...TENTACLE_STYLE, shadowBlur: Number(blurred[1]) }, t, 1.2, palette);
      const oralBlurred = /^oral-b([\d.]+)$/.exec(part);
      if (oralBlurred)
        drawLimbs(ctx, ORAL_ARMS, { ...ORAL_STYLE, shadowBlur: Number(oralBlurred[1]) }, t, 1.2, palette);
      if (part === 'bell') drawBell(ctx, t, 1.05, palette);
      ctx.getImageData(0, 0, 1, 1);
    }
    return (performance.now() - start) / frames;
  },

  /** Costs of single operations (ms each, mean of n), for choosing how to build a frame. */
  micro(n: number): Record<string, number> {
    const make = () => {
      const c = stageCanvas(1);
      return [c, c.getContext('2d', SOFTWARE_CANVAS)!] as const;
    };
    const [, main] = make();
    const [src, srcCtx] = make();
    srcCtx.fillStyle = 'rgba(200,255,255,0.5)';
    srcCtx.fillRect(10, 10, 100, 100);
    const time = (f: (i: number) => void) => {
      f(0);
      const start = performance.now();
      for (let i = 0; i < n; i++) f(i);
      main.getImageData(0, 0, 1, 1);
      return +((performance.now() - start) / n).toFixed(3);
    };
    const image = srcCtx.getImageData(0, 0, 120, 140);
    // The source copied with an engine-cast shadow of the given blur.
    const shadowedCopy = (blur: number, i: number) => {
      main.save();
      main.shadowColor = 'rgba(100,255,230,0.3)';
      main.shadowBlur = blur;
      main.drawImage(src, 0, 0, 120, 140, i % 2, 0, 120, 140);
      main.restore();
    };
    return {
      drawCanvas: time((i) => main.drawImage(src, i % 2, 0)),
      drawCanvasAfterChange: time((i) => {
        srcCtx.fillRect(i % 50, 0, 1, 1);
        main.drawImage(src, 0, 0);
      }),
      getImageData: time(() => srcCtx.getImageData(0, 0, 120, 140)),
      putImageData: time(() => srcCtx.putImageData(image, 0, 0)),
      nativeBlur4: time((i) => shadowedCopy(4, i)),
      nativeBlur3: time((i) => shadowedCopy(3, i)),
      clearRect: time(() => srcCtx.clearRect(0, 0, STAGE.width, STAGE.height)),
      strokeFlat: time((i) => {
        main.beginPath();
        main.moveTo(10, 10 + (i % 3));
        main.bezierCurveTo(40, 30, 60, 50, 80, 150);
        main.lineWidth = 3;
        main.lineCap = 'round';
        main.strokeStyle = 'rgba(200,255,255,0.4)';
        main.stroke();
      }),
      strokeGradient: time((i) => {
        main.beginPath();
        main.moveTo(10, 10 + (i % 3));
        main.bezierCurveTo(40, 30, 60, 50, 80, 150);
        main.lineWidth = 3;
        main.lineCap = 'round';
        const g = main.createLinearGradient(10, 10, 80, 150);
        g.addColorStop(0, 'rgba(200,255,255,0.5)');
        g.addColorStop(1, 'rgba(200,255,255,0.1)');
        main.strokeStyle = g;
        main.stroke();
      }),
    };
  },

  /** A labelled grid of frames drawn over the page background; returns the sheet's size. */
  contactSheet(
    cells: { title: string; frame: FrameCase }[],
    columns: number,
  ): { width: number; height: number; cells: { drawn: number; meanAlpha: number; solid: number }[] } {
    const cellW = 170;
    const cellH = 214;
    const rows = Math.ceil(cells.length / columns);
    const sheet = document.createElement('canvas');
    const ratio = 2;
    sheet.width = columns * cellW * ratio;
    sheet.height = rows * cellH * ratio;
    sheet.style.width = `${columns * cellW}px`;
    sheet.style.height = `${rows * cellH}px`;
    sheet.style.display = 'block';
    sheet.id = 'sheet';
    const ctx = sheet.getContext('2d')!;
    ctx.fillStyle = '#0b1a24';
    ctx.fillRect(0, 0, sheet.width, sheet.height);
    const stats = cells.map((cell, n) => {
      const x = (n % columns) * cellW;
      const y = Math.floor(n / columns) * cellH;
      const frame = drawCase({ ...cell.frame, ratio });
      const alpha = frame.getContext('2d')!.getImageData(0, 0, frame.width, frame.height).data;
      let drawn = 0;
      let sum = 0;
      let solid = 0;
      for (let i = 3; i < alpha.length; i += 4) {
        if (alpha[i]! >= 250) solid++;
        if (alpha[i]! > 8) {
          drawn++;
          sum += alpha[i]! / 255;
        }
      }
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.drawImage(frame, x + 10, y + 24, STAGE.width, STAGE.height);
      ctx.fillStyle = '#cfe9f2';
      ctx.font = '11px sans-serif';
      ctx.fillText(cell.title, x + 10, y + 15);
      return { drawn, meanAlpha: drawn ? sum / drawn : 0, solid };
    });
    document.body.replaceChildren(sheet);
    return { width: columns * cellW, height: rows * cellH, cells: stats };
  },
};

(window as unknown as { harness: typeof api }).harness = api;

// "?auto=<json list of frame cases>" times each case (median ms of 200 frames) and reports the
// results in the title, for engines driven from outside (WebKitGTK).
const auto = new URLSearchParams(location.search).get('auto');
if (auto) {
  setTimeout(() => {
    const proto = SpriteRenderer.prototype as unknown as Record<string, (...args: unknown[]) => unknown>;
    const original = {
      ...Object.fromEntries(['drawParticles', 'drawBell', 'drawLimbLayer'].map((k) => [k, proto[k]!])),
    };
    const results = (JSON.parse(auto) as (FrameCase & { part?: string; skip?: string[] })[]).map((c) => {
      if (c.part === 'micro') return api.micro(200);
      if (c.part) return +api.benchPart(c.part, c.ratio, 200).toFixed(3);
      Object.assign(proto, original);
      for (const name of c.skip ?? []) {
        proto[name] = () => undefined;
      }
      api.bench(c, 30);
      const start = performance.now();
      api.bench(c, 200);
      Object.assign(proto, original);
      return +((performance.now() - start) / 200).toFixed(2);
    });
    document.title = `results ${JSON.stringify(results)}`;
  }, 500);
}
