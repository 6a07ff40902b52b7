// The pet window's view for cost measurements: the jellyfish with its defaults in the 160 x 200
// pet layout; "?renderer=literal" draws the reference picture instead of the cached one.
import { mount } from 'svelte';
import PetStage from './PetStage.svelte';
import { STAGE } from '../../pet/jellyfish/scene';

const query = new URLSearchParams(location.search);
const literal = query.get('renderer') === 'literal';
// "?skip=particles,limbs,bell" leaves those parts out of the sprite renderer.
const skip = (query.get('skip') ?? '').split(',');
if (skip.length) void skipCachedParts(skip);
async function skipCachedParts(names: string[]) {
  const { SpriteRenderer } = await import('../../pet/jellyfish/spriteRenderer');
  const proto = SpriteRenderer.prototype as unknown as Record<string, (...args: unknown[]) => void>;
  if (names.includes('particles')) proto.drawParticles = () => {};
  if (names.includes('bell')) proto.drawBell = () => {};
  if (names.includes('limbs')) proto.drawLimbLayer = () => {};
}
if (!query.has('parts')) mount(PetStage, { target: document.getElementById('app')!, props: { literal } });

// Frames drawn per second, reported in the title every 5 s (a drawn frame starts by clearing the stage).
let drawn = 0;
const clearRect = CanvasRenderingContext2D.prototype.clearRect;
CanvasRenderingContext2D.prototype.clearRect = function (x: number, y: number, w: number, h: number) {
  if (w === STAGE.width && h === STAGE.height) drawn++;
  return clearRect.call(this, x, y, w, h);
};
setInterval(() => {
  document.title = `fps ${(drawn / 5).toFixed(1)} dpr ${devicePixelRatio}`;
  drawn = 0;
}, 5000);

// "?parts=glow,oral,..." draws only those parts of the literal picture, 20 times a second:
// for finding where a browser engine spends its time.
const parts = query.get('parts');
if (parts !== null) void drawPartsOnly(parts.split(','));

async function drawPartsOnly(names: string[]) {
  const { drawBell, drawGlow, drawLimbs, drawParticles } = await import('../../pet/jellyfish/directDrawing');
  const { derivePalette } = await import('../../pet/jellyfish/palette');
  const { ORAL_ARMS, ORAL_STYLE, TENTACLES, TENTACLE_STYLE } = await import('../../pet/jellyfish/scene');
  document.getElementById('app')!.replaceChildren();
  const ratio = devicePixelRatio || 1;
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(STAGE.width * ratio);
  canvas.height = Math.round(STAGE.height * ratio);
  canvas.style.cssText = `width:${STAGE.width}px;height:${STAGE.height}px;display:block;margin:8px 5px`;
  document.getElementById('app')!.append(canvas);
  const ctx = canvas.getContext('2d', { willReadFrequently: query.has('cpu') })!;
  const palette = derivePalette('#92ecff', 'neutral');
  const frame = (now: number) => {
    const t = now / 1000;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, STAGE.width, STAGE.height);
    if (names.includes('particles')) drawParticles(ctx, t, palette);
    ctx.translate(STAGE.originX + Math.sin(t) * 5, STAGE.originY);
    if (names.includes('glow')) drawGlow(ctx, palette);
    if (names.includes('oral')) drawLimbs(ctx, ORAL_ARMS, ORAL_STYLE, t, 1, palette);
    if (names.includes('oral-flat')) drawLimbs(ctx, ORAL_ARMS, { ...ORAL_STYLE, shadowBlur: 0 }, t, 1, palette);
    if (names.includes('tentacles')) drawLimbs(ctx, TENTACLES, TENTACLE_STYLE, t, 1, palette);
    if (names.includes('tentacles-flat'))
      drawLimbs(ctx, TENTACLES, { ...TENTACLE_STYLE, shadowBlur: 0 }, t, 1, palette);
    if (names.includes('bell')) drawBell(ctx, t, 1 + Math.sin(t) * 0.05, palette);
    setTimeout(() => requestAnimationFrame(frame), 50);
  };
  requestAnimationFrame(frame);
}
