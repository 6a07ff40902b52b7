// A Gaussian-like blur of an alpha channel by three box passes each way, for casting a soft
// shadow from a layer. Engines blur small canvas shadows (blur under 4) very slowly on the CPU;
// this costs well under a millisecond for a limb group.

/** The standard deviation a canvas shadow blur amount stands for (as the 2D engines compute it). */
export function shadowSigma(shadowBlur: number): number {
  return shadowBlur > 0 ? 0.57735 * (shadowBlur / 2) + 0.5 : 0;
}

/** Widths of n successive box blurs whose combination has about the given deviation. */
export function boxWidths(sigma: number, n = 3): number[] {
  const ideal = Math.sqrt((12 * sigma * sigma) / n + 1);
  let lower = Math.floor(ideal);
  if (lower % 2 === 0) lower--;
  const upper = lower + 2;
  const m = Math.round((12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4 * lower - 4));
  return Array.from({ length: n }, (_, i) => (i < m ? lower : upper));
}

/**
 * Blurs alpha (width x height, one value per pixel) in place. scratch must hold as many values.
 * Pixels outside count as transparent.
 */
export function blurAlpha(alpha: Float32Array, scratch: Float32Array, width: number, height: number, sigma: number): void {
  for (const w of boxWidths(sigma)) {
    const r = (w - 1) / 2;
    boxPass(alpha, scratch, width, height, r, 1, width); // rows
    boxPass(scratch, alpha, height, width, r, width, 1); // columns
  }
}

/** One box pass along lines of `length` values spaced `step` apart; lines start `next` apart. */
function boxPass(src: Float32Array, dst: Float32Array, length: number, lines: number, r: number, step: number, next: number): void {
  const scale = 1 / (2 * r + 1);
  const reach = r * step;
  const end = length * step;
  for (let line = 0; line < lines; line++) {
    const base = line * next;
    const last = base + end;
    let sum = 0;
    for (let p = base; p < base + reach && p < last; p += step) sum += src[p]!;
    // p is the value written; p + reach enters the window, p - reach - step leaves it.
    for (let p = base; p < last; p += step) {
      const entering = p + reach;
      if (entering < last) sum += src[entering]!;
      const leaving = p - reach - step;
      if (leaving >= base) sum -= src[leaving]!;
      dst[p] = sum * scale;
    }
  }
}
