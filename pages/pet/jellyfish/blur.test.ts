import { describe, expect, it } from 'vitest';
import { blurAlpha, boxWidths, shadowSigma } from './blur';

describe('shadow blur', () => {
  it('spreads a point like a Gaussian of the shadow blur deviation, keeping its mass', () => {
    for (const shadowBlur of [3, 4, 10]) {
      const sigma = shadowSigma(shadowBlur);
      const size = 41;
      const alpha = new Float32Array(size * size);
      alpha[20 * size + 20] = 1000;
      blurAlpha(alpha, new Float32Array(size * size), size, size, sigma);
      let mass = 0;
      let variance = 0;
      for (let y = 0; y < size; y++) {
        for (let x = 0; x < size; x++) {
          const v = alpha[y * size + x]!;
          mass += v;
          variance += v * (x - 20) ** 2;
          expect(v).toBeCloseTo(alpha[x * size + y]!, 3); // symmetric
        }
      }
      expect(mass).toBeCloseTo(1000, 2);
      // Three box passes approximate the deviation within a few tenths of a pixel.
      expect(Math.abs(Math.sqrt(variance / mass) - sigma)).toBeLessThan(0.3);
    }
  });

  it('chooses odd box widths', () => {
    for (const sigma of [0.8, 1.37, 1.65, 3.4]) expect(boxWidths(sigma).every((w) => w % 2 === 1)).toBe(true);
    expect(shadowSigma(0)).toBe(0);
  });
});
