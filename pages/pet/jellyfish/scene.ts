// The jellyfish as data: stage size, activity profiles, limbs, particles and the mood shifts.
// Everything that draws or moves the creature reads these tables.

/** Logical size of the drawing area and the body's resting origin (just above the bell's rim). */
export const STAGE = { width: 150, height: 184, originX: 75, originY: 68 } as const;

/**
 * The stage's surface, device pixels, shown `scale` times its size on a screen of device-pixel
 * ratio `ratio`. At scale 1 it is the stage times the ratio, rounded. At another scale it is
 * centred in a box of `around` logical pixels (the pet window's room for it), so it is made a
 * whole number of logical pixels that leaves an even margin: it then lies on whole logical
 * pixels, where the engine puts its layer (between them it would be resampled, and blurred).
 */
export function stageSurface(
  scale: number,
  ratio: number,
  around?: { width: number; height: number },
): { width: number; height: number } {
  if (scale === 1 || !around)
    return { width: Math.round(STAGE.width * scale * ratio), height: Math.round(STAGE.height * scale * ratio) };
  const fit = (side: number, room: number) => {
    const n = Math.round(side * scale);
    return Math.round(((Math.round(room) - n) % 2 === 0 ? n : n - 1) * ratio);
  };
  return { width: fit(STAGE.width, around.width), height: fit(STAGE.height, around.height) };
}

/** Where the pointer is assumed to be before the first mouse-move: the stage centre. */
export const POINTER_HOME = { x: 75, y: 92 } as const;

export interface ActivityProfile {
  /** relative amplitude of the bell's breathing */
  pulse: number;
  /** angular speed of the breathing, rad/s */
  pulseSpeed: number;
  /** angular speed of the floating loop, rad/s */
  floatSpeed: number;
  /** multiplier of the tentacle swing */
  sway: number;
}

export const ACTIVITY_PROFILES: Readonly<Record<string, ActivityProfile>> = {
  idle: { pulse: 0.08, pulseSpeed: 1.5, floatSpeed: 0.72, sway: 1 },
  walk: { pulse: 0.12, pulseSpeed: 2.1, floatSpeed: 1.16, sway: 1.24 },
  think: { pulse: 0.07, pulseSpeed: 1.1, floatSpeed: 0.58, sway: 0.92 },
  talk: { pulse: 0.1, pulseSpeed: 2.4, floatSpeed: 1.3, sway: 1.36 },
};

/** "think" floats this many pixels higher. */
export const THINK_LIFT = 3;

export interface Limb {
  anchorX: number;
  length: number;
  sway: number;
  curl: number;
  thickness: number;
  phase: number;
}

const limb = (anchorX: number, length: number, sway: number, curl: number, thickness: number, phase: number): Limb => ({
  anchorX,
  length,
  sway,
  curl,
  thickness,
  phase,
});

/** The seven thin tentacles. */
export const TENTACLES: readonly Limb[] = [
  limb(-42, 88, 7.4, 3.9, 2.7, 0.2),
  limb(-29, 96, 8.9, 4.8, 2.3, 0.8),
  limb(-16, 86, 7.1, 3.5, 2.1, 1.5),
  limb(-2, 92, 8, 4, 2.2, 2.2),
  limb(12, 85, 7.3, 3.7, 2, 3),
  limb(25, 98, 9.2, 4.9, 2.2, 3.8),
  limb(38, 90, 8.1, 4.1, 2.1, 4.5),
];

/** The four thick, short oral arms, drawn beneath the tentacles. */
export const ORAL_ARMS: readonly Limb[] = [
  limb(-18, 54, 6.5, 4.8, 7.5, 0.4),
  limb(-5, 50, 5.8, 4.2, 7, 1.3),
  limb(10, 58, 6.2, 4.6, 7.8, 2.2),
  limb(22, 52, 5.6, 4, 6.9, 3.1),
];

export type PaletteName =
  'core' | 'shell' | 'deep' | 'rim' | 'outline' | 'vein' | 'tentacle' | 'oral' | 'glow' | 'spark';

/** How a group of limbs is drawn. */
export interface LimbStyle {
  startY: number;
  alpha: number;
  colour: PaletteName;
  /** added to the thickness for the main stroke */
  widthExtra: number;
  shadowBlur: number;
  /** highlight opacity as a share of alpha */
  highlightAlpha: number;
  /** highlight width as a share of the thickness (at least 0.9) */
  highlightWidth: number;
}

export const ORAL_STYLE: LimbStyle = {
  startY: 12,
  alpha: 0.48,
  colour: 'oral',
  widthExtra: 0.9,
  shadowBlur: 4,
  highlightAlpha: 0.7,
  highlightWidth: 0.52,
};
export const TENTACLE_STYLE: LimbStyle = {
  startY: 16,
  alpha: 0.32,
  colour: 'tentacle',
  widthExtra: 0.7,
  shadowBlur: 3,
  highlightAlpha: 0.54,
  highlightWidth: 0.36,
};

/** Number of Bézier segments per limb. */
export const LIMB_SEGMENTS = 6;

export interface Particle {
  x: number;
  y: number;
  radius: number;
  alpha: number;
  speed: number;
  driftX: number;
  driftY: number;
  phase: number;
}

const particle = (
  x: number,
  y: number,
  radius: number,
  alpha: number,
  speed: number,
  driftX: number,
  driftY: number,
  phase: number,
): Particle => ({ x, y, radius, alpha, speed, driftX, driftY, phase });

/** The ten ambient particles; home positions are in stage coordinates. */
export const PARTICLES: readonly Particle[] = [
  particle(18, 20, 1.1, 0.4, 0.38, 3.2, 8.4, 0.2),
  particle(32, 56, 1.4, 0.32, 0.52, 2.4, 5.4, 1),
  particle(20, 116, 1, 0.24, 0.44, 3.8, 8.6, 1.8),
  particle(48, 146, 1.3, 0.28, 0.36, 2.6, 6, 3.2),
  particle(72, 16, 1.2, 0.26, 0.48, 3.1, 8, 0.9),
  particle(86, 40, 0.9, 0.22, 0.56, 2, 4.8, 2.7),
  particle(106, 76, 1.5, 0.34, 0.42, 3.4, 7.4, 4),
  particle(124, 26, 1.2, 0.3, 0.47, 3, 6.2, 4.8),
  particle(128, 132, 1, 0.26, 0.39, 2.6, 7, 2.4),
  particle(94, 160, 1.4, 0.29, 0.34, 2.8, 5.8, 5.2),
];

/** Blur of a particle's shadow, in backing-store pixels. */
export const PARTICLE_SHADOW_BLUR = 5;
/** Blur of the bell fill's shadow, in backing-store pixels. */
export const BELL_SHADOW_BLUR = 10;
