// Palette: ten colours from one accent colour shifted by the mood.

import type { PaletteName } from './scene';

export type RGB = readonly [number, number, number];
export type Palette = Readonly<Record<PaletteName, RGB>>;

/** Used when the accent colour cannot be read: "#92ecff". */
export const BASE_COLOUR: RGB = [146, 236, 255];

export const MOOD_SHIFTS: Readonly<Record<string, RGB>> = {
  neutral: [0, 0, 0],
  happy: [6, 12, 14],
  grumpy: [-16, -10, -6],
  sleepy: [-22, -12, 4],
  excited: [10, 20, 26],
};

/** Each channel: mean + (channel - mean) * gain + aqua * share. */
const VIVID = {
  gain: [1.22, 1.28, 1.34],
  aqua: [94 * 0.1, 236 * 0.14, 255 * 0.16],
} as const;

/** Each palette colour is the vivid colour mixed this far towards a fixed colour. */
export const PALETTE_MIX: Readonly<Record<PaletteName, { target: RGB; amount: number }>> = {
  core: { target: [255, 255, 255], amount: 0.44 },
  shell: { target: [210, 250, 255], amount: 0.18 },
  deep: { target: [10, 92, 124], amount: 0.26 },
  rim: { target: [255, 255, 255], amount: 0.68 },
  outline: { target: [10, 55, 74], amount: 0.34 },
  vein: { target: [244, 255, 255], amount: 0.4 },
  tentacle: { target: [214, 250, 255], amount: 0.12 },
  oral: { target: [255, 255, 255], amount: 0.2 },
  glow: { target: [110, 245, 228], amount: 0.18 },
  spark: { target: [255, 255, 255], amount: 0.74 },
};

/** Nearest integer, halves upward, clamped to a colour channel. */
export function channel(value: number): number {
  return Math.min(255, Math.max(0, Math.round(value)));
}

/** "#rgb" or "#rrggbb" (surrounding white space and the first "#" anywhere are ignored). */
export function parseAccent(value: unknown): RGB | null {
  if (typeof value !== 'string') return null;
  const digits = value.trim().replace('#', '');
  if (!/^([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(digits)) return null;
  const full = digits.length === 3 ? [...digits].map((d) => d + d).join('') : digits;
  return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16)) as unknown as RGB;
}

export function shiftForMood(colour: RGB, mood: unknown): RGB {
  const shift = (
    typeof mood === 'string' && Object.hasOwn(MOOD_SHIFTS, mood) ? MOOD_SHIFTS[mood] : MOOD_SHIFTS.neutral
  )!;
  return colour.map((c, i) => channel(c + shift[i]!)) as unknown as RGB;
}

/** Raises saturation and pulls the colour towards a cool aqua, so no accent draws a black jellyfish. */
export function vivid(colour: RGB): RGB {
  const mean = (colour[0] + colour[1] + colour[2]) / 3;
  return colour.map((c, i) => channel(mean + (c - mean) * VIVID.gain[i]! + VIVID.aqua[i]!)) as unknown as RGB;
}

export function mix(colour: RGB, target: RGB, amount: number): RGB {
  return colour.map((c, i) => channel(c + (target[i]! - c) * amount)) as unknown as RGB;
}

export function derivePalette(accentColor: unknown, mood: unknown): Palette {
  const base = vivid(shiftForMood(parseAccent(accentColor) ?? BASE_COLOUR, mood));
  const palette = {} as Record<PaletteName, RGB>;
  for (const name of Object.keys(PALETTE_MIX) as PaletteName[]) {
    palette[name] = mix(base, PALETTE_MIX[name].target, PALETTE_MIX[name].amount);
  }
  return palette;
}

/** CSS colour text for a palette colour at an opacity (clamped to 0..1). */
export function rgba(colour: RGB, alpha: number): string {
  const a = Math.min(1, Math.max(0, alpha));
  return `rgba(${colour[0]},${colour[1]},${colour[2]},${a})`;
}
